"""quiro.exe --headless under Wine with heap checking, against the service double: a
sign-in through a scripted browser (Wine hands the address to it), then a second start
that checks the stored sign-in with the service, takes recording on and off, checks for
an update and ends with its input; each answered as on Linux, and a clean exit.

  headless_smoke.py <wine.sh> <wine prefix> <quiro.exe>
"""
import os
import subprocess
import sys
import tempfile
import unittest

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(ROOT, "tools"))
sys.path.insert(0, os.path.join(ROOT, "tests", "support"))
from headless_host import HeadlessHost  # noqa: E402
from service.double import ServiceDouble  # noqa: E402

WINE, PREFIX, EXE = sys.argv[1:4] if len(sys.argv) >= 4 else (None, None, None)
VERSION = os.environ.get("QUIRO_HOST_VERSION", "0.2.3")
BROWSER_KEY = r"HKCU\Software\Wine\WineBrowser"


def wine(*args):
    subprocess.run([WINE, PREFIX, *args], check=True, capture_output=True, timeout=60)


def start(env):
    return HeadlessHost(subprocess.Popen, [WINE, PREFIX, EXE, "--headless"], env)


class HeadlessUnderWine(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory(prefix="quiro-smoke-")
        browser = os.path.join(self.tmp.name, "browser")
        open(os.path.join(self.tmp.name, "follow"), "w").close()
        with open(browser, "w") as f:
            f.write(f'#!/bin/sh\nFAKE_BROWSER_DIR="{self.tmp.name}" exec "{sys.executable}" '
                    f'"{os.path.join(ROOT, "tests", "support", "fake_browser.py")}" "$1"\n')
        os.chmod(browser, 0o755)
        # Wine opens web addresses with the first of these Linux programs it finds.
        wine("reg", "add", BROWSER_KEY, "/v", "Browsers", "/d", browser, "/f")

    def tearDown(self):
        wine("reg", "delete", BROWSER_KEY, "/v", "Browsers", "/f")
        self.tmp.cleanup()

    def test_sign_in_then_a_start_that_checks_it(self):
        with tempfile.NamedTemporaryFile(suffix=".exe") as release:
            release.write(b"MZ not newer")
            release.flush()
            # The running version offered again: the manifest is read and refused as not newer.
            with ServiceDouble(release=release.name, release_version=VERSION) as svc:
                svc.control(handle="wine_player")
                env = dict(os.environ, QUIRO_SERVER=svc.base_url)
                host = start(env)
                host.send("login")
                self.assertEqual(host.wait(type="auth"), {"type": "auth", "state": "wait", "handle": None, "err": ""})
                self.assertEqual(host.wait(type="auth"),
                                 {"type": "auth", "state": "in", "handle": "wine_player", "err": ""})
                self.assertEqual(host.close(), 0, host.errors)

                svc.reset()
                host = start(env)
                for command in ("startup:check", "auth:check", "recording:on", "recording:stop"):
                    host.send(command)
                host.wait(type="auth")
                host.send("logout")  # leaves the shared prefix without a stored sign-in
                code, events = host.close(), host.seen
                asked = [(r["method"], r["path"]) for r in svc.requests()]
        self.assertEqual(code, 0, host.errors)
        cur = {"cur": VERSION}
        self.assertIn({"type": "startup", "enabled": False, "ok": True}, events)
        auth = [e for e in events if e["type"] == "auth"]
        self.assertEqual(auth, [{"type": "auth", "state": "in", "handle": "wine_player", "err": ""},
                                {"type": "auth", "state": "out", "handle": None, "err": ""}])
        updates = [e for e in events if e["type"] == "update"]
        self.assertEqual(updates, [dict(type="update", phase="check", pct=0, ver="", **cur),
                                   dict(type="update", phase="skip", pct=0, ver="", **cur)])
        self.assertIn(("GET", "/api/client/version"), asked)
        self.assertIn(("GET", "/api/client/me"), asked, "the stored sign-in is checked with the service")
        # Nothing records without a game, and nothing fails either.
        self.assertEqual([e for e in events if e["type"] not in ("startup", "auth", "update")], [])


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1])
