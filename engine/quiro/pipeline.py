"""The highlight pipeline: one recording into ranked shorts and report.json, along one of
three paths (game events only, candidate judge, window judge)."""

import itertools
import math
import statistics
import tempfile
from pathlib import Path

from . import media, outputs, scoring
from .config import PAD, RERANK_W, WIN, EngineError, short_file_name, write_report
from .games import get
from .llm import LlamaCpp
from .log import logger
from .scoring import mmss

FIGHT_GAP = 8.0
SINGLE_LEAD, FIGHT_LEAD = 6.0, 7.0
KILL_TAIL = 4.0
MAX_KILL_DURATION = 29.0
MIN_KILL_DURATION = 10.0
GENERAL_RULE = (FIGHT_GAP, KILL_TAIL, MIN_KILL_DURATION, False)
LEAGUE_RULE = (11.0, 6.0, 18.0, True)
COMBAT_REACH = 5.0  # a kill or death this soon after the player's last combat still counts
COMBAT_AFTER = 3.0
LOL_FIGHT_LIMIT, LOL_FUN_LIMIT, LOL_SHORT_LIMIT = 5, 3, 3
CANDIDATE_CUTOFF = 0.75
MOTION_QUANTILE = {"valorant": 0.90, "eternal_return": 0.60}
ER_LOUD_DB = 6.0
ER_GAP = 3.0
ER_BEFORE, ER_AFTER = 20.0, 12.0
ER_LEAD, ER_TAIL = 3.0, 2.0
ER_MIN, ER_MAX = 15.0, 45.0
SIGNAL_GAMES = ("valorant", "eternal_return")
FIGHT_LABELS = ("player kill", "player assist")


def run(settings):
    game = get(settings.game)
    outputs.folder(settings.out_dir)
    if settings.select == "kill":
        if game.key in SIGNAL_GAMES:
            raise EngineError(f"kill summary requires verified player events for {game.name}")
        return events_path(settings, game)
    if game.key in SIGNAL_GAMES or (game.key == "lol" and settings.events):
        return candidate_path(settings, game)
    return window_path(settings, game)


# --- shared steps --------------------------------------------------------------------

def load_match(settings, game, windows, clock_offset, events_only=False):
    if settings.events:
        return game.load_events(settings.events, windows, settings.extra_events, clock_offset)
    if settings.account:
        try:
            return game.load_match(settings.account, settings.video, clock_offset, windows,
                                   settings.extra_events)
        except Exception as e:  # the model paths go on without match data
            logger.info("  match data unavailable (%s)%s", e,
                        "" if events_only else ", using HUD/vision only")
    return None


def recorded_offset(settings, game, duration, folder):
    if game.key == "lol" and settings.events:
        return game.recorded_clock(settings.video, duration, folder)
    return None


def audio_bonuses(video, windows, folder):
    if not media.has_audio(video):
        return [0.0] * windows
    return scoring.audio_bonus(media.audio_peaks(video, windows, folder))


def name_shorts(best):
    """Rank and file name in quality order; the result is in time order."""
    for rank, short in enumerate(best, 1):
        short["rank"] = rank
        short["file"] = short_file_name(rank, short["start"])
    return sorted(best, key=lambda s: s["start"])


def add_facts(shorts, summarize):
    if summarize is None:
        return
    for short in shorts:
        short["facts"] = list(summarize(short["start"], short["start"] + short["dur"]))


def render(settings, game, shorts, report):
    for short in shorts:
        out = Path(settings.out_dir) / short["file"]
        try:
            media.render_short(settings.video, short["start"], short["dur"], out,
                               settings.max_width, settings.watermarked_source, game.key)
            short["rendered"] = True
            logger.info("  -> %s", out)
        except (EngineError, OSError) as e:
            short["rendered"] = False
            logger.info("  render failed for %s: %s", short["file"], e)
    write_report(settings.out_dir, report)
    if shorts and not any(s["rendered"] for s in shorts):
        raise EngineError("every render failed; see the log for the ffmpeg error")


def _windows(duration):
    return math.ceil(duration / WIN)


def _by(records, key):
    """Descending by key; equal values keep their order."""
    return sorted(records, key=lambda r: -r[key])


# --- fights from game moments ------------------------------------------------------------

def fight_candidates(moments, duration, audio, rule):
    gap, tail, minimum, league = rule
    ordered = sorted((m for m in moments if 0 <= m.time < duration), key=lambda m: m.time)
    groups = []
    for m in ordered:
        if groups and m.time - groups[-1][-1].time <= gap:
            groups[-1].append(m)
        else:
            groups.append([m])
    candidates = []
    for g, group in enumerate(groups):
        own = [m for m in group if m.label != "kill" and m.weight > 0]
        if not own:
            continue
        first, last = group[0].time, group[-1].time
        lead = FIGHT_LEAD if sum(m.label == "kill" for m in group) > 1 else SINGLE_LEAD
        left = (groups[g - 1][-1].time + first) / 2 if g else 0.0
        right = (last + groups[g + 1][0].time) / 2 if g + 1 < len(groups) else duration
        if league and any(m.label in FIGHT_LABELS for m in group):
            combat = max(m.time for m in group if m.label in FIGHT_LABELS)
            for m in group:
                if m.time < combat or m.label not in ("kill", "player death"):
                    continue
                if m.time > combat + COMBAT_REACH:
                    break
                combat = m.time
                if m.label == "player death":
                    break
            right = min(right, combat + COMBAT_AFTER)
            own = [m for m in own if m.time < right]
            if not own:
                continue
        end = min(right, last + tail)
        start = max(left, first - lead, end - MAX_KILL_DURATION)
        top = own[0]
        for m in own:
            if m.weight >= top.weight:
                top = m
        if not start <= top.time < end:  # a long brawl cut from the front lost its best moment
            end = min(right, own[-1].time + tail, top.time - lead + MAX_KILL_DURATION)
            start = max(left, own[0].time - lead, end - MAX_KILL_DURATION)
        if end - start < minimum:
            start = max(left, min(start, end - minimum))
            end = min(right, max(end, start + minimum))
        included = [m for m in group if start <= m.time < end]
        player = [m for m in own if start <= m.time < end]
        if not player:
            continue
        anchor = player[0]
        for m in player:
            if m.weight > anchor.weight:
                anchor = m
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


# --- game events only ----------------------------------------------------------------------

def events_path(settings, game):
    duration = media.duration(settings.video)
    if duration <= 0:
        raise EngineError(f"video has no duration: {settings.video}")
    n = _windows(duration)
    with tempfile.TemporaryDirectory(prefix="quiro-kill-") as tmp:
        offset = recorded_offset(settings, game, duration, tmp)
        match = load_match(settings, game, n, offset, events_only=True)
        if match is None:
            raise EngineError("--select kill has no game events: " + (
                "the match lookup failed, see the line above" if settings.account
                else "pass --events or --account"))
        logger.info("[1/3] audio loudness")
        audio = audio_bonuses(settings.video, n, tmp)
    windows = []
    for i in range(n):
        record = {"i": i, "start": max(0, WIN * i - PAD), "dur": WIN + 2 * PAD, "checks": {},
                  "score": 0.0, "category": "kill", "window": i, "bonus": match.bonus[i],
                  "audio_bonus": audio[i], "no_hud": False, "events": match.labels[i]}
        record["total"] = round(record["score"] + record["bonus"] + record["audio_bonus"], 2)
        windows.append(record)
    logger.info("[2/3] picking by game events")
    rule = LEAGUE_RULE if game.key == "lol" else GENERAL_RULE
    candidates = fight_candidates(match.moments, duration, audio, rule)
    if not candidates:
        raise EngineError(f"no game event falls inside the {duration:.0f}s video: check "
                          f"clock_offset ({len(match.moments)} moments read)")
    best = _by(candidates, "total")[:settings.top]
    add_facts(best, match.summarize)
    shorts = name_shorts(best)
    for short in best:
        logger.info("  #%d %s bonus=%s %s", short["rank"], mmss(short["start"]), short["bonus"],
                    ", ".join(short["events"]))
    report = {"video": Path(settings.video).name, "game": game.key, "select": "kill",
              "match": match.match_id, "extra_events": list(settings.extra_events),
              "windows": windows, "pool": candidates, "shorts": shorts}
    write_report(settings.out_dir, report)
    logger.info("[3/3] rendering %d shorts", len(shorts))
    render(settings, game, shorts, report)
    return report


# --- candidate judge ----------------------------------------------------------------------

def lol_judge_candidates(match, duration, motion, audio):
    fights = fight_candidates(match.moments, duration, audio, GENERAL_RULE) if match else []
    count = len(fights)
    chosen = _by(fights, "total")[:LOL_FIGHT_LIMIT]
    for c in chosen:
        c["source"] = "fight"
    normal = statistics.median(motion) if motion else 0.0
    kills = [m.time for m in match.moments if m.label == "player kill"] if match else []
    scores = {}
    for i, (mo, au) in enumerate(zip(motion, audio)):
        if mo > max(0.1, 1.15 * normal) or au >= 0.5:
            scores[i] = max(0.0, mo - normal) / max(normal, 0.1) + 0.45 * au
    activities = []
    for i in sorted(scores, key=lambda i: (-scores[i], i)):
        if len(activities) >= LOL_FUN_LIMIT:
            break
        start, end = WIN * i, min(WIN * i + WIN, duration)
        if end - start < MIN_KILL_DURATION or any(start <= t < end for t in kills):
            continue
        if any(start < c["start"] + c["dur"] and c["start"] < end for c in chosen + activities):
            continue
        activities.append({"i": count + len(activities), "window": i, "start": start,
                           "dur": round(end - start, 3), "anchor": round((start + end) / 2, 3),
                           "source": "activity", "activity": round(scores[i], 3)})
    return chosen + activities


def signal_candidates(game, duration, motion, audio):
    baseline = max(statistics.median(motion) if motion else 0.0, 0.1)
    rows = []
    for i, (mo, au) in enumerate(zip(motion, audio)):
        length = min(WIN, duration - WIN * i)
        if length < MIN_KILL_DURATION:
            continue
        visual = min(1.0, max(0.0, mo / baseline - 1))
        loud = min(1.0, au / 2)
        combat = 0.45 * visual + 0.55 * loud if game.key == "valorant" else 0.65 * visual + 0.35 * loud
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


def sound_cut(candidate, levels, threshold, left, right):
    """An Eternal Return cut grown over the loud seconds around a judged candidate."""
    start, end = candidate["start"], candidate["start"] + candidate["dur"]
    active = sorted(s for s, level in levels if level >= threshold)
    inside = [s for s in active if start <= s < end]
    if not inside:
        a, b = start, end
    else:
        first, last = inside[0], inside[-1]
        for s in reversed([s for s in active if s < first]):
            if first - s > ER_GAP or s < start - ER_BEFORE:
                break
            first = s
        for s in [s for s in active if s > last]:
            if s - last > ER_GAP or s > end + ER_AFTER:
                break
            last = s
        a, b = first - ER_LEAD, last + 1 + ER_TAIL
    if b - a < ER_MIN:
        grow = (ER_MIN - (b - a)) / 2
        a, b = a - grow, b + grow
    a, b = max(a, left), min(b, right)
    if b - a > ER_MAX:
        b = a + ER_MAX
    cut = dict(candidate)
    cut["start"], cut["dur"] = round(a, 3), round(b - a, 3)
    return cut


def candidate_path(settings, game):
    video = settings.video
    duration = media.duration(video)
    if not (math.isfinite(duration) and duration > 0):
        raise EngineError(f"video has no usable duration: {video}")
    n = _windows(duration)
    with tempfile.TemporaryDirectory(prefix="quiro-candidates-") as tmp:
        tmp = Path(tmp)
        logger.info("[1/4] scanning audio and low-resolution motion")
        match = None
        if game.key == "lol":
            match = load_match(settings, game, n, recorded_offset(settings, game, duration, tmp))
        sound = media.has_audio(video)
        peaks, motion = media.peaks_and_motion(video, n, tmp, MOTION_QUANTILE.get(game.key, 0.75),
                                               audio=sound)
        audio = scoring.audio_bonus(peaks) if sound else [0.0] * n
        if game.key == "lol":
            candidates = lol_judge_candidates(match, duration, motion, audio)
        else:
            candidates = signal_candidates(game, duration, motion, audio)
        logger.info("[2/4] extracting frames for %d candidates", len(candidates))
        pictures = [media.candidate_frames(video, c["start"], c["dur"], settings.frames,
                                           tmp / f"c{k:03d}") for k, c in enumerate(candidates)]
        logger.info("[3/4] judging %d candidates with %s", len(candidates), settings.model)
        with LlamaCpp(settings.model, settings.ctx) as judge:
            for c, frames in zip(candidates, pictures):
                checks = judge.judge_candidate(game, frames, c["dur"]) if frames else {}
                play, funny = checks.get("play", 0.0), checks.get("funny", 0.0)
                c.update({"checks": checks, "play_score": play, "funny_score": funny,
                          "score": max(play, funny),
                          "upload_category": "funny" if funny > play else "potg"})
                logger.info("  %s %s gameplay=%.3f play=%.3f funny=%.3f", mmss(c["start"]),
                            c["source"], checks.get("gameplay", 0.0), play, funny)
        passed = [c for c in candidates if c["checks"].get("gameplay", 0.0) >= CANDIDATE_CUTOFF
                  and c["score"] >= CANDIDATE_CUTOFF]
        best = _by(passed, "score")[:min(LOL_SHORT_LIMIT, settings.top)]
        if game.key == "eternal_return" and sound and best:
            levels = media.loudness_seconds(video, tmp)
            threshold = statistics.median(level for _, level in levels) + ER_LOUD_DB if levels else 0.0
            timed = sorted(best, key=lambda c: c["start"])
            cuts = {}
            for k, c in enumerate(timed):
                left = (timed[k - 1]["start"] + timed[k - 1]["dur"] + c["start"]) / 2 if k else 0.0
                right = ((c["start"] + c["dur"] + timed[k + 1]["start"]) / 2
                         if k + 1 < len(timed) else duration)
                cuts[id(c)] = sound_cut(c, levels, threshold, left, right)
            best = [cuts[id(c)] for c in best]
    if match is not None:
        add_facts(best, match.summarize)
    shorts = name_shorts(best)
    report = {"video": Path(video).name, "game": game.key, "select": "model",
              "model": settings.model, "match": match.match_id if match else None,
              "cutoff": CANDIDATE_CUTOFF, "windows": candidates, "pool": _by(passed, "score"),
              "shorts": shorts}
    write_report(settings.out_dir, report)
    logger.info("[4/4] rendering %d shorts", len(shorts))
    if shorts:
        render(settings, game, shorts, report)
    return report


# --- window judge --------------------------------------------------------------------------

def window_path(settings, game):
    video = settings.video
    per = settings.frames
    with tempfile.TemporaryDirectory(prefix="quiro-windows-") as tmp, \
            LlamaCpp(settings.model, settings.ctx) as judge:
        tmp = Path(tmp)
        logger.info("[1/6] extracting frames + HUD crops")
        layout = game.detect_hud(video, tmp / "detect") if not settings.events else None
        frames, crops = media.extract_frames(video, per, tmp / "frames",
                                             layout.crop if layout else None)
        n = len(frames) // per
        if n == 0:
            raise EngineError(f"video shorter than one 20s window: {video}")
        groups = [frames[per * i:per * (i + 1)] for i in range(n)]

        logger.info("[2/6] audio loudness")
        audio = audio_bonuses(video, n, tmp)
        logger.info("  audio: %s", "yes" if any(audio) else "none")

        logger.info("[3/6] game signals: HUD %d crops%s", len(crops),
                    ", match data" if settings.account else "")
        signals = game.read_hud(judge, crops, n, layout) if layout and crops else None
        match = load_match(settings, game, n, signals.clock_offset if signals else None)
        event = match.bonus if match else (signals.bonus if signals else None)
        skip = scoring.quiet_windows(event, audio) if event is not None else set()
        if len(skip) == n:
            skip = set()

        logger.info("[4/6] judging %d of %d windows of 20s with %s (%s), %d skipped before "
                    "vision", n - len(skip), n, settings.model, game.name, len(skip))
        records = []
        for i in range(n):
            record = {"i": i, "start": max(0, WIN * i - PAD), "dur": WIN + 2 * PAD}
            if i in skip:
                record.update({"checks": {}, "score": 1.0, "category": "skipped"})
            else:
                checks = judge.checklist(game, groups[i])
                record.update({"checks": checks,
                               "score": scoring.checklist_score(checks, game.checklist),
                               "category": scoring.checklist_category(checks, game.checklist)})
                logger.info("  %s score=%.1f [%s] %s", mmss(WIN * i), record["score"],
                            record["category"],
                            " ".join(f"{k}={p:.2f}" for k, p in checks.items()))
            record["window"] = i
            if signals:
                record.update(signals.details[i])
            record["bonus"] = event[i] if event is not None else 0.0
            record["audio_bonus"] = audio[i]
            record["no_hud"] = bool(signals.no_hud[i]) if signals else False
            if match:
                record["events"] = match.labels[i]
            record["total"] = round(record["score"] + record["bonus"] + record["audio_bonus"], 2)
            records.append(record)

        pool = scoring.pick_pool(records, max(settings.pool, settings.top), game.require_gameplay)
        if game.require_gameplay:
            dropped = [r for r in _by(records, "total") if not r["no_hud"] and r["total"] > 1.0
                       and scoring.gated_out(r, True)][:5]
            for r in dropped:
                logger.info("  %s dropped: not gameplay (gameplay=%.2f, total=%s)",
                            mmss(WIN * r["window"]), r["checks"].get("gameplay", 0.0), r["total"])
        if not pool:
            raise EngineError(f"no window of {Path(video).name} looks like live {game.name} "
                              f"gameplay ({n - len(skip)} judged); is this a recording of the game?")

        logger.info("[5/6] rerank round robin: %d windows", len(pool))
        if len(pool) < 2:
            for r in pool:
                r["wins"] = 0.0
        else:
            tiles = {}
            for k, r in enumerate(pool):
                tiles[id(r)] = media.composite(groups[r["window"]], tmp / f"tile_{k:02d}.jpg")
            results = []
            for t, (a, b) in enumerate(itertools.combinations(pool, 2)):
                first, second = (a, b) if t % 2 == 0 else (b, a)
                results.append((first, second,
                                judge.p_first_better(game, tiles[id(first)], tiles[id(second)])))
            scoring.soft_wins(results)
        judge.unload()
    order = scoring.final_order(pool, RERANK_W)
    for r in order:
        logger.info("  %s wins=%s total=%s [%s]", mmss(WIN * r["window"]), r["wins"], r["total"],
                    r["category"])
    best = order[:settings.top]
    add_facts(best, match.summarize if match else (signals.summarize if signals else None))
    shorts = name_shorts(best)
    report = {"video": Path(video).name, "game": game.key, "select": "model",
              "model": settings.model, "hud_layout": layout.name if layout else None,
              "extra_events": list(settings.extra_events),
              "match": match.match_id if match else None,
              "clock_offset": signals.clock_offset if signals else None}
    if signals:
        report.update(signals.report)
    report.update({"windows": records, "pool": pool, "shorts": shorts})
    write_report(settings.out_dir, report)
    logger.info("[6/6] rendering top %d shorts", len(shorts))
    render(settings, game, shorts, report)
    return report
