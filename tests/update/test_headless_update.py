"""Self-update of the headless host against the service double: the manifest's
rules, the download's checks, and a real update to a newer build of the host."""
import base64
import hashlib
import json
import os
import queue
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
import unittest

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(ROOT, "tools"))
sys.path.insert(0, os.path.join(ROOT, "tests", "support"))

import children  # noqa: E402
from service.double import ServiceDouble  # noqa: E402

BUILD = os.environ.get("QUIRO_BINARY_DIR", os.path.join(ROOT, "build"))
BINARY = os.path.join(BUILD, "quiro")
NEXT_BINARY = os.path.join(BUILD, "quiro-next")
CUR = os.environ.get("QUIRO_HOST_VERSION", "0.2.3")
NEXT = os.environ.get("QUIRO_NEXT_HOST_VERSION", "0.2.4")
END_PHASES = ("skip", "fail", "restart")
_major, _minor, _patch = (int(p) for p in CUR.split("."))
OLDER = f"{_major}.{_minor}.{_patch - 1}" if _patch else f"{_major}.{_minor - 1}.9999"
# Newer by number, older as text: 0.10.0 for 0.2.3.
NUMERICALLY_NEWER = f"{_major}.{_minor + 8}.0"

# The release the table offers: a script that notes how it was started, padded so
# that the download comes in many chunks.
RELEASE = (b'#!/bin/sh\nprintf "%s\\n" "$@" > "$0.started"\nexit 0\n'
           + b"# padding\n" * 40000)


class Host:
    """One headless host; its events (JSON lines) are read on a thread."""

    def __init__(self, exe, env):
        # A host restarted by this one is no child of the test's: it ends with the
        # end of its input, which the test holds.
        self.proc = children.Popen([exe, "--headless"], env=env, text=True, stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        self.lines = queue.Queue()
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.proc.stdout:
            self.lines.put(json.loads(line))
        self.lines.put(None)

    def next(self, timeout=30):
        event = self.lines.get(timeout=timeout)
        if event is None:
            raise AssertionError("the host's output ended")
        return event

    def updates_until_end(self):
        """The "update" events up to the one that ends the check."""
        events = []
        while not events or events[-1]["phase"] not in END_PHASES:
            event = self.next()
            if event["type"] == "update":
                events.append(event)
        return events

    def send(self, command):
        self.proc.stdin.write(command + "\n")
        self.proc.stdin.flush()

    def answers(self):
        """Still the running host: it answers a command."""
        self.send("startup:check")
        while True:
            event = self.next()
            if event["type"] == "startup":
                return event

    def close(self):
        if self.proc.stdin and not self.proc.stdin.closed:
            self.proc.stdin.close()
        return self.proc.wait(timeout=30)

    def kill(self):
        if self.proc.poll() is None:
            self.proc.kill()
        self.proc.wait()
        for stream in (self.proc.stdin, self.proc.stdout):
            try:
                stream.close()
            except (OSError, ValueError):
                pass


def phases(events):
    """Phases with repeats folded: ["check", "download", "verify", "fail"]."""
    out = []
    for e in events:
        if not out or out[-1] != e["phase"]:
            out.append(e["phase"])
    return out


def processes_under(folder):
    """Pids of processes started from an executable in `folder`."""
    found = []
    for pid in os.listdir("/proc"):
        if pid.isdigit():
            try:
                exe = os.readlink(f"/proc/{pid}/exe")
            except OSError:
                continue
            if exe.startswith(folder + os.sep):
                found.append(int(pid))
    return found


class UpdateCase(unittest.TestCase):
    """A host copied into a folder of its own, with private data and runtime folders."""

    release = None

    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="quiro-update-")
        path = os.path.join(cls.tmp, "release")
        with open(path, "wb") as f:
            f.write(cls.release_bytes())
        cls.svc = ServiceDouble(release=path, release_version=cls.release_version()).start()

    @classmethod
    def tearDownClass(cls):
        cls.svc.stop()
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def setUp(self):
        self.svc.reset()
        self.root = tempfile.mkdtemp(prefix="quiro-update-host-")
        os.chmod(self.root, 0o700)
        self.bin = os.path.join(self.root, "bin")
        os.mkdir(self.bin)
        self.exe = os.path.join(self.bin, "quiro")
        shutil.copy2(BINARY, self.exe)
        with open(BINARY, "rb") as f:
            self.original = f.read()
        self.data = os.path.join(self.root, "data")
        self.env = dict(os.environ)
        self.env.pop("DISPLAY", None)
        self.env.update(XDG_DATA_HOME=self.data, XDG_CONFIG_HOME=os.path.join(self.root, "config"),
                        XDG_RUNTIME_DIR=self.root, QUIRO_SERVER=self.svc.base_url)
        self.hosts = []

    def tearDown(self):
        for host in self.hosts:
            host.kill()
        # A restarted host is none of ours: found by where it runs from.
        for pid in processes_under(self.root):
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
        shutil.rmtree(self.root, ignore_errors=True)

    def start(self):
        host = Host(self.exe, self.env)
        self.hosts.append(host)
        return host

    def read(self, path):
        with open(path, "rb") as f:
            return f.read()

    def update_files(self):
        folder = os.path.join(self.data, "QUIRO", "update")
        return sorted(os.listdir(folder)) if os.path.isdir(folder) else []


def event(phase, pct=0, ver=""):
    return {"type": "update", "phase": phase, "pct": pct, "ver": ver, "cur": CUR}


class ManifestTable(UpdateCase):
    @staticmethod
    def release_bytes():
        return RELEASE

    @staticmethod
    def release_version():
        return NEXT

    def test_refusals_leave_the_running_build(self):
        upper = hashlib.sha256(RELEASE).hexdigest().upper()
        other_sig = base64.b64encode(bytes(range(64))).decode()
        skip = [event("check"), event("skip")]
        fail = [event("check"), event("fail", ver=NEXT)]
        after_download = ["check", "download", "verify", "fail"]
        cases = [
            ("equal version", {"release_version": CUR}, skip),
            ("older version", {"release_version": OLDER}, skip),
            ("no release", {"override": {"/api/client/version": {"status": 404}}}, skip),
            ("manifest of 4096 bytes", {"manifest": {"pad": "x" * 4100}}, skip),
        ] + [
            (f"malformed version {v!r}", {"manifest": {"version": v}}, skip)
            for v in ("0.3", "0.3.0.1", "0..3", "0.3.", "v0.3.0", "0.3.00000", "", 1.5)
        ] + [
            ("size 0", {"manifest": {"size": 0}}, fail),
            ("size 314572801", {"manifest": {"size": 314572801}}, fail),
            ("size as text with a sign", {"manifest": {"size": "+5"}}, fail),
            ("upper-case digest, signed", {"manifest": {"sha256": upper}, "manifest_sign": True}, fail),
            ("url on another host", {"manifest": {"url": f"http://127.0.0.2/download/client/{NEXT}.exe"}}, fail),
            ("url with a query", {"manifest": {"url": f"/download/client/{NEXT}.exe?x=1"}}, fail),
            ("signature of another message", {"manifest": {"sig": other_sig}}, fail),
            ("no signature", {"manifest_remove": ["sig"]}, fail),
            ("size 314572800 for a shorter body", {"manifest": {"size": 314572800}}, after_download),
            ("one byte more than size", {"download": {"delta": 1}}, after_download),
            ("one byte less than size", {"download": {"delta": -1}}, after_download),
            ("connection cut", {"download": {"cut_after": 100000}}, after_download),
        ]
        for name, controls, expected in cases:
            with self.subTest(name):
                self.svc.reset()
                self.svc.control(**controls)
                host = self.start()
                events = host.updates_until_end()
                if isinstance(expected[0], str):
                    self.assertEqual(phases(events), expected)
                    self.assertEqual(events[-1], event("fail", ver=NEXT))
                    self.assertTrue(all(e["ver"] == NEXT for e in events[1:]))
                else:
                    self.assertEqual(events, expected)
                self.assertEqual(host.answers()["type"], "startup")
                self.assertEqual(host.close(), 0)
                self.assertEqual(self.read(self.exe), self.original)
                self.assertEqual(sorted(os.listdir(self.bin)), ["quiro"])
                self.assertEqual(self.update_files(), [])
                if name == "one byte less than size":
                    self.assertEqual([e["pct"] for e in events if e["phase"] == "download"][-1], 99)
                if name == "size 314572800 for a shorter body":
                    self.assertEqual({e["pct"] for e in events if e["phase"] == "download"}, {0})

    def test_versions_compare_as_numbers_and_the_new_build_is_started(self):
        self.svc.control(release_version=NUMERICALLY_NEWER)
        host = self.start()
        events = host.updates_until_end()
        self.assertEqual(phases(events), ["check", "download", "verify", "restart"])
        pcts = [e["pct"] for e in events if e["phase"] == "download"]
        self.assertEqual(pcts, sorted(set(pcts)))
        self.assertEqual(pcts[-1], 100)
        self.assertEqual(events[-1], event("restart", 100, NUMERICALLY_NEWER))
        self.assertEqual(host.proc.wait(timeout=30), 0)
        self.assertEqual(self.read(self.exe), RELEASE)
        self.assertEqual(os.stat(self.exe).st_mode & 0o777, 0o755)
        self.assertEqual(self.read(self.exe + ".old"), self.original)
        self.assertEqual(self.update_files(), [])
        started = self.exe + ".started"
        deadline = time.monotonic() + 10
        while not os.path.exists(started) and time.monotonic() < deadline:
            time.sleep(0.05)
        with open(started) as f:
            self.assertEqual(f.read().split(), ["--after-update", "--headless"])

    def test_leftovers_of_earlier_updates_go_at_start(self):
        update = os.path.join(self.data, "QUIRO", "update")
        os.makedirs(update)
        leftovers = [self.exe + ".old", self.exe + ".old-123456", self.exe + ".old-", self.exe + ".new",
                     os.path.join(update, "QUIRO-9.9.9.part"), os.path.join(update, "other.part")]
        kept = [self.exe + ".olden", os.path.join(self.bin, "notes.part"), os.path.join(update, "notes.txt")]
        for path in leftovers + kept:
            with open(path, "w") as f:
                f.write("x")
        self.svc.control(release_version=CUR)
        host = self.start()
        self.assertEqual(phases(host.updates_until_end()), ["check", "skip"])
        self.assertEqual(host.close(), 0)
        self.assertEqual([p for p in leftovers if os.path.exists(p)], [])
        self.assertEqual([p for p in kept if not os.path.exists(p)], [])


class RealUpdate(UpdateCase):
    @staticmethod
    def release_bytes():
        with open(NEXT_BINARY, "rb") as f:
            return f.read()

    @staticmethod
    def release_version():
        return NEXT

    def test_the_host_updates_itself_and_the_new_build_goes_on(self):
        host = self.start()
        events = host.updates_until_end()
        self.assertEqual(phases(events), ["check", "download", "verify", "restart"])
        self.assertEqual(events[-1], event("restart", 100, NEXT))
        # The old host ends; the new one, started with "--after-update", takes over
        # the same standard input and output.
        self.assertEqual(host.proc.wait(timeout=30), 0)
        new = [e for e in host.updates_until_end()]
        self.assertEqual([e["phase"] for e in new], ["check", "skip"])
        self.assertTrue(all(e["cur"] == NEXT for e in new))
        self.assertEqual(host.answers(), {"type": "startup", "enabled": False, "ok": True, "desktop": "linux", "tray": False})
        self.assertFalse(os.path.exists(self.exe + ".old"))
        self.assertEqual(sorted(os.listdir(self.bin)), ["quiro"])
        self.assertEqual(self.read(self.exe), self.release_bytes())
        pids = processes_under(self.root)
        self.assertEqual(len(pids), 1)
        # End of input ends the new host too.
        host.proc.stdin.close()
        deadline = time.monotonic() + 30
        while processes_under(self.root) and time.monotonic() < deadline:
            time.sleep(0.1)
        self.assertEqual(processes_under(self.root), [])


if __name__ == "__main__":
    unittest.main()
