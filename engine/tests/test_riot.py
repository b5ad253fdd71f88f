import io
import logging
import os
import pathlib
import sys
import tempfile
import time
import unittest
from unittest import mock

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import league_fixture as fx  # noqa: E402
from league_fixture import RiotDouble, match_record

from quiro.games import get
from quiro.games.lol import riot

KEY = "RGAPI-0000-test"
ME = "puuid-haneul"
PEOPLE = [(ME, "Ahri", 100), ("p2", "MonkeyKing", 100), ("p3", "Zed", 200),
          ("p4", "Yasuo", 200), ("p5", "NewChamp", 200)]
REC_TIME = time.mktime((2025, 1, 15, 20, 35, 0, 0, 0, -1))
VIDEO_NAME = "League of Legends 2025.01.15-20.35.mp4"


def ms(seconds):
    return int(seconds * 1000)


def timeline_events():
    return [
        {"type": "CHAMPION_KILL", "timestamp": ms(95), "killerId": 1, "victimId": 3,
         "assistingParticipantIds": [2]},
        {"type": "CHAMPION_SPECIAL_KILL", "timestamp": ms(95), "killerId": 1,
         "killType": "KILL_FIRST_BLOOD"},
        {"type": "CHAMPION_KILL", "timestamp": ms(101), "killerId": 1, "victimId": 4,
         "assistingParticipantIds": []},
        {"type": "CHAMPION_SPECIAL_KILL", "timestamp": ms(101), "killerId": 1,
         "killType": "KILL_MULTI", "multiKillLength": 2},
        {"type": "CHAMPION_KILL", "timestamp": ms(150), "killerId": 2, "victimId": 5,
         "assistingParticipantIds": [1]},
        {"type": "CHAMPION_KILL", "timestamp": ms(200), "killerId": 3, "victimId": 1,
         "assistingParticipantIds": [4]},
        {"type": "CHAMPION_KILL", "timestamp": ms(230), "killerId": 0, "victimId": 4,
         "assistingParticipantIds": []},
        {"type": "ELITE_MONSTER_KILL", "timestamp": ms(300), "killerId": 1,
         "monsterType": "DRAGON", "killerTeamId": 100},
        {"type": "ELITE_MONSTER_KILL", "timestamp": ms(310), "killerId": 3,
         "monsterType": "BARON_NASHOR", "killerTeamId": 200},
        {"type": "BUILDING_KILL", "timestamp": ms(400), "killerId": 2,
         "assistingParticipantIds": [1], "buildingType": "TOWER_BUILDING", "teamId": 200},
        {"type": "BUILDING_KILL", "timestamp": ms(420), "killerId": 3,
         "assistingParticipantIds": [], "buildingType": "INHIBITOR_BUILDING", "teamId": 100},
        {"type": "GAME_END", "timestamp": ms(500), "winningTeam": 100},
    ]


def scenario():
    near, _ = match_record("KR_7000000003", REC_TIME + 180, PEOPLE, [])
    far, _ = match_record("KR_7000000002", REC_TIME - 900, PEOPLE, [])
    old, _ = match_record("KR_7000000001", REC_TIME - 5 * 3600, PEOPLE, [])
    _, timeline = match_record("KR_7000000003", REC_TIME + 180, PEOPLE, timeline_events())
    named, named_tl = match_record("KR_7234567890", REC_TIME - 86400, PEOPLE, timeline_events(),
                                   game_version="99.1.1.1")
    return {
        "accounts": [{"puuid": ME, "gameName": "Blue Lantern", "tagLine": "KR1"},
                     {"puuid": "puuid-lonely", "gameName": "Lonely", "tagLine": "KR1"}],
        "matches": {
            "KR_7000000001": {"match": old, "timeline": {}},
            "KR_7000000002": {"match": far, "timeline": {}},
            "KR_7000000003": {"match": near, "timeline": timeline},
            "KR_7234567890": {"match": named, "timeline": named_tl},
        },
    }


class RiotLookupTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.riot = RiotDouble(scenario(), api_key=KEY).start()
        cls.folder = tempfile.TemporaryDirectory()
        cls.video = os.path.join(cls.folder.name, VIDEO_NAME)
        open(cls.video, "wb").close()

    @classmethod
    def tearDownClass(cls):
        cls.riot.stop()
        cls.folder.cleanup()

    def setUp(self):
        self.riot.reset()
        self.riot.set_scenario(scenario())
        riot._champion_table.cache_clear()
        env = {"QUIRO_RIOT_API": self.riot.base_url, "QUIRO_DDRAGON": self.riot.base_url,
               "RIOT_API_KEY": KEY}
        patcher = mock.patch.dict(os.environ, env)
        patcher.start()
        self.addCleanup(patcher.stop)
        self.log = io.StringIO()
        handler = logging.StreamHandler(self.log)
        logger = logging.getLogger("quiro")
        logger.addHandler(handler)
        logger.setLevel(logging.INFO)
        self.addCleanup(logger.removeHandler, handler)

    def paths(self):
        return [r["path"] for r in self.riot.requests()]

    def test_riot_id_pattern(self):
        cases = [
            ("Blue Lantern#KR1", True), ("가나다#한국", True), ("abc#12", True),
            ("sixteen_chars_xx#KR1", True), ("seventeen_chars_x#KR1", False),
            ("ab#KR1", False), ("name#K", False), ("name#KR123x", False),
            ("name#K-R", False), ("na#me#KR1", False), ("name", False), ("", False),
        ]
        for text, ok in cases:
            with self.subTest(text=text):
                self.assertEqual(get("lol").validate_account(text), ok)
        with self.assertRaisesRegex(riot.RiotError, r"^Riot ID must look like \"name#tag\", got 'ab#KR1'$"):
            riot.RiotClient().load("ab#KR1", self.video)
        self.assertEqual(self.paths(), [])

    def test_nearest_match_within_the_span(self):
        ctx = riot.RiotClient().load("Blue Lantern#KR1", self.video)
        self.assertEqual(ctx.match_id, "KR_7000000003")
        self.assertEqual(ctx.game_mode, "CLASSIC")
        self.assertEqual(ctx.player, 1)
        t = int(REC_TIME)
        self.assertIn(f"/lol/match/v5/matches/by-puuid/{ME}/ids?startTime={t - 7200}"
                      f"&endTime={t + 7200}&count=20", self.paths())
        self.assertIn("/riot/account/v1/accounts/by-riot-id/Blue%20Lantern/KR1", self.paths())
        # Every answer is asked for once, headers as the service's protection wants them.
        self.assertEqual(len(self.paths()), len(set(self.paths())))
        for r in self.riot.requests():
            self.assertEqual(r["user_agent"], "quiro/0.2")
            if r["path"].startswith(("/riot/", "/lol/")):
                self.assertEqual(r["token"], KEY)
        self.assertNotIn(KEY, self.log.getvalue())

    def test_match_search_failures(self):
        cases = [
            # the only listed game 12 minutes off
            ({"KR_7000000002": REC_TIME + 720},
             r"^no listed game starts within 10 min of the recording \(nearest KR_7000000002, "
             r"12 min off; custom game\?\)$"),
            ({"KR_7000000002": REC_TIME + 7300}, r"^no match of this player within 2h of the recording$"),
        ]
        for starts, message in cases:
            with self.subTest(message=message):
                sc = scenario()
                sc["matches"] = {mid: {"match": match_record(mid, s, PEOPLE, [])[0], "timeline": {}}
                                 for mid, s in starts.items()}
                self.riot.set_scenario(sc)
                with self.assertRaisesRegex(riot.RiotError, message):
                    riot.RiotClient().load("Blue Lantern#KR1", self.video)

    def test_match_id_in_the_file_name_skips_the_search(self):
        video = os.path.join(self.folder.name, "KR-7234567890_replay.mp4")
        open(video, "wb").close()
        ctx = riot.RiotClient().load("blue lantern#kr1", video)
        self.assertEqual(ctx.match_id, "KR_7234567890")
        self.assertFalse([p for p in self.paths() if "by-puuid" in p])

    def test_rate_limit_retries(self):
        self.riot.rate_limit("/riot/", 2, retry_after=0)
        riot.RiotClient().load("Blue Lantern#KR1", self.video)
        self.assertEqual(self.log.getvalue().count("  riot rate limit, waiting 0s\n"), 2)

        self.riot.rate_limit("/lol/", 1)  # no Retry-After: one second
        started = time.monotonic()
        riot.RiotClient().load("Blue Lantern#KR1", self.video)
        self.assertGreaterEqual(time.monotonic() - started, 0.9)
        self.assertIn("  riot rate limit, waiting 1s\n", self.log.getvalue())

        self.riot.rate_limit("/riot/", 4, retry_after=0)
        with self.assertRaisesRegex(riot.RiotError, r"^HTTP 429 for /riot/account/v1/accounts/"
                                                    r"by-riot-id/Blue%20Lantern/KR1$"):
            riot.RiotClient().load("Blue Lantern#KR1", self.video)

    def test_error_statuses_and_the_key(self):
        with self.assertRaisesRegex(riot.RiotError,
                                    r"^HTTP 404 for /riot/account/v1/accounts/by-riot-id/Nobody/KR1$"):
            riot.RiotClient().load("Nobody#KR1", self.video)
        with mock.patch.dict(os.environ, {"RIOT_API_KEY": "RGAPI-wrong"}):
            with self.assertRaisesRegex(riot.RiotError, r"^HTTP 403 for /riot/account/"):
                riot.RiotClient().load("Blue Lantern#KR1", self.video)
        with tempfile.TemporaryDirectory() as d:
            env_file = os.path.join(d, ".env")
            with mock.patch.dict(os.environ, {"RIOT_API_KEY": ""}), \
                    mock.patch.object(riot, "ENV_FILE", pathlib.Path(env_file)):
                with self.assertRaisesRegex(riot.RiotError,
                                            r"^RIOT_API_KEY not set \(environment or \.env\)$"):
                    riot.RiotClient().load("Blue Lantern#KR1", self.video)
                with open(env_file, "w") as f:
                    f.write(f"OTHER=1\nRIOT_API_KEY={KEY}\n")
                self.assertEqual(riot.RiotClient().load("Blue Lantern#KR1", self.video).player, 1)
        with mock.patch.dict(os.environ, {"QUIRO_RIOT_API": fx.closed_port_url()}):
            with self.assertRaisesRegex(riot.RiotError, r"^request failed for /riot/account/"):
                riot.RiotClient().load("Blue Lantern#KR1", self.video)

    def test_korean_names_from_data_dragon(self):
        ctx = riot.RiotClient().load("Blue Lantern#KR1", self.video)
        self.assertEqual(ctx.roster, {1: ("아리", 100), 2: ("오공", 100), 3: ("제드", 200),
                                      4: ("야스오", 200), 5: ("NewChamp", 200)})
        # game version 14.23.612.1234 -> the newest listed 14.23 build
        self.assertIn("/cdn/14.23.1/data/ko_KR/champion.json", self.paths())
        cases = [("14.22.999.1", "14.22.1"), ("99.1.1.1", "14.24.1"), (None, "14.24.1")]
        for version, fetched in cases:
            with self.subTest(version=version):
                riot._champion_table.cache_clear()
                self.riot.reset()
                self.assertEqual(riot.champion_names_ko(version)["monkeyking"], "오공")
                self.assertEqual(self.paths(), ["/api/versions.json",
                                                f"/cdn/{fetched}/data/ko_KR/champion.json"])
        with mock.patch.dict(os.environ, {"QUIRO_DDRAGON": fx.closed_port_url()}):
            self.assertEqual(riot.champion_names_ko("14.23.1"), {})

    def test_timeline_becomes_weighted_moments_and_facts(self):
        with mock.patch.object(riot, "recording_time", return_value=REC_TIME):
            signals = get("lol").load_match("Blue Lantern#KR1", self.video, 30.0, 30, ())
        self.assertIn("  riot: KR_7000000003 CLASSIC, video = game clock + 30s", self.log.getvalue())
        self.assertEqual(signals.match_id, "KR_7000000003")
        got = [(m.time, m.label, m.weight) for m in signals.moments]
        self.assertEqual(got, [
            (125.0, "kill", 0.4), (125.0, "player kill", 2.0), (125.0, "player first blood", 1.0),
            (131.0, "kill", 0.4), (131.0, "player kill", 2.0), (131.0, "player multikill x2", 3.0),
            (180.0, "kill", 0.4), (180.0, "player assist", 0.6),
            (230.0, "kill", 0.4), (230.0, "player death", 0.0),
            (260.0, "kill", 0.4),
            (330.0, "player dragon", 2.0),
            (430.0, "player turret", 1.0), (450.0, "inhibitor destroyed", 0.0),
        ])  # "game end" stays out without the extra kind; the enemy's baron is not a moment
        self.assertEqual(signals.bonus[6], 8.8)  # 125 and 131: 0.4 + 2 + 1 + 0.4 + 2 + 3
        self.assertEqual(signals.labels[6], ["player kill", "player first blood", "player kill",
                                             "player multikill x2"])
        self.assertEqual(signals.labels[26], ["game end"])
        self.assertEqual(signals.summarize(120, 140), [
            "아리이(가) 적 제드 처치", "퍼스트 블러드", "아리이(가) 적 야스오 처치", "더블킬!"])
        self.assertEqual(signals.summarize(175, 265), [
            "아리 어시스트: 아군 오공이(가) 적 NewChamp 처치", "아리이(가) 적 제드에게 사망",
            "한타 킬 교환 아군 2 : 적 1"])  # the execution at 260 s (killer 0) is the side's opposite the victim
        self.assertEqual(signals.summarize(420, 531), [
            "아리이(가) 포탑 파괴", "아군 억제기 파괴됨", "게임 승리"])

        with mock.patch.object(riot, "recording_time", return_value=REC_TIME):
            extra = get("lol").load_match("Blue Lantern#KR1", self.video, None, 30,
                                          ("game-end", "deaths"))
        self.assertIn("video = game clock + 0s", self.log.getvalue())
        weights = {m.label: m.weight for m in extra.moments}
        self.assertEqual((weights["game end"], weights["player death"]), (2.0, 1.5))


if __name__ == "__main__":
    unittest.main()
