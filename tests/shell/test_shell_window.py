"""The real window under a private X server: the page, the bridge, the media origin,
the hot key, the tray retries and the single-instance hand-over."""
import ctypes
import os
import re
import select
import shutil
import subprocess
import sys
import tempfile
import threading
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "support"))
import children  # noqa: E402

BINARY = os.path.abspath(os.path.join(os.environ.get("QUIRO_BINARY_DIR", "build"), "quiro"))
FAKEGAME = os.path.abspath(os.path.join(os.environ.get("QUIRO_BINARY_DIR", "build"), "tools", "fakegame",
                                        "quiro-fakegame"))
ARTIFACTS = os.path.abspath("test-artifacts")
RECORDING = "20250101-120000"
KEY_NAMES = {":": "colon", "/": "slash", "-": "minus", ".": "period", "_": "underscore",
             "|": "bar", " ": "space"}


# Whether the display's screen 0 has a compositing manager (the owner of _NET_WM_CM_S0).
COMPOSITING_PROBE = """
import ctypes
x = ctypes.cdll.LoadLibrary("libX11.so.6")
x.XOpenDisplay.restype = ctypes.c_void_p
x.XOpenDisplay.argtypes = [ctypes.c_char_p]
x.XInternAtom.restype = ctypes.c_ulong
x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
x.XGetSelectionOwner.restype = ctypes.c_ulong
x.XGetSelectionOwner.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
d = x.XOpenDisplay(None)
print(1 if d and x.XGetSelectionOwner(d, x.XInternAtom(d, b"_NET_WM_CM_S0", 0)) else 0)
"""


def tools_missing():
    return [t for t in ("Xvfb", "openbox", "xdotool", "import", "ffmpeg") if not shutil.which(t)]


class Display:
    """Xvfb on a free display number, with openbox for window state and, as current
    desktops have, a compositing manager (xcompmgr) when it is installed."""

    def __init__(self, folder):
        read, write = os.pipe()
        self.server = children.Popen(
            ["Xvfb", "-displayfd", str(write), "-screen", "0", "1366x860x24", "-nolisten", "tcp"],
            pass_fds=[write], stderr=subprocess.DEVNULL)
        os.close(write)
        with os.fdopen(read) as f:
            self.name = ":" + f.readline().strip()
        self.manager_log = os.path.join(folder, "openbox-%s.log" % self.name[1:])
        self.manager = None
        self.wait_until_managing()
        self.compositor = None
        if shutil.which("xcompmgr"):
            self.compositor = children.Popen(["xcompmgr", "-n"], env=self.env(), stdout=subprocess.DEVNULL,
                                             stderr=subprocess.DEVNULL)
            self._wait_compositing(True)

    def _wait_compositing(self, on):
        for _ in range(100):  # a compositing manager owns _NET_WM_CM_S0
            if self.compositing() == on:
                return
            time.sleep(0.05)
        raise AssertionError("xcompmgr did not %s" % ("start" if on else "stop"))

    def compositing(self):
        found = subprocess.run(["python3", "-c", COMPOSITING_PROBE], env=self.env(), capture_output=True, text=True)
        return found.stdout.strip() == "1"

    def without_compositing(self):
        """Ends the compositing manager, as on a desktop that has none."""
        if self.compositor:
            self.compositor.terminate()
            self.compositor.wait()
            self.compositor = None
            self._wait_compositing(False)

    def _start_manager(self):
        with open(self.manager_log, "ab") as log:
            self.manager = children.Popen(["openbox", "--sm-disable"], env=self.env(),
                                          stdout=subprocess.DEVNULL, stderr=log)
        for _ in range(100):  # announced once it has set its check window
            if "window id" in self.x("xprop", "-root", "_NET_SUPPORTING_WM_CHECK"):
                return
            time.sleep(0.1)

    def wait_until_managing(self):
        """openbox announces itself before it has finished starting, and a window
        mapped in that time is not managed at first (the fake game asks again for
        its map). Wait for the real condition: a new window that it manages. An
        openbox that has ended meanwhile is started again."""
        for _ in range(3):
            if self.manager is None or self.manager.poll() is not None:
                self._start_manager()
            probe = children.Popen([FAKEGAME, "--no-sound", "--title", "probe"], env=self.env(),
                                   stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
            try:
                # The fake game says "window" once it is in the client list.
                ready = select.select([probe.stdout], [], [], 15)[0] and probe.stdout.readline()
                if ready and ready.startswith("window "):
                    # Seen in the client list too before it goes, so that openbox
                    # is done with it (a window that goes at once unsettles its focus).
                    window = int(ready.split()[1], 16)
                    for _ in range(100):
                        listed = self.x("xprop", "-root", "_NET_CLIENT_LIST")
                        if any(int(w, 16) == window for w in re.findall(r"0x[0-9a-f]+", listed)):
                            return
                        time.sleep(0.02)
            finally:
                probe.terminate()
                probe.wait()
                probe.stdout.close()
        with open(self.manager_log, errors="replace") as log:
            said = log.read()[-2000:]
        raise AssertionError("openbox manages no window (openbox %s; it said: %r)" % (
            "running" if self.manager.poll() is None else "ended with %s" % self.manager.returncode, said))

    def env(self):
        return dict(os.environ, DISPLAY=self.name)

    def x(self, *args):
        return subprocess.run(list(args), env=self.env(), capture_output=True, text=True).stdout

    def stop(self):
        for p in (self.compositor, self.manager, self.server):
            if p:
                p.terminate()
                p.wait()


class Host:
    """build/quiro with its own data folders; the page's console lines are collected."""

    def __init__(self, display, root, *args, extra_env=None, popen=None):
        env = display.env()
        env.pop("DBUS_SESSION_BUS_ADDRESS", None)
        env.update(extra_env or {})
        env.update(XDG_DATA_HOME=os.path.join(root, "data"), XDG_CONFIG_HOME=os.path.join(root, "config"),
                   XDG_CACHE_HOME=os.path.join(root, "cache"), XDG_RUNTIME_DIR=root,
                   QUIRO_PAGE_CONSOLE="1", NO_AT_BRIDGE="1")
        self.process = (popen or children.Popen)([BINARY, *args], env=env, stdin=subprocess.DEVNULL,
                                        stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        # Every console line, kept: wait_for reads on from where it last matched,
        # seen_since looks back without moving that place.
        self.lines = []
        self.cursor = 0
        self.changed = threading.Condition()
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.process.stderr:
            with self.changed:
                self.lines.append(line.rstrip("\n"))
                self.changed.notify_all()

    def mark(self):
        with self.changed:
            return len(self.lines)

    def _find(self, text, start, timeout):
        end = time.monotonic() + timeout
        with self.changed:
            while True:
                for i in range(start, len(self.lines)):
                    if text in self.lines[i]:
                        return i
                start = len(self.lines)
                left = end - time.monotonic()
                if left <= 0:
                    return None
                self.changed.wait(left)

    def wait_for(self, text, timeout=60):
        """The first console line from here on that contains text; fails after timeout."""
        i = self._find(text, self.cursor, timeout)
        if i is None:
            raise AssertionError("no line with %r" % text)
        self.cursor = i + 1
        return self.lines[i]

    def seen_since(self, mark, text, timeout):
        """Whether a console line after mark contains text, waiting up to timeout."""
        return self._find(text, mark, timeout) is not None

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()


@unittest.skipIf(tools_missing(), "missing: %s" % tools_missing())
class ShellWindow(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="quiro-window-")
        self.display = Display(self.root)
        self.hosts = []

    def tearDown(self):
        for host in self.hosts:
            host.stop()
        self.display.stop()
        shutil.rmtree(self.root, ignore_errors=True)

    def start(self, *args):
        host = Host(self.display, self.root, *args)
        self.hosts.append(host)
        return host

    def window(self):
        ids = self.display.x("xdotool", "search", "--onlyvisible", "--name", "^QUIRO$").split()
        return ids[0] if ids else None

    def wait_visible(self, timeout=60):
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            w = self.window()
            if w:
                return w
            time.sleep(0.1)
        self.fail("the window did not come up")

    def type_into(self, window, x, y, text, host):
        # The page's developer console (Ctrl+Shift+F12) holds the command and media fields;
        # a click on the page title first gives the window the keyboard. On a loaded
        # machine a click or keys can be lost (the focus still moving, the page still
        # laying out), so the page's own note of what it sent is awaited, and the
        # typing done again when it does not come.
        for _ in range(4):
            mark = host.mark()
            self.display.x("xdotool", "mousemove", "--window", window, "150", "66", "click", "1")
            self.display.x("xdotool", "key", "ctrl+shift+F12")
            self.display.x("xdotool", "mousemove", "--window", window, str(x), str(y), "click", "1")
            self.display.x("xdotool", "key", "--delay", "15", "ctrl+a", "BackSpace",
                           *[KEY_NAMES.get(c, c) for c in text], "Return")
            if host.seen_since(mark, "quiro-typed " + text, 10):
                return
        self.fail("the page never took %r" % text)

    def command(self, window, text, host):
        self.type_into(window, 300, 100, text, host)

    def test_page_bridge_media_and_quit(self):
        games = os.path.join(self.root, "data", "QUIRO", "games")
        # The page's first "media:cleanup" sweeps the recordings of earlier runs, oldest
        # first and from a list taken when it starts; the test's recording is made once
        # this older one is gone, so the sweep leaves it alone.
        old = os.path.join(games, "20240101-000000", "rec.mp4")
        os.makedirs(os.path.dirname(old))
        open(old, "wb").close()

        host = self.start()
        host.wait_for("quiro-page load quiro://app/index.html?app=1")
        end = time.monotonic() + 30
        while os.path.exists(old) and time.monotonic() < end:
            time.sleep(0.05)
        self.assertFalse(os.path.exists(old), "the start-up sweep did not run")
        os.makedirs(os.path.join(games, RECORDING))
        clip = os.path.join(games, RECORDING, "rec.mp4")
        subprocess.run(["ffmpeg", "-loglevel", "error", "-f", "lavfi", "-i", "testsrc=size=640x360:rate=30",
                        "-t", "2", "-c:v", "libx264", "-pix_fmt", "yuv420p", clip], check=True)
        shutil.copy(clip, os.path.join(self.root, "outside.mp4"))
        os.symlink(os.path.join(self.root, "outside.mp4"), os.path.join(games, RECORDING, "link.mp4"))
        window = self.wait_visible()
        self.assertIn('"QUIRO", "QUIRO"', self.display.x("xprop", "-id", window, "WM_CLASS"))
        geometry = self.display.x("xdotool", "getwindowgeometry", window)
        self.assertIn("1280x760", geometry)

        # A command typed into the page comes back as its host event in the page.
        self.command(window, "startup:check", host)
        host.wait_for('quiro-event {"type":"startup","enabled":false,"ok":true,"desktop":"linux","tray":false}')
        self.command(window, "hotkey:119", host)
        host.wait_for('quiro-event {"type":"hotkey","ok":true}')
        # A key that another client holds cannot be registered. The key is free
        # once "hotkey:off" has run; the command after it answers, so its answer
        # says so.
        self.command(window, "hotkey:off", host)
        self.command(window, "startup:check", host)
        host.wait_for('quiro-event {"type":"startup"')
        with GrabbedKey(self.display.name, 0xFFC5):  # F8
            self.command(window, "hotkey:119", host)
            host.wait_for('quiro-event {"type":"hotkey","ok":false}')

        # The media origin plays a recording; a link out of the games folder does not play.
        self.type_into(window, 1050, 100, "quiro-media://media/%s/link.mp4" % RECORDING, host)
        host.wait_for("quiro-video error")
        self.type_into(window, 1050, 100, "quiro-media://media/%s/rec.mp4" % RECORDING, host)
        host.wait_for("quiro-video playing quiro-media://media/%s/rec.mp4" % RECORDING)
        host.wait_for("quiro-video ended")  # the last frame stays for the picture
        os.makedirs(ARTIFACTS, exist_ok=True)
        self.display.x("import", "-window", "root", os.path.join(ARTIFACTS, "shell-window.png"))

        # The page's close button with no tray to hide in: the window goes down and
        # QUIRO keeps waiting; a second start brings it back.
        self.display.x("xdotool", "mousemove", "--window", window, "1256", "18", "click", "1")
        self.wait_iconic(window)
        self.assertIsNone(host.process.poll())
        second = self.start()
        self.assertEqual(second.process.wait(timeout=30), 0)
        window = self.wait_visible(timeout=10)
        # With close to tray off it quits normally.
        self.command(window, "tray:off", host)
        self.display.x("xdotool", "mousemove", "--window", window, "1256", "18", "click", "1")
        self.assertEqual(host.process.wait(timeout=30), 0)

    def wait_iconic(self, window, timeout=10):
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            if "Iconic" in self.display.x("xprop", "-id", window, "WM_STATE"):
                return
            time.sleep(0.1)
        self.fail("the window was not minimised")

    def root_pixels(self, geometry):
        """The screen's pixels in geometry (WxH+X+Y), as raw RGB bytes."""
        return subprocess.run(["import", "-window", "root", "-crop", geometry, "rgb:-"], env=self.display.env(),
                              capture_output=True, check=True).stdout

    def test_what_another_window_covered_is_painted_again(self):
        # Where the fault showed: no compositing manager keeps the window's picture.
        self.display.without_compositing()
        host = self.start()
        host.wait_for("quiro-page load quiro://app/index.html?app=1")
        self.wait_visible()
        area = "700x400+200+80"  # the covering window's place, over the title and the catalog
        before = self.root_pixels(area)
        for _ in range(50):  # the page has settled once two pictures agree
            time.sleep(0.3)
            before, previous = self.root_pixels(area), before
            if before == previous:
                break
        self.assertGreater(len(set(before[i:i + 3] for i in range(0, len(before), 3))), 8, "nothing drawn there")
        cover = children.Popen(["xmessage", "-geometry", area, "cover"], env=self.display.env(),
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        time.sleep(2)
        covered = self.root_pixels(area)
        cover.terminate()
        cover.wait()
        self.assertNotEqual(covered, before, "the cover never showed")
        for _ in range(30):
            time.sleep(0.2)
            after = self.root_pixels(area)
            if after == before:
                break
        differing = sum(1 for a, b in zip(after, before) if a != b)
        self.assertLess(differing, len(before) // 100, "the covered part stays blank")
        os.makedirs(ARTIFACTS, exist_ok=True)
        subprocess.run(["import", "-window", "root", os.path.join(ARTIFACTS, "window-uncovered.png")],
                       env=self.display.env())

    def test_browser_view_warnings_stay_off_the_terminal(self):
        env = self.display.env()
        env.pop("DBUS_SESSION_BUS_ADDRESS", None)  # no accessibility bus, no session bus
        env.update(XDG_DATA_HOME=os.path.join(self.root, "data"), XDG_CONFIG_HOME=os.path.join(self.root, "config"),
                   XDG_CACHE_HOME=os.path.join(self.root, "cache"), XDG_RUNTIME_DIR=self.root)
        env.pop("QUIRO_PAGE_CONSOLE", None)
        env.pop("NO_AT_BRIDGE", None)
        host = children.Popen([BINARY], env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                              stderr=subprocess.PIPE, text=True)
        try:
            self.wait_visible()
            log = os.path.join(self.root, "data", "QUIRO", "webview", "webkit.log")

            def logged():
                with open(log, errors="replace") as f:
                    return f.read()
            end = time.monotonic() + 20
            while time.monotonic() < end and "WebKitWebProcess" not in logged():
                time.sleep(0.2)
            self.assertIn("WebKitWebProcess", logged())
            host.terminate()
            _, errors = host.communicate(timeout=30)
        finally:
            if host.poll() is None:
                host.kill()
                host.communicate()
        self.assertNotIn("WARNING", errors)
        self.assertNotIn("WebKit", errors)

    def test_second_start_brings_the_first_out_of_the_tray(self):
        first = self.start("--startup-tray")
        first.wait_for("quiro-page load")
        self.assertIsNone(self.window())  # minimised while it waits for a tray (there is none here)
        second = self.start()
        self.assertEqual(second.process.wait(timeout=30), 0)
        self.wait_visible(timeout=10)
        self.assertIsNone(first.process.poll())

    def test_start_in_the_tray_without_a_tray_shows_the_window_minimised_at_once(self):
        host = self.start("--startup-tray")
        host.wait_for("quiro-page load")
        ids = self.display.x("xdotool", "search", "--name", "^QUIRO$").split()
        self.assertTrue(ids)
        self.assertTrue(any("Iconic" in self.display.x("xprop", "-id", w, "WM_STATE") for w in ids))
        self.assertIsNone(self.window())
        self.assertIsNone(host.process.poll())


class GrabbedKey:
    """Another X client holding a key on the root window. Xlib's own error handler
    ends the process on an X error (the grab refused), which would take the test
    down without a word: errors are collected and the grab checked instead."""

    ERROR_HANDLER = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p)

    def __init__(self, display, keysym):
        self.x = ctypes.cdll.LoadLibrary("libX11.so.6")
        self.errors = []
        self.handler = self.ERROR_HANDLER(lambda _display, _event: self.errors.append(1) or 0)
        self.x.XSetErrorHandler.argtypes = [self.ERROR_HANDLER]
        self.x.XSetErrorHandler.restype = ctypes.c_void_p
        self.previous = self.x.XSetErrorHandler(self.handler)
        self.x.XOpenDisplay.restype = ctypes.c_void_p
        self.x.XOpenDisplay.argtypes = [ctypes.c_char_p]
        self.x.XDefaultRootWindow.restype = ctypes.c_ulong
        self.x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        self.x.XKeysymToKeycode.restype = ctypes.c_ubyte
        self.x.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
        self.x.XGrabKey.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_uint, ctypes.c_ulong,
                                    ctypes.c_int, ctypes.c_int, ctypes.c_int]
        self.x.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
        self.x.XCloseDisplay.argtypes = [ctypes.c_void_p]
        self.display = self.x.XOpenDisplay(display.encode())
        self.keysym = keysym

    def __enter__(self):
        root = self.x.XDefaultRootWindow(self.display)
        code = self.x.XKeysymToKeycode(self.display, self.keysym)
        self.x.XGrabKey(self.display, code, 0, root, 0, 1, 1)
        self.x.XSync(self.display, 0)
        if self.errors:
            raise AssertionError("the key could not be grabbed: another client holds it")
        return self

    def __exit__(self, *unused):
        self.x.XCloseDisplay(self.display)


if __name__ == "__main__":
    unittest.main()
