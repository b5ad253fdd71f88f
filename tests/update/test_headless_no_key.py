"""A build without a release key (a user's own build) checks for no update: it asks
the service nothing, says so once on standard error, and the page gets "skip"."""
import json
import os
import subprocess
import sys
import tempfile
import unittest

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(ROOT, "tools"))
sys.path.insert(0, os.path.join(ROOT, "tests", "support"))

import children  # noqa: E402
from service.double import ServiceDouble  # noqa: E402

BUILD = os.environ.get("QUIRO_BINARY_DIR", os.path.join(ROOT, "build"))
CUR = os.environ.get("QUIRO_HOST_VERSION", "0.2.3")
NEXT = os.environ.get("QUIRO_NEXT_HOST_VERSION", "0.2.4")


class NoReleaseKey(unittest.TestCase):
    def test_a_newer_release_is_not_even_asked_for(self):
        with tempfile.TemporaryDirectory(prefix="quiro-nokey-") as home, \
                tempfile.NamedTemporaryFile(suffix=".exe") as release:
            release.write(b"#!/bin/sh\nexit 0\n")
            release.flush()
            with ServiceDouble(release=release.name, release_version=NEXT) as svc:
                env = dict(os.environ, QUIRO_SERVER=svc.base_url, XDG_DATA_HOME=home,
                           XDG_RUNTIME_DIR=home)
                env.pop("DISPLAY", None)
                run = children.Popen([os.path.join(BUILD, "quiro-nokey"), "--headless"], env=env,
                                     text=True, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE)
                out, err = run.communicate("startup:check\n", timeout=60)
                asked = [r["path"] for r in svc.requests()]
        self.assertEqual(run.returncode, 0, err)
        updates = [e for e in map(json.loads, out.splitlines()) if e["type"] == "update"]
        self.assertEqual(updates, [
            {"type": "update", "phase": "check", "pct": 0, "ver": "", "cur": CUR},
            {"type": "update", "phase": "skip", "pct": 0, "ver": "", "cur": CUR}])
        self.assertEqual(asked, [])
        self.assertEqual(err.count("업데이트를 확인하지 않아요"), 1, err)


if __name__ == "__main__":
    unittest.main()
