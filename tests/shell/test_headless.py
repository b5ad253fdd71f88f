"""The headless shell: UI commands on standard input, host events on standard output."""
import fcntl
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "support"))
import children  # noqa: E402

BINARY = os.path.join(os.environ.get("QUIRO_BINARY_DIR", "build"), "quiro")


class Headless(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="quiro-headless-")
        self.env = dict(os.environ)
        self.env.pop("DISPLAY", None)
        self.env.update(XDG_DATA_HOME=os.path.join(self.root, "data"),
                        XDG_CONFIG_HOME=os.path.join(self.root, "config"),
                        XDG_RUNTIME_DIR=self.root)
        self.children = []

    def tearDown(self):
        for child in self.children:
            if child.poll() is None:
                child.kill()
            child.wait()
            for stream in (child.stdin, child.stdout, child.stderr):
                if stream:
                    stream.close()
        shutil.rmtree(self.root, ignore_errors=True)

    def start(self, *args):
        child = children.Popen([BINARY, "--headless", *args], env=self.env, text=True,
                                 stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                 stderr=subprocess.PIPE)
        self.children.append(child)
        return child

    # Every start also checks for an update (the updater's own tests follow those
    # events); these tests look at everything else.
    def run_commands(self, *commands):
        result = subprocess.run([BINARY, "--headless"], env=self.env, text=True, timeout=60,
                                input="".join(c + "\n" for c in commands), capture_output=True)
        events = [json.loads(line) for line in result.stdout.splitlines()]
        return result.returncode, [e for e in events if e["type"] != "update"], result.stderr

    def next_event(self, child):
        while True:
            event = json.loads(child.stdout.readline())
            if event["type"] != "update":
                return event

    def send(self, child, command):
        child.stdin.write(command + "\n")
        child.stdin.flush()

    def test_commands_in_events_out_clean_exit_at_end_of_input(self):
        code, events, errors = self.run_commands(
            "startup:off", "hotkey:off", "hotkey:", "hotkey:65", "hotkey:119", "min", "max",
            "tray:on", "recording:on", "deathcam:off", "no-such-command", "startup:check")
        self.assertEqual(code, 0, errors)
        self.assertEqual(events, [
            {"type": "startup", "enabled": False, "ok": True, "desktop": "linux", "tray": False},
            {"type": "hotkey", "ok": False},
            {"type": "hotkey", "ok": False},
            {"type": "hotkey", "ok": False},  # no display: no key can be grabbed
            {"type": "startup", "enabled": False, "ok": True, "desktop": "linux", "tray": False},
        ])
        self.assertEqual(errors, "")

    def test_start_with_the_session_writes_the_autostart_entry(self):
        code, events, _ = self.run_commands("startup:on", "startup:check")
        self.assertEqual(code, 0)
        self.assertEqual(events, [{"type": "startup", "enabled": True, "ok": True, "desktop": "linux", "tray": False}] * 2)
        with open(os.path.join(self.root, "config", "autostart", "QUIRO.desktop")) as f:
            text = f.read()
        self.assertIn('\nExec="%s" --startup-tray\n' % os.path.realpath(BINARY), text)
        code, events, _ = self.run_commands("startup:off")
        self.assertEqual(events, [{"type": "startup", "enabled": False, "ok": True, "desktop": "linux", "tray": False}])

    def test_each_event_is_flushed_at_once_and_close_quits(self):
        child = self.start()
        self.send(child, "startup:check")
        self.assertEqual(self.next_event(child), {"type": "startup", "enabled": False, "ok": True, "desktop": "linux", "tray": False})
        self.send(child, "close")  # no tray to hide in: the window closes and the host quits
        self.assertEqual(child.wait(timeout=30), 0)
        rest = [json.loads(line) for line in child.stdout.read().splitlines()]
        self.assertEqual([e for e in rest if e["type"] != "update"], [])

    def test_help_and_version_print_and_end_with_or_without_a_display(self):
        # A display that does not exist: nothing may try to open it.
        for display in (None, ":4093"):
            env = dict(self.env)
            if display:
                env["DISPLAY"] = display
            for args, code, out, err in (
                    (["--help"], 0, "--startup-tray", ""),
                    (["--headless", "--version"], 0, "QUIRO %s\n" % os.environ.get("QUIRO_HOST_VERSION", ""), ""),
                    (["--startup-trey"], 2, "", "알 수 없는 인수예요: --startup-trey")):
                result = subprocess.run([BINARY, *args], env=env, text=True, timeout=30,
                                        stdin=subprocess.DEVNULL, capture_output=True)
                self.assertEqual(result.returncode, code, (display, args, result.stderr))
                self.assertIn(out, result.stdout, (display, args))
                self.assertIn(err, result.stderr, (display, args))
                self.assertFalse(os.path.exists(os.path.join(self.root, "data")), (display, args))

    def test_the_answers_to_the_last_commands_come_before_the_end(self):
        # The check runs on a worker and answers after the input has ended.
        code, events, errors = self.run_commands("auth:check")
        self.assertEqual(code, 0, errors)
        self.assertEqual(events, [{"type": "auth", "state": "out", "handle": None, "err": ""}])

    def test_library_messages_stay_off_the_event_channel(self):
        # GLib writes debug messages to standard output unless told otherwise;
        # opening the browser (there is none here) makes GIO write some.
        os.makedirs(os.path.join(self.root, "no-apps"))
        self.env.update(G_MESSAGES_DEBUG="all", XDG_DATA_DIRS=os.path.join(self.root, "no-apps"),
                        QUIRO_SERVER="http://127.0.0.1:9")
        code, events, errors = self.run_commands("login")  # every line must be JSON
        self.assertEqual(code, 0, errors)
        # The sign-in still waits, with its address for the user to open by hand.
        self.assertEqual(len(events), 1, events)
        url = events[0].pop("url", "")
        self.assertEqual(events, [{"type": "auth", "state": "wait", "handle": None,
                                   "err": "브라우저를 열지 못했어요"}])
        self.assertRegex(url, r"^http://127\.0\.0\.1:9/login\?desktop=1&port=[0-9]+&state=[A-Za-z0-9_-]{22}"
                              r"&challenge=[A-Za-z0-9_-]{43}$")
        self.assertIn("GLib-GIO-DEBUG", errors)

    def test_an_overlong_line_is_dropped_as_it_comes(self):
        child = self.start()
        self.send(child, "startup:check")
        self.next_event(child)
        before = self.peak_memory_kb(child)
        child.stdin.write("x" * (64 << 20) + "\nstartup:check\n")
        child.stdin.flush()
        self.assertEqual(self.next_event(child)["type"], "startup")
        self.assertLess(self.peak_memory_kb(child) - before, 16 << 10)
        child.stdin.close()
        self.assertEqual(child.wait(timeout=30), 0)
        self.assertIn("1048576 바이트를 넘어서 읽지 않고 버렸어요", child.stderr.read())

    def test_quit_signals_end_the_host_the_normal_way(self):
        socket_path = os.path.join(self.root, "data", "QUIRO", "single.sock")
        for number in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
            with self.subTest(signal=number.name):
                child = self.start()
                self.send(child, "startup:check")
                self.next_event(child)  # up and listening
                self.assertTrue(os.path.exists(socket_path))
                child.send_signal(number)
                self.assertEqual(child.wait(timeout=30), 0)
                self.assertFalse(os.path.exists(socket_path))

    def test_without_a_display_the_window_host_says_how_to_start_headless(self):
        result = subprocess.run([BINARY, "--startup-tray"], env=self.env, text=True, timeout=60,
                                stdin=subprocess.DEVNULL, capture_output=True)
        self.assertEqual(result.returncode, 1)
        self.assertIn("창을 띄울 화면이 없어요", result.stderr)
        self.assertIn("--headless", result.stderr)
        self.assertNotIn("0x80004005", result.stderr)

    @staticmethod
    def peak_memory_kb(child):
        with open("/proc/%d/status" % child.pid) as f:
            return next(int(line.split()[1]) for line in f if line.startswith("VmHWM:"))

    def test_a_second_start_hands_over_to_the_first(self):
        first = self.start()
        self.send(first, "startup:check")
        first.stdout.readline()  # up and listening
        second = self.start()
        self.assertEqual(second.wait(timeout=30), 0)
        self.assertEqual(second.stdout.read(), "")
        self.assertIn("이미 실행 중인 QUIRO 를 앞으로 불렀어요", second.stderr.read())
        self.send(first, "startup:check")  # the first one still runs
        self.assertEqual(self.next_event(first)["type"], "startup")
        first.stdin.close()
        self.assertEqual(first.wait(timeout=30), 0)
        # Once it has ended the next start runs.
        code, events, _ = self.run_commands("startup:check")
        self.assertEqual((code, len(events)), (0, 1))

    def test_a_start_waits_while_the_lock_is_held_without_a_window(self):
        folder = os.path.join(self.root, "data", "QUIRO")
        os.makedirs(folder)
        with open(os.path.join(folder, "single.lock"), "w") as lock:
            fcntl.flock(lock, fcntl.LOCK_EX)
            child = self.start()
            self.send(child, "startup:check")
            # Still waiting for the first instance: nothing answers yet.
            with self.assertRaises(subprocess.TimeoutExpired):
                child.wait(timeout=2)
            fcntl.flock(lock, fcntl.LOCK_UN)
        self.assertEqual(self.next_event(child)["type"], "startup")
        child.stdin.close()
        self.assertEqual(child.wait(timeout=30), 0)


if __name__ == "__main__":
    unittest.main()
