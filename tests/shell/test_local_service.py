"""A build that names no service runs on a local service of its own: started by the
host as its child on loopback, data in the data folder, ended with the host. The
sign-in goes through its page in the user's browser; here there is no browser, so
the address comes in the "wait" event and the test plays the user."""
import http.client
import json
import os
import queue
import shutil
import subprocess
import sys
import tempfile
import threading
import unittest
import urllib.parse
import urllib.request

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "support"))
import children  # noqa: E402

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
BINARY = os.path.join(os.environ.get("QUIRO_BINARY_DIR", "build"), "quiro")


@unittest.skipUnless(os.environ.get("QUIRO_BUILD_SERVICE_URL", "unknown") == "",
                     "this build names a service of its own")
class LocalService(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="quiro-local-service-")
        self.keyring = children.Popen(
            ["bash", os.path.join(ROOT, "tests/support/secret-service.sh"), os.path.join(self.root, "keyring")],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        bus = self.keyring.stdout.readline().split(" ", 2)[2].strip()
        os.makedirs(os.path.join(self.root, "no-apps"))
        self.env = dict(os.environ)
        for name in ("DISPLAY", "QUIRO_SERVER"):
            self.env.pop(name, None)
        self.env.update(XDG_DATA_HOME=os.path.join(self.root, "data"),
                        XDG_CONFIG_HOME=os.path.join(self.root, "config"), XDG_RUNTIME_DIR=self.root,
                        XDG_DATA_DIRS=os.path.join(self.root, "no-apps"), DBUS_SESSION_BUS_ADDRESS=bus)
        self.data = os.path.join(self.root, "data", "QUIRO")
        self.hosts = []

    def tearDown(self):
        for host in self.hosts:
            if host.poll() is None:
                host.kill()
            host.wait()
            for stream in (host.stdin, host.stdout, host.stderr):
                stream.close()
        self.keyring.stdin.close()
        self.keyring.wait(timeout=30)
        self.keyring.stdout.close()
        shutil.rmtree(self.root, ignore_errors=True)

    def start(self):
        host = children.Popen([BINARY, "--headless"], env=self.env, text=True, stdin=subprocess.PIPE,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.hosts.append(host)
        host.events = queue.Queue()

        def read():
            for line in host.stdout:
                host.events.put(json.loads(line))
            host.events.put(None)
        threading.Thread(target=read, daemon=True).start()
        return host

    def send(self, host, command):
        host.stdin.write(command + "\n")
        host.stdin.flush()

    def event(self, host, kind, timeout=30):
        while True:
            try:
                event = host.events.get(timeout=timeout)
            except queue.Empty:
                break
            if event is None:
                break
            if event["type"] == kind:
                return event
        self.fail("no %s event; the host said: %s" % (kind, host.stderr.read() if host.poll() is not None else ""))

    def end(self, host):
        host.stdin.close()
        self.assertEqual(host.wait(timeout=30), 0)

    def test_sign_in_clips_and_the_next_start_on_the_local_service(self):
        host = self.start()
        self.send(host, "login")
        wait = self.event(host, "auth")
        self.assertEqual((wait["state"], wait["err"]), ("wait", "브라우저를 열지 못했어요"))
        login = urllib.parse.urlsplit(wait["url"])
        self.assertEqual(login.hostname, "127.0.0.1")
        base = "http://%s" % login.netloc

        with urllib.request.urlopen(wait["url"], timeout=10) as page:
            form = page.read().decode()
        self.assertIn('name="handle"', form)
        fields = dict(urllib.parse.parse_qsl(login.query))

        def submit(**extra):
            connection = http.client.HTTPConnection(login.hostname, login.port, timeout=10)
            connection.request("POST", "/login", urllib.parse.urlencode(dict(fields, **extra)),
                               {"Content-Type": "application/x-www-form-urlencoded"})
            answer = connection.getresponse()
            body = answer.read().decode()
            connection.close()
            return answer.status, answer.getheader("Location"), body

        status, _, body = submit(handle="No")  # refused with the form again, nothing sent back
        self.assertEqual(status, 400)
        self.assertIn("3~20", body)
        status, location, _ = submit(handle="first_run")
        self.assertEqual(status, 302)
        self.assertTrue(location.startswith("http://127.0.0.1:%s/callback?" % fields["port"]), location)
        urllib.request.urlopen(location, timeout=10).close()
        signed_in = self.event(host, "auth")
        self.assertEqual((signed_in["state"], signed_in["handle"]), ("in", "first_run"))

        # The service's own requests work; what tests steer is not there.
        self.send(host, "catalog:mine|lol")
        catalog = self.event(host, "catalog")
        self.assertEqual((catalog["origin"], catalog["data"]["clips"]), (base, []))
        request = urllib.request.Request(base + "/_test/token", data=b'{"handle":"x"}', method="POST")
        with self.assertRaises(urllib.error.HTTPError) as refused:
            urllib.request.urlopen(request, timeout=10)
        self.assertEqual(refused.exception.code, 404)

        self.end(host)
        with self.assertRaises(OSError):  # ended with the host
            urllib.request.urlopen(base + "/api/client/version", timeout=5)
        self.assertTrue(os.path.isfile(os.path.join(self.data, "service.db")))

        # The next start runs a new service on the same data: the stored sign-in holds.
        host = self.start()
        self.send(host, "auth:check")
        again = self.event(host, "auth")
        self.assertEqual((again["state"], again["handle"]), ("in", "first_run"))
        self.end(host)

    def test_quiro_server_still_overrides(self):
        self.env["QUIRO_SERVER"] = "http://127.0.0.1:9"
        host = self.start()
        self.send(host, "login")
        self.assertTrue(self.event(host, "auth")["url"].startswith("http://127.0.0.1:9/login?"))
        self.end(host)
        self.assertFalse(os.path.exists(os.path.join(self.data, "service.db")))


if __name__ == "__main__":
    unittest.main()
