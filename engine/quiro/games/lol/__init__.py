"""League of Legends: the host's events file, the Riot match lookup, HUD reading."""

import statistics

from ...candidates import GENERAL_RULE, MIN_KILL_DURATION, FightRule, fight_candidates
from ...config import WIN
from ...log import logger
from ..base import FUNNY_QUESTION, PLAY_QUESTION, Game
from . import hud, live, riot

FIGHT_RULE = FightRule(11.0, 6.0, 18.0, True)
FIGHT_LIMIT, ACTIVITY_LIMIT = 5, 3


class League(Game):
    key = "lol"
    name = "League of Legends"
    require_gameplay = True
    highlights = ("a great outplay, multi-kill, teamfight, clutch escape, baron/dragon steal, "
                  "a dramatic turnaround, or a funny/embarrassing moment")
    gameplay_question = ("Is this live in-game League of Legends gameplay (not a channel "
                         "intro/logo, desktop, loading screen, lobby, or post-game screen)?")
    account_help = 'Riot ID "name#tag" (KR server)'
    checklist = (
        ("fight", "Are champions of both teams fighting each other (abilities hitting enemy "
         "champions)?", 2.0),
        ("teamfight", "Are 3 or more champions involved in the same fight?", 2.0),
        ("kill", "Does a champion die, or does a kill / multi-kill announcement appear?", 2.5),
        ("objective", "Is an epic monster (dragon, Baron Nashor, Rift Herald) or a turret being "
         "taken?", 1.5),
        ("dramatic", "Is there a dramatic moment: an escape at very low health, a big "
         "turnaround, or a funny fail?", 1.0),
        ("idle", "Is the screen grey (player dead), or is the player only farming, walking, or "
         "shopping?", -2.0),
    )
    fight_rule = FIGHT_RULE

    def validate_account(self, account):
        return riot.valid_riot_id(account)

    def detect_hud(self, video, folder):
        return hud.detect(video, folder)

    def recorded_clock(self, video, duration, folder):
        return hud.recorded_clock_offset(video, duration, folder)

    def read_hud(self, judge, crops, windows, layout):
        return hud.signals(judge, crops, windows, layout.name)

    def load_match(self, account, video, clock_offset, windows, extra):
        ctx = riot.RiotClient().load(account, video)
        offset = 0.0 if clock_offset is None else clock_offset
        logger.info("  riot: %s %s, video = game clock + %.0fs", ctx.match_id, ctx.game_mode, offset)
        return live.signals(ctx.match_id, ctx.moments, ctx.roster, ctx.player, offset, windows,
                            extra)

    def load_events(self, path, windows, extra, clock_offset=None):
        return live.load_events(path, windows, extra, clock_offset)

    def judges_candidates(self, has_events):
        return has_events

    def candidate_questions(self):
        return PLAY_QUESTION, (FUNNY_QUESTION + " Answer no if the scene only shows a routine "
                               "Dragon or other objective takedown.")

    def candidates(self, match, duration, motion, audio):
        """The match's best fights, then the liveliest windows without a kill of the player."""
        fights = fight_candidates(match.moments, duration, audio, GENERAL_RULE) if match else []
        chosen = sorted(fights, key=lambda c: -c["total"])[:FIGHT_LIMIT]
        for c in chosen:
            c["source"] = "fight"
        return chosen + _activities(match, duration, motion, audio, chosen, len(fights))


def _activities(match, duration, motion, audio, taken, first_index):
    normal = statistics.median(motion) if motion else 0.0
    kills = [m.time for m in match.moments if m.label == "player kill"] if match else []
    scores = {}
    for i, (mo, au) in enumerate(zip(motion, audio)):
        if mo > max(0.1, 1.15 * normal) or au >= 0.5:
            scores[i] = max(0.0, mo - normal) / max(normal, 0.1) + 0.45 * au
    activities = []
    for i in sorted(scores, key=lambda i: (-scores[i], i)):
        if len(activities) >= ACTIVITY_LIMIT:
            break
        start, end = WIN * i, min(WIN * i + WIN, duration)
        if end - start < MIN_KILL_DURATION or any(start <= t < end for t in kills):
            continue
        if any(start < c["start"] + c["dur"] and c["start"] < end for c in taken + activities):
            continue
        activities.append({"i": first_index + len(activities), "window": i, "start": start,
                           "dur": round(end - start, 3), "anchor": round((start + end) / 2, 3),
                           "source": "activity", "activity": round(scores[i], 3)})
    return activities
