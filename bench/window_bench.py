#!/usr/bin/env python3
"""The window's cost under a software renderer (Xvfb, llvmpipe), against a bare GTK
window with a WebKit view showing the same page (build/bench/quiro-minimal-window):
first paint, from the launch to the first screen picture with the page in it (read
from a 20 fps grab of the screen), and when the screen last changed; then PSS and private memory of
the program and its WebKit processes after 20 s idle. Runs alternate. Prints figures;
asserts nothing.

    python3 bench/window_bench.py [--rounds 2] [--idle 20]
"""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BUILD = os.environ.get("QUIRO_BINARY_DIR", os.path.join(ROOT, "build"))
sys.path[:0] = [os.path.join(ROOT, "tests", "support"), os.path.join(ROOT, "tests", "shell")]
import children  # noqa: E402
from journey import descendants  # noqa: E402
from test_shell_window import Display  # noqa: E402

WIDTH, HEIGHT = 1366, 860
SMALL = (WIDTH // 4, HEIGHT // 4)


class ScreenFrames:
    """Small grey pictures of the whole screen, each stamped when it arrived."""

    def __init__(self, display):
        self.frames = []
        self.process = children.Popen(
            ["ffmpeg", "-v", "error", "-f", "x11grab", "-framerate", "20", "-video_size",
             f"{WIDTH}x{HEIGHT}", "-i", display.name, "-vf", f"scale={SMALL[0]}:{SMALL[1]},format=gray",
             "-f", "rawvideo", "-"], stdout=subprocess.PIPE, stdin=subprocess.DEVNULL)
        self.thread = threading.Thread(target=self._read, daemon=True)
        self.thread.start()
        while not self.frames:
            time.sleep(0.05)

    def _read(self):
        size = SMALL[0] * SMALL[1]
        while True:
            data = self.process.stdout.read(size)
            if len(data) < size:
                return
            self.frames.append((time.monotonic(), data))

    def stop(self):
        self.process.terminate()
        self.process.wait()
        self.thread.join()


def differs(a, b):
    """Share of pixels more than 16 grey levels apart."""
    return sum(1 for x, y in zip(a, b) if abs(x - y) > 16) / len(a)


# An empty screen, a window not yet painted and its title bar show a few dozen grey
# levels; the page's text and shading a few hundred.
PAINTED_LEVELS = 100


def first_paint(frames, launched):
    for at, picture in frames:
        if at >= launched and len(set(picture)) >= PAINTED_LEVELS:
            return at - launched
    return None


def settled(frames, launched):
    """When the screen last changed."""
    last = launched
    for (_, before), (at, picture) in zip(frames, frames[1:]):
        if at >= launched and differs(before, picture) > 0.001:
            last = at
    return last - launched


def memory(pid):
    """(PSS, private) in MB, summed over the process tree."""
    pss = private = 0
    for p in [pid] + descendants(pid):
        try:
            with open(f"/proc/{p}/smaps_rollup") as f:
                for line in f:
                    key, _, rest = line.partition(":")
                    kb = int(rest.split()[0]) if rest.split() and rest.split()[0].isdigit() else 0
                    if key == "Pss":
                        pss += kb
                    elif key in ("Private_Clean", "Private_Dirty"):
                        private += kb
        except OSError:
            continue
    return pss / 1024, private / 1024


def one_run(display, root, command, idle):
    env = display.env()
    env.pop("DBUS_SESSION_BUS_ADDRESS", None)
    home = tempfile.mkdtemp(dir=root)
    env.update(XDG_DATA_HOME=os.path.join(home, "data"), XDG_CONFIG_HOME=os.path.join(home, "config"),
               XDG_CACHE_HOME=os.path.join(home, "cache"), XDG_RUNTIME_DIR=home, NO_AT_BRIDGE="1")
    grab = ScreenFrames(display)
    launched = time.monotonic()
    process = children.Popen(command, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                             stderr=subprocess.DEVNULL)
    try:
        time.sleep(idle)
        pss, private = memory(process.pid)
    finally:
        grab.stop()
        process.terminate()
        try:
            process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()
    return first_paint(grab.frames, launched), pss, private, settled(grab.frames, launched)


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--rounds", type=int, default=2)
    p.add_argument("--idle", type=float, default=20.0)
    args = p.parse_args()
    page = "file://" + os.path.join(ROOT, "web", "index.html")
    runs = {"quiro": [os.path.join(BUILD, "quiro")],
            "minimal GTK+WebKit window": [os.path.join(BUILD, "bench", "quiro-minimal-window"), page]}
    root = tempfile.mkdtemp(prefix="quiro-window-bench-")
    display = Display(root)
    results = {name: [] for name in runs}
    try:
        for _ in range(args.rounds):
            for name, command in runs.items():
                results[name].append(one_run(display, root, command, args.idle))
    finally:
        display.stop()
        shutil.rmtree(root, ignore_errors=True)
    goals = {"quiro": "   (goal <= 220 MB PSS, first paint <= 0.6 s)"}
    for name, rows in results.items():
        paints = [r[0] for r in rows if r[0] is not None]
        print(f"{name}: first paint " + ", ".join(f"{x:.2f} s" for x in paints) +
              (" (a run never painted)" if len(paints) < len(rows) else "") +
              f"; after {args.idle:.0f} s idle PSS " + ", ".join(f"{r[1]:.0f}" for r in rows) +
              " MB, private " + ", ".join(f"{r[2]:.0f}" for r in rows) + " MB; last change on the screen " +
              ", ".join(f"{r[3]:.1f} s" for r in rows) + goals.get(name, ""))


if __name__ == "__main__":
    main()
