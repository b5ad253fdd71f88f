"""The scripted match of livesim: the script, the game's five answers at a game time,
and the clock with its test controls."""

import collections
import json
import math
import os
import struct
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
DEFAULT_SCRIPT = os.path.join(HERE, "default-match.json")

PREFIX = "/liveclientdata/"
PATHS = ("gamestats", "activeplayername", "playerlist", "eventdata", "activeplayer")
# Client generations: "current" lists riotId, riotIdGameName, riotIdTagLine and summonerName
# (= riotId); "transition" (late 2023) lists only summonerName, the name without its tag,
# while the active player's name and summonerName carry the tag.
CLIENTS = ("current", "transition")
SPECTATOR_ERROR = "Spectator mode doesn't currently support this feature"
MAX_STALL_MS = 600_000
# Enough to pad past any client limit worth testing (the host's is 4 MiB).
MAX_BODY_BYTES = 64 * 1024 * 1024
LOG_LIMIT = 10_000


class ScriptError(ValueError):
    pass


def _number(v):
    return isinstance(v, (int, float)) and not isinstance(v, bool) and math.isfinite(v)


def f32(x):
    # The game reports its numbers as single-precision floats.
    return struct.unpack("<f", struct.pack("<f", x))[0]


class Script:
    """A validated match script (see README.md for the format)."""

    def __init__(self, obj):
        if not isinstance(obj, dict):
            raise ScriptError("the script must be a JSON object")
        known = {"loading_s", "duration_s", "format", "game", "client", "spectator", "active",
                 "players", "health", "events"}
        unknown = set(obj) - known
        if unknown:
            raise ScriptError(f"unknown members {sorted(unknown)}")
        self.loading_s = obj.get("loading_s", 5)
        self.duration_s = obj.get("duration_s")
        if not (_number(self.loading_s) and self.loading_s >= 0):
            raise ScriptError("loading_s must be a number >= 0")
        if not (_number(self.duration_s) and self.duration_s > 0):
            raise ScriptError("duration_s must be a number > 0")
        fmt = obj.get("format", "pretty")
        if fmt not in ("pretty", "compact"):
            raise ScriptError('format must be "pretty" or "compact"')
        self.pretty = fmt == "pretty"
        self.game = obj.get("game", {"gameMode": "CLASSIC", "mapName": "Map11", "mapNumber": 11,
                                     "mapTerrain": "Default"})
        if not isinstance(self.game, dict) or "gameTime" in self.game:
            raise ScriptError("game must be an object without gameTime")
        self.players = [self._player(p, i) for i, p in enumerate(self._list(obj, "players"))]
        ids = [p["riotId"] for p in self.players]
        if len(set(ids)) != len(ids):
            raise ScriptError("two players have the same riotId")
        self.client = obj.get("client", "current")
        if self.client not in CLIENTS:
            raise ScriptError(f"client must be one of {list(CLIENTS)}")
        self.spectator = obj.get("spectator", False)
        if not isinstance(self.spectator, bool):
            raise ScriptError("spectator must be true or false")
        self.active = obj.get("active")
        if self.spectator:
            if self.active is not None:
                raise ScriptError("a spectated match has no active player")
        elif self.active not in ids:
            raise ScriptError("active must be the riotId of one of the players")
        self.health = [self._keyframe(k, i) for i, k in enumerate(self._list(obj, "health"))]
        if any(b[0] < a[0] for a, b in zip(self.health, self.health[1:])):
            raise ScriptError("health keyframes must be in time order")
        events = self._list(obj, "events", allow_empty=True)
        for i, e in enumerate(events):
            if not (isinstance(e, dict) and isinstance(e.get("EventName"), str)
                    and _number(e.get("EventTime")) and e["EventTime"] >= 0):
                raise ScriptError(f"events[{i}] needs an EventName and an EventTime >= 0")
            if "EventID" in e:
                raise ScriptError(f"events[{i}]: EventID is given by the order of EventTime")
        # Stable, so events of the same time keep the script's order.
        self.events = sorted(events, key=lambda e: e["EventTime"])

    @staticmethod
    def _list(obj, name, allow_empty=False):
        value = obj.get(name)
        if not isinstance(value, list) or (not value and not allow_empty):
            raise ScriptError(f"{name} must be a{'' if allow_empty else ' non-empty'} list")
        return value

    @staticmethod
    def _player(p, i):
        if not isinstance(p, dict):
            raise ScriptError(f"players[{i}] must be an object")
        riot_id, champion, team = p.get("riotId"), p.get("championName"), p.get("team")
        if not (isinstance(riot_id, str) and "#" in riot_id.strip("#")):
            raise ScriptError(f"players[{i}].riotId must look like name#tag")
        if not (isinstance(champion, str) and champion):
            raise ScriptError(f"players[{i}].championName is missing")
        if team not in ("ORDER", "CHAOS"):
            raise ScriptError(f'players[{i}].team must be "ORDER" or "CHAOS"')
        if "scores" in p:
            raise ScriptError(f"players[{i}].scores are counted from the events")
        return p

    @staticmethod
    def _keyframe(k, i):
        if not (isinstance(k, list) and len(k) == 3 and all(_number(v) and v >= 0 for v in k)):
            raise ScriptError(f"health[{i}] must be [game time, current health, maximum health], none negative")
        return tuple(float(v) for v in k)


def load_script_file(path):
    try:
        with open(path, "r", encoding="utf-8") as f:
            obj = json.load(f)
    except (OSError, ValueError) as e:
        raise ScriptError(f"{path}: {e}")
    return Script(obj)


# --- what the game answers ------------------------------------------------------------


def names_of(player):
    return {player.get(k) for k in ("riotId", "riotIdGameName", "summonerName")} - {None, ""}


def full_player(p, client="current"):
    game_name, _, tag = p["riotId"].rpartition("#")
    champion = p["championName"]
    raw = "game_character_displayname_" + champion
    out = {
        "championName": champion,
        "isBot": False,
        "isDead": False,
        "items": [],
        "level": 1,
        "position": "",
        "rawChampionName": raw,
        "rawSkinName": "",
        "respawnTimer": 0.0,
        "riotId": p["riotId"],
        "riotIdGameName": game_name,
        "riotIdTagLine": tag,
        "runes": {
            "keystone": {"displayName": "Electrocute", "id": 8112,
                         "rawDescription": "perk_tooltip_Electrocute", "rawDisplayName": "perk_displayname_Electrocute"},
            "primaryRuneTree": {"displayName": "Domination", "id": 8100,
                                "rawDescription": "perkstyle_tooltip_7200", "rawDisplayName": "perkstyle_displayname_7200"},
            "secondaryRuneTree": {"displayName": "Sorcery", "id": 8200,
                                  "rawDescription": "perkstyle_tooltip_7202", "rawDisplayName": "perkstyle_displayname_7202"},
        },
        "skinID": 0,
        "summonerName": p["riotId"],
        "summonerSpells": {
            "summonerSpellOne": {"displayName": "Flash", "rawDescription": "GeneratedTip_SummonerSpell_SummonerFlash_Description",
                                 "rawDisplayName": "GeneratedTip_SummonerSpell_SummonerFlash_DisplayName"},
            "summonerSpellTwo": {"displayName": "Ignite", "rawDescription": "GeneratedTip_SummonerSpell_SummonerDot_Description",
                                 "rawDisplayName": "GeneratedTip_SummonerSpell_SummonerDot_DisplayName"},
        },
        "team": p["team"],
    }
    out.update(p)
    if client == "transition":
        for key in ("riotId", "riotIdGameName", "riotIdTagLine"):
            out.pop(key, None)
        out["summonerName"] = game_name
    return out


def health_at(frames, t):
    """(current, maximum) at game time t, linear between keyframes; equal times make a step."""
    if t <= frames[0][0]:
        return frames[0][1], frames[0][2]
    for (t0, c0, m0), (t1, c1, m1) in zip(frames, frames[1:]):
        if t0 <= t < t1:
            f = (t - t0) / (t1 - t0)
            return c0 + (c1 - c0) * f, m0 + (m1 - m0) * f
    return frames[-1][1], frames[-1][2]


def respawn_in(frames, t):
    """Seconds until the health is above zero again, 0 when it already is."""
    if health_at(frames, t)[0] > 0:
        return 0.0
    for ft, cur, _ in frames:
        if ft > t and cur > 0:
            return ft - t
    return 0.0


class Answers:
    """The five answers of one script at a given game time."""

    def __init__(self, script):
        self.script = script
        self.players = [full_player(p, script.client) for p in script.players]
        self.riot_ids = [p["riotId"] for p in script.players]
        self.active = None if script.spectator else self.players[self.riot_ids.index(script.active)]

    def encode(self, obj):
        if self.script.pretty:
            text = json.dumps(obj, indent=4, sort_keys=True, ensure_ascii=False)
        else:
            text = json.dumps(obj, separators=(",", ":"), sort_keys=True, ensure_ascii=False)
        return text.encode("utf-8")

    def events(self, t):
        shown = []
        for i, e in enumerate(self.script.events):
            if e["EventTime"] > t:
                break
            shown.append(dict(e, EventID=i))
        return shown

    def _scores(self, t):
        scores = {i: {"assists": 0, "creepScore": int(t / 9), "deaths": 0, "kills": 0,
                      "wardScore": 0.0} for i in range(len(self.players))}
        owner = {}
        for i, p in enumerate(self.players):
            for name in names_of(p):
                owner[name] = i
        for e in self.events(t):
            if e["EventName"] != "ChampionKill":
                continue
            for member, score in (("KillerName", "kills"), ("VictimName", "deaths")):
                if e.get(member) in owner:
                    scores[owner[e[member]]][score] += 1
            for name in e.get("Assisters") or []:
                if name in owner:
                    scores[owner[name]]["assists"] += 1
        return scores

    def answer(self, path, t):
        """(status, body) of a path at game time t."""
        if self.active is None and path == "activeplayer":
            return 400, error_body(400, "RPC_ERROR", SPECTATOR_ERROR)
        return 200, self.body(path, t)

    def body(self, path, t):
        frames = self.script.health
        if path == "gamestats":
            return self.encode(dict(self.script.game, gameTime=f32(t)))
        if path == "activeplayername":
            return self.encode("Unknown" if self.active is None else self.active_name())
        if path == "eventdata":
            return self.encode({"Events": self.events(t)})
        if path == "playerlist":
            scores = self._scores(t)
            out = []
            for i, p in enumerate(self.players):
                p = dict(p, scores=scores[i])
                if self.players[i] is self.active:
                    wait = respawn_in(frames, t)
                    p["isDead"] = health_at(frames, t)[0] <= 0
                    p["respawnTimer"] = f32(wait)
                out.append(p)
            return self.encode(out)
        if path == "activeplayer":
            current, maximum = health_at(frames, t)
            a = self.active
            names = {"summonerName": self.active_name()}
            if self.script.client == "current":
                names.update(riotId=a["riotId"], riotIdGameName=a["riotIdGameName"],
                             riotIdTagLine=a["riotIdTagLine"], summonerName=a["summonerName"])
            return self.encode({
                "abilities": {
                    key: {"abilityLevel": 1 if key != "Passive" else 0, "displayName": key, "id": key,
                          "rawDescription": "", "rawDisplayName": ""}
                    for key in ("E", "Passive", "Q", "R", "W")
                },
                "championStats": {
                    "abilityHaste": 0.0, "abilityPower": 0.0, "armor": 25.0, "attackDamage": 53.0,
                    "attackRange": 550.0, "attackSpeed": 0.668, "critChance": 0.0, "currentHealth": f32(current),
                    "healthRegenRate": 1.3, "lifeSteal": 0.0, "magicResist": 30.0, "maxHealth": f32(maximum),
                    "moveSpeed": 330.0, "resourceMax": 418.0, "resourceType": "MANA", "resourceValue": 418.0,
                    "tenacity": 0.0,
                },
                "currentGold": f32(500.0 + 2.0 * t),
                "fullRunes": {"generalRunes": [], "keystone": a["runes"]["keystone"],
                              "primaryRuneTree": a["runes"]["primaryRuneTree"],
                              "secondaryRuneTree": a["runes"]["secondaryRuneTree"], "statRunes": []},
                "level": a["level"],
                **names,
                "teamRelativeColors": True,
            })
        raise KeyError(path)


    def active_name(self):
        """The active player's name as the game answers it: with its tag in every generation."""
        return self.riot_ids[self.players.index(self.active)]


def error_body(status, code, message):
    return json.dumps({"errorCode": code, "httpStatus": status, "implementationDetails": {},
                       "message": message}, indent=4, sort_keys=True).encode("utf-8")


# --- the match clock and the test controls --------------------------------------------------


class Match:
    """The match clock. Virtual seconds run from the start of loading at `speed`,
    unless paused; game time is virtual time minus the loading screen."""

    def __init__(self, script, clock=time.monotonic):
        self.script = script
        self.answers = Answers(script)
        self._clock = clock
        self._lock = threading.Lock()
        self.overrides = {}
        self.log = collections.deque(maxlen=LOG_LIMIT)
        self.started = clock()
        self.restart()

    def restart(self):
        with self._lock:
            self._base_v = 0.0
            self._base_wall = self._clock()
            self._paused = False
            self._speed = 1.0
            self._ended = False
            self.matches = getattr(self, "matches", 0) + 1

    def _virtual(self, now):
        if self._paused:
            return self._base_v
        return self._base_v + (now - self._base_wall) * self._speed

    def _rebase(self):
        now = self._clock()
        self._base_v = self._virtual(now)
        self._base_wall = now

    def _state_locked(self):
        v = self._virtual(self._clock())
        loading = v < self.script.loading_s
        t = 0.0 if loading else min(v - self.script.loading_s, self.script.duration_s)
        if self._ended or v - self.script.loading_s >= self.script.duration_s:
            phase = "ended"
        else:
            phase = "loading" if loading else "running"
        return phase, t

    def now(self):
        """(phase, game time)."""
        with self._lock:
            return self._state_locked()

    def state(self):
        with self._lock:
            phase, t = self._state_locked()
            current, maximum = health_at(self.script.health, t)
            return {"phase": phase, "game_time": t, "paused": self._paused, "speed": self._speed,
                    "match": self.matches, "current_health": current, "max_health": maximum,
                    "events": len(self.answers.events(t)), "overrides": dict(self.overrides)}

    def apply(self, update):
        """Validates the whole update, then applies it; returns the actions taken."""
        if not isinstance(update, dict):
            raise ValueError("control body must be a JSON object")
        unknown = set(update) - {"paused", "jump", "speed", "end", "restart", "override", "clear_log"}
        if unknown:
            raise ValueError(f"unknown controls {sorted(unknown)}")
        if "paused" in update and not isinstance(update["paused"], bool):
            raise ValueError("paused must be true or false")
        if "jump" in update and not (_number(update["jump"]) and 0 <= update["jump"] <= self.script.duration_s):
            raise ValueError(f"jump must be a game time from 0 to {self.script.duration_s}")
        if "speed" in update and not (_number(update["speed"]) and 0 < update["speed"] <= 100):
            raise ValueError("speed must be a number above 0 and at most 100")
        for flag in ("end", "restart", "clear_log"):
            if flag in update and update[flag] is not True:
                raise ValueError(f"{flag} takes only true")
        if update.get("end") and update.get("restart"):
            raise ValueError("end and restart do not go together")
        overrides = update.get("override", {})
        if not isinstance(overrides, dict):
            raise ValueError("override must be an object")
        for path, ov in overrides.items():
            check_override(path, ov)

        if update.get("restart"):
            self.restart()
        with self._lock:
            if "speed" in update:
                self._rebase()
                self._speed = float(update["speed"])
            if "paused" in update:
                self._rebase()
                self._paused = update["paused"]
            if "jump" in update:
                self._rebase()
                self._base_v = self.script.loading_s + float(update["jump"])
            if update.get("end"):
                self._ended = True
            for path, ov in overrides.items():
                if ov is None:
                    self.overrides.pop(path, None)
                else:
                    self.overrides[path] = dict(ov)
            if update.get("clear_log"):
                self.log.clear()

    def take_override(self, path):
        with self._lock:
            key = path if path in self.overrides else "*" if "*" in self.overrides else None
            if key is None:
                return None
            ov = self.overrides[key]
            if "times" in ov:
                ov["times"] -= 1
                if ov["times"] <= 0:
                    del self.overrides[key]
            return dict(ov)

    def record(self, path, status):
        phase, t = self.now()
        self.log.append({"path": path, "status": status, "phase": phase, "game_time": t,
                         "at_s": round(self._clock() - self.started, 3)})


def check_override(path, ov):
    if path != "*" and path not in PATHS:
        raise ValueError(f"override path {path!r} must be one of {list(PATHS)} or *")
    if ov is None:
        return
    if not isinstance(ov, dict) or not ov:
        raise ValueError(f"override for {path} must be a non-empty object or null")
    unknown = set(ov) - {"status", "body", "stall_ms", "body_bytes", "drop", "times"}
    if unknown:
        raise ValueError(f"unknown override members {sorted(unknown)}")
    if "status" in ov and not (isinstance(ov["status"], int) and not isinstance(ov["status"], bool)
                               and 200 <= ov["status"] <= 599):
        raise ValueError("status must be an integer 200-599")
    if "body" in ov and not (isinstance(ov["body"], str) and len(ov["body"]) <= MAX_BODY_BYTES):
        raise ValueError("body must be a string")
    if "stall_ms" in ov and not (_number(ov["stall_ms"]) and 0 <= ov["stall_ms"] <= MAX_STALL_MS):
        raise ValueError(f"stall_ms must be 0-{MAX_STALL_MS}")
    if "body_bytes" in ov and not (isinstance(ov["body_bytes"], int) and not isinstance(ov["body_bytes"], bool)
                                   and 0 <= ov["body_bytes"] <= MAX_BODY_BYTES):
        raise ValueError(f"body_bytes must be an integer 0-{MAX_BODY_BYTES}")
    if "drop" in ov and ov["drop"] is not True:
        raise ValueError("drop takes only true")
    if "times" in ov and not (isinstance(ov["times"], int) and not isinstance(ov["times"], bool) and ov["times"] >= 1):
        raise ValueError("times must be a positive integer")
