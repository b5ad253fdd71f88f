"""Tests of livesim, the League live-data double in tools/livesim."""

import http.client
import json
import os
import signal
import socket
import ssl
import subprocess
import sys
import tempfile
import time
import unittest

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(ROOT, "tools"))

from livesim import match  # noqa: E402
from livesim.double import LIVESIM, LiveSim  # noqa: E402
from livesim.netns import NetNamespace  # noqa: E402

ME, FOE = "나#KR1", "Foe#EUW"
SCRIPT = {
    "loading_s": 1,
    "duration_s": 30,
    "format": "compact",
    "active": ME,
    "players": [
        {"riotId": ME, "championName": "아리", "rawChampionName": "game_character_displayname_Ahri", "team": "ORDER"},
        {"riotId": FOE, "championName": "Zed", "team": "CHAOS", "level": 3},
    ],
    "health": [[0, 1000, 1000], [10, 1000, 1000], [12, 0, 1000], [20, 0, 1000], [20, 1000, 1200]],
    "events": [
        {"EventName": "ChampionKill", "EventTime": 12, "KillerName": "Foe", "VictimName": "나", "Assisters": []},
        {"EventName": "GameStart", "EventTime": 0.05},
        {"EventName": "ChampionKill", "EventTime": 5, "KillerName": "나", "VictimName": "Foe", "Assisters": []},
        {"EventName": "DragonKill", "EventTime": 15, "DragonType": "Air", "Stolen": "False",
         "KillerName": "Foe", "Assisters": []},
    ],
}


def json_member_number(text, name):
    """How the host reads a number: the first quoted name, then blanks and colons, then strtod."""
    at = text.find(b'"' + name.encode() + b'"')
    if at < 0:
        return -1.0
    rest = text[at + len(name) + 2:].lstrip(b" \t\r\n:")
    digits = b""
    for c in rest:
        if chr(c) not in "0123456789.+-eE":
            break
        digits += bytes([c])
    try:
        value = float(digits)
    except ValueError:
        return -1.0
    return value if value >= 0 else -1.0


class Fixture(unittest.TestCase):
    """Each test gets its own namespace, so livesim sits on the real port 2999."""

    script = SCRIPT
    sim_args = ("--paused",)

    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.addCleanup(self.tmp.cleanup)
        path = os.path.join(self.tmp.name, "match.json")
        with open(path, "w", encoding="utf-8") as f:
            json.dump(self.script, f, ensure_ascii=False)
        self.ns = NetNamespace().start()
        self.addCleanup(self.ns.close)
        self.sim = LiveSim(script=path, netns=self.ns, args=self.sim_args).start()
        self.addCleanup(self.sim.stop)

    def at(self, t):
        return self.sim.control(paused=True, jump=t)

    def get(self, name):
        reply = self.sim.get(name)
        self.assertEqual(reply.status, 200, reply.body)
        self.assertEqual(reply.headers["content-type"], "application/json")
        return reply

    def refused(self, name="gamestats"):
        with self.assertRaises(OSError):
            self.sim.get(name, timeout=2)


class MatchTest(Fixture):
    def test_loading_screen_answers_every_path_with_game_time_zero(self):
        self.assertEqual(self.sim.port, 2999)
        self.assertEqual(self.sim.state()["phase"], "loading")
        self.assertEqual(self.get("gamestats").body,
                         b'{"gameMode":"CLASSIC","gameTime":0.0,"mapName":"Map11","mapNumber":11,"mapTerrain":"Default"}')
        self.assertEqual(self.get("activeplayername").body, json.dumps(ME, ensure_ascii=False).encode())
        self.assertEqual(self.get("eventdata").json(), {"Events": []})
        players = self.get("playerlist").json()
        self.assertEqual([p["riotId"] for p in players], [ME, FOE])
        me, foe = players
        self.assertEqual((me["riotIdGameName"], me["riotIdTagLine"], me["summonerName"]), ("나", "KR1", ME))
        self.assertEqual((me["championName"], me["rawChampionName"], me["team"]),
                         ("아리", "game_character_displayname_Ahri", "ORDER"))
        self.assertEqual((foe["rawChampionName"], foe["level"], foe["team"]),
                         ("game_character_displayname_Zed", 3, "CHAOS"))
        self.assertEqual(me["scores"], {"assists": 0, "creepScore": 0, "deaths": 0, "kills": 0, "wardScore": 0.0})
        active = self.get("activeplayer").json()
        self.assertEqual((active["championStats"]["currentHealth"], active["championStats"]["maxHealth"]),
                         (1000.0, 1000.0))
        self.assertEqual(active["riotId"], ME)

    def test_clock_runs_after_loading_and_stops_for_pause(self):
        self.sim.control(paused=False)
        stats = [json.loads(self.get("gamestats").body)["gameTime"]]
        time.sleep(1.3)
        stats.append(json.loads(self.get("gamestats").body)["gameTime"])
        time.sleep(0.3)
        stats.append(json.loads(self.get("gamestats").body)["gameTime"])
        self.assertEqual(stats[0], 0.0)
        self.assertGreater(stats[1], 0.0)
        self.assertGreater(stats[2], stats[1])
        paused = self.sim.control(paused=True)["game_time"]
        time.sleep(0.3)
        self.assertAlmostEqual(self.get("gamestats").json()["gameTime"], paused, places=3)

    def test_health_death_and_respawn(self):
        # game time, current, maximum, dead, respawn timer
        cases = [
            (5.0, 1000.0, 1000.0, False, 0.0),
            (11.0, 500.0, 1000.0, False, 0.0),
            (12.0, 0.0, 1000.0, True, 8.0),
            (17.5, 0.0, 1000.0, True, 2.5),
            (20.0, 1000.0, 1200.0, False, 0.0),
            (29.0, 1000.0, 1200.0, False, 0.0),
        ]
        for t, current, maximum, dead, respawn in cases:
            with self.subTest(t=t):
                self.at(t)
                body = self.get("activeplayer").body
                # The host finds these by the first occurrence of the quoted name.
                self.assertEqual(json_member_number(body, "currentHealth"), current)
                self.assertEqual(json_member_number(body, "maxHealth"), maximum)
                me = self.get("playerlist").json()[0]
                self.assertEqual((me["isDead"], me["respawnTimer"]), (dead, respawn))
                self.assertEqual(json_member_number(self.get("gamestats").body, "gameTime"), match.f32(t))

    def test_events_arrive_in_time_order_with_ids_and_count_in_scores(self):
        cases = [
            (0.0, []),
            (4.9, ["GameStart"]),
            (12.0, ["GameStart", "ChampionKill", "ChampionKill"]),
            (29.0, ["GameStart", "ChampionKill", "ChampionKill", "DragonKill"]),
        ]
        for t, names in cases:
            with self.subTest(t=t):
                self.at(t)
                events = self.get("eventdata").json()["Events"]
                self.assertEqual([e["EventName"] for e in events], names)
                self.assertEqual([e["EventID"] for e in events], list(range(len(names))))
        self.assertEqual(events[1], {"EventID": 1, "EventName": "ChampionKill", "EventTime": 5,
                                     "KillerName": "나", "VictimName": "Foe", "Assisters": []})
        me, foe = self.get("playerlist").json()
        self.assertEqual((me["scores"]["kills"], me["scores"]["deaths"]), (1, 1))
        self.assertEqual((foe["scores"]["kills"], foe["scores"]["deaths"]), (1, 1))

    def test_match_ends_by_no_longer_answering_and_restarts(self):
        self.at(29.9)
        self.assertEqual(self.get("gamestats").status, 200)
        self.sim.control(paused=False)
        deadline = time.monotonic() + 5
        while self.sim.state()["answering"] and time.monotonic() < deadline:
            time.sleep(0.05)
        self.assertEqual(self.sim.state()["phase"], "ended")
        for name in match.PATHS:
            with self.subTest(name):
                self.refused(name)

        state = self.sim.control(restart=True)
        self.assertEqual((state["phase"], state["match"], state["answering"]), ("loading", 2, True))
        self.assertEqual(self.get("gamestats").json()["gameTime"], 0.0)
        self.sim.control(end=True)
        self.refused()

    def test_faults(self):
        def status_then_normal():
            self.sim.control(override={"gamestats": {"status": 500, "times": 2}})
            statuses = [self.sim.get("gamestats").status for _ in range(3)]
            self.assertEqual(statuses, [500, 500, 200])
            self.assertEqual(self.sim.get("eventdata").status, 200)

        def every_path():
            self.sim.control(override={"*": {"status": 503}})
            self.assertEqual({self.sim.get(n).status for n in match.PATHS}, {503})
            self.sim.control(override={"*": None})
            self.assertEqual(self.sim.get("playerlist").status, 200)

        def raw_body():
            self.sim.control(override={"playerlist": {"body": '{"not":"a list"}'},
                                       "eventdata": {"body": "{}", "status": 503, "times": 1}})
            self.assertEqual(self.sim.get("playerlist").body, b'{"not":"a list"}')
            self.assertEqual((self.sim.get("eventdata").status, self.sim.get("eventdata").status), (503, 200))

        def four_mebibytes():
            self.sim.control(override={"eventdata": {"body_bytes": 4 * 1024 * 1024, "times": 1}})
            reply = self.sim.get("eventdata", timeout=10)
            self.assertEqual((reply.status, len(reply.body)), (200, 4 * 1024 * 1024))
            self.assertEqual(reply.json(), {"Events": []})
            self.assertLess(len(self.sim.get("eventdata").body), 100)

        def dropped():
            self.sim.control(override={"activeplayer": {"drop": True, "times": 1}})
            with self.assertRaises((OSError, http.client.HTTPException)):
                self.sim.get("activeplayer")
            self.assertEqual(self.sim.get("activeplayer").status, 200)

        def stalled():
            self.sim.control(override={"gamestats": {"stall_ms": 30000, "times": 1}})
            with self.assertRaises(TimeoutError):
                self.sim.get("gamestats", timeout=0.5)
            self.sim.control(override={"gamestats": {"stall_ms": 50}})
            self.assertEqual(self.sim.get("gamestats").status, 200)

        for case in (status_then_normal, every_path, raw_body, four_mebibytes, dropped, stalled):
            with self.subTest(case.__name__):
                self.sim.control(override={"*": None, **{n: None for n in match.PATHS}})
                case()
        log = self.sim.requests()
        self.assertEqual(log[0]["path"], "/liveclientdata/gamestats")
        self.assertEqual([e["status"] for e in log[:3]], [500, 500, 200])
        self.assertIn(0, [e["status"] for e in log])

    def test_other_paths_and_methods(self):
        cases = [("GET", "allgamedata", 404), ("GET", "gamestats/", 404), ("POST", "gamestats", 405)]
        for method, name, status in cases:
            with self.subTest(method=method, name=name):
                reply = self.sim.get(name, method=method)
                self.assertEqual(reply.status, status)
                self.assertEqual(reply.json()["httpStatus"], status)

    def test_invalid_controls_are_refused_whole(self):
        before = self.sim.state()
        cases = {
            "unknown": {"pause": True},
            "jump past end": {"jump": 31},
            "jump negative": {"jump": -1},
            "speed zero": {"speed": 0},
            "end false": {"end": False},
            "end and restart": {"end": True, "restart": True},
            "unknown path": {"override": {"allgamedata": {"status": 500}}},
            "status range": {"override": {"gamestats": {"status": 99}}},
            "empty override": {"override": {"gamestats": {}}},
            "stall too long": {"override": {"gamestats": {"stall_ms": match.MAX_STALL_MS + 1}}},
        }
        for name, update in cases.items():
            with self.subTest(name):
                with self.assertRaisesRegex(RuntimeError, "answered 400"):
                    self.sim.control(update, paused=False)
        after = self.sim.state()
        self.assertEqual((after["paused"], after["overrides"], after["answering"]),
                         (before["paused"], before["overrides"], before["answering"]))

    def test_certificate_is_self_signed_for_loopback(self):
        sock = self.ns.connect(("127.0.0.1", 2999))
        strict = ssl.create_default_context()
        with self.assertRaises(ssl.SSLCertVerificationError):
            strict.wrap_socket(sock, server_hostname="127.0.0.1").close()
        sock.close()


class PrettyTest(Fixture):
    script = dict(SCRIPT, format="pretty")

    def test_pretty_by_default_as_the_game_answers(self):
        self.assertEqual(self.get("gamestats").body.decode(),
                         '{\n    "gameMode": "CLASSIC",\n    "gameTime": 0.0,\n    "mapName": "Map11",\n'
                         '    "mapNumber": 11,\n    "mapTerrain": "Default"\n}')
        self.assertEqual(json_member_number(self.get("activeplayer").body, "currentHealth"), 1000.0)


def shipped(name):
    return match.load_script_file(os.path.join(os.path.dirname(match.DEFAULT_SCRIPT), name))


class ClientGenerationTest(unittest.TestCase):
    """The names each client generation answers with, and the spectator's answers."""

    def answers(self, script, path, t=5.0):
        status, body = match.Answers(script).answer(path, t)
        return status, json.loads(body)

    def test_names_by_generation(self):
        current = match.Script(SCRIPT)
        transition = match.Script(dict(SCRIPT, client="transition"))
        names = ("riotId", "riotIdGameName", "riotIdTagLine", "summonerName")
        cases = [
            # (script, activeplayername, the active player's names in playerlist and in activeplayer)
            (current, ME, {"riotId": ME, "riotIdGameName": "나", "riotIdTagLine": "KR1", "summonerName": ME},
             {"riotId": ME, "riotIdGameName": "나", "riotIdTagLine": "KR1", "summonerName": ME}),
            (transition, ME, {"summonerName": "나"}, {"summonerName": ME}),
        ]
        for script, name, listed, active in cases:
            with self.subTest(client=script.client):
                self.assertEqual(self.answers(script, "activeplayername"), (200, name))
                status, players = self.answers(script, "playerlist")
                self.assertEqual({k: players[0][k] for k in names if k in players[0]}, listed)
                status, me = self.answers(script, "activeplayer")
                self.assertEqual({k: me[k] for k in names if k in me}, active)
                # The events' names count in the scores either way.
                self.assertEqual((players[0]["scores"]["kills"], players[1]["scores"]["deaths"]), (1, 1))

    def test_spectator(self):
        script = match.Script(dict({k: v for k, v in SCRIPT.items() if k != "active"}, spectator=True))
        self.assertEqual(self.answers(script, "activeplayername"), (200, "Unknown"))
        self.assertEqual(self.answers(script, "activeplayer"),
                         (400, {"errorCode": "RPC_ERROR", "httpStatus": 400, "implementationDetails": {},
                                "message": "Spectator mode doesn't currently support this feature"}))
        status, players = self.answers(script, "playerlist", 13.0)
        self.assertEqual((status, [p["isDead"] for p in players]), (200, [False, False]))
        for bad in (dict(SCRIPT, spectator=True), dict(SCRIPT, spectator="yes"), dict(SCRIPT, client="2019")):
            with self.subTest(bad={k: bad[k] for k in ("spectator", "client") if k in bad}):
                with self.assertRaises(match.ScriptError):
                    match.Script(bad)

    def test_shipped_scripts_of_other_generations(self):
        transition = shipped("transition-match.json")
        answers = match.Answers(transition)
        listed = {p["summonerName"] for p in answers.players}
        self.assertFalse(any("riotId" in p for p in answers.players))
        self.assertEqual(json.loads(answers.answer("activeplayername", 0)[1]), "퀴로테스터#KR1")
        self.assertNotIn("퀴로테스터#KR1", listed)
        named = {e.get(k) for e in transition.events for k in ("KillerName", "VictimName", "Recipient")} - {None}
        self.assertEqual({n for n in named if "_" not in n}, listed & named)  # non-players: Turret_, Minion_
        self.assertEqual([e["KillStreak"] for e in transition.events if e["EventName"] == "Multikill"], [2, 3])
        self.assertEqual({e["TurretKilled"].split("_")[1] for e in transition.events
                          if e["EventName"] == "TurretKilled"}, {"T100", "T200"})
        spectator = shipped("spectator-match.json")
        self.assertEqual(match.Answers(spectator).answer("activeplayer", 5)[0], 400)


class SpectatorTest(Fixture):
    script = dict({k: v for k, v in SCRIPT.items() if k != "active"}, spectator=True)

    def test_the_active_player_is_refused_over_https(self):
        self.at(5)
        reply = self.sim.get("activeplayer")
        self.assertEqual((reply.status, reply.json()["errorCode"]), (400, "RPC_ERROR"))
        self.assertEqual(self.sim.get("activeplayername").json(), "Unknown")
        self.assertEqual(self.sim.get("playerlist").status, 200)


class NamespaceTest(unittest.TestCase):
    def test_two_matches_on_port_2999_side_by_side_with_a_command_beside_each(self):
        probe = ("import sys; sys.path.insert(0, %r); from service.double import exchange; import socket;"
                 "print(exchange(lambda t: socket.create_connection(('127.0.0.1', 2999), t), 'GET',"
                 " '/liveclientdata/activeplayername', tls=True).body.decode())" % os.path.join(ROOT, "tools"))
        with tempfile.TemporaryDirectory() as tmp:
            answers = []
            for who in ("A#1", "B#2"):
                script = dict(SCRIPT, active=who, players=[dict(SCRIPT["players"][0], riotId=who)])
                path = os.path.join(tmp, who + ".json")
                with open(path, "w") as f:
                    json.dump(script, f)
                ns = NetNamespace().start()
                self.addCleanup(ns.close)
                sim = LiveSim(script=path, netns=ns).start()
                self.addCleanup(sim.stop)
                answers.append(ns.run([sys.executable, "-c", probe], capture_output=True, text=True, timeout=20))
        self.assertEqual([a.stdout.strip() for a in answers], ['"A#1"', '"B#2"'], [a.stderr for a in answers])

    def test_a_program_that_ends_with_its_parent_lives_until_the_namespace_closes(self):
        # As the fake game does: a parent-death signal asked for right at the start.
        child = ("import ctypes,signal,sys,time;ctypes.CDLL(None).prctl(1, signal.SIGKILL);"
                 "print('up', flush=True);time.sleep(60)")
        ns = NetNamespace().start()
        self.addCleanup(ns.close)
        proc = ns.popen([sys.executable, "-c", child], stdout=subprocess.PIPE)
        self.addCleanup(proc.stdout.close)
        self.assertEqual(proc.stdout.readline(), b"up\n")
        time.sleep(0.3)
        self.assertIsNone(proc.poll())
        ns.close()
        self.assertEqual(proc.wait(timeout=10), -signal.SIGKILL)

    def test_namespace_and_its_programs_go_away(self):
        ns = NetNamespace().start()
        sim = LiveSim(netns=ns).start()
        pid = sim.process.pid
        inode = os.stat(f"/proc/{pid}/ns/net").st_ino
        self.assertNotEqual(inode, os.stat("/proc/self/ns/net").st_ino)
        sim.stop()
        ns.close()
        self.assertFalse(os.path.exists(f"/proc/{pid}"))


class ProcessTest(unittest.TestCase):
    def test_shipped_scripts_die_where_their_events_say(self):
        cases = [("default-match.json", 180, 2, 3), ("short-match.json", 40, 1, 1)]
        for name, duration, deaths_expected, kills_at_least in cases:
            with self.subTest(name):
                script = match.load_script_file(os.path.join(os.path.dirname(match.DEFAULT_SCRIPT), name))
                answers = match.Answers(script)
                self.assertEqual(script.duration_s, duration)
                active_names = match.names_of(answers.active)
                kills = [e for e in script.events if e["EventName"] == "ChampionKill"]
                deaths = [e["EventTime"] for e in kills if e["VictimName"] in active_names]
                self.assertEqual(len(deaths), deaths_expected)
                self.assertGreaterEqual(sum(e["KillerName"] in active_names for e in kills), kills_at_least)
                self.assertIn("DragonKill", [e["EventName"] for e in script.events])
                # The health reaches zero exactly at each death and comes back.
                for t in deaths:
                    self.assertGreater(match.health_at(script.health, t - 0.5)[0], 0)
                    self.assertEqual(match.health_at(script.health, t)[0], 0)
                    self.assertGreater(match.respawn_in(script.health, t), 5)
                every_name = set().union(*(match.names_of(p) for p in answers.players))
                for e in kills:
                    self.assertLessEqual({e["KillerName"], e["VictimName"], *e["Assisters"]}, every_name)

    def test_malformed_scripts_are_refused(self):
        cases = {
            "not an object": [],
            "unknown member": dict(SCRIPT, extra=1),
            "no duration": {k: v for k, v in SCRIPT.items() if k != "duration_s"},
            "active not a player": dict(SCRIPT, active="Nobody#1"),
            "riotId without tag": dict(SCRIPT, players=[dict(SCRIPT["players"][0], riotId="나")], active="나"),
            "bad team": dict(SCRIPT, players=[dict(SCRIPT["players"][0], team="BLUE")]),
            "health out of order": dict(SCRIPT, health=[[5, 1, 1], [4, 1, 1]]),
            "negative health": dict(SCRIPT, health=[[0, -1, 1]]),
            "event without time": dict(SCRIPT, events=[{"EventName": "GameStart"}]),
            "event with id": dict(SCRIPT, events=[{"EventName": "GameStart", "EventTime": 0, "EventID": 3}]),
        }
        for name, obj in cases.items():
            with self.subTest(name):
                with self.assertRaises(match.ScriptError):
                    match.Script(obj)

    def test_exits_cleanly_and_refuses_a_taken_port(self):
        with NetNamespace() as ns:
            stops = {"stdin closed": lambda p: p.stdin.close(), "SIGTERM": lambda p: p.send_signal(signal.SIGTERM)}
            for name, stop in stops.items():
                with self.subTest(name):
                    proc = ns.popen([sys.executable, LIVESIM, "--exit-on-stdin-eof"],
                                    stdin=subprocess.PIPE, stdout=subprocess.PIPE)
                    try:
                        self.assertRegex(proc.stdout.readline(), rb"^listening 2999 control [1-9][0-9]*\n$")
                        stop(proc)
                        self.assertEqual(proc.wait(timeout=10), 0)
                    finally:
                        if proc.poll() is None:
                            proc.kill()
                            proc.wait()
                        proc.stdout.close()
                        proc.stdin.close()
            taken = ns.call(socket.create_server, ("127.0.0.1", 2999))
            try:
                result = ns.run([sys.executable, LIVESIM], capture_output=True, text=True, timeout=20)
            finally:
                taken.close()
        self.assertEqual(result.returncode, 2)
        self.assertIn("cannot listen", result.stderr)
        self.assertEqual(result.stdout, "")


if __name__ == "__main__":
    unittest.main()
