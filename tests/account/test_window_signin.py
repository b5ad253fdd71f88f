"""Signing in from the real window: the page's "login" opens the (scripted) browser,
the service double sends it back, and the page hears "in"."""
import os
import shutil
import sys
import tempfile
import time
import unittest

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(ROOT, "tests", "shell"))
sys.path.insert(0, os.path.join(ROOT, "tests", "support"))
from signin_desktop import SignInDesktop  # noqa: E402
import test_shell_window as shell  # noqa: E402
from test_shell_window import Display, Host, tools_missing  # noqa: E402


@unittest.skipIf(tools_missing(), "missing: %s" % tools_missing())
class WindowSignIn(unittest.TestCase):
    window = shell.ShellWindow.window
    wait_visible = shell.ShellWindow.wait_visible
    type_into = shell.ShellWindow.type_into
    command = shell.ShellWindow.command

    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="quiro-window-signin-")
        self.desktop = SignInDesktop(self.root, "window_user")
        self.display = Display(self.root)

    def tearDown(self):
        self.host.stop()
        self.display.stop()
        self.desktop.close()
        shutil.rmtree(self.root, ignore_errors=True)

    def wait_focus_settled(self, window, timeout=15):
        end = time.monotonic() + timeout
        since = None
        while time.monotonic() < end:
            active = self.display.x("xdotool", "getactivewindow").strip()
            if active == window:
                since = since or time.monotonic()
                if time.monotonic() - since >= 1.0:
                    return
            else:
                since = None
            time.sleep(0.1)
        self.fail("the window never kept the focus")

    def test_login_from_the_page(self):
        self.host = Host(self.display, self.root, extra_env=self.desktop.env)
        self.host.wait_for("quiro-page load quiro://app/index.html?app=1")
        window = self.wait_visible()
        self.command(window, "login", self.host)
        self.host.wait_for('quiro-event {"type":"auth","state":"wait","handle":null,"err":""}')
        self.host.wait_for('quiro-event {"type":"auth","state":"in","handle":"window_user","err":""}')
        self.assertTrue(os.path.exists(self.desktop.key_file))
        # A finished sign-in brings the window forward; keys typed while the window manager
        # moves the focus are lost, so type once the focus has settled on the window.
        self.wait_focus_settled(window)
        self.command(window, "logout", self.host)
        self.host.wait_for('quiro-event {"type":"auth","state":"out","handle":null,"err":""}')
        self.assertFalse(os.path.exists(self.desktop.key_file))


if __name__ == "__main__":
    unittest.main()
