import io
import logging
import os
import sys
import tempfile
import unittest
from unittest import mock

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import league_fixture as fx  # noqa: E402
from league_fixture import RiotDouble, events_doc, kill, player, write_events  # noqa: E402

from quiro.games import get  # noqa: E402
from quiro.games.base import GameDataError  # noqa: E402
from quiro.games.lol import riot  # noqa: E402


class EventsFileTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.addCleanup(self.dir.cleanup)
        self.path = os.path.join(self.dir.name, "events.json")
        self.log = io.StringIO()
        handler = logging.StreamHandler(self.log)
        logger = logging.getLogger("quiro")
        logger.addHandler(handler)
        logger.setLevel(logging.INFO)
        self.addCleanup(logger.removeHandler, handler)
        riot._champion_table.cache_clear()
        self.lol = get("lol")

    def load(self, doc, windows=40, extra=(), offset=None):
        write_events(self.path, doc)
        return self.lol.load_events(self.path, windows, extra, offset)

    def test_events_become_moments_weights_and_window_labels(self):
        events = [
            {"EventName": "GameStart", "EventTime": 0.02},
            kill(100.0, "Haneul", "Gureum", ["Sori"]),
            {"EventName": "FirstBlood", "EventTime": 100.0, "Recipient": "Haneul"},
            kill(104.0, "Haneul#KR1", "Sanmaru"),
            {"EventName": "Multikill", "EventTime": 104.0, "KillerName": "Haneul", "KillStreak": 2},
            kill(150.0, "Sori", "Noeul", ["Haneul", "Dalbit"]),
            kill(160.0, "Turret_T2_L_03_A", "Haneul"),
            kill(161.0, "Bitna", "Bada"),
            {"EventName": "DragonKill", "EventTime": 300.0, "KillerName": "Haneul",
             "DragonType": "Fire", "Stolen": "False", "Assisters": []},
            {"EventName": "BaronKill", "EventTime": 310.0, "KillerName": "Sanmaru", "Assisters": []},
            {"EventName": "TurretKilled", "EventTime": 400.0, "TurretKilled": "Turret_T2_C_05_A",
             "KillerName": "Minion_T1L1S21N0098", "Assisters": []},
            {"EventName": "TurretKilled", "EventTime": 410.0, "TurretKilled": "Turret_T1_R_03_A",
             "KillerName": "Bitna", "Assisters": []},
            {"EventName": "InhibKilled", "EventTime": 420.0, "InhibKilled": "Barracks_T2_L1",
             "KillerName": "Bada", "Assisters": ["Haneul"]},
            {"EventName": "Multikill", "EventTime": 500.0, "KillerName": "Haneul", "KillStreak": 6},
            {"EventName": "Multikill", "EventTime": 501.0, "KillerName": "Haneul", "KillStreak": 1},
            {"EventName": "Ace", "EventTime": 502.0, "Acer": "Haneul", "AcingTeam": "ORDER"},
            {"EventName": "GameEnd", "EventTime": 700.0, "Result": "Lose"},
        ]
        doc = events_doc(events, clock_offset=12.0)
        signals = self.load(doc)
        self.assertEqual(signals.match_id, "live")
        self.assertIn("  live events: 19 moments, video = game clock + 12.0s", self.log.getvalue())
        got = [(m.time, m.label, m.weight) for m in signals.moments]
        self.assertEqual(got, [
            (112.0, "kill", 0.4), (112.0, "player kill", 2.0), (112.0, "player first blood", 1.0),
            (116.0, "kill", 0.4), (116.0, "player kill", 2.0), (116.0, "player multikill x2", 3.0),
            (162.0, "kill", 0.4), (162.0, "player assist", 0.6),
            (172.0, "kill", 0.4), (172.0, "player death", 0.0), (173.0, "kill", 0.4),
            (312.0, "player dragon", 2.0),
            (412.0, "turret destroyed", 0.0), (422.0, "turret destroyed", 0.0),
            (432.0, "player inhibitor", 2.0),
            (512.0, "player multikill x6", 12.0), (513.0, "player multikill x1", 3.0),
            (514.0, "player ace", 2.0),
        ])
        self.assertEqual(signals.bonus[5], 8.8)
        self.assertEqual(signals.bonus[8], 1.8)  # 162 assist + kill, 172 death + kill, 173 kill
        self.assertEqual(signals.labels[8], ["player assist", "player death"])
        self.assertEqual(signals.labels[35], ["game end"])
        self.assertEqual(signals.bonus[35], 0.0)
        self.assertEqual(signals.summarize(160, 175), [
            "Ahri 어시스트: 아군 LeeSin이(가) 적 Ezreal 처치", "Ahri이(가) ?에게 사망",
            "한타 킬 교환 아군 1 : 적 2"])
        self.assertEqual(signals.summarize(300, 440), [
            "Ahri이(가) 드래곤 처치", "적 포탑 파괴됨", "아군 포탑 파괴됨", "Ahri이(가) 억제기 파괴"])
        self.assertEqual(signals.summarize(510, 720), [
            "멀티킬!", "멀티킬!", "에이스 (적 전멸)", "게임 패배 (넥서스 파괴됨)"])

        extra = self.load(doc, extra=("game-end", "deaths"), offset=15.5)
        self.assertIn("  recorded League clock: +15.5s (event file: +12.0s)", self.log.getvalue())
        by_label = {m.label: m for m in extra.moments}
        self.assertEqual((by_label["game end"].time, by_label["game end"].weight), (715.5, 2.0))
        self.assertEqual(by_label["player death"].weight, 1.5)
        self.assertEqual(extra.bonus[35], 2.0)

    def test_player_attribution(self):
        twins = [player("Twin", "Ahri", "ORDER", tag="KR1"), player("Twin", "Zed", "CHAOS", tag="KR2"),
                 player("Solo", "Lux", "ORDER"), player("Other", "Jinx", "CHAOS")]
        cases = [
            ({"active": "Twin"}, "two players answer to 'Twin'; the app must send active_index"),
            ({"active": "Twin#KR1", "active_index": 1},
             "player 1 shares a display name with another player; events cannot be attributed"),
            ({"active": "Twin#KR1"},
             "player 1 shares a display name with another player; events cannot be attributed"),
            ({"active": "Nobody"}, "active player 'Nobody' not in the player list"),
            ({"active": "Solo", "active_index": 5}, "active_index 5 is outside the 4 players"),
        ]
        for fields, message in cases:
            with self.subTest(fields=fields):
                doc = events_doc([], players=twins)
                doc.update(fields)
                with self.assertRaises(GameDataError) as caught:
                    self.load(doc)
                self.assertEqual(str(caught.exception), message)
        # The ambiguous name belongs to others: their events count for nobody.
        doc = events_doc([kill(50.0, "Twin", "Solo"), kill(60.0, "Solo", "Twin#KR2"),
                          kill(70.0, "Twin#KR2", "Other")], players=twins, active="Solo#KR1",
                         clock_offset=0.0)
        signals = self.load(doc)
        self.assertIn("  events naming [Twin] are ambiguous and stay unattributed", self.log.getvalue())
        self.assertEqual([m.label for m in signals.moments],
                         ["kill", "player death", "kill", "player kill", "kill"])
        self.assertEqual(signals.summarize(0, 100), [
            "Lux이(가) ?에게 사망", "Lux이(가) 적 Zed 처치", "한타 킬 교환 아군 1 : 적 2"])

    def test_malformed_files(self):
        cases = [
            (b"{", r"^unreadable events file events\.json: JSONDecodeError "),
            (b"[]", r"^unreadable events file events\.json: TypeError "),
            (b'{"clock_offset":1,"active":"Haneul#KR1","events":[]}',
             r"^unreadable events file events\.json: KeyError 'players'$"),
            (b'{"clock_offset":"x","active":"Haneul#KR1","players":[],"events":[]}',
             r"^active player 'Haneul#KR1' not in the player list$"),
            (b"\xff\xfe", r"^unreadable events file events\.json: UnicodeDecodeError "),
        ]
        for data, message in cases:
            with self.subTest(data=data):
                with open(self.path, "wb") as f:
                    f.write(data)
                with self.assertRaisesRegex(GameDataError, message):
                    self.lol.load_events(self.path, 10, (), None)
        doc = events_doc([{"EventName": "ChampionKill", "EventTime": "late", "KillerName": "Haneul"}])
        with self.assertRaisesRegex(GameDataError, r"^unreadable events file events\.json: TypeError "
                                                   r"EventTime is not a number: 'late'$"):
            self.load(doc)
        bad_team = [player("Haneul", "아리", "NEUTRAL")]
        with self.assertRaisesRegex(GameDataError, r"^player 1 \(아리\) has no team: NEUTRAL$"):
            self.load(events_doc([], players=bad_team))
        with self.assertRaisesRegex(GameDataError, r"^unreadable events file missing\.json: "
                                                   r"FileNotFoundError "):
            self.lol.load_events(os.path.join(self.dir.name, "missing.json"), 10, (), None)

    def test_korean_champion_names(self):
        with RiotDouble({}) as double, mock.patch.dict(os.environ, {"QUIRO_DDRAGON": double.base_url}):
            players = [player("Haneul", "Wukong", "ORDER", raw="game_character_displayname_MonkeyKing"),
                       player("Gureum", "Kai'Sa", "CHAOS", raw=""),
                       player("Bitna", "Brand New", "CHAOS", raw="")]
            doc = events_doc([kill(10.0, "Haneul", "Gureum"), kill(11.0, "Haneul", "Bitna")],
                             players=players, clock_offset=0.0, game_version="14.22.630.1234")
            signals = self.load(doc)
            paths = [r["path"] for r in double.requests()]
        self.assertEqual(paths, ["/api/versions.json", "/cdn/14.22.1/data/ko_KR/champion.json"])
        self.assertEqual(signals.summarize(0, 20), ["오공이(가) 적 카이사 처치",
                                                    "오공이(가) 적 Brand New 처치"])
        # A Korean client names champions itself: nothing is fetched (the hosts are closed).
        korean = [player("Haneul", "오공", "ORDER"), player("Gureum", "카이사", "CHAOS")]
        signals = self.load(events_doc([kill(10.0, "Haneul", "Gureum")], players=korean,
                                       clock_offset=0.0))
        self.assertEqual(signals.summarize(0, 20), ["오공이(가) 적 카이사 처치"])


if __name__ == "__main__":
    unittest.main()
