"""quiro.exe --headless under Wine with heap checking, against the service double:
start, the start-with-Windows check, the stored sign-in check, recording on and off,
the update check and the end of input, each answered as on Linux, and a clean exit.

  headless_smoke.py <wine.sh> <wine prefix> <quiro.exe>
"""
import json
import os
import subprocess
import sys
import tempfile
import unittest

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(ROOT, "tools"))
from service.double import ServiceDouble  # noqa: E402

WINE, PREFIX, EXE = sys.argv[1:4] if len(sys.argv) >= 4 else (None, None, None)
VERSION = os.environ.get("QUIRO_HOST_VERSION", "0.2.3")


class HeadlessUnderWine(unittest.TestCase):
    def test_commands_then_end_of_input(self):
        with tempfile.NamedTemporaryFile(suffix=".exe") as release:
            release.write(b"MZ not newer")
            release.flush()
            # The running version offered again: the manifest is read and refused as not newer.
            with ServiceDouble(release=release.name, release_version=VERSION) as svc:
                env = dict(os.environ, QUIRO_SERVER=svc.base_url)
                commands = "startup:check\nauth:check\nrecording:on\nrecording:stop\n"
                run = subprocess.run([WINE, PREFIX, EXE, "--headless"], input=commands, env=env,
                                     capture_output=True, text=True, timeout=120)
                asked = [(r["method"], r["path"]) for r in svc.requests()]
        self.assertEqual(run.returncode, 0, run.stderr)
        events = [json.loads(line) for line in run.stdout.splitlines()]
        cur = {"cur": VERSION}
        self.assertIn({"type": "startup", "enabled": False, "ok": True}, events)
        self.assertIn({"type": "auth", "state": "out", "handle": None, "err": ""}, events)
        updates = [e for e in events if e["type"] == "update"]
        self.assertEqual(updates, [dict(type="update", phase="check", pct=0, ver="", **cur),
                                   dict(type="update", phase="skip", pct=0, ver="", **cur)])
        self.assertIn(("GET", "/api/client/version"), asked)
        # Nothing records without a game, and nothing fails either.
        self.assertEqual([e for e in events if e["type"] not in ("startup", "auth", "update")], [])


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1])
