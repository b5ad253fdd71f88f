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
