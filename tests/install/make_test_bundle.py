#!/usr/bin/env python3
"""Writes a test language bundle's sources: the default string table with every
text marked "[TST] ", the version block given, and the .qrc that lists them.

usage: make_test_bundle.py STRINGS VERSION OUT_DIR [--drop-last]
With --drop-last the table's last entry is left out.
"""
import os
import re
import shutil
import sys

strings, version, out = sys.argv[1:4]
drop_last = sys.argv[4:5] == ['--drop-last']
os.makedirs(out, exist_ok=True)
entry = re.compile(r'^(\s*\d+\s+")(.*)$')
with open(strings, encoding='utf-8') as src:
    lines = [entry.match(line) or line for line in src]
if drop_last:
    last = max(i for i, line in enumerate(lines) if not isinstance(line, str))
    del lines[last]
with open(os.path.join(out, 'strings.txt'), 'w', encoding='utf-8') as dst:
    for line in lines:
        dst.write(line if isinstance(line, str) else line.group(1) + '[TST] ' + line.group(2) + '\n')
shutil.copyfile(version, os.path.join(out, 'version.txt'))
with open(os.path.join(out, 'bundle.qrc'), 'w', encoding='utf-8') as qrc:
    qrc.write('<!DOCTYPE RCC><RCC version="1.0">\n<qresource prefix="/revizerar">\n'
              '  <file>strings.txt</file>\n  <file>version.txt</file>\n</qresource>\n</RCC>\n')
