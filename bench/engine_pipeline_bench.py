#!/usr/bin/env python3
"""Highlight engine benchmark on a synthetic League recording (1080p, HUD, a fight every
two minutes): the "kill" job and the "model" job (with the model-server double), against
the floor of the ffmpeg passes neither can avoid (one loudness pass and one render per
short). By default the recording is made as heavy as one the host writes: 30 fps, grain
that changes every frame (detail an encoder cannot drop, and motion in every frame), the
host's encoder settings (libx264 ultrafast, CRF 23, 12 Mbit/s at most, a key frame every
60 frames); --light keeps the fixture's own 10 fps picture. Prints figures; asserts nothing.

    python3 bench/engine_pipeline_bench.py [--minutes 30] [--light] [--fixture DIR]

The model job runs twice: with the motion readings the capture takes while recording,
and measuring the motion from the file as it must without them; the windows and shorts
both choose are compared.
"""

import argparse
import json
import os
import resource
import shutil
import subprocess
import sys
import tempfile
import time
from pathlib import Path

REPO = Path(__file__).resolve().parent.parent
sys.path[:0] = [str(REPO / "engine"), str(REPO / "engine" / "tests"), str(REPO / "tools" / "modelsim")]

import league_fixture as fx  # noqa: E402
from double import ModelFiles  # noqa: E402
from quiro import config, llm, log, media, pipeline  # noqa: E402
from quiro.games.lol import hud as lol_hud  # noqa: E402


def script(minutes):
    duration = minutes * 60
    hud, events, scenes, loud, motion = [(13, 0, 0, 0, 0, 0)], [], [], [], []
    kills = 0
    for n, t in enumerate(range(100, duration - 60, 120)):
        kills += 1
        hud.append((t, kills, n // 2, kills, n // 3, n))
        events.append(fx.kill(t - 13.0, "Haneul", "Gureum"))
        scenes.append((t - 8, t + 6, fx.PLAY if n % 2 == 0 else fx.FUNNY))
        loud.append((t - 6, t + 4))
        motion.append((t - 8, t + 6))
    s = fx.Script(duration=duration, offset=13, hud=hud, scenes=scenes, loud=loud, motion=motion)
    return s, fx.events_doc(events, clock_offset=13.0)


def cpu():
    own, children = resource.getrusage(resource.RUSAGE_SELF), resource.getrusage(resource.RUSAGE_CHILDREN)
    return own.ru_utime + own.ru_stime + children.ru_utime + children.ru_stime


def measure(fn):
    wall, used = time.monotonic(), cpu()
    result = fn()
    return result, time.monotonic() - wall, cpu() - used


def as_recorded(video):
    """The fixture re-encoded as the host records: 30 fps, grain, the capture's encoder,
    and the motion readings the capture takes of the pictures before they are encoded."""
    heavy, printed = video.with_name("recorded.mp4"), video.with_name("printed.txt")
    graph = ("[0:v]fps=30,noise=alls=10:allf=t,format=yuv420p,split[e][m];"
             f"[m]{media._motion_filter(printed)},nullsink;[e]null[v]")
    subprocess.run(["ffmpeg", "-v", "error", "-y", "-i", video, "-filter_complex", graph,
                    "-map", "[v]", "-map", "0:a?", "-c:v", "libx264", "-preset",
                    "ultrafast", "-crf", "23", "-maxrate", "12M", "-bufsize", "24M", "-g", "60",
                    "-c:a", "copy", heavy], check=True, stdin=subprocess.DEVNULL)
    os.replace(heavy, video)
    readings = media._readings(printed, "lavfi.scd.mafd")
    video.with_name(video.stem + "-motion.txt").write_text(
        "".join(f"{t:.3f} {v:.3f}\n" for t, v in readings), encoding="ascii")
    printed.unlink()


def fresh_run():
    """Each job is a process of its own: nothing learned by an earlier one."""
    media._first_encoder, media._encoder_test, media._decoders = 0, None, {}
    lol_hud._clock_reads.clear()


def bitrate(video):
    out = subprocess.run(["ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                          "stream=avg_frame_rate:format=bit_rate", "-of", "default=nw=1", video],
                         capture_output=True, text=True).stdout
    values = dict(line.split("=", 1) for line in out.splitlines() if "=" in line)
    return values.get("avg_frame_rate", "?"), int(values.get("bit_rate", "0") or 0) / 1e6


def settings(video, events, out, select):
    return config.Settings(video=video, out_dir=out, events=events, select=select,
                           max_width=1280, watermarked_source=True)


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--minutes", type=int, default=30)
    p.add_argument("--light", action="store_true", help="the fixture's own 10 fps picture")
    p.add_argument("--fixture", type=Path,
                   help="a folder to keep the recording in and take it from on later runs")
    args = p.parse_args()
    log.setup()
    tmp = Path(tempfile.mkdtemp(prefix="quiro-bench-"))
    try:
        s, doc = script(args.minutes)
        kept = args.fixture / f"{args.minutes}m{'-light' if args.light else ''}" if args.fixture else tmp
        video = kept / "rec.mp4"
        made = 0.0
        if not video.exists():
            kept.mkdir(parents=True, exist_ok=True)
            _, made, _ = measure(lambda: fx.make_recording(s, kept / "making.mp4"))
            if not args.light:
                _, heavier, _ = measure(lambda: as_recorded(kept / "making.mp4"))
                made += heavier
            os.replace(kept / "making.mp4", video)
            if not args.light:  # written after the video, as the host does
                os.replace(kept / "making-motion.txt", kept / "rec-motion.txt")
                os.utime(kept / "rec-motion.txt")
        events = fx.write_events(tmp / "events.json", doc)
        rate, mbits = bitrate(video)
        print(f"recording: {args.minutes} min 1080p at {rate} fps, {mbits:.1f} Mbit/s, made in {made:.1f} s"
              + ("" if args.light else ", with the motion readings taken while recording"))

        fresh_run()
        report, kill_wall, kill_cpu = measure(
            lambda: pipeline.run(settings(video, events, tmp / "kill", "kill")))
        shorts = report["shorts"]

        def floor():
            media.run(["ffmpeg", "-v", "error", "-i", video, "-vn", "-af", "ebur128=metadata=1",
                       "-f", "null", "-"])
            for k, short in enumerate(shorts):
                media.render_short(video, short["start"], short["dur"], tmp / f"floor_{k}.mp4",
                                   1280, True, "lol")
        _, floor_wall, floor_cpu = measure(floor)

        model_time = [0.0]
        chat = llm.LlamaCpp.chat

        def timed(self, *a, **kw):
            started = time.monotonic()
            try:
                return chat(self, *a, **kw)
            finally:
                model_time[0] += time.monotonic() - started
        llm.LlamaCpp.chat = timed
        def model_job(name):
            fresh_run()
            model_time[0] = 0.0
            report, wall, used = measure(
                lambda: pipeline.run(settings(video, events, tmp / name, "model")))
            return report, wall, used, wall - model_time[0]

        readings = video.with_name("rec-motion.txt")
        with ModelFiles(tmp / "release") as files:
            os.environ.update(QUIRO_AI_ASSETS=str(files.assets_json), QUIRO_AI_CACHE=str(tmp / "cache"))
            pipeline.run(settings(video, events, tmp / "warm", "model"))  # downloads the stand-in
            report, model_wall, model_cpu, outside = model_job("model")
            decoded = None
            if readings.exists():
                # The same job measuring the motion from the file, as without readings.
                readings.rename(readings.with_name("set-aside.txt"))
                try:
                    decoded = model_job("model decoded")
                finally:
                    readings.with_name("set-aside.txt").rename(readings)
                    os.utime(readings)

        print(f"floor (1 loudness pass + {len(shorts)} renders): wall {floor_wall:.1f} s, "
              f"cpu {floor_cpu:.1f} s")
        print(f"kill job: wall {kill_wall:.1f} s ({kill_wall / floor_wall:.2f}x floor), "
              f"cpu {kill_cpu:.1f} s ({kill_cpu / floor_cpu:.2f}x floor)   (goal <= 1.15x)")
        def model_line(what, report, wall, used, outside):
            print(f"model job{what}: wall {wall:.1f} s, outside the model calls {outside:.1f} s "
                  f"({outside / floor_wall:.2f}x floor), cpu {used:.1f} s; "
                  f"{len(report['shorts'])} shorts   (goal <= 1.5x)")
        model_line("", report, model_wall, model_cpu, outside)
        if decoded:
            model_line(" measuring motion from the file", *decoded)

            def chosen(r):
                return ([(c["source"], c["start"]) for c in r["windows"]],
                        [(c["start"], c["dur"]) for c in r["shorts"]])
            same = chosen(report) == chosen(decoded[0])
            print(f"windows and shorts chosen with the readings taken while recording vs from the "
                  f"file: {'the same' if same else 'DIFFERENT'}")
            if not same:
                print(f"  readings: {chosen(report)}\n  file:     {chosen(decoded[0])}")
    finally:
        shutil.rmtree(tmp)


if __name__ == "__main__":
    main()
