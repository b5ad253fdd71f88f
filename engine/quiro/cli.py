"""The engine's command line: the analysis of one recording, and "ai status" / "ai prepare"."""

import argparse
import importlib
import importlib.util
import os
import shutil
import sys
import time
from pathlib import Path

from . import config, log, outputs
from .config import EXTRA_EVENTS, GAMES, EngineError, Settings, safe_name

AI_USAGE = "usage: python -m quiro ai status|prepare"


def main(argv=None):
    argv = list(sys.argv[1:] if argv is None else argv)
    if argv and argv[0] == "ai":
        return ai(argv[1] if len(argv) > 1 else None)
    return analyse(argv)


# --- model files ---------------------------------------------------------------------

def ai(action):
    from . import local_runtime
    if action == "status":
        _say("ready" if local_runtime.ai_ready() else "missing")
        return 0
    if action != "prepare":
        print(AI_USAGE, file=sys.stderr)
        return 2
    last = [None]

    def progress(done, total):
        step = done * 100 // total if total else 100
        if step != last[0]:
            last[0] = step
            _say(f"progress {done} {total}")

    try:
        local_runtime.prepare(progress)
    except (EngineError, OSError) as e:
        # Logging is not set up here: the error goes to the error stream alone.
        log.logger.error("AI files: %s", e)
        _say("failed")
        return 1
    _say("ready")
    return 0


def _say(line):
    print(line, flush=True)


# --- analysis --------------------------------------------------------------------

def parser():
    p = argparse.ArgumentParser(prog="python -m quiro",
                                description="Turns one gameplay recording into highlight shorts.")
    p.add_argument("video", help="the recording")
    p.add_argument("--game", choices=GAMES, default="lol")
    p.add_argument("--account", "--riot", dest="account", default=None)
    p.add_argument("--top", type=_positive, default=3)
    p.add_argument("--pool", type=_positive, default=6)
    p.add_argument("--model", default=config.DEFAULT_MODEL)
    p.add_argument("--ctx", type=_positive, default=config.DEFAULT_CTX)
    p.add_argument("--frames", type=_positive, default=8)
    p.add_argument("--out", default=None)
    p.add_argument("--events", default=None)
    p.add_argument("--select", choices=("model", "kill"), default="model")
    p.add_argument("--extra-events", dest="extra_events", nargs="*", choices=EXTRA_EVENTS,
                   default=[])
    p.add_argument("--max-width", "--height", dest="max_width", type=int, choices=(1280, 1920),
                   default=1920)
    p.add_argument("--deaths", default=None)
    p.add_argument("--watermarked-source", dest="watermarked_source", action="store_true")
    return p


def _game(key):
    """The registered game plugin, or None in a build without the game registry (whose
    analysis then fails at the pipeline)."""
    if importlib.util.find_spec("quiro.games") is None:
        return None
    return importlib.import_module("quiro.games").get(key)


def _positive(text):
    value = int(text)
    if value < 1:
        raise argparse.ArgumentTypeError(f"must be at least 1, got {value}")
    return value


def validate(args):
    """The first rule the arguments break, as its message; None when they pass."""
    video = Path(args.video)
    if not video.is_file():
        return f"video not found: {args.video}"
    game = _game(args.game)
    if game is not None and args.account is not None:
        if not game.account_help:
            return f"--account is not supported for game '{args.game}'"
        if not game.validate_account(args.account):
            return (f"--account for {args.game} must be a {game.account_help}, "
                    f"got '{args.account}'")
    if args.events is not None:
        if game is not None and not game.supports_events():
            return f"--events is not supported for game '{args.game}'"
        if not Path(args.events).is_file():
            return f"events not found: {args.events}"
    if args.deaths is not None and (args.events is None or args.game != "lol"):
        return "--deaths needs --events of a League game"
    if args.select == "kill" and args.events is None and args.account is None:
        return "--select kill needs --events (PC app) or --account (Riot match data)"
    if args.extra_events and args.select == "model" and args.events is None and args.account is None:
        return "--extra-events only changes event weights, so it needs --events or --account"
    missing = [name for name in ("ffmpeg", "ffprobe") if shutil.which(name) is None]
    if missing:
        return "not on PATH: " + ", ".join(missing)
    return None


def analyse(argv):
    args = parser().parse_args(argv)  # a syntax error prints the usage and exits 2
    logger = log.setup()
    problem = validate(args)
    if problem is not None:
        logger.error(problem)
        return 2
    video = Path(args.video).resolve()
    run_name = safe_name(video.stem) + "_" + time.strftime("%Y%m%d-%H%M%S")
    log.setup(config.LOG_ROOT / (run_name + ".log"))
    # Written into: a link in their place is refused there, so it is not resolved here.
    out_dir = Path(os.path.abspath(args.out)) if args.out else config.OUTPUT_ROOT / run_name
    settings = Settings(
        video=video, out_dir=out_dir, game=args.game, account=args.account, model=args.model,
        ctx=args.ctx, frames=args.frames, top=args.top, pool=args.pool,
        events=Path(args.events).resolve() if args.events else None,
        max_width=args.max_width, watermarked_source=args.watermarked_source,
        select=args.select, extra_events=tuple(dict.fromkeys(args.extra_events)))
    logger.info("quiro [%s]: %s -> %s", settings.game, video.name, out_dir)
    if args.deaths is not None:
        cut_deaths(settings, Path(os.path.abspath(args.deaths)))
    return run_pipeline(settings)


def cut_deaths(settings, folder):
    """Death replays come first: the host may delete the recording once a short is uploaded."""
    logger = log.logger
    try:
        from .games.lol import deaths
        deaths.cut_death_replays(settings.video, settings.events, folder)
    except Exception as e:  # a death replay never fails the run
        logger.warning("death replays skipped: %s %s", type(e).__name__, e)


def run_pipeline(settings):
    logger = log.logger
    if importlib.util.find_spec("quiro.pipeline") is None:
        logger.error("failed: this engine build has no highlight pipeline (quiro.pipeline)")
        return 1
    pipeline = importlib.import_module("quiro.pipeline")
    try:
        outputs.folder(settings.out_dir)
        pipeline.run(settings)
    except (EngineError, OSError) as e:
        logger.error("failed: %s", e)
        return 1
    except Exception as e:
        logger.exception("failed: unexpected %s: %s", type(e).__name__, e)
        return 1
    return 0
