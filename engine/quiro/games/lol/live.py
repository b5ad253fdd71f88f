"""League match moments: the host's events file read into weighted moments, and the
per-window bonuses and Korean facts made from moments of either source (events file or
the Riot timeline)."""

import json
import math
import os
import re
from dataclasses import dataclass

from ...log import logger
from ..base import GameDataError, MatchMoment, MatchSignals
from .moments import GameMoment, kill_moments, one_per_streak, structure_moment
from .riot import champion_names_ko

WIN = 20.0

WEIGHTS = {
    "kill": 0.4,
    "player kill": 2.0,
    "player assist": 0.6,
    "player death": 0.0,
    "player first blood": 1.0,
    "player ace": 2.0,
    "player dragon": 2.0,
    "player baron_nashor": 2.0,
    "player riftherald": 2.0,
    "player horde": 2.0,
    "player atakhan": 2.0,
    "player turret": 1.0,
    "player inhibitor": 2.0,
    "turret destroyed": 0.0,
    "inhibitor destroyed": 0.0,
    "game end": 0.0,
}
MULTIKILL_WEIGHTS = {2: 3.0, 3: 6.0, 4: 9.0, 5: 12.0}
EXTRA_WEIGHTS = {"game-end": ("game end", 2.0), "deaths": ("player death", 1.5)}

MULTIKILL_WORDS = {2: "더블킬", 3: "트리플킬", 4: "쿼드라킬", 5: "펜타킬"}
MONSTER_WORDS = {"dragon": "드래곤", "baron_nashor": "바론", "riftherald": "전령",
                 "horde": "공허 유충", "atakhan": "아타칸"}
STRUCTURE_WORDS = {"turret": "포탑", "inhibitor": "억제기"}

_MONSTER_EVENTS = {"DragonKill": "dragon", "BaronKill": "baron_nashor",
                   "HeraldKill": "riftherald", "HordeKill": "horde", "AtakhanKill": "atakhan"}
_STRUCTURE_EVENTS = {"TurretKilled": "turret", "InhibKilled": "inhibitor"}
_TEAMS = {"ORDER": 100, "CHAOS": 200}
# While spectating, the game answers the active player's name with "Unknown" (a name no
# player of the match has) and the active player itself with an error object.
SPECTATOR_NAME = "Unknown"
SPECTATED = ("a spectated game or replay: no player of the match is the one recording, so "
             "its events name nobody to follow")


def base_weight(label):
    if label.startswith("player multikill x"):
        k = int(label[len("player multikill x"):])
        return MULTIKILL_WEIGHTS[min(5, max(2, k))]
    return WEIGHTS.get(label, 0.0)


def weights_for(extra):
    boosted = dict(EXTRA_WEIGHTS[kind] for kind in extra if kind in EXTRA_WEIGHTS)
    return lambda label: boosted.get(label, base_weight(label))


# Older clients name a structure's team T1/T2 ("Turret_T2_C_05_A", "Barracks_T1_L1"),
# current ones T100/T200 ("Turret_T100_L1_P3_1242677625", "Inhib_T200_L1_P1_1931666598").
_STRUCTURE_TEAM = re.compile(r"_T(1|2|100|200)_")
_STRUCTURE_TEAMS = {"1": 100, "100": 100, "2": 200, "200": 200}


def structure_owner(name):
    m = _STRUCTURE_TEAM.search(name)
    return _STRUCTURE_TEAMS[m.group(1)] if m else 0


def signals(match_id, moments, roster, player, offset, windows, extra):
    """MatchSignals from game moments; video time = game time + offset."""
    weight = weights_for(extra)
    bonus = [0.0] * windows
    labels = [[] for _ in range(windows)]
    for m in moments:
        w = math.floor((m.game_time + offset) / WIN)
        if 0 <= w < windows:
            bonus[w] += weight(m.label)
            if m.label != "kill":
                labels[w].append(m.label)
    bonus = [round(b, 2) for b in bonus]
    keep_end = "game-end" in extra
    listed = [MatchMoment(m.game_time + offset, weight(m.label), m.label)
              for m in sorted(moments, key=lambda m: m.game_time)
              if keep_end or m.label != "game end"]
    return MatchSignals(match_id, bonus, labels, clip_facts(moments, roster, player, offset), listed)


def clip_facts(moments, roster, player, offset):
    """The facts of a clip [start, end) in video seconds, in Korean."""
    ordered = sorted(moments, key=lambda m: m.game_time)
    my_team = roster.get(player, ("?", 0))[1]
    me = roster.get(player, ("?", 0))[0]

    def tag(who):
        if who is None or who not in roster:
            return "?"
        name, team = roster[who]
        return ("아군 " if team == my_team else "적 ") + name

    def facts(start, end):
        out = []
        ally = enemy = 0
        for m in ordered:
            t = m.game_time + offset
            if not start <= t < end:
                continue
            label = m.label
            if label == "kill":
                side = kill_side(m, roster)
                ally += side == my_team
                enemy += side == 300 - my_team
            elif label == "player kill":
                out.append(f"{me}이(가) {tag(m.victim)} 처치")
            elif label == "player assist":
                out.append(f"{me} 어시스트: {tag(m.killer)}이(가) {tag(m.victim)} 처치")
            elif label == "player death":
                out.append(f"{me}이(가) {tag(m.killer)}에게 사망")
            elif label.startswith("player multikill x"):
                k = int(label[len("player multikill x"):])
                out.append(MULTIKILL_WORDS.get(k, "멀티킬") + "!")
            elif label == "player first blood":
                out.append("퍼스트 블러드")
            elif label == "player ace":
                out.append("에이스 (적 전멸)")
            elif label in ("player turret", "player inhibitor"):
                out.append(f"{me}이(가) {STRUCTURE_WORDS[label.split()[1]]} 파괴")
            elif label in ("turret destroyed", "inhibitor destroyed"):
                side = "아군 " if m.owner == my_team else "적 "
                out.append(f"{side}{STRUCTURE_WORDS[label.split()[0]]} 파괴됨")
            elif label == "game end":
                out.append("게임 승리" if m.winner == my_team else "게임 패배 (넥서스 파괴됨)")
            elif label.startswith("player "):
                monster = label[len("player "):]
                out.append(f"{me}이(가) {MONSTER_WORDS.get(monster, monster)} 처치")
        if ally + enemy >= 3:
            out.append(f"한타 킬 교환 아군 {ally} : 적 {enemy}")
        return out

    return facts


def kill_side(moment, roster):
    """The team credited with a kill: the killer's; for a kill by a turret, a minion, a
    monster or nobody known, the side opposite the victim; 0 when neither is known."""
    if moment.killer in roster:
        return roster[moment.killer][1]
    if moment.victim in roster:
        return 300 - roster[moment.victim][1]
    return 0


# --- the host's events file -------------------------------------------------------------

@dataclass
class EventsFile:
    moments: list
    roster: dict  # 1-based player index -> (champion, team)
    player: int
    clock_offset: float
    hp: list  # [game time, current, maximum] rows as recorded


def _champion_key(text):
    return re.sub(r"[^a-z0-9]", "", text.lower())


def _champions(players, game_version):
    names = [p.get("championName") or "" for p in players]
    korean = {}
    if any(n and n.isascii() for n in names):
        korean = {_champion_key(k): v for k, v in champion_names_ko(game_version).items()}
    out = []
    for p, name in zip(players, names):
        raw = (p.get("rawChampionName") or "").split("_")[-1]
        out.append(korean.get(_champion_key(raw)) or korean.get(_champion_key(name)) or name)
    return out


def _number(value, what):
    if isinstance(value, bool) or not isinstance(value, (int, float)):
        raise TypeError(f"{what} is not a number: {value!r}")
    return float(value)


def _roster(players, champions):
    """1-based index -> (champion, team), and every display name -> the indices using it."""
    roster = {}
    owners = {}
    for i, p in enumerate(players, 1):
        team = p.get("team")
        if team not in _TEAMS:
            raise GameDataError(f"player {i} ({champions[i - 1]}) has no team: {team}")
        roster[i] = (champions[i - 1], _TEAMS[team])
        for key in ("riotId", "riotIdGameName", "summonerName"):
            name = p.get(key)
            if isinstance(name, str) and name:
                owners.setdefault(name, set()).add(i)
    return roster, owners


def _recording_player(data, players, owners, ambiguous):
    count = len(players)
    if data.get("active_index") is not None:
        index = data["active_index"]
        if isinstance(index, bool) or not isinstance(index, int) or not 1 <= index <= count:
            raise GameDataError(f"active_index {index} is outside the {count} players")
        player = index
    else:
        active = data["active"]
        if isinstance(active, dict) and "error" in active:
            raise GameDataError(SPECTATED)
        if not isinstance(active, str):
            raise TypeError("active is not a string")
        found = owners.get(active) or _by_name_without_tag(active, players)
        if len(found) > 1:
            raise GameDataError(f"two players answer to '{active}'; the app must send active_index")
        if not found:
            if active == SPECTATOR_NAME:
                raise GameDataError(SPECTATED)
            raise GameDataError(f"active player '{active}' not in the player list")
        player = next(iter(found))
    if any(player in owners[n] for n in ambiguous):
        raise GameDataError(f"player {player} shares a display name with another player; "
                            "events cannot be attributed")
    return player


def _by_name_without_tag(name, players):
    """Clients of the name change answer "name#TAG" for a player whose list entry carries
    only "name": the indices of the players named the part before the last "#"."""
    base, sep, _ = name.rpartition("#")
    if not (sep and base):
        return set()
    return {i for i, p in enumerate(players, 1)
            if base in (p.get("riotIdGameName"), p.get("summonerName"))}


_READ = ("ChampionKill", "Multikill", "FirstBlood", "Ace", "TurretKilled", "InhibKilled",
         "GameEnd", *_MONSTER_EVENTS)


def _event_moments(events, who, player, my_team):
    if not isinstance(events, list):
        raise TypeError("events is not a list")
    moments = []
    for e in events:
        if not isinstance(e, dict):
            raise TypeError("an event is not an object")
        kind = e.get("EventName")
        if kind not in _READ:
            continue
        t = _number(e.get("EventTime"), "EventTime")
        if kind == "ChampionKill":
            assisters = [who(a) for a in e.get("Assisters") or []]
            moments += kill_moments(t, who(e.get("KillerName")), who(e.get("VictimName")),
                                    assisters, player)
        elif kind == "Multikill":
            if who(e.get("KillerName")) == player:
                streak = int(_number(e.get("KillStreak"), "KillStreak"))
                moments.append(GameMoment(t, f"player multikill x{streak}", player))
        elif kind == "FirstBlood":
            if who(e.get("Recipient")) == player:
                moments.append(GameMoment(t, "player first blood", player))
        elif kind == "Ace":
            if who(e.get("Acer")) == player:
                moments.append(GameMoment(t, "player ace", player))
        elif kind in _MONSTER_EVENTS:
            if who(e.get("KillerName")) == player:
                moments.append(GameMoment(t, "player " + _MONSTER_EVENTS[kind], player))
        elif kind in _STRUCTURE_EVENTS:
            assisters = [who(a) for a in e.get("Assisters") or []]
            moments.append(structure_moment(t, _STRUCTURE_EVENTS[kind], who(e.get("KillerName")),
                                            assisters, player,
                                            structure_owner(str(e.get(kind) or ""))))
        elif kind == "GameEnd":
            winner = my_team if e.get("Result") == "Win" else 300 - my_team
            moments.append(GameMoment(t, "game end", winner=winner))
    return one_per_streak(moments)


def _parse(data):
    if not isinstance(data, dict):
        raise TypeError("the file is not a JSON object")
    players = data["players"]
    if not isinstance(players, list) or not all(isinstance(p, dict) for p in players):
        raise TypeError("players is not a list of objects")
    roster, owners = _roster(players, _champions(players, data.get("game_version")))
    ambiguous = {n for n, who in owners.items() if len(who) > 1}
    player = _recording_player(data, players, owners, ambiguous)
    if ambiguous:
        logger.warning("  events naming [%s] are ambiguous and stay unattributed",
                       ", ".join(sorted(ambiguous)))

    def who(name):
        if not isinstance(name, str) or not name or name in ambiguous:
            return None
        found = owners.get(name) or _by_name_without_tag(name, players)
        return next(iter(found)) if len(found) == 1 else None

    moments = _event_moments(data["events"], who, player, roster[player][1])
    offset = _number(data["clock_offset"], "clock_offset")
    hp = data.get("hp") or []
    if not isinstance(hp, list):
        raise TypeError("hp is not a list")
    return EventsFile(moments, roster, player, offset, hp)


def read_events(path):
    """The events file, or GameDataError with the reason."""
    name = os.path.basename(path)
    try:
        with open(path, "rb") as f:
            data = json.loads(f.read().decode("utf-8"))
        return _parse(data)
    except GameDataError:
        raise
    except (OSError, ValueError, KeyError, TypeError, AttributeError) as e:
        raise GameDataError(f"unreadable events file {name}: {type(e).__name__} {e}") from None


def load_events(path, windows, extra, clock_offset=None):
    ev = read_events(path)
    offset = ev.clock_offset
    if clock_offset is not None:
        logger.info("  recorded League clock: %+.1fs (event file: %+.1fs)", clock_offset, offset)
        offset = clock_offset
    logger.info("  live events: %d moments, video = game clock + %.1fs", len(ev.moments), offset)
    return signals("live", ev.moments, ev.roster, ev.player, offset, windows, extra)
