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

from quiro import media, ocr  # noqa: E402
from quiro.games import get  # noqa: E402
from quiro.games.lol import hud  # noqa: E402


def row(blue=None, red=None, k=None, d=None, a=None, clock=None):
    return {"blue": blue, "red": red, "k": k, "d": d, "a": a, "clock": clock}


class Judge:
    """Stands in for the vision judge: answers every HUD batch with the given rows."""

    def __init__(self, rows=()):
        self.rows = list(rows)
        self.asked = []

    def ask(self, prompt, images, schema, temperature=0):
        self.asked.append((prompt, list(images)))
        return {"rows": self.rows[:len(images)]}


class Logged(unittest.TestCase):
    def setUp(self):
        hud._clock_reads.clear()  # each test a run of its own
        self.log = io.StringIO()
        handler = logging.StreamHandler(self.log)
        logger = logging.getLogger("quiro")
        logger.addHandler(handler)
        logger.setLevel(logging.INFO)
        self.addCleanup(logger.removeHandler, handler)


class ParsingTest(unittest.TestCase):
    def test_player_panel(self):
        cases = [
            ("11ys3 / 0/2/1 37 04:54", row(11, 3, 0, 2, 1, "04:54")),
            ("11 vs 3 0/2/1 37 04:54", row(11, 3, 0, 2, 1, "04:54")),
            ("C) vs 2 O/o/1 12 0;07", row(0, 2, 0, 0, 1, "00:07")),
            ("4 V5 9 3/3/3 120 1207", row(4, 9, 3, 3, 3, "12:07")),
            ("4 vs 9 3/3/3 120 004:54 ", row(4, 9, 3, 3, 3, "04:54")),  # clock icon as a 0
            ("4 vs 9 3/3 120 04?54", row(clock="04:54")),
            ("", row()),
        ]
        for text, want in cases:
            with self.subTest(text=text):
                self.assertEqual(hud.parse_player(text), want)

    def test_spectator_board(self):
        cases = [
            ("7k 19 27 10.07", row(19, 27, clock="10:07")),
            ("Dk 7 13 1 0507", row(7, 13, clock="05:07")),
            ("12 O 507", row(12, 0, clock="05:07")),
            ("3 12:40", row(clock="12:40")),
        ]
        for text, want in cases:
            with self.subTest(text=text):
                self.assertEqual(hud.parse_spectator(text), want)

    def test_cleaning_and_clock_offset(self):
        rows = [row(1, 0, 7, 1, 1, "00:10"), row(2, 0, 70, 1, 1, "00:30"),
                row(3, 1, 8, 0, 2, "00:50"), row(12, 1, 9, 1, -1, None)]
        cleaned = hud.clean(rows)
        self.assertEqual([r["k"] for r in cleaned], [7, None, 8, 9])  # 70 after 7: dropped
        self.assertEqual([r["d"] for r in cleaned], [1, 1, None, 1])  # counters only go up
        self.assertEqual([r["blue"] for r in cleaned], [1, 2, 3, None])  # +9 is too far
        self.assertEqual([r["a"] for r in cleaned], [1, 1, 2, None])
        clocks = [row(), row(), row(clock="00:10"), row(clock="00:30"), row(clock="00:50")]
        self.assertEqual(hud.clock_offset(clocks), 30)
        self.assertIsNone(hud.clock_offset(clocks[:4]))  # two reads are not enough
        self.assertIsNone(hud.clock_offset([row(clock="00:00")] * 5))

    def test_ally_side_and_facts(self):
        rows = [row(0, 0, 0, 0, 0), row(2, 0, 2, 0, 0), row(4, 3, 2, 0, 1),
                row(4, 4, 2, 1, 1), row(9, 6, 2, 1, 1)]
        self.assertEqual(hud.ally_side(rows), "blue")  # the teamfight step votes for none
        facts = hud.hud_facts(rows, "blue")
        self.assertEqual(facts(0, 20), ["킬 +2", "킬 교환 아군 2 : 적 0"])
        self.assertEqual(facts(22, 58), ["데스 +1", "어시스트 +1", "킬 교환 아군 2 : 적 4"])
        self.assertEqual(facts(70, 90), [])  # rounds to rows 4 and 4
        self.assertEqual(facts(60, 100), [])  # row 5 does not exist
        self.assertEqual(hud.hud_facts(rows, None)(60, 80), ["양 팀 킬 5 : 2"])
        self.assertIsNone(hud.ally_side([row(0, 0, 0, 0, 0), row(3, 3, 1, 0, 0)]))


class LayoutChoiceTest(unittest.TestCase):
    def test_small_scale_must_read_the_team_kills(self):
        # Every candidate crop reads the same text; at 0.85 only the clock and K/D/A
        # survive, so 1.0 wins although both read every clock.
        def texts(pictures, folder):
            return ["0/2/1 37 04:54" if "@0.85" in Path(p).name else "11 vs 3 0/2/1 37 04:54"
                    for p in pictures]
        with tempfile.TemporaryDirectory() as tmp, \
                mock.patch.object(media, "duration", return_value=140.0), \
                mock.patch.object(media, "grab_crops", side_effect=lambda v, times, f, d: {
                    name: [Path(d) / f"probe_{name}_{i:02d}.png" for i in range(len(times))]
                    for name in f}), \
                mock.patch.object(ocr, "read_text", side_effect=texts):
            self.assertEqual(hud.detect("rec.mp4", tmp).name, "player@1.0")


class RecordedHudTest(Logged):
    """The scripted match's HUD, drawn into a 1080p recording, read back by Tesseract."""

    @classmethod
    def setUpClass(cls):
        cls.tmp = Path(tempfile.mkdtemp(prefix="quiro-hud-"))
        cls.video = fx.make_recording(fx.MATCH, cls.tmp / "rec.mp4")

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp)

    def folder(self, name):
        path = self.tmp / name
        path.mkdir()
        self.addCleanup(shutil.rmtree, path)
        return path

    def test_layout_rows_signals_and_clock(self):
        layout = get("lol").detect_hud(self.video, self.folder("detect"))
        self.assertEqual(layout, hud.layout("player", 1.0))
        self.assertRegex(self.log.getvalue(), r"  HUD layout: player@1\.0 \(frames read: "
                                              r"player@0\.85 \d, player@1\.0 6, ")
        frames, crops = media.extract_frames(self.video, 8, self.folder("frames"), layout.crop)
        windows = len(frames) // 8
        self.assertEqual((windows, len(crops)), (10, 10))
        judge = Judge()
        signals = get("lol").read_hud(judge, crops, windows, layout)
        self.assertIn("  HUD (player@1.0) read by tesseract OCR (10 crops, 0 gap-filled by the "
                      "vision model)", self.log.getvalue())
        self.assertEqual(judge.asked, [])
        got = [(r["blue"], r["red"], r["k"], r["d"], r["a"]) for r in signals.report["kda"]]
        want = [fx.MATCH.state_at(20 * j) or (None,) * 5 for j in range(10)]
        self.assertEqual(got, want)
        clocks = [r["clock"] for r in signals.report["kda"]]
        self.assertEqual(clocks, [None] + ["%02d:%02d" % divmod(20 * j - 13, 60)
                                           for j in range(1, 9)] + [None])
        self.assertEqual(signals.clock_offset, 13)
        self.assertEqual(signals.report["ally_side"], "blue")
        self.assertEqual(signals.bonus, [0.0, 0.0, 2.4, 0.0, 0.2, 0.0, 2.4, 0.2, 0.0, 0.0])
        self.assertEqual(signals.details[6], {"kills": 1, "assists": 2, "deaths": 0,
                                              "fight_kills": 4})
        # Row 0 is the loading screen, row 9 the end screen: only window 9 has no HUD at all.
        self.assertEqual(signals.no_hud, [False] * 9 + [True])
        self.assertEqual(signals.summarize(116, 144), ["킬 +1", "어시스트 +2", "킬 교환 아군 3 : 적 1"])

        duration = media.duration(self.video)
        offset = hud.recorded_clock_offset(self.video, duration, self.folder("clock"))
        self.assertAlmostEqual(offset, fx.MATCH_OFFSET, delta=0.5)

    def test_gaps_filled_by_the_vision_model(self):
        # Crops whose text lost a field are read again by the model; what the text
        # recognition read wins.
        frames, crops = media.extract_frames(self.video, 8, self.folder("frames"),
                                             hud.layout("player", 1.0).crop)
        texts = {3: "2 vs 0 2/0/0 7", 5: "2vs 1 2/1/0 14"}  # clocks lost
        real = ocr.read_text

        def damaged(pictures, folder):
            out = real(pictures, folder)
            return [texts.get(i, t) for i, t in enumerate(out)]
        judge = Judge([{"blue": 9, "red": 9, "k": 9, "d": 9, "a": 9, "clock": "0:47"},
                       {"blue": 2, "red": 1, "k": 2, "d": 1, "a": 0, "clock": "1:27"}])
        with mock.patch.object(ocr, "read_text", side_effect=damaged):
            signals = hud.signals(judge, crops, 10, "player@1.0")
        self.assertEqual([len(images) for _, images in judge.asked], [2])
        self.assertIn("(10 crops, 2 gap-filled by the vision model)", self.log.getvalue())
        rows = signals.report["kda"]
        self.assertEqual(rows[3], row(2, 0, 2, 0, 0, "00:47"))
        self.assertEqual(rows[5], row(2, 1, 2, 1, 0, "01:27"))

    def test_without_text_recognition(self):
        # No tesseract on the search path: layout at scale 1.0, rows from the vision model,
        # no recorded clock.
        bin_dir = self.folder("bin")
        for tool in ("ffmpeg", "ffprobe"):
            os.symlink(shutil.which(tool), bin_dir / tool)
        broken = self.folder("broken")
        (broken / "tesseract").write_text("#!/bin/sh\necho 'Error opening data file' >&2\nexit 1\n")
        (broken / "tesseract").chmod(0o755)
        for n, (path, logged) in enumerate(((str(bin_dir), None),
                             (f"{broken}:{bin_dir}", "  tesseract OCR unavailable (exit 1): "
                                                     "Error opening data file"))):
            with self.subTest(path=path), mock.patch.dict(os.environ, {"PATH": path}):
                hud._clock_reads.clear()  # each case a run of its own
                self.assertIsNone(ocr.read_text([self.video], self.folder(f"ocr{n}")))
                self.assertEqual(hud.detect(self.video, self.folder(f"detect{n}")),
                                 hud.layout("player", 1.0))
                self.assertIsNone(hud.recorded_clock_offset(self.video, 200.0,
                                                            self.folder(f"clock{n}")))
                crops = [self.video] * 9
                judge = Judge([{"blue": 1, "red": 0, "k": 1, "d": 0, "a": 0, "clock": "0:40"},
                               {"blue": 0, "red": 0, "k": 0, "d": 0, "a": 0, "clock": "0:10"},
                               "unreadable"])
                signals = hud.signals(judge, crops, 8, "player@1.0")
                self.assertEqual([len(images) for _, images in judge.asked], [8, 1])
                self.assertIn("  HUD read by the vision model (OCR unavailable)", self.log.getvalue())
                rows = signals.report["kda"]
                self.assertEqual(rows[0], row(1, 0, 1, 0, 0, "00:40"))
                self.assertEqual(rows[1], row())  # all zeros: a black HUD
                self.assertEqual(rows[2], row())
                self.assertEqual(rows[8], row(1, 0, 1, 0, 0, "00:40"))
                if logged:
                    self.assertIn(logged, self.log.getvalue())


if __name__ == "__main__":
    unittest.main()
