import io
import logging
import os
import shutil
import sys
import tempfile
import unittest
from pathlib import Path
from unittest import mock

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import league_fixture as fx  # noqa: E402

from quiro import media, ocr, outputs  # noqa: E402
from quiro.games.lol import deaths, hud  # noqa: E402


class FightStartTest(unittest.TestCase):
    def test_rule(self):
        d = 100.0
        cases = [
            ([], 94.0),  # no samples: 6 s before
            ([[95.0, 1200, 1200], [97.0, 600, 1200]], 93.0),  # last full at 95: 2 s before it
            ([[98.5, 1150, 1200]], 95.0),  # full just before death: at least 5 s
            ([[93.5, 1200, 1200], [94.0, 700, 1200]], 93.0),  # never earlier than 7 s
            ([[94.0, 500, 1200], [96.0, 300, 1200]], 93.0),  # no full sample: 7 s
            ([[94.0, 0, 0], [96.0, 0, 0]], 93.0),  # [t, 0, 0] is never full health
            ([[99.0, "x", 1200], [92.0, 1200, 1200], [101.0, 1200, 1200]], 94.0),
            # a sample at the very death time is not part of the fight before it
            ([[96.0, 500, 1200], [100.0, 1200, 1200]], 93.0),
        ]
        for hp, start in cases:
            with self.subTest(hp=hp):
                self.assertEqual(deaths.fight_start(d, hp), start)
        self.assertEqual(deaths.replay_name(1, 65.4), "death_1_01m05s.mp4")
        self.assertEqual(deaths.replay_name(12, 3605.0), "death_12_60m05s.mp4")


class DeathReplayTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = Path(tempfile.mkdtemp(prefix="quiro-deaths-"))
        cls.video = fx.make_recording(fx.MATCH, cls.tmp / "rec.mp4")

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp)

    def setUp(self):
        hud._clock_reads.clear()  # each test a run of its own
        self.dir = Path(tempfile.mkdtemp(dir=self.tmp))
        self.folder = self.dir / "death"
        self.events = self.dir / "events.json"
        self.log = io.StringIO()
        handler = logging.StreamHandler(self.log)
        logger = logging.getLogger("quiro")
        logger.addHandler(handler)
        logger.setLevel(logging.INFO)
        self.addCleanup(logger.removeHandler, handler)

    def cut(self, doc):
        fx.write_events(self.events, doc)
        return deaths.cut_death_replays(self.video, self.events, self.folder)

    def listing(self):
        return sorted(p.name for p in self.folder.iterdir())

    def clock_at(self, clip, at):
        crop = self.dir / f"clock_{clip.stem}_{at}.png"
        media.run(["ffmpeg", "-v", "error", "-y", "-ss", str(at), "-i", clip, "-vf",
                   hud.CLOCK_FILTER, "-frames:v", "1", "-update", "1", crop])
        return hud.panel_clock(ocr.read_text([crop], self.dir)[0])

    def test_each_death_from_the_fight_start(self):
        new = self.cut(fx.match_doc())
        self.assertIn("  death replays: recorded League clock +13.0s (event file: +9.0s)",
                      self.log.getvalue())
        self.assertIn(f"  death replays: 2 new, 0 failed -> {self.folder}", self.log.getvalue())
        self.assertEqual([p.name for p in new], ["death_1_01m17s.mp4", "death_2_02m17s.mp4"])
        self.assertEqual(self.listing(), [".done", "death_1_01m17s.mp4", "death_2_02m17s.mp4"])
        # Death 1 (game 77 s): full health last at 73 s, so from 71 s to a second after death.
        first = self.folder / "death_1_01m17s.mp4"
        self.assertAlmostEqual(media.duration(first), 7.0, delta=0.15)
        self.assertEqual(self.clock_at(first, 0), "01:11")
        self.assertEqual(self.clock_at(first, 6.9), "01:17")
        # Death 2 (137 s) had no full-health sample: 7 s before it, from the key frame at or
        # before that (one every 2 s here).
        self.assertGreaterEqual(media.duration(self.folder / "death_2_02m17s.mp4"), 7.9)
        self.assertLessEqual(media.duration(self.folder / "death_2_02m17s.mp4"), 10.1)

        # Done once: the user's deletions stay.
        first.unlink()
        self.assertEqual(self.cut(fx.match_doc()), [])
        self.assertEqual(self.listing(), [".done", "death_2_02m17s.mp4"])

    def test_failed_cut_is_retried_alone(self):
        doc = fx.match_doc()
        doc["events"].append(fx.kill(400.0, "Bitna", "Haneul"))  # after the recording ended
        self.assertEqual(len(self.cut(doc)), 2)
        self.assertIn("  death replay death_3_06m40s.mp4 failed: the death lies after the end "
                      "of the recording", self.log.getvalue())
        self.assertEqual(self.listing(), ["death_1_01m17s.mp4", "death_2_02m17s.mp4"])
        (self.folder / "death_1_01m17s.mp4").unlink()
        self.assertEqual([p.name for p in self.cut(doc)], ["death_1_01m17s.mp4"])
        self.assertIn("  death replays: 1 new, 1 failed", self.log.getvalue())
        self.assertEqual(self.listing(), ["death_1_01m17s.mp4", "death_2_02m17s.mp4"])

    def test_no_deaths_and_no_recorded_clock(self):
        doc = fx.match_doc()
        doc["events"] = [e for e in doc["events"] if e.get("VictimName") != "Haneul"]
        self.assertEqual(self.cut(doc), [])
        self.assertEqual(self.listing(), [".done"])

        shutil.rmtree(self.folder)
        hud._clock_reads.clear()  # a run of its own
        with mock.patch.object(ocr, "read_text", return_value=None):
            new = self.cut(fx.match_doc(file_offset=11.0))
        self.assertIn("  death replays: recorded League clock unreadable, using event file "
                      "offset +11.0s", self.log.getvalue())
        self.assertEqual(len(new), 2)
        self.assertEqual(self.clock_at(new[0], 0), "01:09")  # the file's offset is 2 s short

        shutil.rmtree(self.folder)
        hud._clock_reads.clear()  # a run of its own
        with mock.patch.object(media, "grab_crops", side_effect=OSError("disk gone")):
            self.cut(fx.match_doc())
        self.assertIn("  could not read recorded League clock: disk gone", self.log.getvalue())
        shutil.rmtree(self.folder)
        hud._clock_reads.clear()  # a run of its own
        with mock.patch.object(media, "grab_crops", side_effect=RuntimeError("odd")):
            self.assertEqual(len(self.cut(fx.match_doc())), 2)
        self.assertIn("  death replays: could not read recorded clock (RuntimeError odd)",
                      self.log.getvalue())

    def test_links_planted_in_the_way_are_refused(self):
        outside = self.dir / "outside"
        outside.mkdir()
        notes = outside / "notes.txt"
        notes.write_text("notes")
        (outside / "part_death_1_01m17s.mp4").write_text("notes")

        # The replays' folder a link to another folder: nothing is cut into it.
        self.folder.symlink_to(outside, target_is_directory=True)
        with self.assertRaises(outputs.LinkRefused):
            self.cut(fx.match_doc())
        self.assertEqual(sorted(p.name for p in outside.iterdir()),
                         ["notes.txt", "part_death_1_01m17s.mp4"])
        self.folder.unlink()

        # A replay and the marker links to files: those two are refused and logged, the
        # other replay is cut, and the folder is not marked done.
        self.folder.mkdir()
        (self.folder / "death_1_01m17s.mp4").symlink_to(notes)
        (self.folder / ".done").symlink_to(outside / "done")  # dangling: not done yet
        new = self.cut(fx.match_doc())
        self.assertEqual([p.name for p in new], ["death_2_02m17s.mp4"])
        self.assertIn(f"  refused: output {self.folder / 'death_1_01m17s.mp4'} is a link",
                      self.log.getvalue())
        self.assertEqual(notes.read_text(), "notes")
        self.assertTrue((self.folder / "death_1_01m17s.mp4").is_symlink())
        self.assertFalse((outside / "done").exists())
        self.assertEqual(self.listing(), [".done", "death_1_01m17s.mp4", "death_2_02m17s.mp4"])

        (self.folder / "death_1_01m17s.mp4").unlink()
        self.assertEqual([p.name for p in self.cut(fx.match_doc())], ["death_1_01m17s.mp4"])
        self.assertIn(f"  refused: marker {self.folder / '.done'} is a link", self.log.getvalue())
        self.assertFalse((outside / "done").exists())


if __name__ == "__main__":
    unittest.main()
