import os
import shutil
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path
from unittest import mock

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import helpers  # noqa: E402

from quiro import log, media, outputs  # noqa: E402
from quiro.config import EngineError  # noqa: E402


class Fixture(unittest.TestCase):
    """One 60 s synthetic recording, stored in a folder whose name is as hostile to
    ffmpeg's syntax as a path can be."""

    @classmethod
    def setUpClass(cls):
        log.setup()
        cls.tmp = Path(tempfile.mkdtemp(prefix="quiro-media-"))
        cls.dir = cls.tmp / helpers.HOSTILE
        cls.dir.mkdir()
        cls.video = helpers.recording(cls.dir / f"{helpers.HOSTILE}.mp4")

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def folder(self, name):
        path = self.dir / f"{name} {helpers.HOSTILE}"
        path.mkdir()
        return path


class RunAndEscapeTest(unittest.TestCase):
    def test_failure_names_program_status_and_error_tail(self):
        code = "import sys; sys.stderr.write('x' * 600 + 'END  \\n'); sys.exit(3)"
        with self.assertRaises(EngineError) as e:
            media.run([sys.executable, "-c", code])
        text = str(e.exception)
        self.assertTrue(text.startswith(f"{sys.executable} exited 3: xxx"), text)
        self.assertTrue(text.endswith("xEND"))
        self.assertEqual(len(text.split(": ", 1)[1]), 500 - 3)  # last 500, trimmed

    def test_filter_path(self):
        cases = [
            ("/tmp/a/r128.txt", "/tmp/a/r128.txt"),
            ("/tmp/c:d/x", "/tmp/c\\\\:d/x"),
            ("/tmp/it's", "/tmp/it\\\\\\'s"),
            ("/tmp/a,b[c];d", "/tmp/a\\,b\\[c\\]\\;d"),
            ("/tmp/a b", "/tmp/a\\\\\\ b"),
            ("/tmp/a\\b", "/tmp/a\\\\\\\\b"),  # a backslash is part of a Linux name
            ("/tmp/한글", "/tmp/한글"),
        ]
        for path, escaped in cases:
            with self.subTest(path=path):
                self.assertEqual(media.filter_path(path), escaped)


class ProbeTest(Fixture):
    def test_duration_and_audio(self):
        self.assertAlmostEqual(media.duration(self.video), 60.0, delta=0.2)
        self.assertTrue(media.has_audio(self.video))
        silent = helpers.recording(self.dir / "silent.mp4", seconds=5, audio=False)
        self.assertFalse(media.has_audio(silent))

    def test_duration_not_a_number_is_zero(self):
        raw = self.dir / "raw.h264"  # an elementary stream: ffprobe says "N/A"
        helpers.ffmpeg("-i", self.video, "-t", "2", "-an", "-c:v", "copy", "-f", "h264", raw)
        self.assertEqual(media.duration(raw), 0.0)

    def test_missing_file_fails(self):
        with self.assertRaises(EngineError) as e:
            media.duration(self.dir / "missing.mp4")
        self.assertIn("ffprobe exited 1", str(e.exception))


class DecoderTest(Fixture):
    def fake_run(self, answers):
        """A stand-in for run(): answers[name] is stderr text, or None for a failure."""
        calls = []

        def run(command):
            if command[0] == "ffprobe":
                return subprocess.CompletedProcess(command, 0, "60.0\n", "")
            name = command[command.index("-hwaccel") + 1]
            calls.append((name, command))
            if answers.get(name) is None:
                raise EngineError(f"ffmpeg exited 1: {name} missing")
            return subprocess.CompletedProcess(command, 0, "", answers[name])
        return run, calls

    def test_choice(self):
        first, second = media.HW_DECODERS
        cases = [
            ({}, "none", [first, second]),
            ({first: ""}, first, [first]),
            ({first: "Failed setup for format cuda", second: ""}, second, [first, second]),
            ({first: None, second: "falling back to software decoding"}, "none", [first, second]),
        ]
        for i, (answers, chosen, tried) in enumerate(cases):
            with self.subTest(answers=answers):
                run, calls = self.fake_run(answers)
                video = self.dir / f"probe{i}.mp4"
                with mock.patch.object(media, "run", run), self.assertLogs("quiro") as logs:
                    self.assertEqual(media.gpu_decoder(video), chosen)
                    self.assertEqual(media.gpu_decoder(video), chosen)  # remembered
                self.assertEqual([name for name, _c in calls], tried)
                self.assertEqual(logs.output[-1].split(":", 2)[2],
                                 "  decoder: " + ("cpu" if chosen == "none" else chosen))
                self.assertEqual(calls[0][1][calls[0][1].index("-ss") + 1], "29.0")

    def test_real_machine_decodes(self):
        # Whatever this machine offers, the chosen decoder must decode the recording.
        name = media.gpu_decoder(self.video)
        self.assertIn(name, media.HW_DECODERS + ("none",))
        media.run(["ffmpeg", "-v", "error", "-hwaccel", name, "-t", "1", "-i", self.video,
                   "-f", "null", "-"])


class PictureTest(Fixture):
    def test_judge_frames_and_hud_crops(self):
        folder = self.folder("frames")
        judge, hud = media.extract_frames(self.video, 2, folder,
                                          hud_filter="crop=iw/4:ih/4:0:0", width=160)
        self.assertEqual([p.name for p in judge], [f"s{i:05d}.jpg" for i in range(1, 7)])
        self.assertEqual(len(hud), 3)  # one at the start of every window
        self.assertEqual(helpers.probe(judge[0], "stream=width")["width"], "160")
        self.assertEqual(helpers.probe(hud[0], "stream=width,height"),
                         {"width": "80", "height": "44"})
        expected = [(0, 0, 255), (255, 0, 0), (0, 128, 0)]  # the windows' colours
        for crop, colour in zip(hud, expected):
            got = helpers.mean_rgb(crop)
            self.assertTrue(all(abs(a - b) < 40 for a, b in zip(got, colour)), (crop, got))

    def test_judge_frames_only(self):
        judge, hud = media.extract_frames(self.video, 1, self.folder("judge"), width=160)
        self.assertEqual((len(judge), hud), (3, []))

    def test_candidate_frames(self):
        pictures = media.candidate_frames(self.video, 22.0, 10.0, 4, self.folder("candidate"))
        self.assertEqual([p.name for p in pictures], ["001.jpg", "002.jpg", "003.jpg", "004.jpg"])
        self.assertEqual(helpers.probe(pictures[0], "stream=width")["width"], "896")
        for p in pictures:
            r, g, b = helpers.mean_rgb(p)
            self.assertGreater(r, 200)
            self.assertLess(max(g, b), 60)

    def test_crops_at_times(self):
        folder = self.folder("crops")
        crops = media.grab_crops(self.video, [5.0, 25.0, 75.0],
                                 {"corner": "crop=32:32:0:0", "small": "scale=64:-2"}, folder)
        self.assertEqual({k: [p.name for p in v] for k, v in crops.items()},
                         {"corner": [f"probe_corner_0{i}.png" for i in range(3)],
                          "small": [f"probe_small_0{i}.png" for i in range(3)]})
        self.assertEqual([p.is_file() for p in crops["corner"]], [True, True, False])
        self.assertEqual(helpers.probe(crops["small"][1], "stream=width,height"),
                         {"width": "64", "height": "36"})
        self.assertGreater(helpers.mean_rgb(crops["corner"][1])[0], 200)  # red at 25 s
        self.assertGreater(helpers.mean_rgb(crops["corner"][0])[2], 200)  # blue at 5 s

    def test_tile_holds_every_other_picture(self):
        folder = self.folder("tile")
        pictures = []
        for n in range(9, 17):  # a window's 8 pictures; the 2nd, 4th, ... are white
            pictures.append(helpers.solid(folder / f"s{n:05d}.jpg",
                                          "white" if n % 2 == 0 else "black"))
        helpers.solid(folder / "s00017.jpg", "black")  # the next window's first
        tile = media.composite(pictures, folder / "tile.jpg")
        self.assertEqual(helpers.probe(tile, "stream=width,height"),
                         {"width": "128", "height": "72"})
        self.assertTrue(all(c > 240 for c in helpers.mean_rgb(tile)))


class SoundAndMotionTest(Fixture):
    def test_window_peaks(self):
        peaks = media.audio_peaks(self.video, 3, self.folder("peaks"))
        self.assertEqual(len(peaks), 3)
        self.assertGreater(peaks[1], -30)  # the loud tone
        self.assertLess(peaks[0], -50)
        self.assertLess(peaks[2], -50)
        # Windows past the end read nothing.
        self.assertEqual(media.audio_peaks(self.video, 4, self.folder("peaks4"))[3], -70.0)

    def test_seconds(self):
        levels = media.loudness_seconds(self.video, self.folder("seconds"))
        seconds = [s for s, _m in levels]
        self.assertEqual(seconds, sorted(seconds))
        self.assertEqual(seconds[0], 0)
        self.assertGreaterEqual(seconds[-1], 58)
        level = dict(levels)
        self.assertTrue(all(level[s] > -30 for s in range(26, 35)))
        self.assertTrue(all(level[s] < -50 for s in range(2, 24)))

    def test_motion(self):
        motion = media.motion_scores(self.video, 4, self.folder("motion"))
        self.assertEqual(motion[3], 0.0)  # no samples
        self.assertGreater(motion[2], 1.0)  # the box moves
        self.assertLess(max(motion[0], motion[1]), 0.5)

    def test_one_read_gives_the_same_measures(self):
        peaks, motion = media.peaks_and_motion(self.video, 3, self.folder("both"), 0.9)
        self.assertEqual(peaks, media.audio_peaks(self.video, 3, self.folder("alone a")))
        self.assertEqual(motion, media.motion_scores(self.video, 3, self.folder("alone m"), 0.9))
        silent = helpers.recording(self.dir / "quiet.mp4", seconds=5, audio=False)
        self.assertEqual(media.peaks_and_motion(silent, 1, self.folder("silent"), audio=False),
                         (None, media.motion_scores(silent, 1, self.folder("silent m"))))

    def test_motion_measured_while_recording(self):
        """The capture's readings stand in for the decode only when they are whole, newer
        than the video and reach its end; otherwise the file is measured."""
        folder = self.folder("recorded")
        video = folder / "rec.mp4"
        shutil.copyfile(self.video, video)
        readings = video.with_name("rec-motion.txt")
        lines = [f"{t / 2:.3f} {9.0 if t < 40 else 1.0:.3f}" for t in range(120)]
        decoded = media.motion_scores(video, 3, self.folder("decoded"), 0.9)
        peaks = media.audio_peaks(video, 3, self.folder("peaks only"))

        def write(text, older=False):
            readings.write_text(text, encoding="ascii")
            if older:
                stamp = video.stat().st_mtime_ns - 10 ** 9
                os.utime(readings, ns=(stamp, stamp))

        cases = [
            ("whole", "\n".join(lines) + "\n", False, 60, [9.0, 1.0, 1.0]),
            ("stops 10 s short", "\n".join(lines[:100]) + "\n", False, 60, decoded),
            ("older than the video", "\n".join(lines) + "\n", True, 60, decoded),
            ("a line that does not read", "\n".join(lines[:5] + ["1.0"] + lines[5:]), False, 60, decoded),
            ("time going back", "\n".join(lines[:5] + ["0.1 2.0"] + lines[5:]), False, 60, decoded),
            ("a negative difference", "\n".join(lines + ["60.0 -1"]), False, 60, decoded),
            ("no duration given", "\n".join(lines) + "\n", False, None, decoded),
        ]
        ran = []
        real_run = media.run

        def watched(command):
            ran.append(" ".join(map(str, command)))
            return real_run(command)
        for name, text, older, duration, motion in cases:
            with self.subTest(name), mock.patch.object(media, "run", watched):
                write(text, older)
                ran.clear()
                got = media.peaks_and_motion(video, 3, self.folder(f"case {name}"), 0.9,
                                             duration=duration)
                self.assertEqual(got, (peaks, motion))
                self.assertEqual(any("scdet" in c for c in ran), motion is decoded)
        readings.unlink()
        self.assertEqual(media.peaks_and_motion(video, 3, self.folder("none"), 0.9, duration=60),
                         (peaks, decoded))

    def test_quantile(self):
        cases = [([], 0.75, 0.0), ([3.0, 1.0, 2.0], 0.75, 3.0), ([5, 1, 4, 2], 0.75, 5),
                 ([5, 1, 4, 2], 0.6, 4), ([7], 0.9, 7)]
        for values, q, value in cases:
            self.assertEqual(media._quantile(values, q), value)


class RenderTest(Fixture):
    def setUp(self):
        media._first_encoder = 0  # every case learns the encoders afresh
        media._encoder_test = None

    def render(self, name, **kwargs):
        out = self.dir / f"{name} {helpers.HOSTILE}.mp4"
        with self.assertLogs("quiro") as logs:
            media.render_short(self.video, 2.0, 6.0, out, **kwargs)
        return out, [r.split(":", 2)[2] for r in logs.output]

    def logo_box(self, path, at):
        """Bounding box of the pixels that differ from the plain blue background."""
        w, h, data = helpers.pixels(path, at)
        xs, ys = [], []
        for y in range(120, h):  # below the moving box
            for x in range(w):
                r, g, b = data[3 * (y * w + x):3 * (y * w + x) + 3]
                if r > 60 or g > 60:
                    xs.append(x)
                    ys.append(y)
        return (min(xs), min(ys), max(xs), max(ys)) if xs else None

    def test_short_with_watermark(self):
        out, lines = self.render("short", longest=1280)
        names = [e[0] for e in media.ENCODERS]
        for a, b in zip(names, names[1:]):
            if f"  {a} unavailable, trying {b}" not in lines:
                break  # that encoder works on this machine
        self.assertEqual(helpers.probe(out, "stream=codec_name,width,height"),
                         {"codec_name": "h264", "width": "320", "height": "180"})
        self.assertAlmostEqual(float(helpers.probe(out, "format=duration")["duration"]), 6.0,
                               delta=0.15)
        # Logo: w = min(320/4, 180*0.36) = 64.8, h = w*104/360; x = W-w-W/38, y = H-h-H/32.
        box = self.logo_box(out, 3.0)
        self.assertIsNotNone(box)
        x0, y0, x1, y1 = box
        self.assertGreaterEqual(x0, 246)
        self.assertLessEqual(x1, 313)
        self.assertGreaterEqual(y0, 155)
        self.assertLessEqual(y1, 175)
        self.assertGreater(x1 - x0, 40)
        thumb = out.with_suffix(".jpg")
        self.assertEqual(helpers.probe(thumb, "stream=width")["width"], "480")

    def test_watermarked_source_is_not_stamped_again(self):
        out, _lines = self.render("plain", longest=1920, watermarked_source=True)
        self.assertIsNone(self.logo_box(out, 3.0))

    def test_longest_side(self):
        out, _lines = self.render("small", longest=160, watermarked_source=True)
        self.assertEqual(helpers.probe(out, "stream=width,height"),
                         {"width": "160", "height": "90"})

    def test_upload_size_bound(self):
        # A limit no clip meets: every encoder's attempt is re-encoded, then refused.
        out = self.dir / "er.mp4"
        with mock.patch.object(media, "UPLOAD_LIMIT", 1000), self.assertLogs("quiro") as logs, \
                self.assertRaises(EngineError) as e:
            media.render_short(self.video, 2.0, 3.0, out, longest=1280, game="eternal_return")
        self.assertEqual(str(e.exception), "encoded clip exceeds the upload size limit")
        self.assertIn("INFO:quiro:  clip exceeds upload size; encoding with a bounded bitrate",
                      logs.output)
        self.assertFalse(out.exists())
        # Full-size renders and other games are not bounded.
        with mock.patch.object(media, "UPLOAD_LIMIT", 1000):
            media.render_short(self.video, 2.0, 3.0, out, longest=1920, game="eternal_return")
            media.render_short(self.video, 2.0, 3.0, out, longest=1280, game="valorant")
        self.assertTrue(out.exists())

    def test_every_encoder_failing(self):
        bad = self.dir / "not a video.mp4"
        bad.write_text("nothing here")
        out = self.dir / "failed.mp4"
        with self.assertLogs("quiro") as logs, self.assertRaises(EngineError) as e:
            media.render_short(bad, 0.0, 3.0, out)
        names = [e[0] for e in media.ENCODERS]
        self.assertEqual([r.split(":", 2)[2] for r in logs.output],
                         [f"  {a} unavailable, trying {b}" for a, b in zip(names, names[1:])])
        self.assertTrue(str(e.exception).startswith("ffmpeg exited"))
        self.assertFalse(out.exists())

    def test_working_encoder_is_learned_once(self):
        # The machine has only the last encoder; a bad input fails them all.
        names = [e[0] for e in media.ENCODERS]
        tried = []

        def run(command):
            if "-c:v" not in command:  # the thumbnail
                Path(command[-1]).write_bytes(b"picture")
                return subprocess.CompletedProcess(command, 0, "", "")
            codec = command[command.index("-c:v") + 1]
            tried.append(codec)
            if codec != names[-1] or "bad.mp4" in command[command.index("-i") + 1]:
                raise EngineError(f"ffmpeg exited 1: {codec}")
            Path(command[-1]).write_bytes(b"short")
            return subprocess.CompletedProcess(command, 0, "", "")

        out = self.dir / "learned.mp4"
        with mock.patch.object(media, "run", run), self.assertLogs("quiro"):
            with self.assertRaises(EngineError):
                media.render_short(self.dir / "bad.mp4", 0.0, 3.0, out)
            self.assertEqual(tried, names, "a bad input teaches nothing")
            tried.clear()
            media.render_short(self.video, 2.0, 3.0, out)
            self.assertEqual(tried, names)
            tried.clear()
            media.render_short(self.video, 5.0, 3.0, out)
            media.render_short(self.video, 8.0, 3.0, out)
        self.assertEqual(tried, names[-1:] * 2, "the failed ones are not tried again")

    def test_encoders_failing_a_test_picture_are_not_tried(self):
        """The test picture only skips encoders: one that passed it and fails a short
        still falls through to the next."""
        names = [e[0] for e in media.ENCODERS]
        for usable, tested_ok, expected in [
                ({names[-1]}, set(), names[-1:]),
                ({names[1], names[-1]}, {names[1]}, [names[1]]),
                ({names[-1]}, {names[0]}, names),
        ]:
            with self.subTest(usable=usable, tested_ok=tested_ok):
                media._first_encoder, media._encoder_test, tried = 0, None, []

                def run(command):
                    codec = command[command.index("-c:v") + 1] if "-c:v" in command else None
                    if "lavfi" in command:
                        if codec not in tested_ok:
                            raise EngineError(f"ffmpeg exited 1: {codec}")
                        return subprocess.CompletedProcess(command, 0, "", "")
                    if codec is not None:
                        tried.append(codec)
                        if codec not in usable:
                            raise EngineError(f"ffmpeg exited 1: {codec}")
                    Path(command[-1]).write_bytes(b"short")
                    return subprocess.CompletedProcess(command, 0, "", "")

                with mock.patch.object(media, "run", run), self.assertLogs("quiro"):
                    media.test_encoders()
                    media.render_short(self.video, 2.0, 3.0, self.dir / "tested.mp4")
                self.assertEqual(tried, expected)

    def test_thumbnail_failure_is_only_logged(self):
        with self.assertLogs("quiro") as logs:
            media.thumbnail(self.dir / "no such short.mp4", 10.0)
        self.assertTrue(logs.output[0].startswith("INFO:quiro:  thumbnail: ffmpeg exited"))

    def test_links_planted_in_the_way_are_refused(self):
        outside = self.folder("outside")
        notes = outside / "notes.txt"
        notes.write_text("notes")

        # The short's folder a link to another folder.
        linked = self.dir / "linked"
        linked.symlink_to(outside, target_is_directory=True)
        with self.assertLogs("quiro"), self.assertRaises(outputs.LinkRefused):
            media.render_short(self.video, 2.0, 3.0, linked / "s.mp4", watermarked_source=True)
        self.assertEqual([p.name for p in outside.iterdir()], ["notes.txt"])

        # The short a link to a file.
        folder = self.folder("file links")
        (folder / "s.mp4").symlink_to(notes)
        with self.assertLogs("quiro") as logs, self.assertRaises(outputs.LinkRefused):
            media.render_short(self.video, 2.0, 3.0, folder / "s.mp4", watermarked_source=True)
        self.assertIn(f"WARNING:quiro:  refused: output {folder / 's.mp4'} is a link", logs.output)

        # The thumbnail a link: the short is made, the thumbnail refused and logged.
        (folder / "s.mp4").unlink()
        (folder / "s.jpg").symlink_to(notes)
        with self.assertLogs("quiro") as logs:
            media.render_short(self.video, 2.0, 3.0, folder / "s.mp4", watermarked_source=True)
        self.assertIn(f"INFO:quiro:  thumbnail: output {folder / 's.jpg'} is a link; nothing "
                      "was written through it", logs.output)
        self.assertGreater(media.duration(folder / "s.mp4"), 2.5)
        self.assertEqual(notes.read_text(), "notes")
        self.assertTrue((folder / "s.jpg").is_symlink())
        # Nothing of the writing is left beside the outputs.
        self.assertEqual(sorted(p.name for p in folder.iterdir()), ["s.jpg", "s.mp4"])


if __name__ == "__main__":
    unittest.main()
