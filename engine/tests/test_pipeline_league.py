import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import league_fixture as fx  # noqa: E402
from pipeline_fixture import EngineRun  # noqa: E402

FIGHT_A, FIGHT_C, DRAGON = 34.0, 115.0, 144.0


class LeagueRunTest(EngineRun):
    def test_game_events_with_death_replays(self):
        deaths = self.tmp / "death"
        done, report, out = self.engine("--events", self.events, "--deaths", deaths,
                                        "--select", "kill")
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        self.assertEqual(self.phases(done), ["[1/3] audio loudness", "[2/3] picking by game events",
                                             "[3/3] rendering 3 shorts"])
        self.assertIn("  recorded League clock: +13.0s (event file: +9.0s)", done.stdout)
        self.assertEqual(list(report), ["video", "game", "select", "match", "extra_events",
                                        "windows", "pool", "shorts"])
        self.assertEqual((report["video"], report["game"], report["select"], report["match"]),
                         ("rec.mp4", "lol", "kill", "live"))
        self.assertEqual(len(report["windows"]), 10)
        # Fight A (double kill), the teamfight, the dragon after the second death.
        shorts = self.assertShorts(report, out, [FIGHT_A, FIGHT_C, DRAGON])
        self.assertEqual([s["dur"] for s in shorts], [18.0, 19.0, 22.0])
        self.assertEqual(shorts[0]["events"], ["player kill", "player first blood", "player kill",
                                               "player multikill x2"])
        self.assertEqual(shorts[0]["facts"][-1], "더블킬!")
        self.assertEqual(sorted(p.name for p in deaths.iterdir()),
                         [".done", "death_1_01m17s.mp4", "death_2_02m17s.mp4"])

    def test_candidate_judge(self):
        done, report, out = self.engine("--events", self.events)
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        self.assertEqual(self.phases(done), [
            "[1/4] scanning audio and low-resolution motion", "[2/4] extracting frames for 3 candidates",
            "[3/4] judging 3 candidates with qwen3.5:4b", "[4/4] rendering 2 shorts"])
        self.assertEqual(list(report), ["video", "game", "select", "model", "match", "cutoff",
                                        "windows", "pool", "shorts"])
        self.assertEqual(report["cutoff"], 0.75)
        # The red fight is a play, the green one funny; the grey dragon fight does not pass.
        shorts = self.assertShorts(report, out, [38.0, FIGHT_C])
        self.assertEqual([s["upload_category"] for s in shorts], ["potg", "funny"])
        self.assertEqual([s["source"] for s in report["windows"]], ["fight"] * 3)
        self.assertTrue(all(s["facts"] for s in shorts))

    def test_window_judge_reads_the_hud(self):
        done, report, out = self.engine("--top", "2")
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        self.assertEqual(self.phases(done), [
            "[1/6] extracting frames + HUD crops", "[2/6] audio loudness",
            "[3/6] game signals: HUD 10 crops",
            "[4/6] judging 8 of 10 windows of 20s with qwen3.5:4b (League of Legends), "
            "2 skipped before vision",
            "[5/6] rerank round robin: 4 windows", "[6/6] rendering top 2 shorts"])
        self.assertEqual(list(report), ["video", "game", "select", "model", "hud_layout",
                                        "extra_events", "match", "clock_offset", "kda",
                                        "ally_side", "windows", "pool", "shorts"])
        self.assertEqual((report["hud_layout"], report["clock_offset"], report["ally_side"]),
                         ("player@1.0", 13, "blue"))
        self.assertEqual(report["kda"][3], {"blue": 2, "red": 0, "k": 2, "d": 0, "a": 0,
                                            "clock": "00:47"})
        # Windows 2 (fight A) and 6 (the teamfight), each shown 4 s before and after.
        shorts = self.assertShorts(report, out, [36, 116])
        self.assertEqual(shorts[0]["facts"], ["킬 +2", "킬 교환 아군 2 : 적 0"])
        self.assertTrue(report["windows"][9]["no_hud"])
        self.assertEqual(report["windows"][9]["category"], "skipped")

    def test_no_event_inside_the_video(self):
        late = fx.write_events(self.tmp / "late.json", fx.events_doc(
            [fx.kill(500.0, "Haneul", "Gureum")], clock_offset=0.0))
        done, report, _ = self.engine("--events", late, "--select", "kill")
        self.assertEqual(done.returncode, 1)
        self.assertIn("failed: no game event falls inside the 200s video: check clock_offset "
                      "(2 moments read)", done.stdout)
        self.assertIsNone(report)


if __name__ == "__main__":
    unittest.main()
