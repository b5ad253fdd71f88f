"""Signing in from the real window: the page's "login" opens the (scripted) browser,
the service double sends it back, and the page hears "in"."""
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tools"))
sys.path.insert(0, os.path.join(ROOT, "tests"))
from service.double import ServiceDouble  # noqa: E402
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
        data, config = os.path.join(self.root, "data"), os.path.join(self.root, "config")
        self.browser = os.path.join(self.root, "browser")
        for d in (os.path.join(data, "applications"), config, self.browser):
            os.makedirs(d)
        with open(os.path.join(data, "applications", "quiro-test-browser.desktop"), "w") as f:
            f.write("[Desktop Entry]\nType=Application\nName=Test browser\n"
                    "Exec=python3 %s %%u\n" % os.path.join(ROOT, "tests/support/fake_browser.py"))
        with open(os.path.join(config, "mimeapps.list"), "w") as f:
            f.write("[Default Applications]\nx-scheme-handler/http=quiro-test-browser.desktop\n"
                    "x-scheme-handler/https=quiro-test-browser.desktop\n")
        open(os.path.join(self.browser, "follow"), "w").close()
        self.keyring = subprocess.Popen(
            ["bash", os.path.join(ROOT, "tests/support/secret-service.sh"),
             os.path.join(self.root, "keyring")],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        self.bus = self.keyring.stdout.readline().split(" ", 2)[2].strip()
        self.service = ServiceDouble()
        self.service.__enter__()
        self.service.control(handle="window_user")
        self.display = Display(self.root)

    def tearDown(self):
        self.host.stop()
        self.display.stop()
        self.service.__exit__(None, None, None)
        self.keyring.stdin.close()
        self.keyring.wait(timeout=30)
        self.keyring.stdout.close()
        shutil.rmtree(self.root, ignore_errors=True)

    def test_login_from_the_page(self):
        self.host = Host(self.display, self.root, extra_env=dict(
            DBUS_SESSION_BUS_ADDRESS=self.bus, FAKE_BROWSER_DIR=self.browser,
            QUIRO_SERVER=self.service.base_url))
        self.host.wait_for("quiro-page load quiro://app/mockup.html?app=1")
        window = self.wait_visible()
        self.command(window, "login")
        self.host.wait_for('quiro-event {"type":"auth","state":"wait","handle":null,"err":""}')
        self.host.wait_for('quiro-event {"type":"auth","state":"in","handle":"window_user","err":""}')
        self.assertTrue(os.path.exists(os.path.join(self.root, "data", "QUIRO", "key.bin")))
        self.command(window, "logout")
        self.host.wait_for('quiro-event {"type":"auth","state":"out","handle":null,"err":""}')
        self.assertFalse(os.path.exists(os.path.join(self.root, "data", "QUIRO", "key.bin")))


if __name__ == "__main__":
    unittest.main()
