"""Every tool and benchmark answers --help with its usage, starts nothing and writes
nothing (one took --help for its folder and filled it with model files)."""
import os
import subprocess
import sys
import tempfile
import unittest

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
BUILD = os.environ.get("QUIRO_BINARY_DIR", os.path.join(ROOT, "build"))

PROGRAMS = [
    [os.path.join(BUILD, "bench", "quiro-capture-bench")],
    [os.path.join(BUILD, "bench", "quiro-deathcam-bench")],
    [os.path.join(BUILD, "tools", "capture-harness", "quiro-capture-harness")],
    [os.path.join(BUILD, "tools", "fakegame", "quiro-fakegame")],
    [os.path.join(ROOT, "tools", "modelsim", "llama-server")],
] + [[sys.executable, os.path.join(ROOT, *script.split("/"))] for script in (
    "bench/engine_pipeline_bench.py", "bench/engine_scan_bench.py", "bench/journey_bench.py",
    "bench/moment_bench.py", "bench/watcher_idle.py", "tools/livesim/livesim.py", "tools/modelsim/double.py",
    "tools/modelsim/fileserver.py", "tools/riotsim/riotsim.py", "tools/service/service.py",
    "tools/testhttp/httpd.py")]


class Help(unittest.TestCase):
    def test_every_program_answers_help(self):
        for argv in PROGRAMS:
            with self.subTest(program=os.path.basename(argv[-1])), tempfile.TemporaryDirectory() as here:
                done = subprocess.run(argv + ["--help"], cwd=here, capture_output=True, text=True, timeout=30)
                self.assertEqual(done.returncode, 0, done.stderr)
                self.assertTrue(done.stdout.startswith("usage: "), done.stdout[:200])
                self.assertEqual(os.listdir(here), [])


if __name__ == "__main__":
    unittest.main()
