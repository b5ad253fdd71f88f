"""League's HUD read from the recording: layout detection, the rows of team kills,
K/D/A and clock per window boundary, the signals made from them, and the recorded clock."""

import os
import re
import statistics
import tempfile
from pathlib import Path

from ... import media, ocr
from ...config import WIN, EngineError
from ...log import logger
from ..base import HudLayout, HudSignals

SCALES = (0.85, 1.0, 1.15, 1.3)
KINDS = ("player", "spectator")
PROBES = 6
VISION_BATCH = 8
MAX_RISE = 8
MIN_CLOCK_READS = 3
COUNTS = ("blue", "red", "k", "d", "a")
CLOCK_FILTER = "crop=ih*0.15:ih*0.035:iw-ih*0.15:0,scale=480:-2:flags=lanczos"

VISION_PROMPT = ("There are {n} images. Each is the League of Legends top-right HUD: "
                 "\"<blue kills> vs <red kills>\", player K/D/A, CS, game clock \"mm:ss\". "
                 "Read every image in order, one row per image; null if not readable.")
_COUNT = {"type": ["integer", "null"]}
VISION_SCHEMA = {
    "type": "object", "required": ["rows"],
    "properties": {"rows": {"type": "array", "items": {
        "type": "object", "required": list(COUNTS) + ["clock"],
        "properties": {**{k: _COUNT for k in COUNTS}, "clock": {"type": ["string", "null"]}}}}}}


def layout(kind, scale):
    if kind == "player":
        w, h = 0.3704 * scale, 0.026 * scale
        crop = f"crop=ih*{w:.4f}:ih*{h:.4f}:iw-ih*{w:.4f}:0,scale=1200:-2:flags=lanczos"
    else:
        w, h = 0.24 * scale, 0.095 * scale
        crop = f"crop=ih*{w:.4f}:ih*{h:.4f}:(iw-ih*{w:.4f})/2:0,scale=-2:160:flags=lanczos"
    return HudLayout(f"{kind}@{scale}", crop)


def _kind_scale(name):
    kind, _, scale = name.partition("@")
    return kind, float(scale or 1.0)


# --- parsing recognized text -------------------------------------------------------

def empty_row():
    return {"blue": None, "red": None, "k": None, "d": None, "a": None, "clock": None}


def panel_clock(text):
    """The player panel's clock at the end of `text`, as "MM:SS", or None."""
    m = re.search(r"([0-9]{1,2})[:;?.]([0-9]{2})\s*$", text) or \
        re.search(r"([0-9]{2})([0-9]{2})\s*$", text)
    return f"{int(m.group(1)):02d}:{m.group(2)}" if m else None


def parse_player(text):
    row = empty_row()
    text = text.replace("C)", "0").replace("O", "0").replace("o", "0").strip()
    kda = re.search(r"([0-9]{1,2})/([0-9]{1,2})/([0-9]{1,2})", text)
    if kda:
        row["k"], row["d"], row["a"] = (int(x) for x in kda.groups())
        teams = re.search(r"([0-9]{1,2})\s*[vVyY][sS5]?\s*([0-9]{1,2})", text[:kda.start()])
        if teams:
            row["blue"], row["red"] = int(teams.group(1)), int(teams.group(2))
    row["clock"] = panel_clock(text)
    return row


def parse_spectator(text):
    row = empty_row()
    tokens = [t for t in text.replace("O", "0").strip().split() if re.fullmatch(r"[0-9:;.]+", t)]
    at = None
    for i, t in enumerate(tokens):
        if re.fullmatch(r"[0-9]{1,2}[:;.][0-9]{2}|[0-9]{3,4}", t):
            at = i
    if at is not None:
        digits = re.sub(r"[^0-9]", "", tokens[at]).zfill(4)
        row["clock"] = f"{digits[:-2]}:{digits[-2:]}"
    kills = [int(t) for t in tokens[:at] if re.fullmatch(r"[0-9]{1,2}", t)]
    if len(kills) >= 2:
        row["blue"], row["red"] = kills[0], kills[1]
    return row


PARSERS = {"player": parse_player, "spectator": parse_spectator}


def readable(row, kind):
    if row["clock"] is None:
        return False
    if kind == "player":
        return None not in (row["k"], row["d"], row["a"])
    return row["blue"] is not None


def _fields(row):
    return sum(v is not None for v in row.values())


def clock_seconds(clock):
    m = re.fullmatch(r"([0-9]{1,2}):([0-9]{2})", clock or "")
    return int(m.group(1)) * 60 + int(m.group(2)) if m else None


# --- layout detection --------------------------------------------------------------

def detect(video, folder):
    duration = media.duration(video)
    times = [duration * (k + 1) / 7 for k in range(PROBES)]
    candidates = [layout(kind, s) for kind in KINDS for s in SCALES]
    crops = media.grab_crops(video, times, {c.name: c.crop for c in candidates}, folder)
    pictures = [p for c in candidates for p in crops[c.name]]
    texts = ocr.read_text(pictures, folder)
    if texts is None:
        return layout("player", 1.0)
    ranked = []
    for n, c in enumerate(candidates):
        kind, scale = _kind_scale(c.name)
        rows = [PARSERS[kind](t) for t in texts[n * len(times):(n + 1) * len(times)]]
        read = sum(1 for r in rows if readable(r, kind) and (scale >= 1.0 or r["blue"] is not None))
        ranked.append((c, read, abs(scale - 1.0), sum(_fields(r) for r in rows)))
    best = ranked[0]
    for entry in ranked[1:]:
        if (entry[1], -entry[2], entry[3]) > (best[1], -best[2], best[3]):
            best = entry
    summary = ", ".join(f"{c.name} {read}" for c, read, _, _ in ranked)
    found = best[1] >= 2
    logger.info("  HUD layout: %s (frames read: %s)", best[0].name if found else "none", summary)
    return best[0] if found else None


# --- rows ----------------------------------------------------------------------------

def _vision_row(value):
    if not isinstance(value, dict):
        return empty_row()
    row = empty_row()
    for key in COUNTS:
        v = value.get(key)
        row[key] = v if isinstance(v, int) and not isinstance(v, bool) else None
    if all(row[k] == 0 for k in COUNTS):
        return empty_row()  # a black or cut-off HUD reads as zeros
    clock = value.get("clock")
    secs = clock_seconds(clock.strip()) if isinstance(clock, str) else None
    if secs is not None:
        row["clock"] = "%02d:%02d" % divmod(secs, 60)
    return row


def vision_rows(judge, crops):
    rows = []
    for start in range(0, len(crops), VISION_BATCH):
        batch = crops[start:start + VISION_BATCH]
        answer = judge.ask(VISION_PROMPT.format(n=len(batch)), batch, VISION_SCHEMA, 0)
        got = answer.get("rows") if isinstance(answer, dict) else None
        got = got if isinstance(got, list) else []
        rows += [_vision_row(got[i]) if i < len(got) else empty_row() for i in range(len(batch))]
    return rows


def read_rows(judge, crops, kind, layout_name):
    with tempfile.TemporaryDirectory(prefix="quiro-ocr-") as tmp:
        texts = ocr.read_text(crops, tmp)
    if texts is None:
        logger.info("  HUD read by the vision model (OCR unavailable)")
        return vision_rows(judge, crops)
    rows = [PARSERS[kind](t) for t in texts]
    gaps = []
    if kind == "player":
        gaps = [i for i, r in enumerate(rows) if 0 < _fields(r) < len(r)]
    if gaps:
        for i, seen in zip(gaps, vision_rows(judge, [crops[i] for i in gaps])):
            rows[i] = {k: rows[i][k] if rows[i][k] is not None else seen[k] for k in rows[i]}
    logger.info("  HUD (%s) read by %s (%d crops, %d gap-filled by the vision model)",
                layout_name, ocr.NAME, len(crops), len(gaps))
    return rows


def clean(rows):
    """Counters only go up, and never by more than 8 between reads."""
    kept = {}
    out = []
    for row in rows:
        row = dict(row)
        for key in COUNTS:
            v = row[key]
            ok = isinstance(v, int) and not isinstance(v, bool) and v >= 0 and (
                key not in kept or kept[key] <= v <= kept[key] + MAX_RISE)
            if ok:
                kept[key] = v
            else:
                row[key] = None
        out.append(row)
    return out


def clock_offset(rows):
    offsets = []
    for j, row in enumerate(rows):
        secs = clock_seconds(row["clock"])
        if secs:
            offsets.append(WIN * j - secs)
    return statistics.median(offsets) if len(offsets) >= MIN_CLOCK_READS else None


def _delta(a, b, key):
    if a is None or b is None or a[key] is None or b[key] is None:
        return 0
    return b[key] - a[key]


def ally_side(rows):
    votes = {"blue": 0, "red": 0}
    complete = [all(r[k] is not None for k in COUNTS) for r in rows]
    for j in range(len(rows) - 1):
        if not (complete[j] and complete[j + 1]):
            continue
        a, b = rows[j], rows[j + 1]
        dk, dd, da = (_delta(a, b, k) for k in ("k", "d", "a"))
        if not (dk or dd or da):
            continue
        fits = []
        for side, other in (("blue", "red"), ("red", "blue")):
            ally, enemy = _delta(a, b, side), _delta(a, b, other)
            if (not dk or ally >= dk) and (not da or ally >= 1) and (not dd or enemy >= dd):
                fits.append(side)
        if len(fits) == 1:
            votes[fits[0]] += 1
    if votes["blue"] == votes["red"]:
        return None
    return "blue" if votes["blue"] > votes["red"] else "red"


def hud_facts(rows, side):
    def facts(start, end):
        j0, j1 = round(start / WIN), round(end / WIN)
        if not 0 <= j0 < j1 < len(rows):
            return []
        a, b = rows[j0], rows[j1]
        d = {k: _delta(a, b, k) for k in COUNTS}
        out = [f"{word} +{d[k]}" for k, word in (("k", "킬"), ("d", "데스"), ("a", "어시스트"))
               if d[k] > 0]
        if side is not None:
            ally, enemy = d[side], d["red" if side == "blue" else "blue"]
            if ally + enemy > 0:
                out.append(f"킬 교환 아군 {ally} : 적 {enemy}")
        elif d["k"] == 0 and d["blue"] + d["red"] >= 3:
            out.append(f"양 팀 킬 {d['blue']} : {d['red']}")
        return out
    return facts


def signals(judge, crops, windows, layout_name):
    kind, _ = _kind_scale(layout_name)
    raw = read_rows(judge, [Path(c) for c in crops], kind, layout_name)
    rows = clean(raw)
    bonus, no_hud, details = [], [], []
    for i in range(windows):
        a = rows[i] if i < len(rows) else None
        b = rows[i + 1] if i + 1 < len(rows) else None
        d = {k: _delta(a, b, k) for k in COUNTS}
        fight = d["blue"] + d["red"]
        details.append({"kills": d["k"], "assists": d["a"], "deaths": d["d"], "fight_kills": fight})
        bonus.append(round(1.0 * d["k"] + 0.3 * d["a"] + 0.2 * fight, 2))
        present = [r for r in (a, b) if r is not None]
        no_hud.append(all(v is None for r in present for v in r.values()))
    side = ally_side(rows)
    return HudSignals(bonus, no_hud, details, clock_offset(raw),
                      {"kda": rows, "ally_side": side}, hud_facts(rows, side))


# --- the recorded clock --------------------------------------------------------------

_clock_reads = {}  # (video, its size and time, duration) -> offset, for the rest of the run


def recorded_clock_offset(video, duration, folder):
    """Video seconds minus game seconds, read from the clock in a few frames, or None.
    Read once per run: the death replays and the shorts of one job ask alike."""
    try:
        stat = os.stat(video)
        key = (os.fspath(video), stat.st_size, stat.st_mtime_ns, duration)
    except OSError:
        key = None
    if key in _clock_reads:
        return _clock_reads[key]
    offset = _read_clock_offset(video, duration, folder)
    if key is not None:
        _clock_reads[key] = offset
    return offset


def _read_clock_offset(video, duration, folder):
    times = list(dict.fromkeys(int(duration * (i + 1) / 7) for i in range(PROBES)))
    if len(times) < MIN_CLOCK_READS:
        return None
    try:
        crops = media.grab_crops(video, times, {"clock": CLOCK_FILTER}, folder)["clock"]
        texts = ocr.read_text(crops, folder)
    except (EngineError, OSError) as e:
        logger.info("  could not read recorded League clock: %s", e)
        return None
    if texts is None:
        return None
    offsets = []
    for t, text in zip(times, texts):
        clock = panel_clock(text.replace("•", ":").replace("·", ":"))
        secs = clock_seconds(clock)
        if secs and int(clock[-2:]) < 60:
            offsets.append(t - secs)
    best = []
    for o in offsets:
        group = [x for x in offsets if abs(x - o) <= 1]
        if len(group) > len(best):
            best = group
    if len(best) >= MIN_CLOCK_READS and len(best) > len(offsets) / 2:
        return float(statistics.median(best))
    return None
