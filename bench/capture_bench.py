#!/usr/bin/env python3
"""What recording costs: build/quiro --headless recording the fake game (VALORANT, 1920x1080,
flashing and beeping) by command, against a plain ffmpeg x11grab of the same window with the
same encoder, the two run in turn. For each: CPU seconds per recorded minute (the host process
alone, its ffmpegs, the plain ffmpeg), frames in the file per second recorded; then the
ratios. Needs root (the sign-in's network of its own). Prints figures; asserts nothing.

    sudo python3 bench/capture_bench.py [--seconds 60] [--rounds 2]
"""
import argparse
import os
import shutil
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
HANDLE = "night_owl"
TICK = os.sysconf("SC_CLK_TCK")
# The grabber's last resort (src/platform/linux/media/screen_grab.cpp), as on a machine
# without a GPU encoder.
ENCODER = "libx264 -preset ultrafast -threads 4 -crf 23 -maxrate 12M -bufsize 24M".split()


def cpu(pid):
    """CPU seconds of a live process so far (its own threads, not its children)."""
    try:
        with open("/proc/%d/stat" % pid) as f:
            fields = f.read().rsplit(")", 1)[1].split()
    except OSError:
        return 0.0
    return (int(fields[11]) + int(fields[12])) / TICK


def children_of(pid):
    found = []
    for name in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open("/proc/%s/stat" % name) as f:
                fields = f.read().rsplit(")", 1)[1].split()
        except OSError:
            continue
        if int(fields[1]) == pid:
            found.append(int(name))
    return found


def frames(path):
    out = subprocess.run(["ffprobe", "-v", "error", "-select_streams", "v:0", "-count_packets",
                          "-show_entries", "stream=nb_read_packets", "-of", "csv=p=0", path],
                         capture_output=True, text=True).stdout.strip()
    return int(out) if out.isdigit() else 0


class Bench:
    def __init__(self, root):
        self.root = root
        self.cleanups = []
        self.ns = NetNamespace().start()
        self.cleanups.append(self.ns.close)
        self.xvfb, self.display = start_xvfb("1920x1080x24")
        self.cleanups.append(lambda: (self.xvfb.terminate(), self.xvfb.wait()))
        self.pulse = PulseServer(os.path.join(root, "pulse"))
        self.cleanups.append(self.pulse.close)
        self.desktop = SignInDesktop(root, HANDLE, netns=self.ns)
        self.cleanups.append(self.desktop.close)
        self.installs = GenuineGames(os.path.join(root, "installs"))
        # The host as a user runs it: no test shortcuts from the caller's shell.
        unset = ("QUIRO_SEGMENT_SECONDS", "QUIRO_FFMPEG", "WAYLAND_DISPLAY")
        self.env = {k: v for k, v in os.environ.items() if k not in unset}
        self.env.update(dict(self.desktop.env, **self.pulse.env, **self.installs.env(), DISPLAY=self.display))
        self.game = self.installs.start(VALORANT, self.env, size="1920x1080",
                                        extra=("--flash-every-ms", "1000", "--flash-ms", "150"))
        self.cleanups.append(self.game.stop)
        self.host = HeadlessHost(self.ns.popen, [BINARY, "--headless"], self.env)
        self.cleanups.append(self.host.kill)
        self.host.send("login")
        self.host.wait(type="auth", state="in", handle=HANDLE)
        self.games = os.path.join(root, "data", "QUIRO", "games")

    def close(self):
        for cleanup in reversed(self.cleanups):
            try:
                cleanup()
            except Exception:  # noqa: BLE001 - best effort at the end
                pass

    def record_host(self, seconds):
        pid = self.host.proc.pid
        self.host.send("recording:valorant")
        self.host.wait(type="game", game="valorant", state="rec", timeout=30)
        start, host0 = time.monotonic(), cpu(pid)
        ffmpegs, sound = {}, set()
        while time.monotonic() - start < seconds:
            for child in children_of(pid):
                ffmpegs[child] = cpu(child)
                try:
                    with open("/proc/%d/cmdline" % child, "rb") as f:
                        if b"pipe:0" in f.read().split(b"\0"):
                            sound.add(child)
                except OSError:
                    pass
            time.sleep(0.5)
        host = cpu(pid) - host0
        self.host.send("recording:stop")
        recorded = self.host.wait(type="game", game="valorant", state="recorded", timeout=120)
        mp4 = os.path.join(self.games, recorded["name"], "rec.mp4")
        count = frames(mp4)
        duration = float(subprocess.run(["ffprobe", "-v", "error", "-show_entries", "format=duration",
                                         "-of", "csv=p=0", mp4], capture_output=True,
                                        text=True).stdout.strip() or 0)
        shutil.rmtree(os.path.join(self.games, recorded["name"]), ignore_errors=True)
        return {"host": host, "ffmpeg": sum(ffmpegs.values()), "seconds": duration, "frames": count,
                "sound": sum(v for k, v in ffmpegs.items() if k in sound)}

    def record_plain(self, seconds):
        out = os.path.join(self.root, "plain.mkv")
        argv = ["ffmpeg", "-nostats", "-v", "error", "-y", "-f", "x11grab", "-draw_mouse", "0",
                "-window_id", str(self.game.window), "-framerate", "30", "-i", self.display,
                "-vf", "format=nv12", "-c:v"] + ENCODER + ["-g", "60", "-an", out]
        proc = subprocess.Popen(argv, env=self.env, stdin=subprocess.DEVNULL)
        start = time.monotonic()
        used = 0.0
        while time.monotonic() - start < seconds:
            used = cpu(proc.pid) or used
            time.sleep(0.5)
        used = cpu(proc.pid) or used
        proc.send_signal(2)
        proc.wait(timeout=30)
        elapsed = time.monotonic() - start
        count = frames(out)
        os.unlink(out)
        return {"ffmpeg": used, "seconds": elapsed, "frames": count}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--seconds", type=float, default=60)
    parser.add_argument("--rounds", type=int, default=2)
    args = parser.parse_args()
    if not host_trusts_test_roots(BINARY):
        print("a build without test trust anchors finds no test-signed game")
        return 1
    root = tempfile.mkdtemp(prefix="quiro-capture-bench-")
    bench = Bench(root)
    hosts, plains = [], []
    try:
        for _ in range(args.rounds):
            hosts.append(bench.record_host(args.seconds))
            plains.append(bench.record_plain(args.seconds))
    finally:
        bench.close()
        shutil.rmtree(root, ignore_errors=True)

    def per_minute(runs, key):
        return 60.0 * sum(r[key] for r in runs) / sum(r["seconds"] for r in runs)

    host, ffmpeg = per_minute(hosts, "host"), per_minute(hosts, "ffmpeg")
    plain = per_minute(plains, "ffmpeg")
    host_fps = sum(r["frames"] for r in hosts) / sum(r["seconds"] for r in hosts)
    plain_fps = sum(r["frames"] for r in plains) / sum(r["seconds"] for r in plains)
    print("capture cost: build/quiro recording the fake game at 1920x1080, 30 fps, against plain")
    print("x11grab of its window with %s; %d rounds of %.0f s, in turn" % (ENCODER[0], args.rounds,
                                                                          args.seconds))
    for i, (h, p) in enumerate(zip(hosts, plains)):
        print("  round %d: host %.2f + ffmpeg %.2f CPU s over %.1f s, %d frames; plain %.2f CPU s over "
              "%.1f s, %d frames" % (i + 1, h["host"], h["ffmpeg"], h["seconds"], h["frames"],
                                     p["ffmpeg"], p["seconds"], p["frames"]))
    print("  host process alone     %7.2f CPU s per recorded minute   (goal <= 0.5)" % host)
    print("  host's ffmpegs         %7.2f CPU s per recorded minute (of it the sound's encoder %.2f)" %
          (ffmpeg, per_minute(hosts, "sound")))
    print("  host total             %7.2f CPU s per recorded minute" % (host + ffmpeg))
    print("  plain x11grab          %7.2f CPU s per recorded minute" % plain)
    print("  frames per second      host %.2f, plain %.2f" % (host_fps, plain_fps))
    print("  ratio of CPU           %7.2f   host total / plain (goal: about 1.00-1.04, kept)" %
          ((host + ffmpeg) / plain))
    print("  ratio per frame        %7.2f   host total per frame / plain per frame" %
          (((host + ffmpeg) / host_fps) / (plain / plain_fps)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
