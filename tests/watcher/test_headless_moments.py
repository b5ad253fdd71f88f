"""Saved moments through build/quiro --headless: "moment:save" during a League match
played by livesim and during a manual VALORANT recording of the genuine fake games under
a private X server. The clip's length, its picture and sound from the fake game (each
flash with its beep), the thumbnail, the upload through the service double, the
clean-up that keeps what was not reviewed, the tones, and the answers without a
recording."""
import hashlib
import os
import re
import subprocess
import sys
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from test_watcher_headless import (ERROR, LEAGUE, MATCH, START, STOP, VALORANT, WatcherTest,  # noqa: E402
                                   flash_onsets, probe, sound_names)

MOMENT = "moment"
FILE = re.compile(r"^moment_(\d+)_(\d{2})m(\d{2})s\.mp4$")
# Long enough for a moment of the full 30 s, then the port closes.
LONG_MATCH = dict(MATCH, duration_s=48, health=[[0, 1100, 1100]], events=MATCH["events"][:2])


def named(tones):
    """sound_names, with the moment's tone (990 Hz rising to 1320 Hz) by its name."""
    names = sound_names(tones)
    for i, (name, tone) in enumerate(zip(names, tones)):
        if name.startswith("other") and 0.18 < tone[1] < 0.23 and abs(tone[2] - 990) < 50 and abs(tone[3] - 1320) < 60:
            names[i] = MOMENT
    return names


def beep_onsets(path):
    """Times (s) in the clip's sound where a beep begins (10 ms windows)."""
    out = subprocess.run(["ffmpeg", "-v", "error", "-i", path, "-vn", "-af",
                          "aresample=44100,asetnsamples=n=441:p=0,astats=metadata=1:reset=1,"
                          "ametadata=mode=print:key=lavfi.astats.Overall.RMS_level:file=-", "-f", "null", "-"],
                         capture_output=True, text=True).stdout
    levels, t = [], None
    for line in out.splitlines():
        if line.startswith("frame:"):
            t = float(line.split("pts_time:")[1])
        elif "RMS_level=" in line and t is not None:
            value = line.split("=")[1]
            levels.append((t, -120.0 if value in ("-inf", "nan") else float(value)))
    return [t for (t, level), (_, before) in zip(levels[1:], levels) if level > -30 >= before]


def digest(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


class Moments(WatcherTest):
    def moment(self, event):
        return os.path.join(self.folder(event), "moments", event["file"])

    def test_a_moment_of_a_league_match_with_its_picture_and_sound_uploaded(self):
        self.game(LEAGUE, sound=True)
        sim = self.livesim(LONG_MATCH)
        host = self.host()
        host.send("media:cleanup")
        host.send("recording:on")
        self.sign_in(host)
        host.send("moment:save")  # nothing records yet
        self.assertEqual(host.wait(type="moment", timeout=5), {"type": "moment", "state": "none"})

        sim.control(paused=False)
        rec = host.wait(type="game", game="lol", state="rec", timeout=20)
        time.sleep(max(0, 34 - (time.monotonic() - host.at(rec))))
        pressed = time.monotonic()
        host.send("moment:save")
        saved = host.wait(type="moment", timeout=15)
        self.assertEqual(saved["state"], "saved", saved)
        print("moment saved %.2f s after the press" % (host.at(saved) - pressed), file=sys.stderr)
        self.assertEqual(list(saved), ["type", "state", "game", "name", "file", "seconds"])
        self.assertEqual(saved["game"], "lol")
        number, minutes, seconds = map(int, FILE.match(saved["file"]).groups())
        self.assertEqual(number, 1)
        self.assertTrue(2 <= minutes * 60 + seconds <= 6, saved["file"])  # 30 s before a press at ~34 s

        clip = self.moment(saved)
        info = probe(clip)
        self.assertEqual(info["streams"], ["audio", "video"])
        self.assertTrue(29.4 < info["duration"] < 30.5, info)
        self.assertAlmostEqual(saved["seconds"], info["duration"], delta=0.3)
        self.assertTrue(os.path.isfile(clip[:-4] + ".jpg"))
        # The fake game's picture: a flash a second, each with its beep in the sound.
        flashes = flash_onsets(clip)
        self.assertGreaterEqual(len(flashes), 27, flashes)
        self.assertTrue(all(0.8 < b - a < 1.2 for a, b in zip(flashes, flashes[1:])), flashes)
        beeps = beep_onsets(clip)
        near = [min(abs(b - f) for b in beeps) for f in flashes if 0.5 < f < info["duration"] - 0.5]
        self.assertGreaterEqual(len(beeps), 25, beeps)
        self.assertLess(sorted(near)[len(near) // 2], 0.1, (flashes, beeps))

        recorded = host.wait(type="game", game="lol", state="recorded", timeout=60)
        self.assertEqual(recorded["name"], saved["name"])
        self.assertTrue(os.path.isfile(clip), "the match's end keeps the moment")
        host.send("moment:save")
        self.assertEqual(host.wait(type="moment", timeout=5)["state"], "none")

        # Uploaded (and made public) as a short is: the service gets the clip and its
        # thumbnail; then (media not kept) the clip goes, and the recording with it.
        sent, thumbnail = digest(clip), digest(clip[:-4] + ".jpg")
        host.send("upload|%s|moments|%s|game=lol&category=potg&game_time_ms=4000|1" % (saved["name"], saved["file"]))
        upload = host.wait(type="upload", timeout=30)
        self.assertEqual((upload["mode"], upload["file"], upload["state"], upload["err"]),
                         ("moments", saved["file"], "ok", ""), upload)
        service = self.desktop.service
        self.assertEqual(hashlib.sha256(service.request("GET", "/api/client/video/%s.mp4" % upload["id"]).body)
                         .hexdigest(), sent)
        self.assertEqual(hashlib.sha256(service.request("GET", "/api/client/thumb/%s.jpg" % upload["id"]).body)
                         .hexdigest(), thumbnail)
        host.wait(type="recording-removed", game=saved["name"], timeout=10)
        self.assertFalse(os.path.exists(clip))
        self.assertFalse(os.path.exists(os.path.join(self.folder(saved), "rec.mp4")))
        self.assertEqual(host.close(), 0)

    def test_moments_of_a_manual_recording_each_press_its_clip_kept_by_the_clean_up(self):
        self.pulse.record()
        self.game(VALORANT)
        host = self.host()
        self.sign_in(host)
        host.send("recording:valorant")
        rec = host.wait(type="game", game="valorant", state="rec")
        time.sleep(max(0, 6 - (time.monotonic() - host.at(rec))))
        # Two presses at once: two clips of all there is (the recording is younger than 30 s).
        host.send("moment:save")
        host.send("moment:save")
        first = host.wait(type="moment", timeout=15)
        second = host.wait(type="moment", timeout=15)
        self.assertEqual([first["state"], second["state"]], ["saved", "saved"], (first, second))
        self.assertEqual([first["file"], second["file"]], ["moment_1_00m00s.mp4", "moment_2_00m00s.mp4"])
        for event in (first, second):
            self.assertEqual(event["game"], "valorant")
            info = probe(self.moment(event))
            self.assertEqual(info["streams"], ["video"])  # this game is silent
            self.assertTrue(5.5 < info["duration"] < 9, info)
            self.assertGreaterEqual(len(flash_onsets(self.moment(event))), 4)
        host.send("recording:stop")
        recorded = host.wait(type="game", game="valorant", state="recorded", timeout=30)
        self.assertEqual(recorded["name"], first["name"])
        self.assertEqual(host.close(), 0)
        time.sleep(0.5)
        self.assertEqual(named(self.pulse.heard()), [START, MOMENT, MOMENT, STOP])

        # The next start cleans up: rec.mp4 of the earlier run goes, the moments stay.
        folder = self.folder(recorded)
        host = self.host()
        host.send("media:cleanup")
        for _ in range(100):
            if not os.path.exists(os.path.join(folder, "rec.mp4")):
                break
            time.sleep(0.1)
        self.assertFalse(os.path.exists(os.path.join(folder, "rec.mp4")))
        self.assertEqual(sorted(os.listdir(os.path.join(folder, "moments"))),
                         ["moment_1_00m00s.jpg", "moment_1_00m00s.mp4", "moment_2_00m00s.jpg", "moment_2_00m00s.mp4"])
        self.assertEqual(host.close(), 0)


if __name__ == "__main__":
    unittest.main()
