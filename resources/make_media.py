#!/usr/bin/env python3
"""Generates the bundle's media: sound 102 (the echo-test call's signal) and icon 10001.

Sound 102 is RIFF/WAVE PCM, mono, 8000 Hz, 16 bit, exactly 160670 data bytes:
three rising tone pips, a pause and a slow chirp, repeated. Tones and chirps are
easy to recognise when the echo comes back.
"""
import math
import struct
import sys
import zlib

RATE = 8000
DATA_BYTES = 160670


def sound():
    samples = DATA_BYTES // 2
    out = bytearray()
    period = RATE * 2  # the pattern repeats every two seconds
    for n in range(samples):
        t = (n % period) / RATE
        value = 0.0
        if t < 0.9:
            slot = int(t / 0.3)
            within = t - slot * 0.3
            if within < 0.2:
                freq = (440.0, 660.0, 880.0)[slot]
                envelope = min(1.0, within / 0.01, (0.2 - within) / 0.01)
                value = envelope * math.sin(2 * math.pi * freq * within)
        elif 1.0 <= t < 1.8:
            u = t - 1.0
            # Linear chirp from 300 Hz to 1800 Hz; phase is the integral of the frequency.
            phase = 2 * math.pi * (300.0 * u + 0.5 * (1500.0 / 0.8) * u * u)
            envelope = min(1.0, u / 0.01, (0.8 - u) / 0.01)
            value = envelope * math.sin(phase)
        out += struct.pack('<h', int(round(value * 12000)))
    if DATA_BYTES % 2:
        out += b'\0'
    assert len(out) == DATA_BYTES
    header = b'RIFF' + struct.pack('<I', 36 + DATA_BYTES) + b'WAVE'
    fmt = b'fmt ' + struct.pack('<IHHIIHH', 16, 1, 1, RATE, RATE * 2, 2, 16)
    return header + fmt + b'data' + struct.pack('<I', DATA_BYTES) + bytes(out)


def icon(size=32):
    # Drawn on a 32 x 32 grid and sampled at each pixel's centre, so that every
    # size shows the same picture and size 32 is the bundle's own icon.
    rows = bytearray()
    c = 15.5
    scale = size / 32
    for py in range(size):
        rows.append(0)
        y = (py + 0.5) / scale - 0.5
        for px in range(size):
            x = (px + 0.5) / scale - 0.5
            d = math.hypot(x - c, y - c)
            if d <= 15:
                # A green disc with a white tick, the program's "all good" sign.
                on_tick = abs((y - c) - (-(x - c) * 0.9 + 4)) < 1.6 and x > c - 2 or \
                          abs((y - c) - ((x - c) * 1.0 + 4)) < 1.6 and c - 8 < x <= c - 1
                rows += bytes((255, 255, 255, 255)) if on_tick else bytes((0, 170, 0, 255))
            else:
                rows += bytes((0, 0, 0, 0))

    def chunk(kind, data):
        return struct.pack('>I', len(data)) + kind + data + struct.pack('>I', zlib.crc32(kind + data) & 0xffffffff)

    ihdr = struct.pack('>IIBBBBB', size, size, 8, 6, 0, 0, 0)
    return b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', ihdr) + chunk(b'IDAT', zlib.compress(bytes(rows), 9)) + chunk(b'IEND', b'')


if __name__ == '__main__':
    if sys.argv[1] == '--icons':
        # make_media.py --icons DIR SIZE...: DIR/SIZExSIZE/revizerar.png for the icon theme
        import os
        for size in map(int, sys.argv[3:]):
            folder = os.path.join(sys.argv[2], '%dx%d' % (size, size))
            os.makedirs(folder, exist_ok=True)
            with open(os.path.join(folder, 'revizerar.png'), 'wb') as f:
                f.write(icon(size))
        sys.exit(0)
    wave_path, icon_path = sys.argv[1], sys.argv[2]
    with open(wave_path, 'wb') as f:
        f.write(sound())
    with open(icon_path, 'wb') as f:
        f.write(icon())
