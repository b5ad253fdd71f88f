"""Death replays: each of the player's deaths cut from the recording, from the start of
the fight that led to it to a second after it."""

import os
import tempfile
from pathlib import Path

from ... import media, outputs
from ...config import EngineError
from ...log import logger
from . import hud, live

LEAD = 2.0
AFTER = 1.0
MIN_BEFORE = 5.0
MAX_BEFORE = 7.0
NO_HP_BEFORE = 6.0
FULL = 0.9
DONE = ".done"


def _sample(row):
    if not isinstance(row, (list, tuple)) or len(row) != 3:
        return None
    if not all(isinstance(v, (int, float)) and not isinstance(v, bool) for v in row):
        return None
    return tuple(float(v) for v in row)


def fight_start(death, hp):
    """Game time at which the fight before `death` began, from the health samples: the last
    moment at (nearly) full health, less a little, between 7 and 5 s before the death."""
    earliest = death - MAX_BEFORE
    samples = [s for s in map(_sample, hp) if s is not None and earliest <= s[0] < death]
    if not samples:
        return death - NO_HP_BEFORE
    full = [t for t, current, maximum in samples if maximum > 0 and current >= FULL * maximum]
    start = max(full) - LEAD if full else earliest
    return max(earliest, min(start, death - MIN_BEFORE))


def replay_name(n, game_time):
    whole = int(game_time)
    return "death_%d_%02dm%02ds.mp4" % (n, whole // 60, whole % 60)


def _recorded_offset(video, length):
    try:
        with tempfile.TemporaryDirectory(prefix="quiro-deaths-") as tmp:
            return hud.recorded_clock_offset(video, length, tmp)
    except Exception as e:  # the event file's offset still serves
        logger.info("  death replays: could not read recorded clock (%s %s)", type(e).__name__, e)
        return None


def cut_death_replays(video, events, folder):
    """Cuts every death not cut yet; returns the new files. Once every death has been cut
    the folder is marked, and later runs cut nothing (clips the user deleted stay gone)."""
    folder = Path(folder)
    if (folder / DONE).exists():
        return []
    ev = live.read_events(events)
    deaths = sorted(m.game_time for m in ev.moments if m.label == "player death")
    outputs.folder(folder)
    if not deaths:
        outputs.mark(folder / DONE)
        return []
    offset = ev.clock_offset
    try:
        length = media.duration(video)
    except EngineError:
        length = 0.0
    recorded = _recorded_offset(video, length)
    if recorded is None:
        logger.warning("  death replays: recorded League clock unreadable, using event file "
                       "offset %+.1fs", offset)
    else:
        logger.info("  death replays: recorded League clock %+.1fs (event file: %+.1fs)",
                    recorded, offset)
        offset = recorded
    new, failed = [], 0
    for n, death in enumerate(deaths, 1):
        name = replay_name(n, death)
        target = folder / name
        if os.path.lexists(target) and not target.is_symlink():
            continue  # a link there is refused below, and logged
        start = max(0.0, fight_start(death, ev.hp) + offset)
        end = death + offset + AFTER
        try:
            # A cut that starts past the end exits 0 with the recording's last seconds.
            if length > 0 and start >= length:
                raise EngineError("the death lies after the end of the recording")
            # The host lists every .mp4 in the folder: the clip gets its name only when whole.
            with outputs.staged(target) as part:
                media.run(["ffmpeg", "-v", "error", "-y", "-ss", "%.2f" % start, "-i", str(video),
                           "-t", "%.2f" % (end - start), "-c", "copy", "-avoid_negative_ts",
                           "make_zero", "-movflags", "+faststart", "-f", "mp4", str(part)])
                if media.duration(part) <= 0:
                    raise EngineError("the cut holds no video")
            new.append(target)
        except (EngineError, OSError) as e:
            failed += 1
            logger.warning("  death replay %s failed: %s", name, e)
    if not failed:
        outputs.mark(folder / DONE)
    logger.info("  death replays: %d new, %d failed -> %s", len(new), failed, folder)
    return new
