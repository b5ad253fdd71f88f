"""Match lookup through Riot's match-v5 web interface, and Korean champion names from
Data Dragon. Hosts are settings: QUIRO_RIOT_API and QUIRO_DDRAGON override them."""

import functools
import ipaddress
import json
import os
import re
import time
import urllib.error
import urllib.parse
import urllib.request
from dataclasses import dataclass

from ... import config
from ...log import logger
from ..base import GameDataError
from .moments import GameMoment, kill_moments, one_per_streak, structure_moment

RIOT_ID = re.compile(r"^[^#]{3,16}#[0-9A-Za-z가-힣]{2,5}$")
SPAN = 7200
NEAREST_LIMIT = 600
USER_AGENT = "quiro/0.2"
TIMEOUT = 30
RETRIES = 3
ASIA_API = "https://asia.api.riotgames.com"
DDRAGON = "https://ddragon.leagueoflegends.com"
ENV_FILE = config.ENV_FILE

_MATCH_IN_NAME = re.compile(r"KR[-_](\d{8,})")
_TIME_IN_NAME = re.compile(r"(\d{4})\.(\d{2})\.(\d{2})-(\d{2})\.(\d{2})")


class RiotError(GameDataError):
    pass


def valid_riot_id(text):
    return bool(RIOT_ID.match(text or ""))


def _host(variable, default):
    """A host override, accepted only where the key cannot travel in the clear off the machine."""
    value = (os.environ.get(variable) or "").rstrip("/")
    if not value:
        return default
    parts = urllib.parse.urlsplit(value)
    if parts.scheme == "https" and parts.hostname:
        return value
    if parts.scheme == "http" and parts.hostname and _loopback(parts.hostname):
        return value
    logger.warning("  %s ignored: only https or a loopback http address is allowed", variable)
    return default


def _loopback(host):
    try:
        return ipaddress.ip_address(host).is_loopback
    except ValueError:
        return host == "localhost"


def api_key():
    key = os.environ.get("RIOT_API_KEY", "").strip()
    if key:
        return key
    try:
        for line in ENV_FILE.read_text(encoding="utf-8").splitlines():
            name, sep, value = line.partition("=")
            if sep and name.strip() == "RIOT_API_KEY" and value.strip():
                return value.strip()
    except OSError:
        pass
    raise RiotError("RIOT_API_KEY not set (environment or .env)")


def _get_json(url, headers):
    """One GET with the rate-limit retries; RiotError for anything but 200."""
    host = urllib.parse.urlsplit(url).hostname or ""
    handlers = [urllib.request.ProxyHandler({})] if _loopback(host) else []
    opener = urllib.request.build_opener(*handlers)
    path = urllib.parse.urlsplit(url).path
    for attempt in range(RETRIES + 1):
        request = urllib.request.Request(url, headers={"User-Agent": USER_AGENT, **headers})
        try:
            with opener.open(request, timeout=TIMEOUT) as resp:
                return json.loads(resp.read().decode("utf-8"))
        except urllib.error.HTTPError as e:
            e.close()
            if e.code == 429 and attempt < RETRIES:
                try:
                    wait = max(0, int(e.headers.get("Retry-After", "1")))
                except ValueError:
                    wait = 1
                logger.info("  riot rate limit, waiting %ds", wait)
                time.sleep(wait)
                continue
            raise RiotError(f"HTTP {e.code} for {path}") from None
        except (urllib.error.URLError, OSError) as e:
            reason = getattr(e, "reason", e)
            raise RiotError(f"request failed for {path}: {reason}") from None
        except ValueError as e:
            raise RiotError(f"unreadable answer for {path}: {e}") from None


@functools.lru_cache(maxsize=8)
def _champion_table(base, version):
    try:
        versions = _get_json(base + "/api/versions.json", {})
        if not isinstance(versions, list) or not versions:
            return {}
        chosen = versions[0]
        if version:
            patch = ".".join(str(version).split(".")[:2]) + "."
            chosen = next((v for v in versions if str(v).startswith(patch)), versions[0])
        quoted = urllib.parse.quote(str(chosen), safe="")
        data = _get_json(f"{base}/cdn/{quoted}/data/ko_KR/champion.json", {})["data"]
        return {cid.lower(): entry["name"] for cid, entry in data.items()}
    except (RiotError, KeyError, TypeError, AttributeError):
        return {}


def champion_names_ko(game_version):
    """Lower-case champion id -> Korean name; {} when Data Dragon cannot be reached."""
    return dict(_champion_table(_host("QUIRO_DDRAGON", DDRAGON), game_version or None))


@dataclass
class MatchContext:
    match_id: str
    game_mode: str
    moments: list
    roster: dict  # participant id -> (Korean champion name, team id)
    player: int


def recording_time(video):
    m = _TIME_IN_NAME.search(os.path.basename(video))
    if m:
        y, mo, d, h, mi = (int(x) for x in m.groups())
        return time.mktime((y, mo, d, h, mi, 0, 0, 0, -1))
    return os.path.getmtime(video)


def timeline_moments(timeline, player):
    moments = []
    for frame in timeline["info"]["frames"]:
        for e in frame.get("events", []):
            kind = e.get("type")
            t = e["timestamp"] / 1000.0
            killer = e.get("killerId") or None  # 0: a turret, a minion or a monster
            assists = e.get("assistingParticipantIds") or []
            if kind == "CHAMPION_KILL":
                moments += kill_moments(t, killer, e.get("victimId"), assists, player)
            elif kind == "CHAMPION_SPECIAL_KILL" and killer == player:
                special = e.get("killType")
                if special == "KILL_MULTI":
                    moments.append(GameMoment(t, f"player multikill x{int(e['multiKillLength'])}",
                                              killer))
                elif special == "KILL_FIRST_BLOOD":
                    moments.append(GameMoment(t, "player first blood", killer))
                elif special == "KILL_ACE":
                    moments.append(GameMoment(t, "player ace", killer))
            elif kind == "ELITE_MONSTER_KILL" and killer == player:
                moments.append(GameMoment(t, "player " + str(e["monsterType"]).lower(), killer))
            elif kind == "BUILDING_KILL" and e.get("buildingType") in ("TOWER_BUILDING",
                                                                        "INHIBITOR_BUILDING"):
                structure = "turret" if e["buildingType"] == "TOWER_BUILDING" else "inhibitor"
                moments.append(structure_moment(t, structure, killer, assists, player,
                                                int(e.get("teamId") or 0)))
            elif kind == "GAME_END":
                moments.append(GameMoment(t, "game end", winner=int(e.get("winningTeam") or 0)))
    return one_per_streak(moments)


class RiotClient:
    def __init__(self):
        self.base = _host("QUIRO_RIOT_API", ASIA_API)
        self._key = None
        self._cache = {}

    def get(self, path):
        if path not in self._cache:
            if self._key is None:
                self._key = api_key()
            self._cache[path] = _get_json(self.base + path, {"X-Riot-Token": self._key})
        return self._cache[path]

    def load(self, riot_id, video):
        if not valid_riot_id(riot_id):
            raise RiotError(f"Riot ID must look like \"name#tag\", got '{riot_id}'")
        name, tag = riot_id.rsplit("#", 1)
        q = functools.partial(urllib.parse.quote, safe="")
        try:
            puuid = self.get(f"/riot/account/v1/accounts/by-riot-id/{q(name)}/{q(tag)}")["puuid"]
            match_id = self._find_match(puuid, video)
            match = self.get(f"/lol/match/v5/matches/{q(match_id)}")
            timeline = self.get(f"/lol/match/v5/matches/{q(match_id)}/timeline")
            info = match["info"]
            player = next((p["participantId"] for p in info["participants"]
                           if p.get("puuid") == puuid), None)
            if player is None:
                raise RiotError(f"the player is not in match {match_id}")
            names = champion_names_ko(info.get("gameVersion"))
            roster = {p["participantId"]: (names.get(str(p["championName"]).lower(),
                                                     p["championName"]), p["teamId"])
                      for p in info["participants"]}
            moments = timeline_moments(timeline, player)
            return MatchContext(match_id, str(info.get("gameMode", "")), moments, roster, player)
        except (KeyError, TypeError, ValueError, AttributeError) as e:
            raise RiotError(f"unexpected Riot answer: {type(e).__name__} {e}") from None

    def _find_match(self, puuid, video):
        m = _MATCH_IN_NAME.search(os.path.basename(video))
        if m:
            return "KR_" + m.group(1)
        t = int(recording_time(video))
        ids = self.get(f"/lol/match/v5/matches/by-puuid/{urllib.parse.quote(puuid, safe='')}/ids"
                       f"?startTime={t - SPAN}&endTime={t + SPAN}&count=20")
        if not ids:
            raise RiotError("no match of this player within 2h of the recording")
        nearest, off = None, None
        for mid in ids:
            start = self.get(f"/lol/match/v5/matches/{urllib.parse.quote(mid, safe='')}")[
                "info"]["gameStartTimestamp"] / 1000.0
            if off is None or abs(start - t) < off:
                nearest, off = mid, abs(start - t)
        if off > NEAREST_LIMIT:
            raise RiotError(f"no listed game starts within 10 min of the recording "
                            f"(nearest {nearest}, {off / 60:.0f} min off; custom game?)")
        return nearest
