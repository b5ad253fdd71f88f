"""League moments in game seconds, as both sources (the host's events file and the Riot
timeline) produce them."""

from dataclasses import dataclass
from typing import Optional


@dataclass(frozen=True)
class GameMoment:
    """A moment in game seconds with the players it names (roster keys, None = nobody)."""
    game_time: float
    label: str
    killer: Optional[int] = None
    victim: Optional[int] = None
    owner: int = 0  # team owning a destroyed structure
    winner: int = 0  # team that won, for "game end"


def kill_moments(t, killer, victim, assisters, player):
    """A champion's death: always "kill", and the player's own part in it, if any."""
    out = [GameMoment(t, "kill", killer, victim)]
    if killer == player:
        out.append(GameMoment(t, "player kill", killer, victim))
    elif player in assisters:
        out.append(GameMoment(t, "player assist", killer, victim))
    elif victim == player:
        out.append(GameMoment(t, "player death", killer, victim))
    return out


def structure_moment(t, structure, killer, assisters, player, owner):
    """A destroyed turret or inhibitor: the player's when the player took part."""
    mine = killer == player or player in assisters
    label = f"player {structure}" if mine else f"{structure} destroyed"
    return GameMoment(t, label, killer, owner=owner)


MULTIKILL = "player multikill x"
STREAK_GAP = 30.0  # the longest the game waits between two kills of one streak (a pentakill's)


def one_per_streak(moments):
    """The game reports a streak step by step (a triple kill is a double kill, then a triple
    kill): each streak stays once, at its highest step. Moments in time order."""
    out = []
    last = None  # index in out of the streak's latest step
    for m in moments:
        if m.label.startswith(MULTIKILL):
            step = out[last] if last is not None else None
            if (step is not None and streak_length(m) > streak_length(step)
                    and m.game_time - step.game_time <= STREAK_GAP):
                out[last] = None
            last = len(out)
        out.append(m)
    return [m for m in out if m is not None]


def streak_length(moment):
    return int(moment.label[len(MULTIKILL):])
