import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import league_fixture  # noqa: E402,F401  (import path)

from quiro import candidates  # noqa: E402
from quiro.games import eternal_return, get  # noqa: E402
from quiro.games.base import MatchMoment  # noqa: E402


def kill(t, label="player kill", weight=2.0):
    return [MatchMoment(t, 0.4, "kill"), MatchMoment(t, weight, label)]


def spans(moments, rule, duration=100.0):
    audio = [0.0] * 10
    return [(c["start"], round(c["start"] + c["dur"], 3))
            for c in candidates.fight_candidates(moments, duration, audio, rule)]


class FightRulesTest(unittest.TestCase):
    def test_cases(self):
        general, league = candidates.GENERAL_RULE, get("lol").fight_rule
        pentakill = ([MatchMoment(t, 0.4, "kill") for t in range(20, 61, 4)]
                     + [MatchMoment(25.0, 12.0, "player multikill x5")])
        cases = [
            # two kills 10 s apart: one fight under the League gap, two under the general one
            ("10 s apart", kill(30) + kill(40), general, [(24.0, 34.0), (35.0, 45.0)]),
            ("10 s apart, League", kill(30) + kill(40), league, [(23.0, 43.0)]),
            # a lone kill 2 s in: grown forward to 10 s, or cut 3 s after the combat
            ("lone kill", kill(2), general, [(0.0, 10.0)]),
            ("lone kill, League", kill(2), league, [(0.0, 5.0)]),
            # a pentakill 5 s into a 40 s brawl: re-cut to start 7 s before it
            ("pentakill", pentakill, general, [(18.0, 29.0)]),
            # the player's death alone is no clip; with the extra weight it is
            ("death", [MatchMoment(50, 0.4, "kill"), MatchMoment(50, 0.0, "player death")],
             general, []),
            ("death counted", [MatchMoment(50, 0.4, "kill"), MatchMoment(50, 1.5, "player death")],
             general, [(44.0, 54.0)]),
            ("outside", kill(-3) + kill(100), general, []),
        ]
        for name, moments, rule, want in cases:
            with self.subTest(name):
                self.assertEqual(spans(moments, rule), want)

    def test_candidate_members(self):
        audio = [0.0, 1.5, 0.25]
        moments = kill(30) + [MatchMoment(33, 3.0, "player multikill x2")] + kill(33)
        (c,) = candidates.fight_candidates(moments, 60.0, audio, candidates.GENERAL_RULE)
        self.assertEqual(list(c), ["i", "window", "start", "dur", "category", "score", "checks",
                                   "no_hud", "bonus", "audio_bonus", "total", "anchor", "events"])
        self.assertEqual((c["bonus"], c["audio_bonus"], c["total"], c["anchor"], c["window"]),
                         (7.8, 1.5, 9.3, 33.0, 1))
        self.assertEqual(c["events"], ["player kill", "player multikill x2", "player kill"])


class SoundCutTest(unittest.TestCase):
    def test_cases(self):
        candidate = {"start": 40.0, "dur": 20.0, "source": "combat"}
        levels = [(s, -20.0 if s in (30, 36, 39, 42, 45, 46, 47, 50, 62) else -40.0)
                  for s in range(0, 90)]
        cases = [
            # loud 42-50 inside, stepping back over 39 and 36 (3 s steps) but not to 30
            ("extended", levels, 0.0, 100.0, (33.0, 20.0)),
            ("clamped", levels, 35.0, 50.0, (35.0, 15.0)),
            ("quiet", [(s, -40.0) for s in range(90)], 0.0, 100.0, (40.0, 20.0)),
        ]
        for name, lv, left, right, want in cases:
            with self.subTest(name):
                cut = eternal_return.sound_cut(candidate, lv, -26.0, left, right)
                self.assertEqual((cut["start"], cut["dur"]), want)
        short = eternal_return.sound_cut({"start": 40.0, "dur": 10.0}, [], -26.0, 0.0, 100.0)
        self.assertEqual((short["start"], short["dur"]), (37.5, 15.0))  # grown to 15 s
        long_levels = [(s, -20.0) for s in range(0, 200)]
        long = eternal_return.sound_cut(candidate, long_levels, -26.0, 0.0, 200.0)
        self.assertEqual((long["start"], long["dur"]), (17.0, 45.0))  # at most 45 s


if __name__ == "__main__":
    unittest.main()
