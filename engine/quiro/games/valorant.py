from .base import Game
from .generic import CHECKLIST


class Valorant(Game):
    key = "valorant"
    name = "VALORANT"
    require_gameplay = True
    highlights = "a clutch, a fast multi-elimination, a decisive spike play, or a dramatic round win"
    gameplay_question = "Is this live VALORANT action from the player perspective during a round?"
    checklist = CHECKLIST
    kill_summary = False  # no verified player events
    motion_quantile = 0.90
    combat_mix = (0.45, 0.55)

    def judges_candidates(self, has_events):
        return True
