#!/usr/bin/env python3
"""stillory-cli on still images, run as a user runs it: inspect, export, errors, exit codes.

usage: images.py STILLORY_CLI FIXTURES_DIR
"""
import json
import os
import subprocess
import sys
import tempfile

cli, fixtures = sys.argv[1], os.path.join(sys.argv[2], "images")
failures = []


def run(*args):
    return subprocess.run([cli, *args], capture_output=True, text=True)


def check(condition, what):
    if not condition:
        failures.append(what)


def inspect(path):
    result = run("inspect", path)
    check(result.returncode == 0, f"inspect {path}: {result.returncode} {result.stderr}")
    return json.loads(result.stdout) if result.returncode == 0 else {}


src = os.path.join(fixtures, "rgb.png")
info = inspect(src)
check(info == {"kind": "image", "format": "PNG", "width": 64, "height": 48,
               "bytes": os.path.getsize(src), "colorProfile": "sRGB IEC61966-2.1",
               "hdr": False, "transparency": False, "bitsPerComponent": 8}, f"inspect rgb.png: {info}")
check(inspect(os.path.join(fixtures, "hdr-pq.png")).get("hdr") is True, "hdr-pq.png not HDR")
check(inspect(os.path.join(fixtures, "grey.png")).get("colorProfile", "x") is None,
      "grey.png has a profile name")

for name, message in [("gif-named.png", "Open a PNG, JPEG, HEIC, or TIFF image."),
                      ("animated.png", "Animated images and images with multiple pages are not supported."),
                      ("truncated.png", "This image could not be read.")]:
    result = run("inspect", os.path.join(fixtures, name))
    check(result.returncode == 1 and result.stderr.strip() == message,
          f"inspect {name}: {result.returncode} {result.stderr!r}")

with tempfile.TemporaryDirectory() as tmp:
    out = os.path.join(tmp, "out.png")
    result = run("export", src, "-o", out, "--crop", "10,5,24,23")
    check(result.returncode == 0, f"export: {result.returncode} {result.stderr}")
    got = inspect(out)
    check((got.get("width"), got.get("height"), got.get("format")) == (30, 20, "PNG"), f"cropped: {got}")

    before = open(out, "rb").read()
    result = run("export", src, "-o", out)
    check(result.returncode == 2 and "--force" in result.stderr, f"no --force: {result.returncode}")
    check(open(out, "rb").read() == before, "existing output changed without --force")
    result = run("export", src, "-o", out, "--force", "--crop=-2,-2,-2,-2")
    check(result.returncode == 2, "an option glued with = is not ours")
    result = run("export", src, "-o", out, "--force", "--crop", "-2,-2,-2,-2", "--format", "jpeg",
                 "--fill", "00ff00", "--quality", "1.7")
    check(result.returncode == 0, f"padded jpeg: {result.stderr}")
    got = inspect(out)
    check((got.get("format"), got.get("width"), got.get("height")) == ("JPEG", 68, 52), f"padded: {got}")

    # A JPEG source exports as JPEG unless told otherwise.
    jpg = os.path.join(tmp, "photo-out.jpg")
    check(run("export", os.path.join(fixtures, "photo.jpg"), "-o", jpg).returncode == 0, "jpeg export")
    check(inspect(jpg).get("format") == "JPEG", "default format for a JPEG source")

    # Failures leave nothing behind: no output, no temporary file.
    bad = os.path.join(tmp, "bad.png")
    result = run("export", src, "-o", bad, "--crop", "0,0,64,0")
    check(result.returncode == 1 and
          result.stderr.strip() == "Choose output dimensions between 1 and 16384 pixels.",
          f"empty crop: {result.returncode} {result.stderr!r}")
    check(sorted(os.listdir(tmp)) == ["out.png", "photo-out.jpg"], f"left behind: {os.listdir(tmp)}")

    for args in (["--format", "h264"], ["--crop", "1,2,3"], ["--fill", "red"], ["--frame", "3"],
                 ["--quality"], ["--bogus"]):
        result = run("export", src, "-o", os.path.join(tmp, "u.png"), *args)
        check(result.returncode == 2 and "Usage:" in result.stderr, f"usage error {args}: {result.returncode}")

    # Margins beyond a billion pixels either way are a usage error, however large.
    for crop in ("-9223372036854775808,0,0,0", "0,9223372036854775807,0,0", "0,0,1000000001,0",
                 "0,0,0,-1000000001"):
        result = run("export", src, "-o", os.path.join(tmp, "x.png"), "--crop", crop)
        check(result.returncode == 2 and "--crop margins lie between -1000000000 and 1000000000"
              in result.stderr, f"--crop {crop}: {result.returncode} {result.stderr!r}")
    # At the bound: a 10-pixel-wide crop far to the right of the source, all padding.
    far = os.path.join(tmp, "far.png")
    result = run("export", src, "-o", far, "--crop", "1000000000,0,-999999946,0")
    check(result.returncode == 0, f"far crop: {result.returncode} {result.stderr!r}")
    got = inspect(far)
    check((got.get("width"), got.get("height"), got.get("transparency")) == (10, 48, True),
          f"far crop: {got}")

    # A named pipe is refused at once, as an image or as a movie, never read.
    for name in ("pipe.png", "pipe.mov"):
        pipe = os.path.join(tmp, name)
        os.mkfifo(pipe)
        message = f"The file \u201c{name}\u201d couldn\u2019t be opened because it isn\u2019t a regular file."
        for args in (["inspect", pipe], ["export", pipe, "-o", os.path.join(tmp, "p.png")]):
            try:
                result = subprocess.run([cli, *args], capture_output=True, text=True, timeout=60)
                check(result.returncode == 1 and result.stderr.strip() == message,
                      f"{args}: {result.returncode} {result.stderr!r}")
            except subprocess.TimeoutExpired:
                check(False, f"{args} blocked on a named pipe")

print(f"{0 if failures else 1} passed, {len(failures)} failed")
for failure in failures:
    print("FAILED:", failure)
sys.exit(1 if failures else 0)
