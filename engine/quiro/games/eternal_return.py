import statistics

from .. import media
from .base import FUNNY_QUESTION, Game
from .generic import CHECKLIST

LOUD_DB = 6.0  # a second this much above the median loudness counts as loud
GAP = 3.0
BEFORE, AFTER = 20.0, 12.0
LEAD, TAIL = 3.0, 2.0
SHORTEST, LONGEST = 15.0, 45.0


class EternalReturn(Game):
    key = "eternal_return"
    name = "Eternal Return"
    require_gameplay = True
    highlights = (
        "the player knocking an enemy down, landing substantial damage that forces enemies to "
        "retreat or sets up a teammate's follow-up, or visibly outplaying enemies through dodges, "
        "positioning, or a well-executed combo. A final elimination is optional. Attribute the "
        "play to the recorded player, and require visible impact, not just busy effects or "
        "ordinary damage"
    )
    gameplay_question = ("Is this active Eternal Return gameplay, with the player controlling "
                         "their character in a match?")
    checklist = CHECKLIST
    kill_summary = False  # no verified player events
    motion_quantile = 0.60

    def judges_candidates(self, has_events):
        return True

    def candidate_questions(self):
        return ("Is there a clearly visible and shareable play by the recorded player? "
                f"Look for {self.highlights}."), FUNNY_QUESTION

    def refine_cuts(self, video, best, duration, folder, has_audio):
        """Each judged clip grown over the loud seconds around it, never into its
        neighbours' halves."""
        if not (has_audio and best):
            return best
        levels = media.loudness_seconds(video, folder)
        threshold = statistics.median(level for _, level in levels) + LOUD_DB if levels else 0.0
        timed = sorted(best, key=lambda c: c["start"])
        cuts = {}
        for k, c in enumerate(timed):
            left = (timed[k - 1]["start"] + timed[k - 1]["dur"] + c["start"]) / 2 if k else 0.0
            right = ((c["start"] + c["dur"] + timed[k + 1]["start"]) / 2
                     if k + 1 < len(timed) else duration)
            cuts[id(c)] = sound_cut(c, levels, threshold, left, right)
        return [cuts[id(c)] for c in best]


def sound_cut(candidate, levels, threshold, left, right):
    """A cut grown over the loud seconds around a judged candidate."""
    start, end = candidate["start"], candidate["start"] + candidate["dur"]
    active = sorted(s for s, level in levels if level >= threshold)
    inside = [s for s in active if start <= s < end]
    if not inside:
        a, b = start, end
    else:
        first, last = inside[0], inside[-1]
        for s in reversed([s for s in active if s < first]):
            if first - s > GAP or s < start - BEFORE:
                break
            first = s
        for s in [s for s in active if s > last]:
            if s - last > GAP or s > end + AFTER:
                break
            last = s
        a, b = first - LEAD, last + 1 + TAIL
    if b - a < SHORTEST:
        grow = (SHORTEST - (b - a)) / 2
        a, b = a - grow, b + grow
    a, b = max(a, left), min(b, right)
    if b - a > LONGEST:
        b = a + LONGEST
    cut = dict(candidate)
    cut["start"], cut["dur"] = round(a, 3), round(b - a, 3)
    return cut
