#!/usr/bin/env python3
"""The real `stillory` at the keyboard and through a screen reader's eyes, under Xvfb.

Usage: keyboard.py STILLORY FIXTURES_DIR
Tab and Shift+Tab cycle through every control in a visible order, starting on the canvas (or
"Drop or Open…" in an empty window); a format segment toggled over AT-SPI changes the
setting; value labels read their values; Paste takes a real clipboard; Ctrl+S in a preview
opens the save dialog; Quit with an unsaved preview asks first, and Cancel keeps everything.
Keys are real key events (XTEST); controls are found by their accessible names.
"""
import os
import shutil
import subprocess
import sys
import tempfile
import time

import pyatspi

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from window import (STILLORY, FIXTURES, accessible_app, check, click, control, failures,  # noqa
                    find, wait_for, windows)


def key(keys):
    """A key of the user's keyboard into whichever window has the keyboard."""
    subprocess.run(["xdotool", "key", "--clearmodifiers", keys], capture_output=True)
    time.sleep(0.15)


def focus_window(title):
    found = wait_for(lambda: windows(title), 20)
    if found:
        subprocess.run(["xdotool", "windowactivate", "--sync", found[0]], capture_output=True)
        subprocess.run(["xdotool", "windowfocus", "--sync", found[0]], capture_output=True)
        time.sleep(0.3)
    return found


def focused_in(node):
    """The deepest focused accessible below `node` (a container whose focus proxy has the
    focus reads as focused too)."""
    try:
        for i in range(node.childCount):
            child = node.getChildAtIndex(i)
            if child is not None and child.getState().contains(pyatspi.STATE_SHOWING):
                found = focused_in(child)
                if found is not None:
                    return found
        if node.getState().contains(pyatspi.STATE_FOCUSED):
            return node
    except Exception:  # the tree changes under us
        return None
    return None


def focused():
    """(name, role, showing) of the control that has the keyboard focus, or None."""
    node = focused_in(accessible_app()) if accessible_app() is not None else None
    if node is None:
        return None
    return (node.name, node.getRoleName(), node.getState().contains(pyatspi.STATE_SHOWING))


def settle(expected_name, timeout=10):
    return wait_for(lambda: (focused() or ("",))[0] == expected_name, timeout)


def tab_cycle(start, limit):
    """The names Tab visits from `start` until it comes back, or None when it never does."""
    visited = []
    for _ in range(limit):
        key("Tab")
        now = wait_for(focused, 5)
        if now is None:
            visited.append("(nothing)")
            continue
        if not now[2]:
            check(False, "the focused control %r is on screen" % (now[0],))
        if now[0] == start:
            return visited
        visited.append(now[0])
    return None


def check_cycle(start, limit, must_visit, what):
    """Tab cycles through every control and back; Shift+Tab walks the same ring backwards."""
    check(settle(start) is not None, "%s: the focus starts on %r (it is on %r)"
          % (what, start, focused()))
    cycle = tab_cycle(start, limit)
    check(cycle is not None, "%s: Tab comes back to %r: %s" % (what, start, cycle))
    if cycle is None:
        return
    missing = [name for name in must_visit if name not in cycle]
    check(not missing, "%s: Tab reaches %s (visited %s)" % (what, missing or must_visit, cycle))
    check(len(set(cycle)) == len(cycle), "%s: Tab stops once on each control: %s"
          % (what, cycle))
    if cycle:
        key("shift+Tab")
        check(settle(cycle[-1], 5) is not None,
              "%s: Shift+Tab goes back to %r (it is on %r)" % (what, cycle[-1], focused()))
        key("Tab")


def main():
    root = tempfile.mkdtemp(prefix="stillory-e2e-keys-")
    runtime = os.path.join(root, "runtime")
    os.makedirs(runtime, mode=0o700)
    env = dict(os.environ, TMPDIR=os.path.join(root, "tmp"), XDG_RUNTIME_DIR=runtime,
               QT_QPA_PLATFORM="xcb", ASAN_OPTIONS="detect_leaks=0",
               QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1", HOME=os.path.join(root, "home"))
    for folder in (env["HOME"], env["TMPDIR"]):
        os.makedirs(folder)
    work = os.path.join(root, "media")
    os.makedirs(work)
    a = os.path.join(work, "a.png")
    shutil.copy(os.path.join(FIXTURES, "png-pattern.png"), a)
    b = os.path.join(work, "b.mov")
    shutil.copy(os.path.join(FIXTURES, "movies", "frames-h264-bframes.mov"), b)

    app = subprocess.Popen([STILLORY], env=env)
    try:
        # An empty window: "Drop or Open…" first, and Tab never sticks on "Sample Video".
        check(focus_window("^Stillory$") is not None, "an empty window opens")
        check_cycle("Drop or Open…", 12, ["Sample Video"], "empty window")

        # A movie: the canvas first; the timeline and the zoom controls are reached.
        subprocess.run([STILLORY, b], env=env, timeout=30)
        check(focus_window("^b.mov$") is not None, "the movie opens in the empty window")
        check_cycle("Canvas", 80, ["Play", "Next Frame", "Video frame", "Mute", "Canvas zoom",
                                   "Zoom In", "Crop width in pixels"], "movie window")

        # A screen reader's toggle of a format segment changes the setting, not only its look.
        subprocess.run([STILLORY, a], env=env, timeout=30)
        check(focus_window("^a.png$") is not None, "the image opens in a window of its own")
        jpeg = control("JPEG", "radio button", frame="a.png")
        check(jpeg is not None, "the JPEG segment reads as a radio button")
        if jpeg is not None:
            actions = jpeg.queryAction()
            names = [actions.getName(i) for i in range(actions.nActions)]
            check("Toggle" in names, "the segment offers Toggle: %s" % names)
            if "Toggle" in names:
                actions.doAction(names.index("Toggle"))
            check(wait_for(lambda: control("JPEG quality", frame="a.png", timeout=1), 10)
                  is not None, "toggling JPEG chooses JPEG (its quality slider shows)")
            check(jpeg.getState().contains(pyatspi.STATE_CHECKED), "JPEG reads as checked")

        # A value label reads its value and is labelled by its title.
        value = control("64 × 48", frame="a.png")
        check(value is not None, "the Resolution value reads as its value")
        if value is not None:
            labels = [target.name for relation in value.getRelationSet()
                      if relation.getRelationType() == pyatspi.RELATION_LABELLED_BY
                      for target in (relation.getTarget(i)
                                     for i in range(relation.getNTargets()))]
            check("Resolution" in labels, "the value is labelled by its title: %s" % labels)
        check(control("Output size: 64 × 48 px", frame="a.png") is not None,
              "the crop's output size reads with its value")
        check(find(accessible_app(), "Sample Video", frame="a.png") is None,
              "a loaded window shows no Sample Video to a screen reader")

        # Export: the preview's keyboard starts on Save…, Ctrl+S opens the save dialog, Ctrl+C
        # puts the picture on the real clipboard.
        focus_window("^a.png$")
        key("shift+ctrl+e")
        preview = focus_window("framed")
        check(preview is not None, "Shift+Ctrl+E opens the export preview")
        if preview:
            check(settle("Save…") is not None, "the image preview's keyboard starts on Save…")
            bar = control("Menu bar", frame="a-framed")
            check(bar is not None and bar.childCount > 0 and all(
                bar.getChildAtIndex(i).name for i in range(bar.childCount)),
                "the preview's menu bar and its menus have names")
            key("ctrl+s")
            dialog = wait_for(lambda: windows("^Save$"), 10)
            check(dialog is not None, "Ctrl+S in the preview opens the save dialog")
            for _ in range(3 if dialog else 0):  # the dialog may not have the keyboard yet
                focus_window("^Save$")
                key("Escape")
                if wait_for(lambda: not windows("^Save$"), 5):
                    break
            check(not windows("^Save$"), "Escape closes the save dialog")
            focus_window("framed")
            key("ctrl+c")
            time.sleep(0.5)

            # Paste: a new empty window takes the picture from the clipboard with Ctrl+V.
            key("ctrl+n")
            check(focus_window("^Stillory$") is not None, "Ctrl+N opens an empty window")
            key("ctrl+v")
            check(wait_for(lambda: windows("^Pasted Image"), 20) is not None,
                  "Ctrl+V in the empty window opens the pasted picture")

            # Quit asks the unsaved preview first; Cancel keeps every window.
            key("ctrl+q")
            question = wait_for(lambda: windows("Do you want to save"), 10)
            check(question is not None, "Quit asks about the unsaved preview")
            for _ in range(3 if question else 0):
                focus_window("Do you want to save")
                key("Escape")
                if wait_for(lambda: not windows("Do you want to save"), 5):
                    break
            time.sleep(0.5)
            check(app.poll() is None, "Cancel keeps the application running")
            for title in ("^a.png$", "^b.mov$", "framed", "^Pasted Image"):
                check(bool(windows(title)), "Cancel keeps the window %s" % title)
            focus_window("^a.png$")
            key("ctrl+q")
            question = wait_for(lambda: windows("Do you want to save"), 10)
            if question:
                dont = control("Don’t Save", "push button")
                check(dont is not None, "the question offers Don’t Save")
                if dont is not None:
                    click(dont)
        else:
            focus_window("^a.png$")
            key("ctrl+q")
        try:
            code = app.wait(timeout=30)
        except subprocess.TimeoutExpired:
            code = None
        check(code == 0, "Quit, once every window agrees, ends the application")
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
