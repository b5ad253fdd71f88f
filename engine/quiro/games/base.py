"""The plugin contract: what the pipeline may ask of a game, and the records it gets back."""

from dataclasses import dataclass, field
from typing import Callable, Optional

from .. import candidates
from ..config import EngineError

PLAY_QUESTION = ("Is there a clearly visible, shareable play: decisive multi-kill, clutch, "
                 "comeback or objective steal? An ordinary death, routine kill or a fight with "
                 "no visible payoff is not enough.")
FUNNY_QUESTION = ("Is there a clearly visible funny surprise, readable mistake or unexpected "
                  "reversal with a payoff? Do not count ordinary combat, death or movement by "
                  "itself.")


class GameDataError(EngineError):
    """Match data that cannot be used: the message is shown to the user as it is."""


@dataclass(frozen=True)
class HudLayout:
    name: str  # kind "@" scale, e.g. "player@1.0"
    crop: str  # ffmpeg filter that turns a frame into the HUD picture


@dataclass
class HudSignals:
    bonus: list
    no_hud: list
    details: list
    clock_offset: Optional[float]
    report: dict = field(default_factory=dict)
    summarize: Optional[Callable] = None  # (start, end) -> facts


@dataclass(frozen=True)
class MatchMoment:
    time: float  # video seconds
    weight: float
    label: str


@dataclass
class MatchSignals:
    match_id: str
    bonus: list
    labels: list
    summarize: Callable  # (start, end) -> facts
    moments: list


class Game:
    key = ""
    name = ""
    require_gameplay = True
    highlights = ""
    gameplay_question = ""
    checklist = ()  # (key, question, weight)
    account_help = None
    kill_summary = True  # --select kill may cut shorts from this game's match events
    fight_rule = candidates.GENERAL_RULE  # how match moments group into fights
    motion_quantile = 0.75  # the motion pass's per-frame quantile
    combat_mix = (0.65, 0.35)  # (motion, sound) weights of a window's combat score

    def validate_account(self, account):
        return False

    def detect_hud(self, video, folder):
        return None

    def recorded_clock(self, video, duration, folder):
        """Video seconds minus game seconds read from the recording itself, or None."""
        return None

    def read_hud(self, judge, crops, windows, layout):
        return None

    def load_match(self, account, video, clock_offset, windows, extra):
        raise NotImplementedError(f"{self.name} has no match data")

    def load_events(self, path, windows, extra, clock_offset=None):
        raise NotImplementedError(f"{self.name} cannot read events")

    def supports_events(self):
        return type(self).load_events is not Game.load_events

    def judges_candidates(self, has_events):
        """Whether the judge sees a few candidate clips instead of every window."""
        return False

    def candidates(self, match, duration, motion, audio):
        """Clips for the candidate judge, from match signals (or None) and per-window
        motion and loudness."""
        return candidates.signal_candidates(duration, motion, audio, self.combat_mix)

    def refine_cuts(self, video, best, duration, folder, has_audio):
        """The judged clips as they are cut; the game may reshape them."""
        return best

    def candidate_questions(self):
        """(play, funny) questions the judge asks of a candidate."""
        return PLAY_QUESTION + f" Game-specific examples: {self.highlights}.", FUNNY_QUESTION
