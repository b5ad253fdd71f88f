"""The watcher behind the real window under a private X server: the hot key pressed
with xdotool starts and stops a VALORANT recording, the moment key saves its last
seconds (and cannot take the recording key), and the death cam's live cut of a
League match plays in the page's <video> from the media origin, and is hidden when the
death cam is switched off."""
import json
import os
import shutil
import sys
import tempfile
import time
import unittest

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(ROOT, "tests", "support"))
sys.path.insert(0, os.path.join(ROOT, "tests", "shell"))
sys.path.insert(0, os.path.join(ROOT, "tools"))
import test_shell_window as shell_window  # noqa: E402
from genuine_game import LEAGUE, VALORANT, GenuineGames, host_trusts_test_roots  # noqa: E402
from livesim.double import LiveSim  # noqa: E402
from livesim.netns import NetNamespace  # noqa: E402
from pulse_server import PulseServer  # noqa: E402
from signin_desktop import SignInDesktop  # noqa: E402

BINARY = shell_window.BINARY
MATCH = {
    "loading_s": 1,
    "duration_s": 120,
    "format": "compact",
    "active": "퀴로테스터#KR1",
    "players": [{"riotId": "퀴로테스터#KR1", "championName": "아리", "team": "ORDER"}],
    "health": [[0, 1100, 1100], [10, 1100, 1100], [12, 0, 1100], [60, 0, 1100]],
    "events": [{"EventName": "GameStart", "EventTime": 0.05}],
}


@unittest.skipIf(shell_window.tools_missing(), "missing: %s" % shell_window.tools_missing())
class WatcherWindow(unittest.TestCase):
    def setUp(self):
        if not host_trusts_test_roots(BINARY):
            self.skipTest("a build without test trust anchors finds no test-signed game")
        self.root = tempfile.mkdtemp(prefix="quiro-watcher-window-")
        self.cleanups = []
        self.ns = NetNamespace().start()
        self.cleanups.append(self.ns.close)
        self.display = shell_window.Display(self.root)
        self.cleanups.append(self.display.stop)
        self.pulse = PulseServer(os.path.join(self.root, "pulse"))
        self.cleanups.append(self.pulse.close)
        self.desktop = SignInDesktop(self.root, "night_owl", netns=self.ns)
        self.cleanups.append(self.desktop.close)
        self.installs = GenuineGames(os.path.join(self.root, "installs"))
        # The window's host sets the same data folders as the sign-in's.
        self.host_env = dict(self.desktop.env, **self.pulse.env, **self.installs.env())
        self.env = dict(self.display.env(), **self.host_env)

    def tearDown(self):
        for cleanup in reversed(self.cleanups):
            cleanup()
        shutil.rmtree(self.root, ignore_errors=True)

    def type_into(self, window, x, y, text, host):
        # Above the game windows first, then as the shell's own window test types.
        self.display.x("xdotool", "windowactivate", "--sync", window)
        shell_window.ShellWindow.type_into(self, window, x, y, text, host)

    def test_hot_key_recording_and_the_death_cam_replay_in_the_page(self):
        host = shell_window.Host(self.display, self.root, extra_env=self.host_env, popen=self.ns.popen)
        self.cleanups.append(host.stop)
        host.wait_for("quiro-page load quiro://app/index.html?app=1")
        window = None
        for _ in range(600):
            ids = self.display.x("xdotool", "search", "--onlyvisible", "--name", "^QUIRO$").split()
            if ids:
                window = ids[0]
                break
            time.sleep(0.1)
        self.assertIsNotNone(window)
        command = lambda text: self.type_into(window, 300, 100, text, host)  # noqa: E731
        command("login")
        host.wait_for('quiro-event {"type":"auth","state":"in","handle":"night_owl","err":""}')
        command("hotkey:119")
        host.wait_for('quiro-event {"type":"hotkey","ok":true}')
        command("momentkey:119")  # the recording key's
        host.wait_for('quiro-event {"type":"momentkey","ok":false}')
        command("momentkey:120")
        host.wait_for('quiro-event {"type":"momentkey","ok":true}')

        valorant = self.installs.start(VALORANT, self.env, extra=("--no-sound",))
        self.cleanups.append(valorant.stop)
        self.display.x("xdotool", "key", "F8")
        host.wait_for('quiro-event {"type":"game","game":"valorant","state":"rec"}', timeout=30)
        time.sleep(2)
        self.display.x("xdotool", "key", "F9")
        line = host.wait_for('quiro-event {"type":"moment","state":"saved","game":"valorant"', timeout=30)
        saved = json.loads(line[line.index("quiro-event ") + 12:])
        self.assertEqual(saved["file"], "moment_1_00m00s.mp4")
        self.assertTrue(os.path.isfile(os.path.join(self.root, "data", "QUIRO", "games", saved["name"], "moments",
                                                    saved["file"])))
        self.display.x("xdotool", "key", "F8")
        host.wait_for('quiro-event {"type":"game","game":"valorant","state":"saving"}', timeout=30)
        host.wait_for('quiro-event {"type":"game","game":"valorant","state":"recorded","name":"', timeout=30)

        league = self.installs.start(LEAGUE, self.env, extra=("--no-sound",))
        self.cleanups.append(league.stop)
        script = os.path.join(self.root, "match.json")
        with open(script, "w") as f:
            json.dump(MATCH, f)
        sim = LiveSim(netns=self.ns, script=script).start()
        self.cleanups.append(sim.stop)
        command("recording:on")
        host.wait_for('quiro-event {"type":"game","game":"lol","state":"rec"}', timeout=30)
        line = host.wait_for('quiro-event {"type":"deathcam","state":"show"', timeout=40)
        show = json.loads(line[line.index("quiro-event ") + 12:])
        self.assertRegex(show["url"], r"^quiro-media://media/\d{8}-\d{6}/deathcam/live_1\.mp4$")
        # The page's own overlay plays the replay first and closes when it has ended.
        time.sleep(10)
        self.type_into(window, 1050, 100, show["url"], host)
        host.wait_for("quiro-video playing " + show["url"], timeout=30)
        host.wait_for("quiro-video ended", timeout=30)
        # Switched off while the player is still dead: the replay is hidden.
        command("deathcam:off")
        host.wait_for('quiro-event {"type":"deathcam","state":"hide"}', timeout=10)


if __name__ == "__main__":
    unittest.main()
