#!/usr/bin/env python3
"""Checks what the camera page posted: the label listed, each asked size delivered at that size with at
least 20 frames in 2 s, and the sampled pixels near the colours the phone's bars should show there.

usage: check-result.py NAME RESULT_JSON [PNG_FOLDER]
"""
import base64
import json
import sys

from bars import BARS, BLACK, letterbox_rows, near

name, path = sys.argv[1], sys.argv[2]
png_folder = sys.argv[3] if len(sys.argv) > 3 else None
LABEL = "Phone Camera"
MIN_FRAMES = 20
# The page samples these points (fractions of width and height): each bar's middle, then a point near
# the top-left that is a letterbox bar in 4:3 sizes.
POINTS = [[0.125, 0.5], [0.375, 0.5], [0.625, 0.5], [0.875, 0.5], [0.125, 0.04]]


def expected(width, height):
    colours = list(BARS)
    # The top point lies in the band of the frame stamp when the picture fills the frame: not checked.
    colours.append(BLACK if letterbox_rows(width, height) > 0.04 * height + 2 else None)
    return colours


with open(path) as f:
    result = json.load(f)
faults = []
if result.get("error"):
    faults.append("page error: " + result["error"])
if LABEL not in result.get("labels", []):
    faults.append(f"no camera labelled {LABEL!r} in {result.get('labels')}")
for run in result.get("runs", []):
    size = f"{run['width']}x{run['height']}"
    if (run["videoWidth"], run["videoHeight"]) != (run["width"], run["height"]):
        faults.append(f"{size}: the video is {run['videoWidth']}x{run['videoHeight']}"
                      f" (track {run['trackWidth']}x{run['trackHeight']})")
    if run["frames"] < MIN_FRAMES:
        faults.append(f"{size}: {run['frames']} frames in 2 s")
    for point, got, want in zip(POINTS, run["pixels"], expected(run["width"], run["height"])):
        if want is not None and not near(got, want):
            faults.append(f"{size}: pixel at {point} is {got}, not near {list(want)}")
    print(f"{name} {size}: {run['frames']} frames in 2 s, pixels {run['pixels']}")
    if png_folder:
        with open(f"{png_folder}/{name}-{size}.png", "wb") as out:
            out.write(base64.b64decode(run["png"].split(",", 1)[1]))
if not result.get("runs") and not faults:
    faults.append("no runs")
for fault in faults:
    print(f"{name}: {fault}", file=sys.stderr)
print(f"{name}: {'ok' if not faults else 'FAILED'}")
sys.exit(1 if faults else 0)
