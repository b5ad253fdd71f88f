"""Starts the Riot web API double on a free port for a test and stops it afterwards, and
builds match records in the shape match-v5 answers.

    with RiotDouble(scenario) as riot:
        os.environ["QUIRO_RIOT_API"] = riot.base_url
"""

import json
import os
import subprocess
import sys
import threading
import urllib.request

SERVER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "riotsim.py")


class RiotDouble:
    def __init__(self, scenario=None, api_key="RGAPI-test"):
        self.scenario = scenario or {}
        self.api_key = api_key
        self.process = None
        self.port = None

    @property
    def base_url(self):
        return f"http://127.0.0.1:{self.port}"

    def start(self):
        self.process = subprocess.Popen(
            [sys.executable, SERVER, "--port", "0", "--exit-on-stdin-eof", "--api-key", self.api_key],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        first = []
        reader = threading.Thread(target=lambda: first.append(self.process.stdout.readline()),
                                  daemon=True)
        reader.start()
        reader.join(15)
        parts = (first[0].decode("ascii", "replace") if first else "").split()
        if len(parts) != 2 or parts[0] != "listening" or not parts[1].isdigit():
            self.stop()
            raise RuntimeError("riot double did not start")
        self.port = int(parts[1])
        self.set_scenario(self.scenario)
        return self

    def stop(self):
        proc, self.process = self.process, None
        if proc is None:
            return
        try:
            proc.stdin.close()
            proc.wait(timeout=5)
        except (OSError, subprocess.TimeoutExpired):
            proc.kill()
            proc.wait()
        proc.stdout.close()

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()

    def _call(self, method, path, body=None):
        data = None if body is None else json.dumps(body).encode()
        req = urllib.request.Request(self.base_url + path, data=data, method=method,
                                     headers={"Content-Type": "application/json"})
        opener = urllib.request.build_opener(urllib.request.ProxyHandler({}))
        with opener.open(req, timeout=5) as resp:
            return json.loads(resp.read())

    def set_scenario(self, scenario):
        self.scenario = scenario
        return self._call("POST", "/_test/scenario", scenario)

    def rate_limit(self, prefix, times, retry_after=None):
        """The next `times` requests under `prefix` answer 429."""
        return self._call("POST", "/_test/control",
                          {"rate_limit": {prefix: {"times": times, "retry_after": retry_after}}})

    def reset(self):
        return self._call("POST", "/_test/reset", {})

    def requests(self):
        return self._call("GET", "/_test/requests")


def match_record(match_id, start_s, participants, events, game_mode="CLASSIC",
                 game_version="14.23.612.1234"):
    """(match, timeline) as match-v5 answers them. participants: (puuid, championName,
    teamId) in participant order; events: timeline events with "timestamp" in ms."""
    people = [{"participantId": i, "puuid": puuid, "championName": champ, "teamId": team}
              for i, (puuid, champ, team) in enumerate(participants, 1)]
    match = {"metadata": {"matchId": match_id, "participants": [p[0] for p in participants]},
             "info": {"gameStartTimestamp": int(start_s * 1000), "gameMode": game_mode,
                      "gameVersion": game_version, "participants": people}}
    frames = {}
    for e in sorted(events, key=lambda e: e["timestamp"]):
        frames.setdefault(e["timestamp"] // 60000, []).append(e)
    last = max(frames) if frames else 0
    timeline = {"metadata": {"matchId": match_id},
                "info": {"frameInterval": 60000,
                         "participants": [{"participantId": p["participantId"], "puuid": p["puuid"]}
                                          for p in people],
                         "frames": [{"timestamp": k * 60000, "events": frames.get(k, [])}
                                    for k in range(last + 1)]}}
    return match, timeline


# A solo-queue match on the Korean server as match-v5 answers it, for the shapes a real
# timeline has: champion ids that are not display names, a streak reported step by step
# (a double kill, then a triple kill), kills and a turret by no champion (killerId 0, no
# assistingParticipantIds member), times in ms.
RANKED_PARTICIPANTS = [
    ("puuid-ranked-1", "MonkeyKing", 100, "산들바람", "KR1"), ("puuid-ranked-2", "KogMaw", 100, "밤하늘", "KR1"),
    ("puuid-ranked-3", "Chogath", 100, "Tidepool", "0417"), ("puuid-ranked-4", "Nunu", 100, "새벽별", "KR2"),
    ("puuid-ranked-5", "Renata", 100, "Lanternfish", "KR1"), ("puuid-ranked-6", "DrMundo", 200, "은하수", "KR1"),
    ("puuid-ranked-7", "Ahri", 200, "Copperleaf", "KR3"), ("puuid-ranked-8", "Zed", 200, "봄비", "KR1"),
    ("puuid-ranked-9", "Jinx", 200, "Quietfox", "KR1"), ("puuid-ranked-10", "Thresh", 200, "여울", "KR5"),
]


def _kill(ms, killer, victim, assists, x=7400, y=7200):
    event = {"bounty": 300, "killStreakLength": 0, "killerId": killer,
             "position": {"x": x, "y": y}, "shutdownBounty": 0, "timestamp": ms,
             "type": "CHAMPION_KILL", "victimId": victim}
    if assists:  # the member is left out when nobody assisted
        event["assistingParticipantIds"] = list(assists)
    return event


def ranked_timeline_events():
    return [
        {"realTimestamp": 1735624800123, "timestamp": 0, "type": "PAUSE_END"},
        _kill(187_412, 1, 7, [2]),
        {"killType": "KILL_FIRST_BLOOD", "killerId": 1, "position": {"x": 7400, "y": 7200},
         "timestamp": 187_412, "type": "CHAMPION_SPECIAL_KILL"},
        _kill(191_050, 1, 8, []),
        {"killType": "KILL_MULTI", "killerId": 1, "multiKillLength": 2,
         "position": {"x": 7500, "y": 7100}, "timestamp": 191_050, "type": "CHAMPION_SPECIAL_KILL"},
        _kill(195_877, 1, 9, [4]),
        {"killType": "KILL_MULTI", "killerId": 1, "multiKillLength": 3,
         "position": {"x": 7600, "y": 7000}, "timestamp": 195_877, "type": "CHAMPION_SPECIAL_KILL"},
        _kill(260_300, 0, 6, []),  # an execution by a turret
        _kill(262_010, 10, 3, [6]),
        _kill(264_200, 0, 4, []),  # and by a minion
        {"bounty": 0, "buildingType": "TOWER_BUILDING", "killerId": 0, "laneType": "BOT_LANE",
         "position": {"x": 10504, "y": 1029}, "teamId": 100, "timestamp": 300_500,
         "towerType": "OUTER_TURRET", "type": "BUILDING_KILL"},
        {"assistingParticipantIds": [2, 4], "bounty": 0, "buildingType": "INHIBITOR_BUILDING",
         "killerId": 1, "laneType": "MID_LANE", "position": {"x": 11598, "y": 11667},
         "teamId": 200, "timestamp": 420_100, "type": "BUILDING_KILL"},
        {"killerId": 0, "killerTeamId": 300, "monsterType": "DRAGON", "monsterSubType": "FIRE_DRAGON",
         "position": {"x": 9866, "y": 4414}, "timestamp": 450_000, "type": "ELITE_MONSTER_KILL"},
        {"gameId": 7300000001, "realTimestamp": 1735625400123, "timestamp": 600_000,
         "type": "GAME_END", "winningTeam": 100},
    ]


def ranked_match(match_id="KR_7300000001", start_s=1735624800, game_version="14.24.648.5400"):
    """(match, timeline) of the ranked match, with its participants' Riot IDs."""
    match, timeline = match_record(match_id, start_s, [(p, c, t) for p, c, t, _, _ in RANKED_PARTICIPANTS],
                                   ranked_timeline_events(), game_version=game_version)
    for person, (_, _, _, name, tag) in zip(match["info"]["participants"], RANKED_PARTICIPANTS):
        person.update(riotIdGameName=name, riotIdTagline=tag, summonerName="")
    match["info"]["queueId"] = 420
    return match, timeline
