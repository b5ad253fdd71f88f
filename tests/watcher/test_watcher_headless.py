"""The game watcher end to end through build/quiro --headless: a signed-in user (service
double, scripted browser), the genuine fake games under a private X server, the game's
live data played by livesim on 127.0.0.1:2999 in a network of the test's own, and the
host's tones heard on a private PulseAudio."""
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(ROOT, "tests", "support"))
sys.path.insert(0, os.path.join(ROOT, "tools"))
import children  # noqa: E402
from children import ffmpeg_of, start_xvfb  # noqa: E402
from genuine_game import LEAGUE, VALORANT, GenuineGames, host_trusts_test_roots  # noqa: E402
from headless_host import HeadlessHost  # noqa: E402
from livesim.double import LiveSim  # noqa: E402
from livesim.netns import NetNamespace  # noqa: E402
from pulse_server import PulseServer  # noqa: E402
from signin_desktop import SignInDesktop  # noqa: E402

BINARY = os.path.join(os.environ.get("QUIRO_BINARY_DIR", os.path.join(ROOT, "build")), "quiro")
HANDLE = "night_owl"
START, STOP, ERROR = "start", "stop", "error"

# A short match: loading for 2 s, a kill, a dragon, the active player hurt from 11 s
# and dead at 15 s, back at 19 s, the port closed at 26 s.
MATCH = {
    "loading_s": 2,
    "duration_s": 26,
    "format": "compact",
    "active": "퀴로테스터#KR1",
    "players": [
        {"riotId": "퀴로테스터#KR1", "championName": "아리", "team": "ORDER"},
        {"riotId": "RedMid#KR3", "championName": "제드", "team": "CHAOS"},
    ],
    "health": [[0, 1100, 1100], [11, 1100, 1100], [13, 600, 1100], [15, 0, 1100], [19, 0, 1100],
               [19, 1100, 1100]],
    "events": [
        {"EventName": "GameStart", "EventTime": 0.05},
        {"EventName": "ChampionKill", "EventTime": 5.0, "KillerName": "퀴로테스터", "VictimName": "RedMid",
         "Assisters": []},
        {"EventName": "DragonKill", "EventTime": 8.0, "DragonType": "Fire", "Stolen": "False",
         "KillerName": "퀴로테스터", "Assisters": []},
        {"EventName": "ChampionKill", "EventTime": 15.0, "KillerName": "RedMid", "VictimName": "퀴로테스터",
         "Assisters": []},
    ],
}


def probe(path):
    out = subprocess.run(["ffprobe", "-v", "error", "-show_entries", "format=duration:stream=codec_type",
                          "-of", "json", path], capture_output=True, text=True)
    if out.returncode != 0:
        return None
    info = json.loads(out.stdout)
    return {"duration": float(info["format"]["duration"]),
            "streams": sorted(s["codec_type"] for s in info["streams"])}


def flash_onsets(path):
    """Video times (s) of the frames where the picture turns bright."""
    out = subprocess.run(["ffmpeg", "-v", "error", "-i", path, "-vf",
                          "signalstats,metadata=mode=print:key=lavfi.signalstats.YAVG:file=-", "-f", "null", "-"],
                         capture_output=True, text=True).stdout
    frames, t = [], None
    for line in out.splitlines():
        if line.startswith("frame:"):
            t = float(line.split("pts_time:")[1])
        elif "YAVG=" in line and t is not None:
            frames.append((t, float(line.split("=")[1])))
    if not frames:
        return []
    middle = (min(y for _, y in frames) + max(y for _, y in frames)) / 2
    return [t for (t, y), (_, before) in zip(frames[1:], frames) if y > middle >= before]


GROUND, BAR = (0x20, 0x20, 0x40), (0xE0, 0xA0, 0x20)  # the fake game's colours


def game_picture(path):
    """What a recording shows of the fake game, from every frame made small: the share of
    its dark blue ground in the median frame between flashes, the most of its orange bar
    in one such frame, and the share of frames that are its white flash."""
    width, height = 32, 18
    out = subprocess.run(["ffmpeg", "-v", "error", "-i", path, "-vf", "scale=%d:%d" % (width, height),
                          "-f", "rawvideo", "-pix_fmt", "rgb24", "-"], capture_output=True).stdout
    size = width * height * 3
    frames = [out[i:i + size] for i in range(0, len(out) - size + 1, size)]
    white = [f for f in frames if sum(f) > 200 * size]
    others = [f for f in frames if sum(f) <= 200 * size]
    others = others[::max(1, len(others) // 40)]  # enough to judge the colours by

    def share(frame, colour):
        near = sum(all(abs(frame[i + c] - colour[c]) < 40 for c in range(3)) for i in range(0, size, 3))
        return near / (width * height)

    grounds = sorted(share(f, GROUND) for f in others)
    return {"ground": grounds[len(grounds) // 2] if grounds else 0.0,
            "bar": max((share(f, BAR) for f in others), default=0.0),
            "flashes": len(white) / len(frames) if frames else 0.0}


def assert_shows_the_game(test, path):
    picture = game_picture(path)
    test.assertGreater(picture["ground"], 0.6, picture)
    test.assertGreater(picture["bar"], 0.03, picture)
    test.assertGreater(picture["flashes"], 0.0, picture)
    test.assertLess(picture["flashes"], 0.5, picture)


def sound_names(tones):
    """The host's sounds among what the sink played, in order."""
    names, i = [], 0
    while i < len(tones):
        start, length, first, last = tones[i]
        if 0.19 < length < 0.23 and abs(first - 660) < 40 and abs(last - 990) < 50:
            names.append(START)
        elif 0.19 < length < 0.23 and abs(first - 990) < 50 and abs(last - 660) < 40:
            names.append(STOP)
        elif (0.1 < length < 0.14 and abs(first - 330) < 25 and i + 1 < len(tones)
              and 0.05 < tones[i + 1][0] - start - length < 0.08 and abs(tones[i + 1][2] - 330) < 25):
            names.append(ERROR)
            i += 1
        else:
            names.append("other %.0f Hz %.3f s" % (first, length))
        i += 1
    return names


class WatcherTest(unittest.TestCase):
    """A network of its own (livesim and the service double in it), Xvfb, PulseAudio, a
    keyring with a browser that signs in, and the signed game installs."""

    def setUp(self):
        if not host_trusts_test_roots(BINARY):
            self.skipTest("a build without test trust anchors finds no test-signed game")
        self.root = tempfile.mkdtemp(prefix="quiro-watcher-")
        self.cleanups = []
        self.ns = NetNamespace().start()
        self.cleanups.append(self.ns.close)
        self.xvfb, display = start_xvfb("1024x768x24")
        self.cleanups.append(lambda: (self.xvfb.terminate(), self.xvfb.wait()))
        self.pulse = PulseServer(os.path.join(self.root, "pulse"))
        self.cleanups.append(self.pulse.close)
        self.desktop = SignInDesktop(self.root, HANDLE, netns=self.ns)
        self.cleanups.append(self.desktop.close)
        self.installs = GenuineGames(os.path.join(self.root, "installs"))
        self.env = dict(os.environ)
        for name in ("QUIRO_SEGMENT_SECONDS", "QUIRO_FFMPEG", "WAYLAND_DISPLAY"):
            self.env.pop(name, None)
        self.env.update(self.desktop.env)
        self.env.update(self.pulse.env)
        self.env.update(self.installs.env())
        self.env["DISPLAY"] = display
        self.games_folder = os.path.join(self.root, "data", "QUIRO", "games")
        self.hosts = []

    def tearDown(self):
        for host in self.hosts:
            host.kill()
        for cleanup in reversed(self.cleanups):
            cleanup()
        shutil.rmtree(self.root, ignore_errors=True)

    def host(self, argv=None, **env):
        host = HeadlessHost(self.ns.popen, argv or [BINARY, "--headless"], dict(self.env, **env))
        self.hosts.append(host)
        return host

    def game(self, windows_path, sound=False):
        extra = ("--flash-every-ms", "1000") + (() if sound else ("--no-sound",))
        game = self.installs.start(windows_path, self.env, extra=extra)
        self.cleanups.append(game.stop)
        return game

    def livesim(self, match=MATCH):
        script = os.path.join(self.root, "match-%d.json" % len(self.cleanups))
        with open(script, "w") as f:
            json.dump(match, f)
        sim = LiveSim(netns=self.ns, script=script, args=["--paused"]).start()
        self.cleanups.append(sim.stop)
        return sim

    def sign_in(self, host):
        host.send("login")
        host.wait(type="auth", state="in", handle=HANDLE)

    def folder(self, event):
        return os.path.join(self.games_folder, event["name"])


class LeagueMatch(WatcherTest):
    def test_a_match_recorded_hands_free_then_one_ended_by_closing_the_program(self):
        league = self.game(LEAGUE, sound=True)
        sim = self.livesim()
        host = self.host()
        host.send("recording:on")
        sim.control(paused=False)
        # Nobody signed in: the interface is not even asked.
        self.assertEqual([e for e in host.drain(2.5) if e["type"] == "game"], [])
        self.assertEqual(sim.requests(), [])
        sim.control(restart=True, paused=True)

        self.sign_in(host)
        clock = []  # (CLOCK_MONOTONIC, game time) while the clock runs
        sim.control(paused=False)
        host.wait(type="game", game="lol", state="rec")
        snapshot = host.wait(type="game-snapshot", timeout=10)
        self.assertEqual(snapshot["active"], "퀴로테스터#KR1")
        self.assertEqual([p["championName"] for p in snapshot["players"]], ["아리", "제드"])
        while sim.state()["phase"] == "loading":
            time.sleep(0.2)
        for _ in range(3):
            before = time.monotonic()
            t = sim.state()["game_time"]
            clock.append(((before + time.monotonic()) / 2, t))

        show = host.wait(type="deathcam", state="show", timeout=30)
        snapshots = [host.at(e) for e in host.seen if e["type"] == "game-snapshot"]
        self.assertGreaterEqual(len(snapshots), 3)
        self.assertTrue(all(4.5 < b - a < 7.5 for a, b in zip(snapshots, snapshots[1:])), snapshots)
        url_prefix = "quiro-media://media/"
        self.assertTrue(show["url"].startswith(url_prefix), show)
        folder_name, _, clip = show["url"][len(url_prefix):].partition("/deathcam/")
        self.assertRegex(folder_name, r"^\d{8}-\d{6}$")
        self.assertRegex(clip, r"^live_\d+\.mp4$")
        cut = probe(os.path.join(self.games_folder, folder_name, "deathcam", clip))
        self.assertIsNotNone(cut, "the clip plays while it is shown")
        self.assertEqual(cut["streams"], ["video"])
        self.assertGreater(cut["duration"], 5.5)
        assert_shows_the_game(self, os.path.join(self.games_folder, folder_name, "deathcam", clip))
        host.wait(type="deathcam", state="hide", timeout=10)  # back at 19 s

        recorded = host.wait(type="game", game="lol", state="recorded", timeout=40)
        self.assertEqual(recorded["name"], folder_name)
        self.assertEqual(host.games(), [("lol", "rec"), ("lol", "saving"), ("lol", "recorded")])
        folder = self.folder(recorded)
        self.assertEqual(sorted(os.listdir(folder)),
                         ["audio.log", "capture.log", "deathcam.log", "events.json", "rec-motion.txt", "rec.mp4"])
        self.assertEqual(probe(os.path.join(folder, "rec.mp4"))["streams"], ["audio", "video"])
        assert_shows_the_game(self, os.path.join(folder, "rec.mp4"))
        with open(os.path.join(folder, "events.json"), "rb") as f:
            text = f.read()
        self.assertFalse(text.endswith(b"\n"))
        events = json.loads(text)
        self.assertEqual(list(events), ["clock_offset", "active", "players", "events", "hp"])
        self.assertEqual(events["active"], "퀴로테스터#KR1")
        self.assertEqual([e["EventName"] for e in events["events"]],
                         ["GameStart", "ChampionKill", "DragonKill", "ChampionKill"])
        self.assertEqual(len(events["players"]), 2)
        hp = events["hp"]
        self.assertGreater(len(hp), 15)
        self.assertEqual([t for t, _, _ in hp], sorted(t for t, _, _ in hp))
        self.assertIn(0, [current for _, current, _ in hp])
        # The offset is where the game clock reads 0 in the video: each flash of the
        # window is seen in the video at its game time plus the offset.
        mono, game = clock[0]
        offset = events["clock_offset"]
        onsets = flash_onsets(os.path.join(folder, "rec.mp4"))
        matched = 0
        for _, at in league.flashes():
            expected = game + (at - mono) + offset
            if 1 < expected < onsets[-1] - 1:
                nearest = min(onsets, key=lambda v: abs(v - expected))
                matched += abs(nearest - expected) <= 0.2
        self.assertGreaterEqual(matched, 15, "offset %.3f, onsets %r" % (offset, onsets[:5]))
        self.assertEqual(sorted(os.listdir(self.games_folder)), [folder_name])

        # The next match; the program ends while it is recorded: finalised, no event,
        # no events.json, nothing of the death cam, no ffmpeg left.
        sim.control(restart=True)
        host.wait(type="game", game="lol", state="rec", timeout=15)
        host.wait(type="game-snapshot", timeout=10)
        second = [n for n in os.listdir(self.games_folder) if n != folder_name]
        self.assertEqual(len(second), 1)
        second = os.path.join(self.games_folder, second[0])
        self.assertNotEqual(ffmpeg_of(second), [])
        self.assertEqual(host.close(), 0)
        self.assertEqual(host.games()[-1], ("lol", "rec"))
        self.assertEqual(sorted(os.listdir(second)), ["audio.log", "capture.log", "rec-motion.txt", "rec.mp4"])
        self.assertEqual(ffmpeg_of(second), [])


    def test_five_failed_polls_end_a_recording_and_a_sign_out_while_saving_is_no_recording(self):
        # ffmpeg as the host finds it, but the last step of saving a recording waits for
        # the test's word, so that the test can sign out during it.
        tools = os.path.join(self.root, "tools")
        release = os.path.join(self.root, "saving-may-end")
        os.makedirs(tools)
        with open(os.path.join(tools, "ffmpeg"), "w") as f:
            f.write('#!/bin/sh\ncase "$*" in *rec.mp4) while [ ! -e "%s" ]; do sleep 0.1; done;; esac\n'
                    'exec %s "$@"\n' % (release, shutil.which("ffmpeg")))
        os.chmod(os.path.join(tools, "ffmpeg"), 0o755)
        os.symlink(shutil.which("ffprobe"), os.path.join(tools, "ffprobe"))
        open(release, "w").close()
        self.game(LEAGUE)
        sim = self.livesim(dict(MATCH, duration_s=600, health=[[0, 1100, 1100]]))
        host = self.host(QUIRO_FFMPEG=tools)
        host.send("recording:on")
        self.sign_in(host)
        sim.control(paused=False)
        host.wait(type="game", game="lol", state="rec")
        host.drain(3)

        def failed_then_answered(failures):
            """Until `failures` refused passes and one answered after them."""
            sim.control(clear_log=True, override={"gamestats": {"status": 500, "times": failures}})
            for _ in range(200):
                statuses = [r["status"] for r in sim.requests() if r["path"].endswith("gamestats")]
                if statuses.count(500) == failures and statuses[-1] == 200:
                    return
                time.sleep(0.1)
            self.fail("livesim saw %r" % statuses)

        # Four failed passes in a row are not the end of the match; the fifth is.
        failed_then_answered(4)
        self.assertEqual(host.games(), [("lol", "rec")])
        sim.control(override={"gamestats": {"status": 500, "times": 5}})
        host.wait(type="game", game="lol", state="saving", timeout=20)
        host.wait(type="game", game="lol", state="recorded", timeout=30)

        # The match goes on, so does the recording; a sign-out while it is saved leaves
        # no recording of the signed-out user.
        host.wait(type="game", game="lol", state="rec", timeout=15)
        host.drain(3)
        os.remove(release)
        sim.control(end=True)
        host.wait(type="game", game="lol", state="saving", timeout=20)
        host.send("logout")
        host.wait(type="auth", state="out")
        open(release, "w").close()
        host.wait(type="game", game="lol", state="failed", timeout=30)
        self.assertEqual(host.games(), [("lol", "rec"), ("lol", "saving"), ("lol", "recorded"),
                                        ("lol", "rec"), ("lol", "saving"), ("lol", "failed")])
        self.assertEqual(host.close(), 0)

class ManualRecording(WatcherTest):
    def test_valorant_by_command_busy_window_unavailable_league_busy_and_signed_out(self):
        self.pulse.record()
        host = self.host()
        host.send("recording:valorant")  # nobody signed in: only the error sound
        self.assertEqual([e for e in host.drain(2.5) if e["type"] == "game"], [])
        self.sign_in(host)
        host.send("recording:valorant")  # no game window
        host.wait(type="game", game="valorant", state="window_unavailable")

        self.game(VALORANT)
        host.send("recording:valorant")
        host.wait(type="game", game="valorant", state="rec")
        host.send("recording:eternal_return")  # the game being recorded is busy
        host.wait(type="game", game="valorant", state="busy")
        host.drain(2)
        host.send("recording:stop")
        recorded = host.wait(type="game", game="valorant", state="recorded", timeout=30)
        folder = self.folder(recorded)
        with open(os.path.join(folder, "game.txt"), "rb") as f:
            self.assertEqual(f.read(), b"valorant")
        self.assertEqual(probe(os.path.join(folder, "rec.mp4"))["streams"], ["video"])
        assert_shows_the_game(self, os.path.join(folder, "rec.mp4"))
        host.send("recording:eternal_return")  # no Eternal Return window
        host.wait(type="game", game="eternal_return", state="window_unavailable")

        # During a League recording a manual start is busy; "recording:off" ends the
        # League recording as stopped.
        self.game(LEAGUE)
        sim = self.livesim()
        sim.control(paused=False)
        host.send("recording:on")
        host.wait(type="game", game="lol", state="rec")
        host.send("recording:valorant")
        host.wait(type="game", game="valorant", state="busy")
        host.send("recording:off")
        host.wait(type="game", game="lol", state="stopped", timeout=30)
        host.send("logout")
        host.wait(type="auth", state="out")
        host.send("recording:valorant")
        self.assertEqual([e for e in host.drain(2.5) if e["type"] == "game"], [])
        self.assertEqual(host.close(), 0)
        self.assertEqual(host.games(), [
            ("valorant", "window_unavailable"), ("valorant", "rec"), ("valorant", "busy"),
            ("valorant", "saving"), ("valorant", "recorded"), ("eternal_return", "window_unavailable"),
            ("lol", "rec"), ("valorant", "busy"), ("lol", "saving"), ("lol", "stopped")])
        time.sleep(0.5)
        self.assertEqual(sound_names(self.pulse.heard()), [ERROR, ERROR, START, STOP, ERROR, ERROR, ERROR])

    def test_a_long_recording_rolls_over_into_the_next(self):
        self.pulse.record()
        self.game(VALORANT)
        host = self.host(QUIRO_SEGMENT_SECONDS="60")
        self.sign_in(host)
        host.send("recording:valorant")
        first_rec = host.wait(type="game", game="valorant", state="rec")
        first = host.wait(type="game", game="valorant", state="recorded", timeout=90)
        second_rec = host.wait(type="game", game="valorant", state="rec", timeout=30)
        self.assertTrue(60 <= host.at(first) - host.at(first_rec) < 75)
        host.drain(3)
        host.send("recording:stop")
        second = host.wait(type="game", game="valorant", state="recorded", timeout=30)
        self.assertEqual(host.close(), 0)
        self.assertEqual(host.games(), [("valorant", "rec"), ("valorant", "saving"), ("valorant", "recorded"),
                                        ("valorant", "rec"), ("valorant", "saving"), ("valorant", "recorded")])
        self.assertNotEqual(first["name"], second["name"])
        length = probe(os.path.join(self.folder(first), "rec.mp4"))["duration"]
        self.assertTrue(59 < length < 62.5, length)
        self.assertLess(host.at(second_rec) - host.at(first), 6, "the next part starts at once")
        for event in (first, second):
            with open(os.path.join(self.folder(event), "game.txt"), "rb") as f:
                self.assertEqual(f.read(), b"valorant")
            assert_shows_the_game(self, os.path.join(self.folder(event), "rec.mp4"))
        time.sleep(0.5)
        # A start sound for each part, no stop sound between them.
        self.assertEqual(sound_names(self.pulse.heard()), [START, START, STOP])


class Storage(WatcherTest):
    def test_too_little_space_refuses_manual_and_league_starts(self):
        os.makedirs(self.games_folder)
        # The games folder on a small file system of this host's own.
        script = 'mount -t tmpfs -o size=4m quiro-test-games "$QUIRO_TEST_GAMES" && exec "$0" --headless'
        host = self.host(["unshare", "--mount", "--propagation", "private", "sh", "-c", script, BINARY],
                         QUIRO_TEST_GAMES=self.games_folder)
        self.sign_in(host)
        self.game(VALORANT)
        host.send("recording:valorant")
        host.wait(type="game", game="valorant", state="storage_low")
        self.game(LEAGUE)
        sim = self.livesim()
        sim.control(paused=False)
        host.send("recording:on")
        host.wait(type="game", game="lol", state="storage_low")
        host.drain(3.5)  # told once while the match runs
        self.assertEqual(host.close(), 0)
        self.assertEqual(host.games(), [("valorant", "storage_low"), ("lol", "storage_low")])
        self.assertGreaterEqual(len([r for r in sim.requests() if r["path"].endswith("gamestats")]), 4)


if __name__ == "__main__":
    unittest.main()
