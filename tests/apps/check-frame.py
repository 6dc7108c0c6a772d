#!/usr/bin/env python3
"""Checks what a V4L2 program captured as raw YUYV (yuyv422) frames: whole frames of the asked size, and
the last one showing the phone's bars where scale and pad put them (and the letterbox black), read as
limited-range BT.601 as V4L2 programs do.

usage: check-frame.py NAME RAW_FILE WIDTH HEIGHT
"""
import sys

from bars import BARS, BLACK, letterbox_rows, near

name, path, width, height = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
frame_size = width * height * 2
with open(path, "rb") as f:
    data = f.read()
faults = []
if not data or len(data) % frame_size:
    faults.append(f"{len(data)} bytes are not whole {width}x{height} YUYV frames")
else:
    frame = data[-frame_size:]

    def rgb(x, y):
        pair = (y * width + x - x % 2) * 2
        luma = frame[pair + (x % 2) * 2] - 16
        cb, cr = frame[pair + 1] - 128, frame[pair + 3] - 128
        values = (1.164 * luma + 1.596 * cr, 1.164 * luma - 0.392 * cb - 0.813 * cr, 1.164 * luma + 2.017 * cb)
        return tuple(max(0, min(255, round(v))) for v in values)

    points = [((2 * bar + 1) * width // 8, height // 2, colour) for bar, colour in enumerate(BARS)]
    band = letterbox_rows(width, height)
    if band >= 8:
        points.append((width // 8, band // 2, BLACK))
    for x, y, want in points:
        got = rgb(x, y)
        if not near(got, want):
            faults.append(f"pixel at {x},{y} is {list(got)}, not near {list(want)}")
    print(f"{name}: {len(data) // frame_size} frames of {width}x{height}, pixels "
          f"{[list(rgb(x, y)) for x, y, _ in points]}")
for fault in faults:
    print(f"{name}: {fault}", file=sys.stderr)
sys.exit(1 if faults else 0)
