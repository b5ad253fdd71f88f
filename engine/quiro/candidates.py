"""Clip candidates shared by the pipeline and the game plugins: fights grown around weighted
game moments, and windows that stand out by motion and sound."""

import statistics
from typing import NamedTuple

from .config import WIN

SINGLE_LEAD, FIGHT_LEAD = 6.0, 7.0
MAX_KILL_DURATION = 29.0
MIN_KILL_DURATION = 10.0
COMBAT_REACH = 5.0  # a kill or death this soon after the player's last combat still counts
COMBAT_AFTER = 3.0
FIGHT_LABELS = ("player kill", "player assist")


class FightRule(NamedTuple):
    gap: float  # moments this close belong to one fight
    tail: float  # seconds kept after the fight's last moment
    minimum: float  # shortest clip
    cut_at_combat: bool  # end the clip soon after the player's own part of the fight


GENERAL_RULE = FightRule(8.0, 4.0, MIN_KILL_DURATION, False)


def _by(records, key):
    """Descending by key; equal values keep their order."""
    return sorted(records, key=lambda r: -r[key])


def _groups(moments, duration, gap):
    ordered = sorted((m for m in moments if 0 <= m.time < duration), key=lambda m: m.time)
    groups = []
    for m in ordered:
        if groups and m.time - groups[-1][-1].time <= gap:
            groups[-1].append(m)
        else:
            groups.append([m])
    return groups


def _combat_end(group):
    """Time of the player's last combat in the group, followed through the kills and the
    death that came right after it."""
    combat = max(m.time for m in group if m.label in FIGHT_LABELS)
    for m in group:
        if m.time < combat or m.label not in ("kill", "player death"):
            continue
        if m.time > combat + COMBAT_REACH:
            break
        combat = m.time
        if m.label == "player death":
            break
    return combat


def _heaviest(moments, strictly):
    best = moments[0]
    for m in moments:
        if m.weight > best.weight or (not strictly and m.weight >= best.weight):
            best = m
    return best


def fight_candidates(moments, duration, audio, rule):
    groups = _groups(moments, duration, rule.gap)
    candidates = []
    for g, group in enumerate(groups):
        own = [m for m in group if m.label != "kill" and m.weight > 0]
        if not own:
            continue
        first, last = group[0].time, group[-1].time
        lead = FIGHT_LEAD if sum(m.label == "kill" for m in group) > 1 else SINGLE_LEAD
        left = (groups[g - 1][-1].time + first) / 2 if g else 0.0
        right = (last + groups[g + 1][0].time) / 2 if g + 1 < len(groups) else duration
        if rule.cut_at_combat and any(m.label in FIGHT_LABELS for m in group):
            right = min(right, _combat_end(group) + COMBAT_AFTER)
            own = [m for m in own if m.time < right]
            if not own:
                continue
        end = min(right, last + rule.tail)
        start = max(left, first - lead, end - MAX_KILL_DURATION)
        top = _heaviest(own, strictly=False)
        if not start <= top.time < end:  # a long brawl cut from the front lost its best moment
            end = min(right, own[-1].time + rule.tail, top.time - lead + MAX_KILL_DURATION)
            start = max(left, own[0].time - lead, end - MAX_KILL_DURATION)
        if end - start < rule.minimum:
            start = max(left, min(start, end - rule.minimum))
            end = min(right, max(end, start + rule.minimum))
        included = [m for m in group if start <= m.time < end]
        player = [m for m in own if start <= m.time < end]
        if not player:
            continue
        anchor = _heaviest(player, strictly=True)
        bonus = round(sum(m.weight for m in included), 2)
        loud = max((audio[int(m.time // WIN)] for m in included if int(m.time // WIN) < len(audio)),
                   default=0.0)
        candidates.append({
            "i": len(candidates), "window": int(anchor.time // WIN), "start": round(start, 3),
            "dur": round(end - start, 3), "category": "kill", "score": 0.0, "checks": {},
            "no_hud": False, "bonus": bonus, "audio_bonus": loud, "total": round(bonus + loud, 2),
            "anchor": round(anchor.time, 3),
            "events": [m.label for m in included if m.label != "kill"]})
    return candidates


def signal_candidates(duration, motion, audio, mix):
    """The windows loudest in motion and sound; mix = (visual, loud) weights of the combat
    score."""
    visual_weight, loud_weight = mix
    baseline = max(statistics.median(motion) if motion else 0.0, 0.1)
    rows = []
    for i, (mo, au) in enumerate(zip(motion, audio)):
        length = min(WIN, duration - WIN * i)
        if length < MIN_KILL_DURATION:
            continue
        visual = min(1.0, max(0.0, mo / baseline - 1))
        loud = min(1.0, au / 2)
        combat = visual_weight * visual + loud_weight * loud
        rows.append({"i": i, "start": WIN * i, "dur": round(length, 3),
                     "anchor": round(WIN * i + length / 2, 3), "motion_score": round(visual, 3),
                     "audio_score": round(loud, 3), "combat_score": round(combat, 3),
                     "upload_category": "potg"})
    combat = _by([r for r in rows if r["motion_score"] >= 0.25 and r["audio_score"] >= 0.25],
                 "combat_score")[:5]
    for r in combat:
        r["source"] = "combat"
    rest = [r for r in rows if r not in combat and r["motion_score"] >= 0.25]
    activity = _by(rest, "motion_score")[:3]
    for r in activity:
        r["source"] = "activity"
    return combat + activity
