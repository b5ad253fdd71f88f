"""Recordings become shorts through the pages' own commands, end to end through
build/quiro --headless: the watcher records a League match (livesim and the genuine fake
game) and VALORANT by command, the host pipes its built-in engine into the system's
interpreter, and the model files come from the file-server double and answer through the
model-server double. Also: the recordings a job refuses, a sign-out in the middle of a
run and a host killed in the middle of one, after which no process of the run is left."""
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(ROOT, "tests", "support"))
sys.path.insert(0, os.path.join(ROOT, "tests", "watcher"))
sys.path.insert(0, os.path.join(ROOT, "tools"))
sys.path.insert(0, os.path.join(ROOT, "tools", "modelsim"))
from double import ModelFiles  # noqa: E402  (tools/modelsim)
from genuine_game import LEAGUE, VALORANT  # noqa: E402
from test_watcher_headless import WatcherTest  # noqa: E402

OLD = "20200101-000000"
# Nothing the model judges is gameplay: a candidate-path run ends with no short.
RULES = json.dumps({"keys": {"gameplay": 0.02}})


def processes_naming(text):
    """Pids of the processes whose command line holds `text` (zombies have none)."""
    found = []
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open("/proc/%s/cmdline" % pid, "rb") as f:
                if text.encode() in f.read():
                    found.append(int(pid))
        except OSError:
            pass
    return found


def text_of(path):
    with open(path, encoding="utf-8") as f:
        return f.read()


def gone_within(text, seconds):
    end = time.monotonic() + seconds
    while processes_naming(text) and time.monotonic() < end:
        time.sleep(0.02)
    return processes_naming(text)


def ffmpeg_working_on(folder, seconds=60):
    """Waits until an ffmpeg reads from the recording folder (the engine is at work)."""
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        for pid in processes_naming(folder):
            try:
                with open("/proc/%d/cmdline" % pid, "rb") as f:
                    if os.path.basename(f.read().split(b"\0")[0]) == b"ffmpeg":
                        return True
            except OSError:
                pass
        time.sleep(0.01)
    return False


class HighlightJobs(WatcherTest):
    def setUp(self):
        super().setUp()
        # The file-server double in the host's network, so that the engine reaches it.
        self.files = ModelFiles(os.path.join(self.root, "release"))
        server = self.ns.popen([sys.executable, os.path.join(ROOT, "tools", "modelsim", "fileserver.py"),
                                "--root", str(self.files.files), "--port", "0", "--exit-on-stdin-eof"],
                               stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        self.cleanups.append(lambda: (server.stdin.close(), server.wait(), server.stdout.close()))
        line = server.stdout.readline().decode()
        self.assertTrue(line.startswith("listening "), line)
        self.files.server.port = int(line.split()[1])
        self.files.write_settings()
        # A killed engine leaves its unpacked package in the temporary folder: this test's.
        os.makedirs(os.path.join(self.root, "tmp"))
        self.env.update(QUIRO_AI_ASSETS=str(self.files.assets_json), QUIRO_AI_CACHE=os.path.join(self.root, "cache"),
                        MODELSIM_RULES=RULES, TMPDIR=os.path.join(self.root, "tmp"))

    def clips(self, host, name, method, timeout=120):
        """The "clips" events of one job, through its last."""
        got = []
        while not got or got[-1]["state"] == "run":
            event = host.wait(type="clips", timeout=timeout)
            self.assertEqual((event["game"], event["mode"]), (name, method), event)
            got.append(event)
        return got

    def prepare(self, host):
        """The "ai" events of one "ai:prepare", through its final answer. A command
        while the last model-files job still ends is dropped: it is sent until taken."""
        for _ in range(20):
            host.send("ai:prepare")
            events = [e for e in host.drain(2) if e["type"] == "ai"]
            if events:
                break
        self.assertTrue(events, "ai:prepare was never taken")
        while events[-1]["state"] == "progress":
            events.append(host.wait(type="ai", timeout=60))
        return events

    def record_valorant(self, host):
        host.send("recording:valorant")
        host.wait(type="game", game="valorant", state="rec")
        host.drain(3)
        host.send("recording:stop")
        return host.wait(type="game", game="valorant", state="recorded", timeout=30)["name"]

    def test_recordings_become_shorts_and_refused_ones_do_not(self):
        self.game(VALORANT)
        self.game(LEAGUE, sound=True)
        sim = self.livesim()
        host = self.host()

        # The model files, signed out: none; a download the file server refuses; then
        # fetched with progress; then there.
        host.send("ai:status")
        self.assertEqual(host.wait(type="ai")["state"], "missing")
        refused = self.files.settings()
        refused["model"]["base"] = self.files.base + "/status/503"
        self.files.write_settings(refused)
        self.assertEqual(self.prepare(host)[-1], {"type": "ai", "state": "failed"})
        self.files.write_settings()
        events = self.prepare(host)
        self.assertEqual(events[-1], {"type": "ai", "state": "ready"})
        progress = [(e["done"], e["total"]) for e in events[:-1]]
        self.assertEqual([e["state"] for e in events[:-1]], ["progress"] * len(progress))
        self.assertTrue(progress)
        self.assertEqual(progress, sorted(progress))
        self.assertTrue(all(isinstance(d, int) and 0 <= d <= t for d, t in progress), progress)
        host.drain(1)
        host.send("ai:status")
        host.wait(type="ai", state="ready")

        # A League match, recorded by the watcher, becomes shorts by its events.
        self.sign_in(host)
        host.send("recording:on")
        sim.control(paused=False)
        league = host.wait(type="game", game="lol", state="recorded", timeout=90)["name"]
        folder = os.path.join(self.games_folder, league)
        host.send("process|%s|kill" % league)
        run, done = self.clips(host, league, "kill")
        self.assertEqual(run, {"type": "clips", "game": league, "mode": "kill", "state": "run"})
        self.assertEqual(list(done), ["type", "game", "mode", "state", "report", "events"])
        self.assertEqual(done["state"], "done", text_of(os.path.join(folder, "kill.log")))
        with open(os.path.join(folder, "kill", "report.json"), encoding="utf-8") as f:
            self.assertEqual(done["report"], json.load(f))
        with open(os.path.join(folder, "events.json"), encoding="utf-8") as f:
            self.assertEqual(done["events"], json.load(f))
        shorts = done["report"]["shorts"]
        self.assertTrue(shorts)
        for short in shorts:
            self.assertTrue(os.path.isfile(os.path.join(folder, "kill", short["file"])), short)
        self.assertIn("[2/3] picking by game events", text_of(os.path.join(folder, "kill.log")))
        self.assertTrue(os.path.exists(os.path.join(folder, "rec.mp4")))

        # VALORANT by command: no game events, so "kill" fails without the engine;
        # "model" judges it, chooses nothing, and the recording is not kept.
        valorant = self.record_valorant(host)
        host.send("process|%s|kill" % valorant)
        self.assertEqual([e["state"] for e in self.clips(host, valorant, "kill")], ["run", "fail"])
        self.assertFalse(os.path.exists(os.path.join(self.games_folder, valorant, "kill.log")))
        host.send("process|%s|model" % valorant)
        run, done = self.clips(host, valorant, "model")
        self.assertEqual(done["state"], "done", text_of(os.path.join(self.games_folder, valorant, "model.log")))
        self.assertEqual(done["report"]["shorts"], [])
        self.assertNotIn("events", done)
        host.wait(type="recording-removed", game=valorant)
        self.assertFalse(os.path.exists(os.path.join(self.games_folder, valorant, "rec.mp4")))

        # Signing out in the middle of a run ends the engine and all it started.
        host.send("process|%s|kill" % league)
        self.assertEqual(host.wait(type="clips")["state"], "run")
        self.assertTrue(ffmpeg_working_on(folder), "the engine never ran ffmpeg")
        host.send("logout")
        self.assertEqual(host.wait(type="clips", game=league)["state"], "fail")
        self.assertEqual(gone_within(folder, 1.0), [])

        # Refused without "run": another sign-in's recording, one of an earlier run,
        # one whose rec.mp4 was replaced.
        self.sign_in(host)
        replaced = self.record_valorant(host)
        shutil.copyfile(os.path.join(self.games_folder, replaced, "rec.mp4"),
                        os.path.join(self.games_folder, replaced, "copy.mp4"))
        os.replace(os.path.join(self.games_folder, replaced, "copy.mp4"),
                   os.path.join(self.games_folder, replaced, "rec.mp4"))
        os.makedirs(os.path.join(self.games_folder, OLD))
        shutil.copyfile(os.path.join(folder, "rec.mp4"), os.path.join(self.games_folder, OLD, "rec.mp4"))
        for name, method in ((league, "kill"), (OLD, "kill"), (replaced, "model")):
            host.send("process|%s|%s" % (name, method))
            self.assertEqual(self.clips(host, name, method),
                             [{"type": "clips", "game": name, "mode": method, "state": "fail"}])
        self.assertEqual(host.close(), 0)

    def test_matches_of_other_clients(self):
        """A match of the name change's client (a player list without tags, the active
        player named with one) becomes shorts of that player; a spectated one is refused
        as such."""
        def shipped(name, **changes):
            with open(os.path.join(ROOT, "tools", "livesim", name), encoding="utf-8") as f:
                return dict(json.load(f), **changes)

        self.game(LEAGUE)
        sim = self.livesim(shipped("transition-match.json"))
        host = self.host()
        self.sign_in(host)
        host.send("recording:on")
        sim.control(paused=False)
        snapshot = host.wait(type="game-snapshot", timeout=30)
        self.assertEqual(snapshot["active"], "퀴로테스터#KR1")
        self.assertIn({"summonerName": "퀴로테스터"},
                      [{k: p[k] for k in ("riotId", "riotIdGameName", "summonerName") if k in p}
                       for p in snapshot["players"]])
        league = host.wait(type="game", game="lol", state="recorded", timeout=90)["name"]
        folder = os.path.join(self.games_folder, league)
        host.send("process|%s|kill" % league)
        run, done = self.clips(host, league, "kill")
        log = text_of(os.path.join(folder, "kill.log"))
        self.assertEqual(done["state"], "done", log)
        shorts = done["report"]["shorts"]
        labels = [label for short in shorts for label in short["events"]]
        facts = [fact for short in shorts for fact in short["facts"]]
        # The triple kill counts once, as a triple kill; the player's own kills are named.
        self.assertIn("player multikill x3", labels)
        self.assertNotIn("player multikill x2", labels)
        self.assertIn("트리플킬!", facts)
        self.assertNotIn("더블킬!", facts)
        self.assertIn("아리이(가) 적 다리우스 처치", facts)
        sim.stop()

        spectated = self.livesim(shipped("spectator-match.json", duration_s=12))
        spectated.control(paused=False)
        name = host.wait(type="game", game="lol", state="recorded", timeout=60)["name"]
        with open(os.path.join(self.games_folder, name, "events.json"), encoding="utf-8") as f:
            events = json.load(f)
        self.assertEqual((events["active"], events["hp"]), ("Unknown", []))
        host.send("process|%s|kill" % name)
        self.assertEqual(self.clips(host, name, "kill")[-1]["state"], "fail")
        self.assertIn("failed: a spectated game or replay: no player of the match is the one "
                      "recording", text_of(os.path.join(self.games_folder, name, "kill.log")))
        self.assertEqual(host.close(), 0)

    def test_a_host_killed_during_a_run_leaves_no_process_of_it(self):
        self.game(VALORANT)
        host = self.host()
        self.sign_in(host)
        name = self.record_valorant(host)
        folder = os.path.join(self.games_folder, name)
        # Without the motion measured while recording, the engine's first pass is an
        # ffmpeg over the whole recording: the host is killed while it runs.
        os.remove(os.path.join(folder, "rec-motion.txt"))
        host.send("process|%s|model" % name)
        self.assertEqual(host.wait(type="clips")["state"], "run")
        self.assertTrue(ffmpeg_working_on(folder), "the engine never ran ffmpeg")
        host.proc.send_signal(signal.SIGKILL)
        host.proc.wait()
        self.assertEqual(gone_within(folder, 1.0), [])


if __name__ == "__main__":
    unittest.main()
