#!/usr/bin/env python3
"""stillory-cli detect-borders, export --crop content and --aspect, run as a user runs them.

usage: borders.py STILLORY_CLI FIXTURES_DIR
"""
import json
import os
import subprocess
import sys
import tempfile

cli, fixtures = sys.argv[1], os.path.join(sys.argv[2], "borders")
failures = []


def run(*args):
    return subprocess.run([cli, *args], capture_output=True, text=True)


def check(condition, what):
    if not condition:
        failures.append(what)


def size(path):
    result = run("inspect", path)
    check(result.returncode == 0, f"inspect {path}: {result.stderr}")
    info = json.loads(result.stdout) if result.returncode == 0 else {}
    return info.get("width"), info.get("height")


# The JSON as documented, for an image, a movie and a picture with nothing to remove.
for name, expected in [
        ("windowbox.png", {"crop": [40, 20, 40, 20], "width": 240, "height": 140, "samples": 1,
                           "varies": False}),
        ("none.png", {"crop": [0, 0, 0, 0], "width": 320, "height": 180, "samples": 1,
                      "varies": False}),
        ("flat.png", {"crop": [0, 0, 0, 0], "width": 320, "height": 180, "samples": 0,
                      "varies": False})]:
    result = run("detect-borders", os.path.join(fixtures, name))
    check(result.returncode == 0 and json.loads(result.stdout) == expected,
          f"detect-borders {name}: {result.returncode} {result.stdout!r} {result.stderr!r}")
result = run("detect-borders", os.path.join(fixtures, "bars-change.mp4"))
got = json.loads(result.stdout) if result.returncode == 0 else {}
check(got.get("crop") == [0, 20, 0, 20] and got.get("varies") is True and got.get("samples", 0) >= 24,
      f"detect-borders bars-change.mp4: {result.stdout!r} {result.stderr!r}")

# A real Matroska file without a seek index (its one key frame at the start): a failed seek
# leaves FFmpeg's demuxer at the end, and the frames must still be read.
real = "/usr/share/gocode/src/github.com/gabriel-vasile/mimetype/testdata/mkv.mkv"
real = real if os.path.exists(real) else "/opt/stillory-corpus" + real
result = run("detect-borders", real)
got = json.loads(result.stdout) if result.returncode == 0 else {}
check(got.get("samples", 0) >= 24 and got.get("crop") == [0, 0, 0, 0],
      f"detect-borders mkv.mkv: {result.stdout!r} {result.stderr!r}")

# Bad input: a clear sentence and status 1; misuse: status 2.
result = run("detect-borders", os.path.join(fixtures, "missing.mp4"))
check(result.returncode == 1 and "missing.mp4" in result.stderr, f"missing file: {result.stderr!r}")
result = run("detect-borders", os.path.join(sys.argv[2], "bad", "movie-encrypted.mp4"))
check(result.returncode == 1 and
      result.stderr.strip() == "This movie\u2019s video is encrypted, so its frames can\u2019t be read.",
      f"encrypted movie: {result.stderr!r}")
for args in [("detect-borders",), ("detect-borders", "a", "b")]:
    check(run(*args).returncode == 2, f"{args}: not a usage error")

with tempfile.TemporaryDirectory() as tmp:
    out = os.path.join(tmp, "out.png")
    cases = [
        # input, extra options, expected output size
        ("windowbox.png", ["--crop", "content"], (240, 140)),
        ("white.png", ["--crop", "content", "--aspect", "1:1"], (150, 150)),
        ("none.png", ["--aspect", "4:5"], (144, 180)),
        ("none.png", ["--aspect", "2.39:1"], (320, 134)),
        ("none.png", ["--aspect", "original", "--crop", "0,0,160,0"], (160, 90)),
        ("title-card.mp4", ["--crop", "content", "--frame", "1"], (320, 156)),
    ]
    for name, options, expected in cases:
        result = run("export", os.path.join(fixtures, name), "-o", out, "--force", *options)
        check(result.returncode == 0, f"export {name} {options}: {result.stderr}")
        check(size(out) == expected, f"export {name} {options}: {size(out)} not {expected}")

    movie = os.path.join(tmp, "movie.mov")
    result = run("export", os.path.join(fixtures, "letterbox-1080.mp4"), "-o", movie,
                 "--crop", "content", "--format", "h264")
    check(result.returncode == 0 and size(movie) == (1920, 800),
          f"export letterbox-1080.mp4 --crop content: {result.stderr} {size(movie)}")

    for bad in ["16:0", "wide", "-4:3", "1:2:3"]:
        result = run("export", os.path.join(fixtures, "none.png"), "-o", out, "--force",
                     "--aspect", bad)
        check(result.returncode == 2 and "--aspect" in result.stderr, f"--aspect {bad}: {result.stderr!r}")

for failure in failures:
    print("FAIL:", failure)
sys.exit(1 if failures else 0)
