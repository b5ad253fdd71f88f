import io
import json
import os
import re
import shutil
import subprocess
import sys
import tarfile
import tempfile
import time
import unittest
import zipfile
from pathlib import Path
from unittest import mock

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import helpers  # noqa: E402
from double import ModelFiles, server_build  # noqa: E402

from quiro import local_runtime, log, outputs  # noqa: E402
from quiro.config import EngineError  # noqa: E402

KEY = "5e" * 32


class Files(unittest.TestCase):
    """Stand-in model files and a CPU server build on the file-server double; a fresh
    cache per test."""
    backends = ("cpu",)

    @classmethod
    def setUpClass(cls):
        log.setup()
        cls.tmp = Path(tempfile.mkdtemp(prefix="quiro-runtime-"))
        cls.files = ModelFiles(cls.tmp / "release", backends=cls.backends).__enter__()

    @classmethod
    def tearDownClass(cls):
        cls.files.__exit__(None, None, None)
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def setUp(self):
        self.cache = Path(tempfile.mkdtemp(prefix="cache ", dir=self.tmp))
        self.files.write_settings()
        self.env = {"QUIRO_AI_ASSETS": str(self.files.assets_json),
                    "QUIRO_AI_CACHE": str(self.cache), "MODELSIM_RULES": "{}"}
        patch = mock.patch.dict(os.environ, self.env)
        patch.start()
        self.addCleanup(patch.stop)
        self.addCleanup(shutil.rmtree, self.cache, True)

    def settings(self, **changes):
        """The served files' settings with some asset's fields changed:
        changes = {"model": {"size": 1}, "server.cpu": {...}}."""
        s = self.files.settings()
        for where, fields in changes.items():
            target = s["server"][where.split(".")[1]] if "." in where else s[where]
            target.update(fields)
        self.files.write_settings(s)
        return s

    def rules(self, **rules):
        os.environ["MODELSIM_RULES"] = json.dumps(rules)

    def engine(self, *args):
        root = helpers.package_root(with_games=False)
        self.addCleanup(shutil.rmtree, root, True)
        return helpers.run_engine(root, *args, env=dict(os.environ))

    def cache_names(self):
        return sorted(p.name for p in self.cache.iterdir()) if self.cache.exists() else []


class PrepareTest(Files):
    def test_prepare_and_status(self):
        self.assertEqual(self.engine("ai", "status").stdout, "missing\n")
        done = self.engine("ai", "prepare")
        self.assertEqual(done.returncode, 0, done.stderr)
        lines = done.stdout.splitlines()
        self.assertEqual(lines[-1], "ready")
        progress = [tuple(map(int, re.fullmatch(r"progress (\d+) (\d+)", line).groups()))
                    for line in lines[:-1]]
        total = sum(a["size"] for a in [self.files.settings()["model"],
                                        self.files.settings()["projector"]] +
                    list(self.files.settings()["server"].values()))
        self.assertEqual(progress[-1], (total, total))
        self.assertEqual([d for d, _t in progress], sorted(d for d, _t in progress))
        steps = [d * 100 // t for d, t in progress]
        self.assertEqual(len(steps), len(set(steps)))  # at most one line per percent
        self.assertGreater(len(steps), 3)  # the model comes in 1 MiB chunks
        self.assertEqual(self.engine("ai", "status").stdout, "ready\n")
        self.assertEqual(self.cache_names(), sorted(
            [self.files.model.name, self.files.projector.name, self.files.builds["cpu"].name]))

        # Everything present: no download, one line per asset boundary, then "ready".
        requests = len(self.files.requests())
        done = self.engine("ai", "prepare")
        m = self.files.model.stat().st_size
        p = self.files.projector.stat().st_size
        self.assertEqual(done.stdout.splitlines(), [
            f"progress {m} {total}", f"progress {m + p} {total}",
            f"progress {total} {total}", "ready"])
        self.assertEqual(len(self.files.requests()), requests)

    def test_refused_downloads_leave_nothing(self):
        size = self.files.model.stat().st_size
        name = self.files.model.name
        cases = [
            ("truncated", {"size": size + 1000}, f"Integrity check failed for {name}"),
            ("over-long", {"size": size - 1000}, f"Unexpected download size for {name}"),
            ("wrong digest", {"sha256": "0" * 64}, f"Integrity check failed for {name}"),
            ("cut connection", {"base": self.files.base + "/cut/1500000"},
             f"Integrity check failed for {name}"),
            ("not found", {"base": self.files.base + "/status/404"},
             f"download of {name} failed: HTTP 404"),
        ]
        for label, change, message in cases:
            with self.subTest(label):
                self.settings(model=change)
                with self.assertRaises(EngineError) as e:
                    local_runtime.prepare(lambda done, total: None)
                self.assertTrue(str(e.exception).startswith(message), str(e.exception))
                self.assertEqual(self.cache_names(), [])

    def test_failure_through_the_command_line(self):
        self.settings(projector={"sha256": "f" * 64})
        done = self.engine("ai", "prepare")
        self.assertEqual(done.returncode, 1)
        self.assertEqual(done.stdout.splitlines()[-1], "failed")
        self.assertTrue(all(re.fullmatch(r"progress \d+ \d+", line)
                            for line in done.stdout.splitlines()[:-1]))
        self.assertEqual(done.stderr, "AI files: Integrity check failed for "
                                      f"{self.files.projector.name}\n")
        self.assertEqual(self.cache_names(), [self.files.model.name])  # verified files stay

    def test_unpinned_digest_names_its_setting(self):
        self.settings(**{"server.cpu": {"sha256": None}})
        requests = len(self.files.requests())
        done = self.engine("ai", "prepare")
        self.assertEqual((done.returncode, done.stdout), (1, "failed\n"))
        build = self.files.builds["cpu"].name
        self.assertEqual(done.stderr, f"AI files: {build} has no pinned SHA-256 digest; "
                                      f"set it in server.cpu in {self.files.assets_json}\n")
        self.assertEqual(len(self.files.requests()), requests)
        self.assertEqual(self.cache_names(), [])

    def test_built_in_settings_without_linux_digests(self):
        # The published Linux server builds' sizes and digests are not pinned yet:
        # the command refuses before it downloads anything.
        del os.environ["QUIRO_AI_ASSETS"]
        done = self.engine("ai", "prepare")
        self.assertEqual((done.returncode, done.stdout), (1, "failed\n"))
        self.assertRegex(done.stderr, r"^AI files: llama-b12807-bin-ubuntu-(vulkan-)?x64\.tar\.gz "
                                      r"has no pinned size; set it in AI_SERVER_BUILDS\['linux'\]")
        self.assertEqual(self.engine("ai", "status").stdout, "missing\n")
        self.assertEqual(self.cache_names(), [])

    def test_stale_parts_removed(self):
        self.cache.mkdir(exist_ok=True)
        old = self.cache / "Qwen3.5-4B-Q4_K_M.gguf.abc123.part"
        fresh = self.cache / "mmproj-Qwen3.5-4B-Q8_0.gguf.def456.part"
        other = self.cache / "notes.txt"
        for path in (old, fresh, other):
            path.write_bytes(b"partial")
        hours_ago = time.time() - 7200
        os.utime(old, (hours_ago, hours_ago))
        os.utime(other, (hours_ago, hours_ago))
        local_runtime.prepare(lambda done, total: None)
        names = self.cache_names()
        self.assertNotIn(old.name, names)
        self.assertIn(fresh.name, names)  # may still be growing
        self.assertIn(other.name, names)

    def test_damaged_file_is_downloaded_again(self):
        local_runtime.prepare(lambda done, total: None)
        model = self.cache / self.files.model.name
        data = bytearray(model.read_bytes())
        data[-1] ^= 0xFF
        model.write_bytes(data)
        self.assertTrue(local_runtime.ai_ready())  # sizes only
        local_runtime.verify_or_download(self.cache, local_runtime.needed_assets()[0])
        self.assertEqual(model.read_bytes(), self.files.model.read_bytes())

    def test_links_in_the_cache_are_refused(self):
        outside = Path(tempfile.mkdtemp(dir=self.tmp))
        notes = outside / "notes.txt"
        notes.write_text("notes")
        model = self.cache / self.files.model.name
        model.symlink_to(notes)
        with self.assertRaises(outputs.LinkRefused):
            local_runtime.prepare(lambda done, total: None)
        self.assertEqual(notes.read_text(), "notes")
        self.assertTrue(model.is_symlink())

        shutil.rmtree(self.cache)
        self.cache.symlink_to(outside, target_is_directory=True)
        self.addCleanup(self.cache.unlink)
        with self.assertRaises(outputs.LinkRefused):
            local_runtime.prepare(lambda done, total: None)
        self.assertEqual([p.name for p in outside.iterdir()], ["notes.txt"])

    def test_ready_needs_exact_sizes(self):
        self.assertFalse(local_runtime.ai_ready())
        self.cache.mkdir(exist_ok=True)
        for path in [self.files.model, self.files.projector, self.files.builds["cpu"]]:
            (self.cache / path.name).write_bytes(b"x" * path.stat().st_size)
        self.assertTrue(local_runtime.ai_ready())
        (self.cache / self.files.projector.name).write_bytes(b"short")
        self.assertFalse(local_runtime.ai_ready())


class Started:
    """Remembers every process the runtime starts."""

    def __init__(self):
        self.processes = []
        real = subprocess.Popen

        def popen(*args, **kwargs):
            process = real(*args, **kwargs)
            self.processes.append(process)
            return process
        self.patch = mock.patch.object(local_runtime.subprocess, "Popen", popen)

    def __enter__(self):
        self.patch.start()
        return self

    def __exit__(self, *exc):
        self.patch.stop()
        for p in self.processes:
            if p.poll() is None:
                p.kill()
                p.wait()


class LaunchTest(Files):
    def test_start_request_close(self):
        with Started() as started, self.assertLogs("quiro") as logs:
            runtime = local_runtime.LocalRuntime(4096)
            runtime.start()
            key = runtime._key
            self.assertRegex(key, r"^[0-9a-f]{64}$")
            self.assertEqual(runtime.request("/health", timeout=5), {"status": "ok"})
            self.assertTrue(runtime.base.startswith("http://127.0.0.1:"))
            workspace = runtime.workspace
            self.assertTrue(workspace.name.startswith("quiro-ai-"))
            args = started.processes[0].args
            self.assertEqual(args[1:], [
                "-m", str(self.cache / self.files.model.name),
                "--mmproj", str(self.cache / self.files.projector.name), "-c", "4096",
                "--host", "127.0.0.1", "--port", runtime.base.rsplit(":", 1)[1],
                "--api-key", key, "--parallel", "1", "--no-webui", "--reasoning", "off",
                "-ngl", "0"])
            runtime.start()  # running: nothing happens
            self.assertEqual(len(started.processes), 1)
            runtime.close()
            runtime.close()
        self.assertIsNotNone(started.processes[0].poll())
        self.assertFalse(workspace.exists())
        self.assertEqual([r.split(":", 2)[2] for r in logs.output if "runtime" in r],
                         ["  Local Qwen runtime ready (cpu)", "  Local Qwen runtime stopped"])
        self.assertFalse(any(key in r for r in logs.output))

    def test_dead_server_is_started_again(self):
        with Started() as started, local_runtime.LocalRuntime() as runtime:
            runtime.start()
            first_workspace, first_key = runtime.workspace, runtime._key
            started.processes[0].kill()
            started.processes[0].wait()
            runtime.start()
            self.assertEqual(len(started.processes), 2)
            self.assertFalse(first_workspace.exists())
            self.assertNotEqual(runtime._key, first_key)
            self.assertEqual(runtime.request("/health"), {"status": "ok"})

    def test_key_is_checked(self):
        with local_runtime.LocalRuntime() as runtime:
            runtime.start()
            runtime._key = "0" * 64
            with self.assertRaises(Exception) as e:
                runtime.request("/v1/models")
            self.assertEqual(getattr(e.exception, "code", None), 401)
            e.exception.close()

    def test_never_ready(self):
        self.rules(health="never")
        with Started() as started, mock.patch.object(local_runtime.secrets, "token_hex",
                                                     return_value=KEY), \
                mock.patch.object(local_runtime.LocalRuntime, "READY_TIMEOUT", 1.5):
            runtime = local_runtime.LocalRuntime()
            with self.assertRaises(EngineError) as e:
                runtime.start()
        text = str(e.exception)
        self.assertTrue(text.startswith("Could not start the local AI runtime: runtime never "
                                        "became ready: "), text)
        self.assertIn("--api-key [key] --parallel 1", text)
        self.assertNotIn(KEY, text)
        self.assertIsNotNone(started.processes[0].returncode)
        self.assertIsNone(runtime.workspace)

    def test_server_that_exits_is_not_waited_for(self):
        self.rules(exit=3)
        runtime = local_runtime.LocalRuntime()
        began = time.monotonic()
        with self.assertRaises(EngineError) as e:
            runtime.start()
        self.assertIn("simulated start-up failure", str(e.exception))
        self.assertLess(time.monotonic() - began, 30)

    def test_server_that_ignores_terminate_is_killed(self):
        self.rules(ignore_term=True)
        with Started() as started, mock.patch.object(local_runtime.LocalRuntime,
                                                     "STOP_TIMEOUT", 0.5):
            runtime = local_runtime.LocalRuntime()
            runtime.start()
            runtime.close()
        self.assertEqual(started.processes[0].returncode, -9)

    def test_model_files_fail(self):
        self.settings(model={"sha256": "1" * 64})
        with self.assertRaises(EngineError) as e:
            local_runtime.LocalRuntime().start()
        self.assertEqual(str(e.exception), "Could not prepare local AI files: Integrity check "
                                           f"failed for {self.files.model.name}")

    def test_other_platform(self):
        with mock.patch.object(local_runtime.platform, "machine", return_value="arm64"):
            with self.assertRaises(EngineError) as e:
                local_runtime.LocalRuntime().start()
        self.assertEqual(str(e.exception), "The bundled AI runtime requires Windows x64 or "
                                           "Linux x64")


class VulkanTest(Files):
    backends = ("vulkan", "cpu")

    def test_gpu_build_falls_back_to_cpu(self):
        self.rules(fail_gpu=True)
        with Started() as started, self.assertLogs("quiro") as logs, \
                mock.patch.object(local_runtime, "vulkan_available", return_value=True):
            with local_runtime.LocalRuntime() as runtime:
                runtime.start()
                self.assertEqual(runtime.request("/health"), {"status": "ok"})
        self.assertEqual([p.args[-1] for p in started.processes], ["99", "0"])
        lines = [r.split(":", 2)[2] for r in logs.output if "files" not in r]
        self.assertEqual(len(lines), 4, lines)
        self.assertEqual(lines[0], "  Local Qwen runtime stopped")  # the GPU build's
        self.assertTrue(lines[1].startswith("  GPU runtime unavailable, trying CPU: runtime "
                                            "never became ready: "), lines)
        self.assertIn("no Vulkan device", lines[1])
        self.assertEqual(lines[2:], ["  Local Qwen runtime ready (cpu)",
                                     "  Local Qwen runtime stopped"])

    def test_without_vulkan_loader_only_cpu_is_needed(self):
        with mock.patch.object(local_runtime, "vulkan_available", return_value=False):
            self.assertEqual([b for b, _a in local_runtime.backends()], ["cpu"])
        with mock.patch.object(local_runtime, "vulkan_available", return_value=True):
            self.assertEqual([b for b, _a in local_runtime.backends()], ["vulkan", "cpu"])


class UnpackTest(unittest.TestCase):
    def setUp(self):
        self.tmp = Path(tempfile.mkdtemp(prefix="quiro-unpack-"))
        self.addCleanup(shutil.rmtree, self.tmp, True)

    def test_release_layouts(self):
        for kind in ("tar.gz", "zip"):
            with self.subTest(kind):
                archive = server_build(self.tmp, "cpu", kind)
                server = local_runtime.unpack_server(archive, self.tmp / kind)
                self.assertEqual(server.name, "llama-server")
                self.assertTrue(os.access(server, os.X_OK))
                self.assertTrue(any(p.name.startswith(("libggml", "ggml"))
                                    for p in server.parent.iterdir()))

    def tar(self, name, members):
        path = self.tmp / name
        with tarfile.open(path, "w:gz") as t:
            for member, data in members:
                info = tarfile.TarInfo(member)
                info.size = len(data)
                info.mode = 0o755
                t.addfile(info, io.BytesIO(data))
        return path

    def test_refused_archives(self):
        zipped = self.tmp / "two.zip"
        with zipfile.ZipFile(zipped, "w") as z:
            z.writestr("a/llama-server", b"1")
            z.writestr("b/llama-server", b"2")
        cases = [
            (self.tar("none.tar.gz", [("llama/README", b"x")]), "holds 0 files named"),
            (zipped, "holds 2 files named"),
            (self.tar("escape.tar.gz", [("../llama-server", b"x")]), "could not unpack"),
        ]
        (self.tmp / "broken.zip").write_bytes(b"PK not really")
        cases.append((self.tmp / "broken.zip", "could not unpack"))
        for archive, message in cases:
            with self.subTest(archive.name):
                with self.assertRaises(EngineError) as e:
                    local_runtime.unpack_server(archive, self.tmp / ("out-" + archive.name))
                self.assertIn(message, str(e.exception))
        self.assertFalse((self.tmp.parent / "llama-server").exists())
        # An absolute member lands inside the folder.
        absolute = self.tar("absolute.tar.gz", [(str(self.tmp / "x" / "llama-server"), b"x")])
        server = local_runtime.unpack_server(absolute, self.tmp / "out-absolute")
        self.assertTrue(server.is_relative_to(self.tmp / "out-absolute"))
        self.assertFalse((self.tmp / "x").exists())


if __name__ == "__main__":
    unittest.main()
