"""The service double's user mode, the local service of a build that names none: the
sign-in page where the user picks a handle, and nothing of what tests steer."""
import os
import sys
import unittest
import urllib.parse

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))), "tools"))
from service.double import ServiceDouble  # noqa: E402

LOGIN = {"desktop": "1", "port": "5555", "state": "A" * 22, "challenge": "c" * 43}


class UserMode(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.svc = ServiceDouble(args=["--user"])
        cls.svc.__enter__()

    @classmethod
    def tearDownClass(cls):
        cls.svc.__exit__(None, None, None)

    def form(self, **fields):
        body = urllib.parse.urlencode(dict(LOGIN, **fields)).encode()
        return self.svc.request("POST", "/login", body=body,
                                headers={"Content-Type": "application/x-www-form-urlencoded"})

    def test_the_sign_in_page_asks_for_a_handle(self):
        page = self.svc.request("GET", "/login?" + urllib.parse.urlencode(LOGIN))
        self.assertEqual(page.status, 200)
        self.assertIn(b'name="handle"', page.body)
        self.assertIn("no-store", page.headers.get("cache-control", ""))
        refused = self.svc.request("GET", "/login?" + urllib.parse.urlencode(dict(LOGIN, state="short")))
        self.assertEqual(refused.status, 400)

    def test_each_answer_of_the_form(self):
        callback = "http://127.0.0.1:5555/callback?state=" + LOGIN["state"]
        for fields, status, location in (
                ({"handle": "first_run"}, 302, callback + "&code="),
                ({"cancel": "1"}, 302, callback + "&error=cancelled"),
                ({"handle": "ab"}, 400, None),
                ({"handle": "Alice"}, 400, None),
                ({"handle": "a" * 21}, 400, None),
                ({"handle": "<b>x</b>"}, 400, None),
                ({"handle": "first_run", "port": "0"}, 400, None)):
            with self.subTest(fields=fields):
                answer = self.form(**fields)
                self.assertEqual(answer.status, status)
                if location:
                    self.assertTrue(answer.headers["location"].startswith(location), answer.headers["location"])
                else:
                    self.assertNotIn("location", answer.headers)
                    self.assertNotIn(b"<b>x</b>", answer.body)  # the handle comes back escaped

    def test_a_code_from_the_form_links_the_chosen_handle(self):
        import base64
        import hashlib
        verifier = "v" * 43
        challenge = base64.urlsafe_b64encode(hashlib.sha256(verifier.encode()).digest()).rstrip(b"=").decode()
        answer = self.form(handle="picked", challenge=challenge, state="B" * 22)
        code = urllib.parse.parse_qs(urllib.parse.urlsplit(answer.headers["location"]).query)["code"][0]
        linked = self.svc.request("POST", "/api/client/link", body={"code": code, "verifier": verifier})
        self.assertEqual(linked.status, 201)
        self.assertEqual(linked.json()["handle"], "picked")

    def test_no_test_controls(self):
        for method, path in (("POST", "/_test/control"), ("POST", "/_test/token"), ("GET", "/_test/requests"),
                             ("POST", "/_test/reset"), ("POST", "/_test/clips")):
            with self.subTest(path=path):
                self.assertEqual(self.svc.request(method, path, body=b"{}").status, 404)


if __name__ == "__main__":
    unittest.main()
