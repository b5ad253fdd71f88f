import io
import logging
import os
import sys
import tempfile
import unittest
from unittest import mock

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import league_fixture as fx  # noqa: E402
from league_fixture import (RANKED_PARTICIPANTS, RiotDouble, events_doc, kill, player,  # noqa: E402
                            ranked_match, tagless_player, write_events)

from quiro.games import get  # noqa: E402
from quiro.games.base import GameDataError  # noqa: E402
from quiro.games.lol import riot  # noqa: E402


class LeagueCase(unittest.TestCase):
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


class EventsFileTest(LeagueCase):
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
        for time, shown in (("late", "'late'"), (True, "True"), (None, "None")):
            with self.subTest(EventTime=time):
                doc = events_doc([{"EventName": "ChampionKill", "EventTime": time,
                                   "KillerName": "Haneul", "VictimName": "Gureum"}])
                with self.assertRaisesRegex(GameDataError, r"^unreadable events file events\.json: "
                                                           rf"TypeError EventTime is not a number: {shown}$"):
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


# The players of one match as each client generation lists them; events name them by the
# name alone in every generation.
def roster(shape):
    people = [("Haneul", "Ahri", "ORDER"), ("Sori", "LeeSin", "ORDER"), ("Gureum", "Orianna", "CHAOS"),
              ("Bitna", "Renekton", "CHAOS")]
    make = player if shape == "current" else tagless_player
    return [make(*p) for p in people]


class ClientShapesTest(LeagueCase):
    def test_the_recording_player_in_each_client_generation(self):
        two_haneul = roster("transition") + [tagless_player("Haneul", "Zed", "CHAOS")]
        named = roster("transition") + [tagless_player("A#B", "Zed", "CHAOS")]
        cases = [
            # (players, active, the player's index or the failure)
            (roster("legacy"), "Haneul", 1),  # 2021: no tags anywhere
            (roster("transition"), "Haneul#KR1", 1),  # late 2023: a tag only on the active name
            (roster("current"), "Haneul#KR1", 1),
            (roster("current"), "Sori", 2),
            (named, "A#B#KR9", 5),  # the part before the last "#"
            (two_haneul, "Haneul#KR1", "two players answer to 'Haneul#KR1'; the app must send active_index"),
            (roster("transition"), "Nobody#KR1", "active player 'Nobody#KR1' not in the player list"),
            (roster("transition"), "#KR1", "active player '#KR1' not in the player list"),
        ]
        for players, active, want in cases:
            with self.subTest(active=active, players=[p.get("riotId", p["summonerName"]) for p in players]):
                events = [kill(50.0, "Haneul", "Gureum", ["Sori"]), kill(60.0, "Bitna", "Sori"),
                          kill(70.0, "A#B", "Bitna"), kill(80.0, "Sori#KR1", "Bitna")]
                doc = events_doc(events, active=active, players=players, clock_offset=0.0)
                if isinstance(want, str):
                    with self.assertRaises(GameDataError) as caught:
                        self.load(doc)
                    self.assertEqual(str(caught.exception), want)
                    continue
                signals = self.load(doc)
                own = [(m.time, m.label) for m in signals.moments if m.label != "kill"]
                self.assertEqual(own, {
                    1: [(50.0, "player kill")],
                    # "Sori#KR1" names the player in every generation
                    2: [(50.0, "player assist"), (60.0, "player death"), (80.0, "player kill")],
                    5: [(70.0, "player kill")]}[want])

    def test_tagged_names_in_events_of_a_tagless_list(self):
        doc = events_doc([kill(50.0, "Haneul#KR1", "Gureum#KR7"), kill(60.0, "Bitna", "Haneul")],
                         active="Haneul#KR1", players=roster("transition"), clock_offset=0.0)
        signals = self.load(doc)
        self.assertEqual(signals.summarize(0, 100), ["Ahri이(가) 적 Orianna 처치",
                                                     "Ahri이(가) 적 Renekton에게 사망"])

    def test_structure_owners_of_both_name_forms(self):
        cases = [
            ("Turret_T1_C_05_A", 100), ("Turret_T2_L_03_A", 200), ("Barracks_T1_C1", 100),
            ("Barracks_T2_R1", 200), ("Turret_T100_L1_P3_1893302467", 100),
            ("Turret_T200_L2_P3_3518842013", 200), ("Inhib_T100_L0_P1_2049117731", 100),
            ("Inhib_T200_L1_P1_1175006280", 200), ("Turret_T10_L1_P3_1", 0), ("", 0),
        ]
        events = [{"EventName": "TurretKilled" if "Turret" in name or not name else "InhibKilled",
                   "EventTime": 100.0 + 10 * i, "KillerName": "Minion_T200L1S09N0077", "Assisters": [],
                   ("TurretKilled" if "Turret" in name or not name else "InhibKilled"): name}
                  for i, (name, _) in enumerate(cases)]
        signals = self.load(events_doc(events, players=roster("current"), clock_offset=0.0))
        self.assertEqual([m.label for m in signals.moments],
                         ["turret destroyed", "turret destroyed", "inhibitor destroyed", "inhibitor destroyed",
                          "turret destroyed", "turret destroyed", "inhibitor destroyed", "inhibitor destroyed",
                          "turret destroyed", "turret destroyed"])
        for i, (name, owner) in enumerate(cases[:8]):
            with self.subTest(name=name):
                word = "포탑" if "Turret" in name else "억제기"
                side = "아군" if owner == 100 else "적"  # the player plays on 100
                self.assertEqual(signals.summarize(100 + 10 * i, 101 + 10 * i), [f"{side} {word} 파괴됨"])

    def test_a_streak_counts_once_at_its_highest_step(self):
        def multikill(t, streak, who="Haneul"):
            return {"EventName": "Multikill", "EventTime": t, "KillerName": who, "KillStreak": streak}
        events = [kill(100.0, "Haneul", "Gureum"), kill(103.0, "Haneul", "Bitna"), multikill(103.0, 2),
                  kill(107.5, "Haneul", "Gureum"), multikill(107.5, 3),
                  kill(300.0, "Haneul", "Bitna"), multikill(300.0, 2),  # a new streak
                  multikill(310.0, 2, "Sori"), multikill(312.0, 3, "Sori"),  # somebody else's
                  multikill(500.0, 2), multikill(522.0, 5),  # steps up to 30 s apart
                  multikill(700.0, 2), multikill(740.0, 3)]  # too far apart for one streak
        signals = self.load(events_doc(events, players=roster("current"), clock_offset=0.0))
        got = [(m.time, m.label, m.weight) for m in signals.moments if m.label.startswith("player multikill")]
        self.assertEqual(got, [(107.5, "player multikill x3", 6.0), (300.0, "player multikill x2", 3.0),
                               (522.0, "player multikill x5", 12.0), (700.0, "player multikill x2", 3.0),
                               (740.0, "player multikill x3", 6.0)])
        self.assertEqual(signals.bonus[5], 0.4 * 3 + 2.0 * 3 + 6.0)
        self.assertEqual(signals.labels[5], ["player kill", "player kill", "player kill", "player multikill x3"])
        self.assertEqual(signals.summarize(95, 115)[-2:], ["트리플킬!", "한타 킬 교환 아군 3 : 적 0"])
        self.assertNotIn("더블킬!", signals.summarize(95, 115))

        # The timeline reports a streak the same way.
        match, timeline = ranked_match()
        moments = riot.timeline_moments(timeline, 1)
        self.assertEqual([(m.game_time, m.label) for m in moments if "multikill" in m.label],
                         [(195.877, "player multikill x3")])

    def test_kills_by_no_champion_count_for_the_victims_enemies(self):
        events = [kill(100.0, "Minion_T100L1S27N0164", "Gureum"),  # a minion of ours
                  kill(101.0, "Turret_T200_L1_P2_3310672984", "Haneul"),
                  kill(102.0, "SRU_Baron12.1.1", "Sori"),
                  kill(103.0, "Sori", "Bitna"),
                  kill(104.0, "", "Twin"),  # neither side known: counted for nobody
                  {"EventName": "Multikill", "EventTime": 104.0, "KillerName": "Gureum", "KillStreak": 2}]
        signals = self.load(events_doc(events, players=roster("current"), clock_offset=0.0))
        self.assertEqual(signals.summarize(95, 110), ["Ahri이(가) ?에게 사망", "한타 킬 교환 아군 2 : 적 2"])
        self.assertFalse([m for m in signals.moments if "multikill" in m.label])  # another player's

        # In the timeline, killerId 0 is nobody.
        match, timeline = ranked_match()
        roster_ko = {i: (c, t) for i, (_, c, t, _, _) in enumerate(RANKED_PARTICIPANTS, 1)}
        moments = riot.timeline_moments(timeline, 1)
        execution = [m for m in moments if m.game_time == 260.3]
        self.assertEqual([(m.label, m.killer, m.victim) for m in execution], [("kill", None, 6)])
        facts = fx_facts(moments, roster_ko, 1)
        self.assertEqual(facts(255, 265), ["한타 킬 교환 아군 1 : 적 2"])
        self.assertEqual(facts(295, 305), ["아군 포탑 파괴됨"])
        self.assertEqual(facts(415, 425), ["MonkeyKing이(가) 억제기 파괴"])

    def test_a_spectated_game(self):
        spectated = ("a spectated game or replay: no player of the match is the one recording, so "
                     "its events name nobody to follow")
        cases = [("Unknown", spectated),
                 ({"error": "Spectator mode doesn't currently support this feature"}, spectated)]
        for active, message in cases:
            with self.subTest(active=active):
                doc = events_doc([kill(50.0, "Haneul", "Gureum")], active=active,
                                 players=roster("current"), clock_offset=3.0, hp=[])
                with self.assertRaises(GameDataError) as caught:
                    self.load(doc)
                self.assertEqual(str(caught.exception), message)

    def test_korean_names_of_champions_whose_id_is_not_their_name(self):
        cases = [
            # (championName, rawChampionName, Korean name)
            ("Wukong", "game_character_displayname_MonkeyKing", "오공"),
            ("Kog'Maw", "game_character_displayname_KogMaw", "코그모"),
            ("Cho'Gath", "game_character_displayname_Chogath", "초가스"),
            ("Dr. Mundo", "game_character_displayname_DrMundo", "문도 박사"),
            ("Nunu & Willump", "game_character_displayname_Nunu", "누누와 윌럼프"),
            ("Renata Glasc", "game_character_displayname_Renata", "레나타 글라스크"),
            ("Kog'Maw", "", "코그모"), ("Cho'Gath", "", "초가스"), ("Dr. Mundo", "", "문도 박사"),
            ("Nunu & Willump", "", "Nunu & Willump"),  # no id to find without the raw name
        ]
        players = [player("Haneul", "Ahri", "ORDER")] + [
            dict(player(f"Foe{i}", name, "CHAOS"), rawChampionName=raw) for i, (name, raw, _) in enumerate(cases)]
        events = [kill(10.0 * (i + 1), "Haneul", f"Foe{i}") for i in range(len(cases))]
        with RiotDouble({}) as double, mock.patch.dict(os.environ, {"QUIRO_DDRAGON": double.base_url}):
            signals = self.load(events_doc(events, players=players, clock_offset=0.0,
                                           game_version="14.24.648.5400"))
        for i, (name, raw, korean) in enumerate(cases):
            with self.subTest(name=name, raw=raw):
                self.assertEqual(signals.summarize(10.0 * (i + 1), 10.0 * (i + 1) + 1),
                                 [f"아리이(가) 적 {korean} 처치"])
        # The timeline names champions by id.
        match, _ = ranked_match()
        with RiotDouble({}) as double, mock.patch.dict(os.environ, {"QUIRO_DDRAGON": double.base_url}):
            riot._champion_table.cache_clear()
            names = riot.champion_names_ko(match["info"]["gameVersion"])
        self.assertEqual([names.get(p["championName"].lower()) for p in match["info"]["participants"][:6]],
                         ["오공", "코그모", "초가스", "누누와 윌럼프", "레나타 글라스크", "문도 박사"])


def fx_facts(moments, roster_ko, player):
    from quiro.games.lol import live
    return live.clip_facts(moments, roster_ko, player, 0.0)


if __name__ == "__main__":
    unittest.main()
