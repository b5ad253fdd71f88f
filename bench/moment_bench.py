#!/usr/bin/env python3
"""Saved moments: from "moment:save" to the "saved" event, through build/quiro --headless
recording the fake VALORANT (1920x1080, with its sound) on a private X server and
PulseAudio, signed in against the service double. After 35 s of recording, one press
every 4 s; prints each press's latency, the median and the worst, and their ratio to
1.5 s, and each clip's length. Needs root (the network of its own). Asserts nothing.

    sudo python3 bench/moment_bench.py [presses]
"""
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tests", "support"))
sys.path.insert(0, os.path.join(ROOT, "tools"))
from children import start_xvfb  # noqa: E402
from genuine_game import VALORANT, GenuineGames, host_trusts_test_roots  # noqa: E402
from headless_host import HeadlessHost  # noqa: E402
from livesim.netns import NetNamespace  # noqa: E402
from pulse_server import PulseServer  # noqa: E402
from signin_desktop import SignInDesktop  # noqa: E402

BINARY = os.path.join(os.environ.get("QUIRO_BINARY_DIR", os.path.join(ROOT, "build")), "quiro")
GOAL_S = 1.5


def length(path):
    out = subprocess.run(["ffprobe", "-v", "error", "-show_entries", "format=duration", "-of", "json", path],
                         capture_output=True, text=True)
    return float(json.loads(out.stdout)["format"]["duration"]) if out.returncode == 0 else -1


def main():
    if len(sys.argv) > 1 and sys.argv[1] in ("-h", "--help"):
        print("usage: sudo python3 bench/moment_bench.py [presses]  (press -> \"saved\" latency, 8 presses by default)")
        return 0
    presses = max(1, int(sys.argv[1])) if len(sys.argv) > 1 else 8
    if not host_trusts_test_roots(BINARY):
        print("a build without test trust anchors finds no test-signed game", file=sys.stderr)
        return 1
    root = tempfile.mkdtemp(prefix="quiro-moment-bench-")
    cleanups, rows = [], []
    try:
        ns = NetNamespace().start()
        cleanups.append(ns.close)
        xvfb, display = start_xvfb("1920x1080x24")
        cleanups.append(lambda: (xvfb.terminate(), xvfb.wait()))
        pulse = PulseServer(os.path.join(root, "pulse"))
        cleanups.append(pulse.close)
        desktop = SignInDesktop(root, "night_owl", netns=ns)
        cleanups.append(desktop.close)
        installs = GenuineGames(os.path.join(root, "installs"))
        env = dict(os.environ)
        for name in ("QUIRO_SEGMENT_SECONDS", "QUIRO_FFMPEG", "WAYLAND_DISPLAY"):
            env.pop(name, None)
        env.update(desktop.env, **pulse.env, **installs.env())
        env["DISPLAY"] = display
        game = installs.start(VALORANT, env, size="1920x1080", extra=("--flash-every-ms", "1000"))
        cleanups.append(game.stop)
        host = HeadlessHost(ns.popen, [BINARY, "--headless"], env)
        cleanups.append(host.kill)
        host.send("login")
        host.wait(type="auth", state="in", timeout=30)
        host.send("recording:valorant")
        rec = host.wait(type="game", game="valorant", state="rec", timeout=30)
        time.sleep(max(0, 35 - (time.monotonic() - host.at(rec))))
        games = os.path.join(root, "data", "QUIRO", "games")
        for _ in range(presses):
            pressed = time.monotonic()
            host.send("moment:save")
            saved = host.wait(type="moment", timeout=30)
            latency = host.at(saved) - pressed
            clip = os.path.join(games, saved.get("name", ""), "moments", saved.get("file", ""))
            state = saved["state"] + ("/" + saved["err"] if "err" in saved else "")
            rows.append((state, latency, length(clip) if saved["state"] == "saved" else -1))
            time.sleep(max(0, 4 - (time.monotonic() - pressed)))
        host.send("recording:stop")
        host.wait(type="game", game="valorant", state="recorded", timeout=60)
        host.close()
    finally:
        for cleanup in reversed(cleanups):
            try:
                cleanup()
            except Exception:  # a bench reports what it has
                pass
        if all(state == "saved" for state, _, _ in rows):
            shutil.rmtree(root, ignore_errors=True)

    print("moment bench: %d presses during a 1920x1080 recording with sound (goal %.1f s)" % (presses, GOAL_S))
    print("%-6s %-18s %10s %10s" % ("press", "state", "latency s", "clip s"))
    for i, (state, latency, clip) in enumerate(rows, 1):
        print("%-6d %-18s %10.2f %10.2f" % (i, state, latency, clip))
    latencies = [latency for state, latency, _ in rows if state == "saved"]
    if len(latencies) < len(rows):
        print("(logs kept in %s)" % root)
    if latencies:
        median, worst = statistics.median(latencies), max(latencies)
        print("median %.2f s (%.2f of the goal), worst %.2f s (%.2f of the goal)" % (
            median, median / GOAL_S, worst, worst / GOAL_S))
    return 0


if __name__ == "__main__":
    sys.exit(main())
