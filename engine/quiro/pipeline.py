"""The highlight pipeline: one recording into ranked shorts and report.json, along one of
three paths (game events only, candidate judge, window judge)."""

import itertools
import math
import tempfile
from concurrent.futures import ThreadPoolExecutor
from pathlib import Path

from . import media, outputs, scoring
from .candidates import fight_candidates
from .config import PAD, RERANK_W, WIN, EngineError, short_file_name, write_report
from .games import get
from .llm import LlamaCpp
from .log import logger
from .scoring import mmss

CANDIDATE_CUTOFF = 0.75
SHORT_LIMIT = 3  # shorts the candidate judge keeps


def run(settings):
    game = get(settings.game)
    outputs.folder(settings.out_dir)
    media.test_encoders()
    if settings.select == "kill":
        if not game.kill_summary:
            raise EngineError(f"kill summary requires verified player events for {game.name}")
        return events_path(settings, game)
    if game.judges_candidates(bool(settings.events)):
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
    """The recorded clock, read only to line the events file up with the video."""
    if settings.events:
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


# --- game events only ----------------------------------------------------------------------

def events_path(settings, game):
    duration = media.duration(settings.video)
    if duration <= 0:
        raise EngineError(f"video has no duration: {settings.video}")
    n = _windows(duration)
    with tempfile.TemporaryDirectory(prefix="quiro-kill-") as tmp, \
            ThreadPoolExecutor(1) as beside:
        # The loudness pass reads the sound alone; the clock is read from pictures meanwhile.
        loudness = beside.submit(audio_bonuses, settings.video, n, Path(tmp) / "loudness")
        offset = recorded_offset(settings, game, duration, tmp)
        match = load_match(settings, game, n, offset, events_only=True)
        if match is None:
            raise EngineError("--select kill has no game events: " + (
                "the match lookup failed, see the line above" if settings.account
                else "pass --events or --account"))
        logger.info("[1/3] audio loudness")
        audio = loudness.result()
    windows = []
    for i in range(n):
        record = {"i": i, "start": max(0, WIN * i - PAD), "dur": WIN + 2 * PAD, "checks": {},
                  "score": 0.0, "category": "kill", "window": i, "bonus": match.bonus[i],
                  "audio_bonus": audio[i], "no_hud": False, "events": match.labels[i]}
        record["total"] = round(record["score"] + record["bonus"] + record["audio_bonus"], 2)
        windows.append(record)
    logger.info("[2/3] picking by game events")
    candidates = fight_candidates(match.moments, duration, audio, game.fight_rule)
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

def candidate_path(settings, game):
    video = settings.video
    duration = media.duration(video)
    if not (math.isfinite(duration) and duration > 0):
        raise EngineError(f"video has no usable duration: {video}")
    n = _windows(duration)
    with tempfile.TemporaryDirectory(prefix="quiro-candidates-") as tmp:
        tmp = Path(tmp)
        logger.info("[1/4] scanning audio and low-resolution motion")
        match = load_match(settings, game, n, recorded_offset(settings, game, duration, tmp))
        sound = media.has_audio(video)
        peaks, motion = media.peaks_and_motion(video, n, tmp, game.motion_quantile, audio=sound,
                                               duration=duration)
        audio = scoring.audio_bonus(peaks) if sound else [0.0] * n
        candidates = game.candidates(match, duration, motion, audio)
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
        best = _by(passed, "score")[:min(SHORT_LIMIT, settings.top)]
        best = game.refine_cuts(video, best, duration, tmp, sound)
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
        records = [_window_record(i, judge, game, groups[i], i in skip, signals, event, audio,
                                  match) for i in range(n)]
        pool = _gameplay_pool(records, settings, game, n - len(skip))
        logger.info("[5/6] rerank round robin: %d windows", len(pool))
        _rerank(judge, game, pool, groups, tmp)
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


def _window_record(i, judge, game, frames, skipped, signals, event, audio, match):
    record = {"i": i, "start": max(0, WIN * i - PAD), "dur": WIN + 2 * PAD}
    if skipped:
        record.update({"checks": {}, "score": 1.0, "category": "skipped"})
    else:
        checks = judge.checklist(game, frames)
        record.update({"checks": checks,
                       "score": scoring.checklist_score(checks, game.checklist),
                       "category": scoring.checklist_category(checks, game.checklist)})
        logger.info("  %s score=%.1f [%s] %s", mmss(WIN * i), record["score"],
                    record["category"], " ".join(f"{k}={p:.2f}" for k, p in checks.items()))
    record["window"] = i
    if signals:
        record.update(signals.details[i])
    record["bonus"] = event[i] if event is not None else 0.0
    record["audio_bonus"] = audio[i]
    record["no_hud"] = bool(signals.no_hud[i]) if signals else False
    if match:
        record["events"] = match.labels[i]
    record["total"] = round(record["score"] + record["bonus"] + record["audio_bonus"], 2)
    return record


def _gameplay_pool(records, settings, game, judged):
    pool = scoring.pick_pool(records, max(settings.pool, settings.top), game.require_gameplay)
    if game.require_gameplay:
        dropped = [r for r in _by(records, "total") if not r["no_hud"] and r["total"] > 1.0
                   and scoring.gated_out(r, True)][:5]
        for r in dropped:
            logger.info("  %s dropped: not gameplay (gameplay=%.2f, total=%s)",
                        mmss(WIN * r["window"]), r["checks"].get("gameplay", 0.0), r["total"])
    if not pool:
        raise EngineError(f"no window of {Path(settings.video).name} looks like live {game.name} "
                          f"gameplay ({judged} judged); is this a recording of the game?")
    return pool


def _rerank(judge, game, pool, groups, folder):
    """Round-robin comparisons of the pool's windows, as soft wins on each record."""
    if len(pool) < 2:
        for r in pool:
            r["wins"] = 0.0
        return
    tiles = {}
    for k, r in enumerate(pool):
        tiles[id(r)] = media.composite(groups[r["window"]], folder / f"tile_{k:02d}.jpg")
    results = []
    for t, (a, b) in enumerate(itertools.combinations(pool, 2)):
        first, second = (a, b) if t % 2 == 0 else (b, a)
        results.append((first, second,
                        judge.p_first_better(game, tiles[id(first)], tiles[id(second)])))
    scoring.soft_wins(results)
