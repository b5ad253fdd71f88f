"""The local model server: its pinned files in a per-user cache (verified, downloaded when
missing or damaged) and one llama.cpp server process per judge, on the loopback address
with a fresh key."""

import ctypes
import hashlib
import http.client
import json
import os
import platform
import secrets
import shutil
import signal
import socket
import subprocess
import sys
import tarfile
import tempfile
import time
import urllib.error
import urllib.parse
import urllib.request
import zipfile
from pathlib import Path

from . import config, outputs
from .config import EngineError
from .log import logger

CHUNK = 1 << 20
DOWNLOAD_TIMEOUT = 60.0
STALE_PART_SECONDS = 3600
LOG_TAIL = 1800
SERVER_NAME = "llama-server.exe" if sys.platform == "win32" else "llama-server"

# The system's own library folders: a Vulkan loader elsewhere (beside some program,
# on LD_LIBRARY_PATH) does not count.
_LINUX_LIBRARY_FOLDERS = ("/lib/x86_64-linux-gnu", "/usr/lib/x86_64-linux-gnu", "/lib64",
                          "/usr/lib64", "/lib", "/usr/lib")


def vulkan_available():
    if sys.platform == "win32":
        try:
            ctypes.WinDLL("vulkan-1.dll", winmode=0x00000800)  # LOAD_LIBRARY_SEARCH_SYSTEM32
            return True
        except OSError:
            return False
    for folder in _LINUX_LIBRARY_FOLDERS:
        path = os.path.join(folder, "libvulkan.so.1")
        if os.path.isfile(path):
            try:
                ctypes.CDLL(path)
                return True
            except OSError:
                continue
    return False


def backends():
    """[(backend, server build)] available here, in order of preference."""
    _model, _projector, builds = config.ai_assets()
    order = []
    if "vulkan" in builds and vulkan_available():
        order.append(("vulkan", builds["vulkan"]))
    if "cpu" in builds:
        order.append(("cpu", builds["cpu"]))
    return order


def needed_assets():
    model, projector, _builds = config.ai_assets()
    return [model, projector] + [build for _backend, build in backends()]


def ai_ready():
    """Every needed file is in the cache with its exact size (the digest is checked
    again before use)."""
    try:
        assets = needed_assets()
    except EngineError:
        return False
    if not assets[2:]:
        return False
    cache = config.ai_cache_folder()
    for asset in assets:
        if asset.size is None:
            return False
        try:
            if (cache / asset.name).stat().st_size != asset.size:
                return False
        except OSError:
            return False
    return True


def prepare(progress):
    """Verifies or downloads every needed file; progress(bytes done, bytes total)."""
    assets = needed_assets()
    if not assets[2:]:
        raise EngineError("no server build of the local AI runtime for this platform")
    for asset in assets:
        _check_pinned(asset)
    total = sum(asset.size for asset in assets)
    cache = outputs.folder(config.ai_cache_folder())
    _remove_stale_parts(cache)
    before = 0
    for asset in assets:
        verify_or_download(cache, asset, lambda got, b=before: progress(b + got, total))
        before += asset.size
        progress(before, total)


def _check_pinned(asset):
    if asset.size is None:
        raise EngineError(f"{asset.name} has no pinned size; set it in {asset.setting}")
    if not (isinstance(asset.sha256, str) and len(asset.sha256) == 64 and
            all(c in "0123456789abcdef" for c in asset.sha256)):
        raise EngineError(f"{asset.name} has no pinned SHA-256 digest; set it in {asset.setting}")


def _remove_stale_parts(cache):
    try:
        entries = list(os.scandir(cache))
    except OSError:
        return
    now = time.time()
    for entry in entries:
        if not entry.name.endswith(".part"):
            continue
        try:
            if entry.is_file(follow_symlinks=False) and now - entry.stat(
                    follow_symlinks=False).st_mtime > STALE_PART_SECONDS:
                os.unlink(entry.path)
        except OSError:
            pass


def _sha256(path):
    digest = hashlib.sha256()
    with open(path, "rb") as f:
        while True:
            block = f.read(CHUNK)
            if not block:
                return digest.hexdigest()
            digest.update(block)


def verify_or_download(cache, asset, progress=None):
    """The asset's path in `cache`, after checking its size and digest or downloading it."""
    _check_pinned(asset)
    cache = Path(cache)
    target = cache / asset.name
    try:
        if (target.is_file() and not target.is_symlink() and
                target.stat().st_size == asset.size and _sha256(target) == asset.sha256):
            return target
    except OSError:
        pass
    url = asset.base + "/" + urllib.parse.quote(asset.name)
    if urllib.parse.urlsplit(url).scheme not in ("http", "https"):
        raise EngineError(f"download address of {asset.name} is not http(s): {url}")
    outputs.folder(cache)
    logger.info("  Preparing local AI files: %s (%d MiB)", asset.name, asset.size // (1 << 20))
    fd, part = tempfile.mkstemp(prefix=asset.name + ".", suffix=".part", dir=cache)
    try:
        digest = hashlib.sha256()
        got = 0
        with os.fdopen(fd, "wb") as out, _open_url(url) as response:
            while True:
                block = response.read(CHUNK)
                if not block:
                    break
                got += len(block)
                if got > asset.size:
                    raise EngineError(f"Unexpected download size for {asset.name}")
                digest.update(block)
                out.write(block)
                if progress is not None:
                    progress(got)
        if got != asset.size or digest.hexdigest() != asset.sha256:
            raise EngineError(f"Integrity check failed for {asset.name}")
        outputs.place(part, target)
        return target
    except (OSError, ValueError, http.client.HTTPException) as e:
        raise EngineError(f"download of {asset.name} failed: {_reason(e)}") from None
    finally:
        try:
            os.unlink(part)
        except FileNotFoundError:
            pass


def _reason(e):
    if isinstance(e, urllib.error.HTTPError):
        e.close()
        return f"HTTP {e.code}"
    if isinstance(e, urllib.error.URLError):
        return str(e.reason)
    return str(e) or type(e).__name__


def _open_url(url):
    # A loopback address is reached directly, never through a configured proxy.
    host = urllib.parse.urlsplit(url).hostname or ""
    if host == "localhost" or host.startswith("127."):
        opener = urllib.request.build_opener(urllib.request.ProxyHandler({}))
        return opener.open(url, timeout=DOWNLOAD_TIMEOUT)
    return urllib.request.urlopen(url, timeout=DOWNLOAD_TIMEOUT)


def unpack_server(archive, folder):
    """Unpacks a server build into `folder`; the path of the one server program inside."""
    archive = Path(archive)
    folder = Path(folder)
    try:
        if archive.name.endswith(".zip"):
            with zipfile.ZipFile(archive) as z:
                z.extractall(folder)  # zipfile drops absolute and ".." parts
        else:
            with tarfile.open(archive) as t:
                t.extractall(folder, filter="data")
    except (OSError, zipfile.BadZipFile, tarfile.TarError) as e:
        raise EngineError(f"could not unpack {archive.name}: {e}")
    found = [p for p in folder.rglob(SERVER_NAME) if p.is_file() and not p.is_symlink()]
    if len(found) != 1:
        raise EngineError(f"{archive.name} holds {len(found)} files named {SERVER_NAME}, not one")
    server = found[0]
    if sys.platform != "win32":
        server.chmod(server.stat().st_mode | 0o700)
    return server


def _free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def _die_with_parent():
    # The server must not outlive the engine that started it.
    try:
        ctypes.CDLL(None).prctl(1, signal.SIGKILL)  # PR_SET_PDEATHSIG
    except (OSError, AttributeError):
        pass


class LocalRuntime:
    READY_TIMEOUT = 120.0
    STOP_TIMEOUT = 15.0

    def __init__(self, context=config.DEFAULT_CTX):
        self.context = context
        self.process = None
        self.workspace = None
        self.base = None
        self._key = None
        self._opener = urllib.request.build_opener(urllib.request.ProxyHandler({}))

    def start(self):
        if self.process is not None:
            if self.process.poll() is None:
                return
            self.close()  # it died: start over in a fresh workspace
        if platform.machine().lower() not in ("x86_64", "amd64") or sys.platform not in (
                "win32", "linux"):
            raise EngineError("The bundled AI runtime requires Windows x64 or Linux x64")
        model, projector, _builds = config.ai_assets()
        cache = config.ai_cache_folder()
        try:
            model_path = verify_or_download(cache, model)
            projector_path = verify_or_download(cache, projector)
        except EngineError as e:
            raise EngineError(f"Could not prepare local AI files: {e}") from None
        order = backends()
        if not order:
            raise EngineError("Could not start the local AI runtime: "
                              "no server build for this platform")
        for index, (backend, build) in enumerate(order):
            try:
                archive = verify_or_download(cache, build)
                self._launch(archive, model_path, projector_path, backend)
                return
            except EngineError as e:
                self.close()
                if index + 1 == len(order):
                    raise EngineError(f"Could not start the local AI runtime: {e}") from None
                logger.warning("  GPU runtime unavailable, trying CPU: %s", e)

    def _launch(self, archive, model, projector, backend):
        self.workspace = Path(tempfile.mkdtemp(prefix="quiro-ai-"))
        server = unpack_server(archive, self.workspace / "server")
        port = _free_port()
        self._key = secrets.token_hex(32)
        self.base = f"http://127.0.0.1:{port}"
        log_path = self.workspace / "server.log"
        args = [os.fspath(server), "-m", os.fspath(model), "--mmproj", os.fspath(projector),
                "-c", str(self.context), "--host", "127.0.0.1", "--port", str(port),
                "--api-key", self._key, "--parallel", "1", "--no-webui", "--reasoning", "off",
                "-ngl", "99" if backend == "vulkan" else "0"]
        env = None
        extra = {}
        if sys.platform == "win32":
            extra["creationflags"] = subprocess.CREATE_NO_WINDOW
        else:
            # The build's shared libraries sit beside the server.
            env = dict(os.environ)
            env["LD_LIBRARY_PATH"] = os.pathsep.join(
                p for p in (os.fspath(server.parent), env.get("LD_LIBRARY_PATH")) if p)
            extra["preexec_fn"] = _die_with_parent
        with open(log_path, "wb") as log_file:
            try:
                self.process = subprocess.Popen(args, cwd=server.parent, stdin=subprocess.DEVNULL,
                                                stdout=log_file, stderr=subprocess.STDOUT,
                                                env=env, **extra)
            except OSError as e:
                raise EngineError(f"could not start {SERVER_NAME}: {e}")
        deadline = time.monotonic() + self.READY_TIMEOUT
        while self.process.poll() is None and time.monotonic() < deadline:
            try:
                if self.request("/health", timeout=1.0).get("status") == "ok":
                    logger.info("  Local Qwen runtime ready (%s)", backend)
                    return
            except urllib.error.HTTPError as e:
                e.close()  # still loading
            except (OSError, ValueError, AttributeError, http.client.HTTPException):
                pass
            time.sleep(0.25)
        raise EngineError("runtime never became ready: " + self._log_tail())

    def _log_tail(self):
        try:
            with open(self.workspace / "server.log", "rb") as f:
                f.seek(0, os.SEEK_END)
                f.seek(max(0, f.tell() - LOG_TAIL))
                tail = f.read()
        except OSError:
            return ""
        if self._key:
            tail = tail.replace(self._key.encode("ascii"), b"[key]")
        return tail.decode("utf-8", errors="replace")

    def request(self, path, body=None, timeout=600.0):
        """A JSON request to the server (POST with a body, else GET); the parsed answer."""
        data = None if body is None else json.dumps(body).encode("utf-8")
        req = urllib.request.Request(self.base + path, data=data,
                                     method="GET" if body is None else "POST")
        req.add_header("Content-Type", "application/json")
        req.add_header("Authorization", "Bearer " + (self._key or ""))
        with self._opener.open(req, timeout=timeout) as response:
            return json.loads(response.read().decode("utf-8"))

    def close(self):
        if self.process is not None:
            if self.process.poll() is None:
                self.process.terminate()
                try:
                    self.process.wait(self.STOP_TIMEOUT)
                except subprocess.TimeoutExpired:
                    self.process.kill()
                    self.process.wait()
            self.process = None
            logger.info("  Local Qwen runtime stopped")
        self._key = None
        if self.workspace is not None:
            shutil.rmtree(self.workspace, ignore_errors=True)
            self.workspace = None

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
