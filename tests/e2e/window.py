#!/usr/bin/env python3
"""End-to-end checks of the real `stillory` binary under Xvfb, driven as a user drives it.

Usage: window.py STILLORY FIXTURES_DIR
Runs inside its own X server (xvfb-run) and its own temporary and runtime folders, so it
touches nothing of the user's and never meets another running instance.
"""
import os
import shutil
import subprocess
import sys
import tempfile
import time

STILLORY, FIXTURES = sys.argv[1], sys.argv[2]
failures = []


def check(condition, what):
    print(("ok   " if condition else "FAIL ") + what, flush=True)
    if not condition:
        failures.append(what)


def wait_for(predicate, timeout=60.0):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        value = predicate()
        if value:
            return value
        time.sleep(0.1)
    return None


def press(window, keys):
    """Focuses the window and types real key events (XTEST), as a user's keyboard does."""
    subprocess.run(["xdotool", "windowfocus", "--sync", window], capture_output=True)
    time.sleep(0.2)
    subprocess.run(["xdotool", "key", "--clearmodifiers", keys], capture_output=True)


def windows(name):
    result = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", name],
                            capture_output=True, text=True)
    return [w for w in result.stdout.split() if w]


def main():
    root = tempfile.mkdtemp(prefix="stillory-e2e-")
    runtime = os.path.join(root, "runtime")
    os.makedirs(runtime, mode=0o700)
    env = dict(os.environ, TMPDIR=os.path.join(root, "tmp"), XDG_RUNTIME_DIR=runtime,
               QT_QPA_PLATFORM="xcb", ASAN_OPTIONS="detect_leaks=0")
    os.makedirs(env["TMPDIR"])
    work = os.path.join(root, "media")
    os.makedirs(work)
    a = os.path.join(work, "a.png")
    shutil.copy(os.path.join(FIXTURES, "png-pattern.png"), a)
    b = os.path.join(work, "b.mov")
    shutil.copy(os.path.join(FIXTURES, "movies", "frames-h264-bframes.mov"), b)
    garbage = os.path.join(work, "garbage.mov")
    with open(garbage, "wb") as f:
        f.write(os.urandom(4096))

    app = subprocess.Popen([STILLORY, a], env=env)
    try:
        check(wait_for(lambda: windows("^a.png$")) is not None,
              "stillory a.png opens a window titled a.png")
        second = subprocess.run([STILLORY, b], env=env, timeout=30)
        check(second.returncode == 0, "a second launch hands its file over and exits")
        check(wait_for(lambda: windows("^b.mov$")) is not None,
              "the handed-over movie opens in a new window of the running instance")
        check(app.poll() is None, "the first instance keeps running")

        subprocess.run([STILLORY, garbage], env=env, timeout=30)
        alert = wait_for(lambda: windows("Could Not Open File"))
        check(alert is not None, "a garbage file shows Could Not Open File")
        if alert:
            press(alert[0], "Return")
            check(wait_for(lambda: not windows("Could Not Open File"), 10) is not None,
                  "the alert goes with OK")
        check(app.poll() is None, "the application keeps running after a bad file")

        target = windows("^a.png$")
        if target:
            press(target[0], "ctrl+q")
        try:
            code = app.wait(timeout=30)
        except subprocess.TimeoutExpired:
            code = None
        check(code == 0, "Ctrl+Q quits")
        left = []
        for base in (runtime, env["TMPDIR"]):
            for dirpath, dirnames, filenames in os.walk(base):
                if os.path.basename(dirpath) == "Stillory-Exports":
                    left += [n for n in os.listdir(dirpath) if n != "recovery.lock"]
        check(not left, "nothing of the run is left in the export storage: %s" % left)
    finally:
        if app.poll() is None:
            app.kill()
        shutil.rmtree(root, ignore_errors=True)
    if failures:
        print("%d failed" % len(failures))
        sys.exit(1)
    print("all passed")


if __name__ == "__main__":
    main()
