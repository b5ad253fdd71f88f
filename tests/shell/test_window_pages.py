"""The real pages in the real window: build/quiro under a private X server with the
service double; the page reaches home after the update check and the stored sign-in,
and a click on the sign-in button goes through the double's login back to the page."""
import os
import shutil
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
TESTS = os.path.dirname(HERE)
sys.path[:0] = [HERE, TESTS, os.path.join(TESTS, "support")]
from signin_desktop import SignInDesktop  # noqa: E402
from test_shell_window import ARTIFACTS, Display, Host, tools_missing  # noqa: E402

# Window points of the page at its start size, 1280 × 760.
ACCOUNT_BUTTON = (37, 716)
LOGIN_BUTTON = (640, 465)
SETTINGS_BUTTON = (37, 430)
HOME_BUTTON = (37, 250)


@unittest.skipIf(tools_missing(), "missing: %s" % tools_missing())
class WindowPages(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="quiro-window-pages-")
        self.desktop = SignInDesktop(self.root, "window_user")
        self.display = Display(self.root)
        self.host = None

    def tearDown(self):
        if self.host:
            self.host.stop()
        self.display.stop()
        self.desktop.close()
        shutil.rmtree(self.root, ignore_errors=True)

    def window(self, timeout=60):
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            ids = self.display.x("xdotool", "search", "--onlyvisible", "--name", "^QUIRO$").split()
            if ids:
                return ids[0]
            time.sleep(0.1)
        self.fail("the window did not come up")

    def click(self, window, point):
        self.display.x("xdotool", "mousemove", "--window", window, str(point[0]), str(point[1]), "click", "1")

    def picture(self, name, settle=0.5):
        os.makedirs(ARTIFACTS, exist_ok=True)
        time.sleep(settle)  # the last paint
        self.display.x("import", "-window", "root", "-crop", "1280x760+0+0", os.path.join(ARTIFACTS, name + ".png"))

    def test_home_and_sign_in_from_the_pages(self):
        self.host = Host(self.display, self.root, extra_env=self.desktop.env)
        self.host.wait_for("quiro-page load quiro://app/index.html?app=1")
        self.host.wait_for("quiro-page show update")
        window = self.window()
        self.display.x("xdotool", "windowmove", "--sync", window, "0", "0")
        self.picture("window-update", settle=2)  # the first paint is later than the page's start
        # Past the update cover and the stored sign-in (none): home, signed out.
        self.host.wait_for("quiro-page show home")
        self.picture("window-home-signed-out")
        self.click(window, SETTINGS_BUTTON)
        self.host.wait_for("quiro-page show set")
        self.picture("window-settings-signed-out")

        self.click(window, ACCOUNT_BUTTON)
        self.host.wait_for("quiro-page show login")
        self.picture("window-login")
        self.click(window, LOGIN_BUTTON)
        # The scripted browser follows the double's login back to the host.
        self.host.wait_for("quiro-page account @window_user")
        self.host.wait_for("quiro-page show home")
        paths = [r["path"] for r in self.desktop.service.requests()]
        self.assertIn("/login", paths)
        self.assertTrue(os.path.exists(self.desktop.key_file))
        self.picture("window-home-signed-in")

        self.click(window, SETTINGS_BUTTON)
        self.host.wait_for("quiro-page show set")
        self.picture("window-settings-signed-in")
        self.click(window, HOME_BUTTON)
        self.host.wait_for("quiro-page show home")


if __name__ == "__main__":
    unittest.main()
