#!/usr/bin/env python3
"""Writes a test language bundle's sources: the default string table with every
text marked "[TST] ", the version block given, and the .qrc that lists them.

usage: make_test_bundle.py STRINGS VERSION OUT_DIR
"""
import os
import re
import shutil
import sys

strings, version, out = sys.argv[1:4]
os.makedirs(out, exist_ok=True)
entry = re.compile(r'^(\s*\d+\s+")(.*)$')
with open(strings, encoding='utf-8') as src, open(os.path.join(out, 'strings.txt'), 'w', encoding='utf-8') as dst:
    for line in src:
        m = entry.match(line)
        dst.write(m.group(1) + '[TST] ' + m.group(2) + '\n' if m else line)
shutil.copyfile(version, os.path.join(out, 'version.txt'))
with open(os.path.join(out, 'bundle.qrc'), 'w', encoding='utf-8') as qrc:
    qrc.write('<!DOCTYPE RCC><RCC version="1.0">\n<qresource prefix="/revizerar">\n'
              '  <file>strings.txt</file>\n  <file>version.txt</file>\n</qresource>\n</RCC>\n')
