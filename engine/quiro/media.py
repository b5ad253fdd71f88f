"""Every look the engine takes at a recording and every file it renders, through ffmpeg
and ffprobe. Commands are argument lists; paths inside filter graphs are escaped."""

import os
import re
import subprocess
import sys
import threading
from concurrent.futures import ThreadPoolExecutor
from pathlib import Path

from . import outputs
from .config import WATERMARK, WIN, EngineError
from .log import logger

UPLOAD_LIMIT = 31457280  # 30 MiB: the service's limit for Eternal Return uploads
JUDGE_WIDTH = 896
MOTION_FILE_LIMIT = 64 << 20
MOTION_END_SLACK = 1.5  # seconds the last reading may stop before the video's end
CROP_RUNS = 4  # ffmpeg runs at once for pictures at several times
ENCODER_TEST_WAIT = 30.0  # seconds a short waits for the encoder test, then tries them all

if sys.platform == "win32":
    HW_DECODERS = ("cuda", "d3d11va")
    # Each: (name, arguments after the codec option, arguments before the inputs,
    # filters appended to the graph's output).
    ENCODERS = (
        ("h264_nvenc", ["-preset", "p5", "-rc", "vbr", "-cq", "21", "-b:v", "0"], [], ""),
        ("h264_amf", ["-quality", "balanced", "-rc", "cqp", "-qp_i", "21", "-qp_p", "21"], [], ""),
        ("h264_qsv", ["-preset", "medium", "-global_quality", "21"], [], ""),
        ("libx264", ["-preset", "veryfast", "-crf", "21"], [], ""),
    )
else:
    HW_DECODERS = ("cuda", "vaapi")
    # AMF has no Linux build here; VAAPI takes its place and needs its device and an upload.
    ENCODERS = (
        ("h264_nvenc", ["-preset", "p5", "-rc", "vbr", "-cq", "21", "-b:v", "0"], [], ""),
        ("h264_vaapi", ["-rc_mode", "CQP", "-qp", "21"],
         ["-vaapi_device", "/dev/dri/renderD128"], ",format=nv12,hwupload"),
        ("h264_qsv", ["-preset", "medium", "-global_quality", "21"], [], ""),
        ("libx264", ["-preset", "veryfast", "-crf", "21"], [], ""),
    )

_decoders = {}  # video path -> chosen decoder, for the rest of the run
# Index of the first encoder worth trying: those before it failed where a later one
# then worked, so the machine lacks them (a bad input fails every one and teaches nothing).
_first_encoder = 0
# The test picture's verdict, while it is being taken: (thread, {"first": index}).
_encoder_test = None


def run(command):
    """Runs `command` (a list) with output captured as text; a non-zero exit is an error."""
    try:
        done = subprocess.run([os.fspath(c) for c in command], stdin=subprocess.DEVNULL,
                              capture_output=True, encoding="utf-8", errors="replace",
                              **_no_window())
    except OSError as e:
        raise EngineError(f"{command[0]} could not start: {e}")
    if done.returncode != 0:
        raise EngineError(f"{command[0]} exited {done.returncode}: {done.stderr[-500:].strip()}")
    return done


def _no_window():
    if sys.platform == "win32":
        return {"creationflags": subprocess.CREATE_NO_WINDOW}
    return {}


# --- escaping --------------------------------------------------------------------

_OPTION_SPECIAL = set("\\':")
_GRAPH_SPECIAL = set("\\'[],;")


def _escape(text, special):
    return "".join("\\" + c if c in special or c.isspace() else c for c in text)


def filter_path(path):
    """`path` as the value of a filter option inside a filter graph: forward slashes,
    then escaped for the option parser and again for the graph parser, so quotes,
    colons, commas, brackets and blanks stay part of the name."""
    text = os.path.abspath(os.fspath(path))
    if os.sep == "\\":
        text = text.replace("\\", "/")
    return _escape(_escape(text, _OPTION_SPECIAL), _GRAPH_SPECIAL)


def _image_path(folder, pattern):
    """A numbered picture sequence in `folder`: "%" in the folder must not read as part
    of the number pattern."""
    return os.path.abspath(os.fspath(folder)).replace("%", "%%") + pattern


def _single_image(path):
    """Output arguments of one picture: with "-update 1" its name is never a pattern."""
    return ["-update", "1", os.path.abspath(os.fspath(path))]


def _input(path):
    return os.path.abspath(os.fspath(path))


def _num(value, decimals):
    return "%.*f" % (decimals, value)


# --- probes ----------------------------------------------------------------------

def duration(video):
    out = run(["ffprobe", "-v", "error", "-show_entries", "format=duration",
               "-of", "csv=p=0", _input(video)]).stdout
    value = _float(out.strip())
    return 0.0 if value is None else value


def has_audio(video):
    out = run(["ffprobe", "-v", "error", "-show_entries", "stream=codec_type",
               "-of", "csv=p=0", _input(video)]).stdout
    return "audio" in out


def gpu_decoder(video):
    """The first hardware decoder that really decodes this video, or "none"."""
    key = _input(video)
    if key in _decoders:
        return _decoders[key]
    start = _num(max(0.0, duration(video) / 2 - 1), 1)
    chosen = "none"
    for name in HW_DECODERS:
        try:
            done = run(["ffmpeg", "-v", "warning", "-hwaccel", name, "-ss", start, "-t", "2",
                        "-i", key, "-an", "-f", "null", "-"])
        except EngineError:
            continue
        said = done.stderr.lower()
        if "fall" not in said and "failed" not in said:
            chosen = name
            break
    logger.info("  decoder: %s", chosen if chosen != "none" else "cpu")
    _decoders[key] = chosen
    return chosen


# --- pictures --------------------------------------------------------------------

def extract_frames(video, per_window, folder, hud_filter=None, width=JUDGE_WIDTH):
    """One decode of the whole video: `per_window` judge pictures per 20 s window
    ("s%05d.jpg") and, with a HUD filter, one HUD crop at the start of every window
    ("h%05d.png"). Returns (judge pictures, HUD crops), each sorted."""
    folder = Path(folder)
    folder.mkdir(parents=True, exist_ok=True)
    judge = f"fps={per_window}/{WIN},scale={width}:-2"
    outputs = ["-map", "[s]", "-q:v", "4", _image_path(folder, "/s%05d.jpg")]
    if hud_filter is None:
        graph = f"[0:v]{judge}[s]"
    else:
        graph = (f"[0:v]split[a][b];[a]{judge}[s];"
                 f"[b]select='isnan(prev_t)+gt(floor(t/{WIN})\\,floor(prev_t/{WIN}))',"
                 f"{hud_filter}[h]")
        outputs += ["-map", "[h]", "-fps_mode", "passthrough", _image_path(folder, "/h%05d.png")]
    run(["ffmpeg", "-v", "error", "-y", "-hwaccel", gpu_decoder(video), "-i", _input(video),
         "-an", "-filter_complex", graph] + outputs)
    return sorted(folder.glob("s[0-9]*.jpg")), sorted(folder.glob("h[0-9]*.png"))


def candidate_frames(video, start, seconds, count, folder):
    """Up to `count` pictures spread over [start, start + seconds)."""
    folder = Path(folder)
    folder.mkdir(parents=True, exist_ok=True)
    if seconds <= 0 or count <= 0:
        return []
    run(["ffmpeg", "-v", "error", "-ss", _num(start, 3), "-t", _num(seconds, 3),
         "-i", _input(video), "-an", "-vf", f"fps={_num(count / seconds, 9)},scale={JUDGE_WIDTH}:-2",
         "-frames:v", str(count), "-q:v", "4", _image_path(folder, "/%03d.jpg")])
    return sorted(p for p in folder.glob("*.jpg") if re.fullmatch(r"\d{3}\.jpg", p.name))


def grab_crops(video, times, filters, folder):
    """filters: {name: filter}. One ffmpeg run per time; returns {name: [picture per time]}.
    A time past the end of the video leaves its pictures unwritten: callers check."""
    folder = Path(folder)
    folder.mkdir(parents=True, exist_ok=True)
    names = list(filters)
    result = {name: [] for name in names}
    if not names:
        return result
    k = len(names)
    splits = "".join(f"[i{j}]" for j in range(k))
    graph = f"[0:v]split={k}{splits};" + ";".join(
        f"[i{j}]{filters[name]}[o{j}]" for j, name in enumerate(names))
    commands = []
    for index, t in enumerate(times):
        maps = []
        for j, name in enumerate(names):
            picture = folder / f"probe_{name}_{index:02d}.png"
            maps += ["-map", f"[o{j}]", "-frames:v", "1"] + _single_image(picture)
            result[name].append(picture)
        commands.append(["ffmpeg", "-v", "error", "-y", "-ss", _num(t, 2), "-i", _input(video),
                         "-filter_complex", graph] + maps)
    # Each run mostly waits on its seek and one decoder thread: several at once.
    with ThreadPoolExecutor(max(1, min(len(commands), os.cpu_count() or 1, CROP_RUNS))) as pool:
        for done in [pool.submit(run, c) for c in commands]:
            done.result()
    return result


def composite(pictures, output):
    """A 2 x 2 tile of every other picture of one window, starting at its second."""
    pictures = [Path(p) for p in pictures]
    if len(pictures) < 2:
        raise EngineError(f"a tile needs at least 2 pictures, got {len(pictures)}")
    folder = pictures[1].parent
    number = int(re.fullmatch(r"s(\d+)\.jpg", pictures[1].name).group(1))
    run(["ffmpeg", "-v", "error", "-y", "-start_number", str(number),
         "-i", _image_path(folder, "/s%05d.jpg"), "-vf", "select='not(mod(n,2))',tile=2x2",
         "-frames:v", "1", "-q:v", "4"] + _single_image(output))
    return Path(output)


# --- sound and motion ------------------------------------------------------------

def _readings(path, key):
    """(pts_time, value) pairs of a metadata print file, in file order."""
    pairs = []
    t = None
    prefix = key + "="
    try:
        lines = Path(path).read_text(encoding="utf-8", errors="replace").splitlines()
    except FileNotFoundError:
        return pairs
    for line in lines:
        m = re.search(r"pts_time:(\S+)", line)
        if m:
            t = _float(m.group(1))
        elif line.startswith(prefix) and t is not None:
            v = _float(line[len(prefix):])
            if v is not None:
                pairs.append((t, v))
            t = None
    return pairs


def _float(text):
    try:
        value = float(text)
    except ValueError:
        return None
    return value if value == value and abs(value) != float("inf") else None


def _loudness_filter(out):
    return f"ebur128=metadata=1,ametadata=print:key=lavfi.r128.M:file={filter_path(out)}"


def _motion_filter(out):
    return ("fps=2,scale=160:-2,format=gray,scdet=threshold=100,"
            f"metadata=print:key=lavfi.scd.mafd:file={filter_path(out)}")


def _momentary_loudness(video, folder):
    folder = Path(folder)
    folder.mkdir(parents=True, exist_ok=True)
    out = folder / "r128.txt"
    run(["ffmpeg", "-v", "error", "-i", _input(video), "-vn", "-af", _loudness_filter(out),
         "-f", "null", "-"])
    return _readings(out, "lavfi.r128.M")


def _window_peaks(readings, windows):
    peaks = [-70.0] * windows
    for t, m in readings:
        i = int(t // WIN)
        if 0 <= i < windows:
            peaks[i] = max(peaks[i], m)
    return peaks


def _window_motion(readings, windows, quantile):
    samples = [[] for _ in range(windows)]
    for t, v in readings:
        i = int(t // WIN)
        if 0 <= i < windows:
            samples[i].append(v)
    return [_quantile(s, quantile) for s in samples]


def audio_peaks(video, windows, folder):
    """Per 20 s window the highest momentary loudness (LUFS), -70.0 where there is none."""
    return _window_peaks(_momentary_loudness(video, folder), windows)


def loudness_seconds(video, folder):
    """[(second, highest momentary loudness in it)] for every second with a reading."""
    levels = {}
    for t, m in _momentary_loudness(video, folder):
        s = int(t // 1)
        levels[s] = max(levels.get(s, -70.0), m)
    return sorted(levels.items())


def motion_scores(video, windows, folder, quantile=0.75):
    """Per window the mean frame difference at `quantile`, from 2 grey 160-pixel frames a
    second; 0.0 for a window without samples."""
    folder = Path(folder)
    folder.mkdir(parents=True, exist_ok=True)
    out = folder / "motion.txt"
    run(["ffmpeg", "-v", "error", "-hwaccel", gpu_decoder(video), "-i", _input(video), "-an",
         "-vf", _motion_filter(out), "-f", "null", "-"])
    return _window_motion(_readings(out, "lavfi.scd.mafd"), windows, quantile)


def recorded_motion(video, duration):
    """The motion the capture measured while recording, as (seconds, difference) pairs:
    "<video's stem>-motion.txt" beside it, a "<seconds> <difference>" line per picture,
    written after the video. None when there is none, it is older than the video, a line
    does not read, or it stops short of the video's end: the file is measured then."""
    video = Path(video)
    readings = video.with_name(video.stem + "-motion.txt")
    try:
        if readings.stat().st_mtime_ns < video.stat().st_mtime_ns:
            return None
        with open(readings, "rb") as f:
            text = f.read(MOTION_FILE_LIMIT + 1).decode("ascii")
    except (OSError, UnicodeDecodeError):
        return None
    if len(text) > MOTION_FILE_LIMIT:
        return None
    pairs = []
    for line in text.splitlines():
        fields = line.split()
        values = [_float(x) for x in fields] if len(fields) == 2 else [None]
        if None in values or values[1] < 0 or (pairs and values[0] <= pairs[-1][0]):
            return None
        pairs.append(tuple(values))
    if not pairs or pairs[-1][0] < duration - MOTION_END_SLACK:
        return None
    return pairs


def peaks_and_motion(video, windows, folder, quantile=0.75, audio=True, duration=None):
    """audio_peaks and motion_scores from one read of the file, for a phase that wants
    both: (peaks, or None without `audio`; motion). With `duration`, motion measured
    while recording is taken instead of decoding every picture again."""
    folder = Path(folder)
    folder.mkdir(parents=True, exist_ok=True)
    measured = recorded_motion(video, duration) if duration is not None else None
    if measured is not None:
        logger.info("  motion as measured while recording")
        peaks = audio_peaks(video, windows, folder) if audio else None
        return peaks, _window_motion(measured, windows, quantile)
    loud, moved = folder / "r128.txt", folder / "motion.txt"
    graph = f"[0:v]{_motion_filter(moved)}[v]"
    outputs = ["-map", "[v]", "-f", "null", "-"]
    if audio:
        graph = f"[0:a]{_loudness_filter(loud)}[a];" + graph
        outputs = ["-map", "[a]", "-f", "null", "-"] + outputs
    run(["ffmpeg", "-v", "error", "-hwaccel", gpu_decoder(video), "-i", _input(video),
         "-filter_complex", graph] + outputs)
    peaks = _window_peaks(_readings(loud, "lavfi.r128.M"), windows) if audio else None
    return peaks, _window_motion(_readings(moved, "lavfi.scd.mafd"), windows, quantile)


def _quantile(values, q):
    if not values:
        return 0.0
    values = sorted(values)
    return values[min(len(values) - 1, int(q * len(values)))]


# --- shorts ----------------------------------------------------------------------

def render_short(video, start, duration, output, longest=1920, watermarked_source=False,
                 game=None):
    """Writes the short (and its thumbnail), trying the hardware encoders first; the
    short takes its name only once whole, never through a link."""
    output = Path(output)
    with outputs.staged(output) as part:
        _encode_short(video, start, duration, part, longest, watermarked_source, game)
    thumbnail(output, duration)
    return output


def _encode_short(video, start, duration, output, longest, watermarked_source, game):
    scale = f"[0:v]fps=30,scale='min(iw,{longest})':-2"
    inputs = ["-i", _input(video)]
    if watermarked_source:
        graph = scale + ",format=yuv420p"
    else:
        # ffmpeg 5.1's scale takes no reference input: scale2ref sizes the logo by the
        # frame (iw/ih are the frame's there, main_w/main_h the logo's).
        inputs += ["-i", _input(WATERMARK)]
        graph = (scale + ",split[base][size];"
                 "[1:v][size]scale2ref=w='min(iw*0.25,ih*0.36)':h='ow*main_h/main_w'[logo][ref];"
                 "[ref]nullsink;"
                 "[base][logo]overlay=x=W-w-W/38:y=H-h-H/32,format=yuv420p")
    rate = ["-maxrate", "2500k", "-bufsize", "5000k"] if longest < 1920 else []
    tail = ["-c:a", "aac", "-movflags", "+faststart", _input(output)]
    bounded = game == "eternal_return" and longest < 1920

    def base(before, extra_filters):
        return (["ffmpeg", "-v", "error", "-y"] + before +
                ["-hwaccel", "auto", "-ss", _num(start, 2), "-t", _num(duration, 2)] + inputs +
                ["-filter_complex", graph + extra_filters + "[v]", "-map", "[v]", "-map", "0:a?"] +
                rate)

    global _first_encoder
    _take_encoder_test()
    for index in range(_first_encoder, len(ENCODERS)):
        codec, arguments, before, extra = ENCODERS[index]
        try:
            run(base(before, extra) + ["-c:v", codec] + arguments + tail)
            if index > _first_encoder:
                logger.info("  encoder: %s from now on", codec)
            _first_encoder = index
            if bounded and output.stat().st_size > UPLOAD_LIMIT:
                logger.info("  clip exceeds upload size; encoding with a bounded bitrate")
                run(base([], "") + ["-c:v", "libx264", "-preset", "veryfast", "-b:v", "3500k",
                                    "-maxrate", "4000k", "-bufsize", "5000k", "-b:a", "128k"]
                    + tail)
                if output.stat().st_size > UPLOAD_LIMIT:
                    raise EngineError("encoded clip exceeds the upload size limit")
        except (EngineError, OSError) as e:
            if index + 1 == len(ENCODERS):
                raise EngineError(str(e)) from None
            logger.info("  %s unavailable, trying %s", codec, ENCODERS[index + 1][0])
            continue
        return


def test_encoders():
    """Starts, in the background, each hardware encoder on a small test picture, so that
    the first short starts at one that works instead of failing through the others
    (each failed start of a real short costs most of a second)."""
    global _encoder_test
    if _encoder_test is not None or _first_encoder > 0:
        return
    verdict = {}

    def works(index):
        codec, arguments, before, extra = ENCODERS[index]
        try:
            run(["ffmpeg", "-v", "error"] + before +
                ["-f", "lavfi", "-i", "color=c=black:s=640x360:r=30", "-frames:v", "1",
                 "-vf", "format=yuv420p" + extra, "-c:v", codec] + arguments + ["-f", "null", "-"])
            return True
        except (EngineError, OSError):
            return False

    def test():
        hardware = range(len(ENCODERS) - 1)
        with ThreadPoolExecutor(len(hardware) or 1) as pool:
            passed = list(pool.map(works, hardware))
        verdict["first"] = next((i for i, ok in zip(hardware, passed) if ok), len(ENCODERS) - 1)

    thread = threading.Thread(target=test, name="encoder test", daemon=True)
    thread.start()
    _encoder_test = (thread, verdict)


def _take_encoder_test():
    """Encoders that failed the test picture are not tried for shorts."""
    global _encoder_test, _first_encoder
    if not _encoder_test:
        return
    thread, verdict = _encoder_test
    thread.join(ENCODER_TEST_WAIT)
    _encoder_test = False
    first = verdict.get("first", 0)
    if first > _first_encoder:
        _first_encoder = first
        logger.info("  encoder: %s (the ones before it failed a test picture)", ENCODERS[first][0])


def thumbnail(short, duration):
    """The short's ".jpg" (480 wide); a failure is only logged."""
    short = Path(short)
    try:
        with outputs.staged(short.with_suffix(".jpg")) as part:
            run(["ffmpeg", "-v", "error", "-y", "-ss", _num(0.4 * duration, 2), "-i", _input(short),
                 "-frames:v", "1", "-vf", "scale=480:-2", "-q:v", "4"] + _single_image(part))
    except EngineError as e:
        logger.info("  thumbnail: %s", e)

