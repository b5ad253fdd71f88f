import json
import os
import re
import shutil
import sys
import tempfile
import unittest
from pathlib import Path

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import helpers  # noqa: E402

from quiro import config  # noqa: E402

# A pipeline dropped into a copy of the package: it records the settings it was given and
# does what the recording's name asks.
FAKE_PIPELINE = '''
import dataclasses, json
from . import config
from .log import logger

def run(settings):
    logger.info("[1/1] fake pipeline")
    record = {k: (str(v) if v is not None and k in ("video", "out_dir", "events") else v)
              for k, v in dataclasses.asdict(settings).items()}
    (settings.out_dir / "settings.json").write_text(json.dumps(record))
    if "broken" in settings.video.name:
        raise config.EngineError("no window of the video looks like live gameplay")
    if "buggy" in settings.video.name:
        raise KeyError("total")
    report = {"video": settings.video.name, "game": settings.game, "shorts": []}
    config.write_report(settings.out_dir, report)
    return report
'''


class Root(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.root = helpers.package_root()
        cls.video = cls.root / "rec.mp4"
        cls.video.write_bytes(b"not checked here")
        cls.events = cls.root / "events.json"
        cls.events.write_text("{}")

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.root, ignore_errors=True)

    def engine(self, *args, **kwargs):
        return helpers.run_engine(self.root, *args, **kwargs)


class ValidationTest(Root):
    def test_rejected_command_lines(self):
        v, ev, deaths = self.video, self.events, self.root / "death"
        syntax = None  # argparse's own usage text
        cases = [
            ([], syntax),
            ([v, "--height", "720"], syntax),
            ([v, "--max-width", "1080"], syntax),
            ([v, "--game", "minecraft"], syntax),
            ([v, "--select", "best"], syntax),
            ([v, "--extra-events", "kills"], syntax),
            ([v, "--top", "0"], syntax),
            ([v, "--frames", "many"], syntax),
            (["missing.mp4", "--select", "kill"], "video not found: missing.mp4"),
            ([v, "--game", "generic", "--account", "Blue Lantern#KR1"],
             "--account is not supported for game 'generic'"),
            ([v, "--riot", "ab#KR1"],
             "--account for lol must be a Riot ID \"name#tag\" (KR server), got 'ab#KR1'"),
            ([v, "--account", "Blue Lantern"],
             "--account for lol must be a Riot ID \"name#tag\" (KR server), got 'Blue Lantern'"),
            ([v, "--game", "valorant", "--events", ev],
             "--events is not supported for game 'valorant'"),
            ([v, "--events", "nope.json"], "events not found: nope.json"),
            ([v, "--deaths", deaths], "--deaths needs --events of a League game"),
            ([v, "--game", "generic", "--deaths", deaths, "--events", ev],
             "--events is not supported for game 'generic'"),
            ([v, "--select", "kill"],
             "--select kill needs --events (PC app) or --account (Riot match data)"),
            ([v, "--extra-events", "deaths", "game-end"],
             "--extra-events only changes event weights, so it needs --events or --account"),
        ]
        for args, message in cases:
            with self.subTest(args=args):
                done = self.engine(*args)
                self.assertEqual(done.returncode, 2, done.stdout + done.stderr)
                if message is None:
                    self.assertIn("usage: python -m quiro", done.stderr)
                else:
                    self.assertEqual(done.stdout, message + "\n")
        self.assertFalse((self.root / "logs").exists())
        self.assertFalse((self.root / "output").exists())

    def test_tools_missing_from_path(self):
        empty = tempfile.mkdtemp()
        try:
            done = self.engine(self.video, env={"PATH": empty})
        finally:
            os.rmdir(empty)
        self.assertEqual((done.returncode, done.stdout), (2, "not on PATH: ffmpeg, ffprobe\n"))

    def test_ai_usage(self):
        for args in (["ai"], ["ai", "download"], ["ai", "Status"]):
            with self.subTest(args=args):
                done = self.engine(*args)
                self.assertEqual((done.returncode, done.stdout), (2, ""))
                self.assertEqual(done.stderr, "usage: python -m quiro ai status|prepare\n")


class RunTest(Root):
    def setUp(self):
        shutil.rmtree(self.root / "logs", ignore_errors=True)
        shutil.rmtree(self.root / "output", ignore_errors=True)
        (self.root / "quiro" / "pipeline.py").unlink(missing_ok=True)

    def log_files(self):
        return sorted((self.root / "logs").glob("*.log"))

    def test_without_pipeline(self):
        clip = self.root / "my clip!.mp4"
        clip.write_bytes(b"x")
        done = self.engine(clip, "--height", "1280")
        self.assertEqual(done.returncode, 1)
        lines = done.stdout.splitlines()
        (log_file,) = self.log_files()
        run_name = log_file.stem
        self.assertRegex(run_name, r"^my_clip_\d{8}-\d{6}$")
        self.assertEqual(lines[0], f"quiro [lol]: my clip!.mp4 -> {self.root}/output/{run_name}")
        self.assertTrue(lines[-1].startswith("failed: "), lines)
        text = log_file.read_text(encoding="utf-8").splitlines()
        self.assertRegex(text[0], r"^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d,\d{3} INFO quiro \[lol\]: ")
        self.assertRegex(text[-1], r" ERROR failed: ")

    def test_pipeline_hand_off(self):
        (self.root / "quiro" / "pipeline.py").write_text(FAKE_PIPELINE)
        deaths = self.root / "death"
        bad_events = self.root / "broken-events.json"
        bad_events.write_text("not json")
        done = self.engine(self.video.name, "--events", bad_events.name, "--deaths", "death",
                           "--select", "kill", "--extra-events", "deaths", "deaths",
                           "--watermarked-source", "--max-width", "1280", "--out", "out/kill",
                           "--top", "2")
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        lines = done.stdout.splitlines()
        self.assertTrue(lines[1].startswith("death replays skipped: "), lines)
        self.assertEqual(lines[2:], ["[1/1] fake pipeline"])
        out = self.root / "out" / "kill"
        settings = json.loads((out / "settings.json").read_text())
        self.assertEqual(settings, {
            "video": str(self.video), "out_dir": str(out), "game": "lol", "account": None,
            "model": "qwen3.5:4b", "ctx": 8192, "frames": 8, "top": 2, "pool": 6,
            "events": str(bad_events), "max_width": 1280, "watermarked_source": True,
            "select": "kill", "extra_events": ["deaths"]})
        self.assertEqual(json.loads((out / "report.json").read_text())["shorts"], [])
        self.assertFalse(deaths.exists() and any(deaths.iterdir()))

    def test_pipeline_failures(self):
        (self.root / "quiro" / "pipeline.py").write_text(FAKE_PIPELINE)
        cases = [("broken.mp4", "failed: no window of the video looks like live gameplay"),
                 ("buggy.mp4", "failed: unexpected KeyError: 'total'")]
        for name, line in cases:
            with self.subTest(name=name):
                (self.root / name).write_bytes(b"x")
                done = self.engine(name, "--game", "generic", "--out", self.root / "o")
                self.assertEqual(done.returncode, 1)
                self.assertIn(line, done.stdout.splitlines())
        # The unexpected one leaves its traceback in the run's log.
        self.assertIn("Traceback", "".join(p.read_text() for p in self.log_files()))


    def test_output_folder_that_is_a_link_is_refused(self):
        (self.root / "quiro" / "pipeline.py").write_text(FAKE_PIPELINE)
        outside = self.root / "outside"
        outside.mkdir()
        link = self.root / "linked-out"
        link.symlink_to(outside, target_is_directory=True)
        done = self.engine(self.video.name, "--game", "generic", "--out", link)
        self.assertEqual(done.returncode, 1)
        self.assertIn(f"failed: folder {link} is a link; nothing was written through it",
                      done.stdout.splitlines())
        self.assertEqual(list(outside.iterdir()), [])


class NamesTest(unittest.TestCase):
    def test_safe_name(self):
        cases = [("my clip!", "my_clip"), ("", "video"), ("...", "video"), ("_-_", "-"),
                 ("한글 기록 1", "한글_기록_1"), ("a" * 100, "a" * 80), ("__x__", "x"),
                 ("a.b-c", "a.b-c"), ("a/b\\c:d", "a_b_c_d"), ("été  été", "été_été"),
                 (".hidden", "hidden")]
        for text, name in cases:
            with self.subTest(text=text):
                self.assertEqual(config.safe_name(text), name)

    def test_short_file_name(self):
        cases = [(2, 754.2, "quiro_2_12m34s.mp4"), (1, 5, "quiro_1_00m05s.mp4"),
                 (3, 6000.9, "quiro_3_100m00s.mp4"), (1, 59.999, "quiro_1_00m59s.mp4")]
        for rank, start, name in cases:
            self.assertEqual(config.short_file_name(rank, start), name)

    def test_report_is_written_whole(self):
        folder = Path(tempfile.mkdtemp())
        try:
            report = {"video": "rec.mp4", "game": "lol", "select": "kill", "match": "live",
                      "extra_events": [], "windows": [], "pool": [],
                      "shorts": [{"rank": 1, "file": "quiro_1_00m05s.mp4", "facts": ["펜타킬!"]}]}
            path = config.write_report(folder, report)
            text = path.read_text(encoding="utf-8")
            self.assertEqual(list(json.loads(text)), list(report))
            self.assertIn('  "video": "rec.mp4"', text)
            self.assertIn("펜타킬!", text)
            self.assertEqual([p.name for p in folder.iterdir()], ["report.json"])
        finally:
            shutil.rmtree(folder)


if __name__ == "__main__":
    unittest.main()
