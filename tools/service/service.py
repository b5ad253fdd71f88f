#!/usr/bin/env python3
"""Test double of the QUIRO web service, served over plain HTTP on 127.0.0.1.

With --user it is the local service of a build that names no service of its own:
no test endpoints, no request log, and a sign-in page where the user picks a handle.

This file holds sign-in, releases, the test endpoints and the server; clips.py and
eternal_return.py hold their endpoints, core.py the plumbing they share.
Adding an endpoint: write `def handler(svc, req) -> Response` and put
`@route("METHOD", "/path/<param>")` (from core) above it. New tables go at the end of
core.MIGRATIONS so existing --db files upgrade in place.
"""

import argparse
import base64
import collections
import hashlib
import hmac
import html
import http.server
import ipaddress
import os
import re
import secrets
import signal
import socket
import socketserver
import sqlite3
import sys
import threading
import time
import traceback
from urllib.parse import parse_qs, urlsplit

if __name__ == "__main__":
    # Run as a script: this folder's modules are imported as the package "service".
    sys.path[0] = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

from service import clips, core, eternal_return  # noqa: E402,F401  (they register routes)
from service.core import (  # noqa: E402
    MAX_BODY, MAX_STALL_MS, Controls, HttpError, Request, Response, Store, control, error_reply,
    html_reply, is_int, is_number, json_reply, no_crlf, redirect, route, secret_hash, signed_in,
)

HERE = os.path.dirname(os.path.abspath(__file__))
DEFAULT_KEY_FILE = os.path.join(HERE, "test-release-key.hex")

CODE_TTL_S = 600
DEFAULT_LOG_LIMIT = 1000
# A logged body is cut so a bounded log also stays bounded in bytes.
LOGGED_BODY_LIMIT = 64 * 1024

STATE_RE = re.compile(r"[A-Za-z0-9_-]{16,128}")
# S256 challenges are always base64url of 32 bytes.
CHALLENGE_RE = re.compile(r"[A-Za-z0-9_-]{43}")
CODE_RE = re.compile(r"[A-Za-z0-9_-]{43}")
# RFC 7636 section 4.1.
VERIFIER_RE = re.compile(r"[A-Za-z0-9._~-]{43,128}")
PORT_RE = re.compile(r"[1-9][0-9]{0,4}")
VERSION_RE = re.compile(r"(0|[1-9][0-9]{0,5})\.(0|[1-9][0-9]{0,5})\.(0|[1-9][0-9]{0,5})")
HEADER_NAME_RE = re.compile(r"[!#$%&'*+.^_`|~0-9A-Za-z-]+")


# --- ECDSA P-256 -------------------------------------------------------------

P = 0xFFFFFFFF00000001000000000000000000000000FFFFFFFFFFFFFFFFFFFFFFFF
A = P - 3
B = 0x5AC635D8AA3A93E7B3EBBD55769886BC651D06B0CC53B0F63BCE3C3E27D2604B
N = 0xFFFFFFFF00000000FFFFFFFFFFFFFFFFBCE6FAADA7179E84F3B9CAC2FC632551
G = (
    0x6B17D1F2E12C4247F8BCE6E563A440F277037D812DEB33A0F4A13945D898C296,
    0x4FE342E2FE1A7F9B8EE7EB4A7C0F9E162BCE33576B315ECECBB6406837BF51F5,
)


def _on_curve(pt):
    x, y = pt
    return 0 <= x < P and 0 <= y < P and (y * y - (x * x * x + A * x + B)) % P == 0


def _add(p1, p2):
    # None is the point at infinity.
    if p1 is None:
        return p2
    if p2 is None:
        return p1
    (x1, y1), (x2, y2) = p1, p2
    if x1 == x2:
        if (y1 + y2) % P == 0:
            return None
        lam = (3 * x1 * x1 + A) * pow(2 * y1, -1, P) % P
    else:
        lam = (y2 - y1) * pow(x2 - x1, -1, P) % P
    x3 = (lam * lam - x1 - x2) % P
    return x3, (lam * (x1 - x3) - y1) % P


def _mul(k, pt):
    result = None
    while k:
        if k & 1:
            result = _add(result, pt)
        pt = _add(pt, pt)
        k >>= 1
    return result


def public_key(d):
    """(x, y) for private scalar d."""
    return _mul(d, G)


def public_key_hex(d):
    x, y = public_key(d)
    return "%064x%064x" % (x, y)


def _hmac(key, data):
    return hmac.new(key, data, hashlib.sha256).digest()


def _rfc6979_nonces(d, digest):
    # Deterministic k (RFC 6979 section 3.2) so signatures are reproducible.
    x = d.to_bytes(32, "big")
    h = (int.from_bytes(digest, "big") % N).to_bytes(32, "big")
    v = b"\x01" * 32
    k = b"\x00" * 32
    k = _hmac(k, v + b"\x00" + x + h)
    v = _hmac(k, v)
    k = _hmac(k, v + b"\x01" + x + h)
    v = _hmac(k, v)
    while True:
        v = _hmac(k, v)
        candidate = int.from_bytes(v, "big")
        if 1 <= candidate < N:
            yield candidate
        k = _hmac(k, v + b"\x00")
        v = _hmac(k, v)


def sign(d, message):
    """ECDSA P-256 / SHA-256 signature of message as 64 bytes r||s."""
    digest = hashlib.sha256(message).digest()
    e = int.from_bytes(digest, "big")
    for k in _rfc6979_nonces(d, digest):
        r = _mul(k, G)[0] % N
        if r == 0:
            continue
        s = pow(k, -1, N) * (e + r * d) % N
        if s == 0:
            continue
        return r.to_bytes(32, "big") + s.to_bytes(32, "big")


def verify(pub, message, signature):
    """True if signature (64 bytes r||s) is valid for message under pub (x, y)."""
    if len(signature) != 64 or pub is None or not _on_curve(pub):
        return False
    r = int.from_bytes(signature[:32], "big")
    s = int.from_bytes(signature[32:], "big")
    if not (1 <= r < N and 1 <= s < N):
        return False
    e = int.from_bytes(hashlib.sha256(message).digest(), "big")
    w = pow(s, -1, N)
    pt = _add(_mul(e * w % N, G), _mul(r * w % N, pub))
    return pt is not None and pt[0] % N == r


def parse_public_key_hex(text):
    raw = bytes.fromhex(text)
    if len(raw) != 64:
        raise ValueError("public key must be 64 bytes X||Y")
    return int.from_bytes(raw[:32], "big"), int.from_bytes(raw[32:], "big")


def load_key(path):
    with open(path, "r", encoding="ascii") as f:
        text = f.read().strip()
    if not re.fullmatch(r"[0-9a-fA-F]{64}", text):
        raise ValueError(f"{path}: expected 64 hex characters")
    d = int(text, 16)
    if not 1 <= d < N:
        raise ValueError(f"{path}: scalar out of range for P-256")
    return d


def release_message(prefix, version, sha256_hex):
    return prefix + version.encode("ascii") + b"\n" + sha256_hex.encode("ascii")


# --- test controls -------------------------------------------------------------


def _check_override(path, ov):
    if not isinstance(path, str) or not path.startswith("/") or path.startswith("/_test/"):
        raise ValueError(f"override path {path!r} must start with / and not be under /_test/")
    if not isinstance(ov, dict):
        raise ValueError(f"override for {path} must be an object or null")
    unknown = set(ov) - {"status", "body", "stall_ms", "times", "content_type", "headers"}
    if unknown:
        raise ValueError(f"unknown override members {sorted(unknown)}")
    if "status" in ov and not (is_int(ov["status"]) and 200 <= ov["status"] <= 599):
        raise ValueError("status must be an integer 200-599")
    if "body" in ov and not isinstance(ov["body"], str):
        raise ValueError("body must be a string")
    if "stall_ms" in ov and not (is_number(ov["stall_ms"]) and 0 <= ov["stall_ms"] <= MAX_STALL_MS):
        raise ValueError(f"stall_ms must be 0-{MAX_STALL_MS}")
    if "times" in ov and not (is_int(ov["times"]) and ov["times"] >= 1):
        raise ValueError("times must be a positive integer")
    if "content_type" in ov and not no_crlf(ov["content_type"]):
        raise ValueError("content_type must be a single-line string")
    if "headers" in ov:
        hdrs = ov["headers"]
        if not isinstance(hdrs, dict) or not all(
            isinstance(k, str) and HEADER_NAME_RE.fullmatch(k) and no_crlf(v) for k, v in hdrs.items()
        ):
            raise ValueError("headers must map header names to single-line strings")
        if any(k.lower() in ("content-length", "connection") for k in hdrs):
            raise ValueError("Content-Length and Connection are set by the double")


def _checked(test, message):
    def check(value, _settings):
        if not test(value):
            raise ValueError(message)
        return value
    return check


def _merge_overrides(update, current):
    for path, ov in update.items():
        if ov is None:
            current.pop(path, None)
        else:
            _check_override(path, ov)
            current[path] = ov
    return current


def _check_download(value, _settings):
    if not isinstance(value, dict):
        raise ValueError("download must be an object")
    unknown = set(value) - {"delta", "stall_after", "stall_ms", "cut_after"}
    if unknown:
        raise ValueError(f"unknown download members {sorted(unknown)}")
    if "delta" in value and not (is_int(value["delta"]) and -(1 << 40) <= value["delta"] <= MAX_BODY):
        raise ValueError(f"delta must be an integer of at most {MAX_BODY}")
    for name in ("stall_after", "cut_after"):
        if name in value and not (is_int(value[name]) and value[name] >= 0):
            raise ValueError(f"{name} must be a byte count")
    if ("stall_after" in value) != ("stall_ms" in value):
        raise ValueError("stall_after and stall_ms go together")
    if "stall_ms" in value and not (is_number(value["stall_ms"]) and 0 <= value["stall_ms"] <= MAX_STALL_MS):
        raise ValueError(f"stall_ms must be 0-{MAX_STALL_MS}")
    return value


control("handle", "tester", _checked(lambda v: isinstance(v, str) and 1 <= len(v) <= 64 and v.isprintable(),
                                     "handle must be 1-64 printable characters"))
control("login", "ok", _checked(lambda v: v in ("ok", "cancel"), 'login must be "ok" or "cancel"'))
control("consent", True, _checked(lambda v: isinstance(v, bool), "consent must be true or false"))
control("clock_offset_s", 0, _checked(is_number, "clock_offset_s must be a number"))
control("override", {}, _merge_overrides, merged=True)
control("manifest", {}, lambda update, current: dict(current, **update), merged=True)
control("manifest_remove", [], _checked(lambda v: isinstance(v, list) and all(isinstance(n, str) for n in v),
                                        "manifest_remove must be a list of member names"))
control("manifest_sign", False, _checked(lambda v: isinstance(v, bool), "manifest_sign must be true or false"))
control("release_version", None, _checked(lambda v: v is None or (isinstance(v, str) and VERSION_RE.fullmatch(v)),
                                          "release_version must be X.Y.Z or null"))
control("download", {}, _check_download)


def take_override(controls, path):
    """The override for path, counting down its `times`."""
    taken = []

    def count(overrides):
        ov = overrides.get(path)
        if ov is not None:
            taken.append(dict(ov))
            if "times" in ov:
                ov["times"] -= 1
                if ov["times"] <= 0:
                    del overrides[path]
        return overrides

    controls.update("override", count)
    return taken[0] if taken else None


# --- the service -----------------------------------------------------------------


class Release:
    def __init__(self, version, data, key, prefix):
        self.version = version
        self.data = data
        self.key = key
        self.prefix = prefix
        digest = hashlib.sha256(data).hexdigest()
        self.manifest = {
            "version": version,
            "sha256": digest,
            "sig": self.signature(version, digest),
            "url": f"/download/client/{version}.exe",
            "size": len(data),
        }

    def signature(self, version, digest):
        return base64.b64encode(sign(self.key, release_message(self.prefix, version, digest))).decode("ascii")


class Service:
    def __init__(self, db_path=":memory:", release=None, log_limit=DEFAULT_LOG_LIMIT, verbose=False, user=False):
        self.store = Store(db_path)
        # The user's own local service: nothing a test steers is reachable.
        self.user = user
        self.base_release = release
        self._releases = {}
        self._release_lock = threading.Lock()
        self.controls = Controls()
        # Eternal Return data set answered while the er_games control is unset.
        self.er_games = None
        self.verbose = verbose
        self.stop_event = threading.Event()
        self._log_lock = threading.Lock()
        self._log = collections.deque(maxlen=log_limit)

    @property
    def release(self):
        """The release on offer: the one given at start, or the same bytes under the
        version of the release_version control, signed for it."""
        base, version = self.base_release, self.controls.get("release_version")
        if base is None or version is None or version == base.version:
            return base
        with self._release_lock:
            if version not in self._releases:
                self._releases[version] = Release(version, base.data, base.key, base.prefix)
            return self._releases[version]

    def now(self):
        return time.time() + self.controls.get("clock_offset_s")

    def log_request(self, req):
        headers = {}
        for name, value in req.headers.items():
            key = name.lower()
            headers[key] = headers[key] + ", " + value if key in headers else value
        entry = {
            "method": req.method,
            "path": req.path,
            "query": req.query_string,
            "headers": headers,
            "body": req.body[:LOGGED_BODY_LIMIT].decode("utf-8", errors="replace"),
            "body_length": len(req.body),
        }
        if len(req.body) > LOGGED_BODY_LIMIT:
            entry["body_truncated"] = True
        with self._log_lock:
            self._log.append(entry)

    def logged_requests(self):
        with self._log_lock:
            return list(self._log)

    def clear_log(self):
        with self._log_lock:
            self._log.clear()

    def close(self):
        self.store.close()


# --- endpoints -------------------------------------------------------------------


def s256(verifier):
    digest = hashlib.sha256(verifier.encode("ascii")).digest()
    return base64.urlsafe_b64encode(digest).rstrip(b"=").decode("ascii")


HANDLE_RE = re.compile(r"[a-z0-9_]{3,20}")

SIGN_IN_STYLE = (
    "body{background:#0f1923;color:#ece8e1;font:16px sans-serif;display:grid;place-items:center;"
    "min-height:90vh;margin:0;word-break:keep-all}form{display:grid;gap:12px;width:min(360px,90vw)}"
    "input{font:inherit;padding:10px;border:1px solid #3a4654;background:#17232f;color:inherit}"
    "button{font:inherit;padding:10px;border:0;cursor:pointer}.go{background:#ff4655;color:#fff}"
    ".no{background:#2a3642;color:inherit}.err{color:#ff4655}h1{font-size:22px;margin:0}p{margin:0}"
)


def _login_args(args):
    """(port, state, challenge) of a sign-in the app started, or an error page."""
    port, state, challenge = args.get("port"), args.get("state"), args.get("challenge")
    if args.get("desktop") != "1":
        return html_reply(400, "Sign-in refused", "This page must be opened by the QUIRO app.")
    if not (port and PORT_RE.fullmatch(port) and int(port) <= 65535):
        return html_reply(400, "Sign-in refused", "The app's callback port is invalid.")
    if not (state and STATE_RE.fullmatch(state)):
        return html_reply(400, "Sign-in refused", "The sign-in state is invalid.")
    if not (challenge and CHALLENGE_RE.fullmatch(challenge)):
        return html_reply(400, "Sign-in refused", "The sign-in challenge is invalid.")
    return int(port), state, challenge


def _sign_in_form(status, port, state, challenge, handle="", problem=""):
    """The local service's sign-in: the user picks the handle of this PC's account."""
    esc = html.escape
    hidden = "".join('<input type="hidden" name="%s" value="%s">' % (n, esc(str(v)))
                     for n, v in (("desktop", 1), ("port", port), ("state", state), ("challenge", challenge)))
    page = (
        '<!doctype html><html lang="ko"><head><meta charset="utf-8"><title>QUIRO 로그인</title>'
        '<meta name="viewport" content="width=device-width"><style>%s</style></head><body>'
        '<form method="post" action="/login">%s<h1>QUIRO 로그인</h1>'
        "<p>이 PC 의 QUIRO 서비스에서 쓸 아이디를 정해 주세요. 클립은 이 PC 에만 저장돼요.</p>"
        '<input name="handle" value="%s" required minlength="3" maxlength="20" pattern="[a-z0-9_]{3,20}" '
        'autocomplete="username" autofocus aria-label="아이디">'
        "<p>영어 소문자, 숫자, _ 로 3~20자</p>%s"
        '<button class="go" type="submit">로그인</button>'
        '<button class="no" type="submit" name="cancel" value="1" formnovalidate>취소</button>'
        "</form></body></html>"
    ) % (SIGN_IN_STYLE, hidden, esc(handle), '<p class="err">%s</p>' % esc(problem) if problem else "")
    return Response(status, page.encode("utf-8"), "text/html; charset=utf-8",
                    [("Cache-Control", "no-store"), ("X-Frame-Options", "DENY"),
                     ("Content-Security-Policy", "default-src 'none'; style-src 'unsafe-inline'; "
                                                 "form-action 'self' http://127.0.0.1:*; frame-ancestors 'none'")])


def _finish_login(svc, port, state, challenge, handle):
    now = svc.now()
    callback = f"http://127.0.0.1:{port}/callback?state={state}"
    if handle is None:
        svc.store.add_login(state, challenge, port, None, None, now)
        return redirect(callback + "&error=cancelled")
    account = svc.store.account_by_handle(handle, now)
    code = secrets.token_urlsafe(32)
    svc.store.add_login(state, challenge, port, secret_hash(code), account["id"], now)
    return redirect(callback + "&code=" + code)


@route("GET", "/login")
def login_page(svc, req):
    try:
        args = req.single_args()
    except HttpError:
        return html_reply(400, "Sign-in refused", "Too many parameters.")
    checked = _login_args(args)
    if isinstance(checked, Response):
        return checked
    if svc.user:
        return _sign_in_form(200, *checked)
    handle = None if svc.controls.get("login") == "cancel" else svc.controls.get("handle")
    return _finish_login(svc, *checked, handle)


@route("POST", "/login", max_body=4096)
def login_form(svc, req):
    if not svc.user:
        raise HttpError(error_reply(404, "not_found"))
    try:
        fields = parse_qs(req.body.decode("ascii"), keep_blank_values=True, max_num_fields=16, strict_parsing=True)
    except (UnicodeDecodeError, ValueError):
        return html_reply(400, "Sign-in refused", "The form could not be read.")
    args = {k: v[0] for k, v in fields.items() if len(v) == 1}
    checked = _login_args(args)
    if isinstance(checked, Response):
        return checked
    if args.get("cancel") == "1":
        return _finish_login(svc, *checked, None)
    handle = args.get("handle", "")
    if not HANDLE_RE.fullmatch(handle):
        return _sign_in_form(400, *checked, handle=handle[:40],
                             problem="아이디는 영어 소문자, 숫자, _ 로 3~20자예요.")
    return _finish_login(svc, *checked, handle)


@route("POST", "/api/client/link")
def link(svc, req):
    body = req.json_object()
    code, verifier = body.get("code"), body.get("verifier")
    if not isinstance(code, str) or not isinstance(verifier, str):
        return error_reply(400, "invalid_request")
    if not CODE_RE.fullmatch(code) or not VERIFIER_RE.fullmatch(verifier):
        return error_reply(400, "invalid_grant")
    login = svc.store.login_by_code(secret_hash(code))
    now = svc.now()
    if login is None or login["used_at"] is not None or now - login["created_at"] > CODE_TTL_S:
        return error_reply(400, "invalid_grant")
    if not hmac.compare_digest(s256(verifier), login["challenge"]):
        return error_reply(400, "invalid_grant")
    # Checked after the grant so only the code's rightful holder learns of it;
    # the code stays usable so the app may retry once the user has consented.
    if not svc.controls.get("consent"):
        return error_reply(403, "consent_required")
    if not svc.store.use_login(login["id"], now):
        return error_reply(400, "invalid_grant")
    token = secrets.token_urlsafe(32)
    svc.store.add_token(secret_hash(token), login["account_id"], now)
    handle = svc.store.query("SELECT handle FROM accounts WHERE id = ?", (login["account_id"],))[0][0]
    return json_reply(201, {"token": token, "handle": handle}, [("Cache-Control", "no-store")])


@route("GET", "/api/client/me")
def me(svc, req):
    return json_reply(200, {"handle": signed_in(svc, req)["handle"]})


@route("GET", "/api/client/version")
def client_version(svc, req):
    if svc.release is None:
        return error_reply(404, "not_found")
    release = svc.release
    manifest = dict(release.manifest)
    manifest.update(svc.controls.get("manifest"))
    for name in svc.controls.get("manifest_remove"):
        manifest.pop(name, None)
    if svc.controls.get("manifest_sign"):
        version, digest = manifest.get("version"), manifest.get("sha256")
        if isinstance(version, str) and isinstance(digest, str):
            manifest["sig"] = release.signature(version, digest)
    return json_reply(200, manifest)


@route("GET", "/download/client/<version>.exe")
def download_client(svc, req):
    release = svc.release
    if release is None or req.params["version"] != release.version:
        return error_reply(404, "not_found")
    faults = svc.controls.get("download")
    data = release.data
    delta = faults.get("delta", 0)
    data = data + b"\0" * delta if delta > 0 else data[:len(data) + delta] if delta < 0 else data
    resp = Response(200, data, "application/octet-stream")
    if "stall_after" in faults:
        resp.stall = (faults["stall_after"], faults["stall_ms"] / 1000.0)
    if "cut_after" in faults:
        resp.cut_at = faults["cut_after"]
    return resp


@route("POST", "/_test/control")
def test_control(svc, req):
    try:
        return json_reply(200, svc.controls.merge(req.json_object()))
    except ValueError as e:
        return json_reply(400, {"error": "invalid_request", "detail": str(e)})


@route("POST", "/_test/reset")
def test_reset(svc, req):
    body = req.json_object() if req.body else {}
    if set(body) - {"clips"} or not isinstance(body.get("clips", False), bool):
        return json_reply(400, {"error": "invalid_request", "detail": 'only "clips": true|false'})
    if body.get("clips"):
        clips.forget_all(svc)
    svc.controls.reset()
    svc.clear_log()
    return json_reply(200, svc.controls.snapshot())


@route("POST", "/_test/token")
def test_token(svc, req):
    """A token for a handle without the browser sign-in, for tests with several users."""
    handle = req.json_object().get("handle")
    if not (isinstance(handle, str) and 1 <= len(handle) <= 64 and handle.isprintable()):
        return json_reply(400, {"error": "invalid_request", "detail": "handle must be 1-64 printable characters"})
    now = svc.now()
    account = svc.store.account_by_handle(handle, now)
    token = secrets.token_urlsafe(32)
    svc.store.add_token(secret_hash(token), account["id"], now)
    return json_reply(200, {"token": token, "handle": handle})


@route("GET", "/_test/requests")
def test_requests(svc, req):
    return json_reply(200, svc.logged_requests())


# --- server ----------------------------------------------------------------------


class ClientGone(Exception):
    pass


def _is_loopback(host):
    try:
        return ipaddress.ip_address(host).is_loopback
    except ValueError:
        return False


def override_response(ov):
    status = ov.get("status", 200)
    if "body" in ov:
        body = ov["body"].encode("utf-8")
    else:
        body = b'{"error":"override"}' if status >= 400 else b"{}"
    return Response(status, body, ov.get("content_type", "application/json"),
                    list(ov.get("headers", {}).items()))


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    # Without this a request line lacking a version gets an HTTP/0.9 answer
    # with no status line.
    default_request_version = "HTTP/1.0"
    server_version = "QUIRO-service-double/1"
    sys_version = ""
    # A client that stops sending mid-request must not hold a thread forever.
    timeout = 30

    def do_GET(self):
        self._dispatch()

    do_POST = do_PUT = do_PATCH = do_DELETE = do_GET

    def do_HEAD(self):
        # Logged and answered like any other method; HTTP forbids the body.
        self._head = True
        self._dispatch()

    def log_message(self, fmt, *args):
        if self.server.service.verbose:
            sys.stderr.write("service: %s %s\n" % (self.address_string(), fmt % args))

    def _length_problem(self):
        if self.headers.get("Transfer-Encoding") is not None:
            return error_reply(411, "length_required")
        values = self.headers.get_all("Content-Length") or []
        if not values:
            return None
        if len(set(v.strip() for v in values)) != 1 or not re.fullmatch(r"[0-9]{1,18}", values[0].strip()):
            return error_reply(400, "invalid_request")
        if int(values[0]) > core.ROUTES.body_limit(self.command, urlsplit(self.path).path):
            resp = error_reply(413, "payload_too_large")
            resp.drain = True
            return resp
        return None

    def handle_expect_100(self):
        # Refuse before the client sends a body we would refuse anyway.
        problem = self._length_problem()
        if problem is not None:
            self._send(problem)
            return False
        return super().handle_expect_100()

    def _read_body(self):
        problem = self._length_problem()
        if problem is not None:
            raise HttpError(problem)
        length = int(self.headers.get("Content-Length") or 0)
        try:
            data = self.rfile.read(length) if length else b""
        except OSError:
            raise ClientGone()
        if len(data) != length:
            raise ClientGone()
        return data

    def _dispatch(self):
        svc = self.server.service
        try:
            try:
                parts = urlsplit(self.path)
                path = parts.path or "/"
                body = self._read_body()
                req = Request(self.command, path, parts.query, self.headers, body, self.client_address)
                if svc.user:
                    if path.startswith("/_test/"):
                        raise HttpError(error_reply(404, "not_found"))
                elif path.startswith("/_test/"):
                    if not _is_loopback(self.client_address[0]):
                        raise HttpError(error_reply(403, "forbidden"))
                else:
                    svc.log_request(req)
                    ov = take_override(svc.controls, path)
                    if ov is not None:
                        if ov.get("stall_ms"):
                            svc.stop_event.wait(ov["stall_ms"] / 1000.0)
                        if "status" in ov or "body" in ov:
                            raise HttpError(override_response(ov))
                handler, req.params = core.ROUTES.match(self.command, path)
                resp = handler(svc, req)
            except HttpError as e:
                resp = e.response
        except ClientGone:
            self.close_connection = True
            return
        except Exception:
            traceback.print_exc(file=sys.stderr)
            resp = error_reply(500, "internal")
        self._send(resp)

    def _send(self, resp):
        self.close_connection = True
        try:
            self.send_response(resp.status)
            if resp.content_type:
                self.send_header("Content-Type", resp.content_type)
            for name, value in resp.headers:
                self.send_header(name, value)
            if resp.status not in (204, 304):
                self.send_header("Content-Length", str(len(resp.body)))
            self.send_header("Connection", "close")
            self.end_headers()
            if not getattr(self, "_head", False):
                self._write_body(resp)
            self.wfile.flush()
            if resp.drain:
                self._drain()
        except OSError:
            pass

    def _write_body(self, resp):
        body, sent = resp.body, 0
        if resp.stall is not None:
            sent, seconds = min(resp.stall[0], len(body)), resp.stall[1]
            self.wfile.write(body[:sent])
            self.wfile.flush()
            self.server.service.stop_event.wait(seconds)
        if resp.cut_at is not None and resp.cut_at < len(body):
            self.wfile.write(body[sent:max(sent, resp.cut_at)])
            self.wfile.flush()
            # Closed with bytes still owed: the client sees a body cut short.
            self.connection.shutdown(socket.SHUT_RDWR)
            return
        self.wfile.write(body[sent:])

    def _drain(self):
        self.connection.shutdown(socket.SHUT_WR)
        self.connection.settimeout(2)
        left = 8 * MAX_BODY
        while left > 0:
            chunk = self.rfile.read1(65536)
            if not chunk:
                break
            left -= len(chunk)


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True

    def __init__(self, port, service):
        self.service = service
        super().__init__(("127.0.0.1", port), Handler)

    def server_bind(self):
        # HTTPServer.server_bind would do a reverse DNS lookup of the address.
        socketserver.TCPServer.server_bind(self)
        self.server_name = "127.0.0.1"
        self.server_port = self.server_address[1]

    def handle_error(self, request, client_address):
        if not isinstance(sys.exc_info()[1], OSError):
            super().handle_error(request, client_address)


# --- command line ------------------------------------------------------------------


def parse_prefix(text):
    raw = os.fsencode(text)
    # A literal backslash-n is accepted where a real line feed is awkward to pass.
    if b"\n" not in raw and raw.endswith(b"\\n"):
        raw = raw[:-2] + b"\n"
    if len(raw) != 6 or not raw.endswith(b"\n"):
        raise ValueError("--sign-prefix must be 6 bytes ending in a line feed")
    return raw


def parse_args(argv):
    p = argparse.ArgumentParser(description="Test double of the QUIRO web service (127.0.0.1 only).")
    p.add_argument("--port", type=int, default=0, help="TCP port; 0 lets the system choose")
    p.add_argument("--db", default=":memory:", help="SQLite file (default: in memory)")
    p.add_argument("--sign-key", default=DEFAULT_KEY_FILE, help="hex P-256 private scalar")
    p.add_argument("--release", help="file offered as the newest client release")
    p.add_argument("--release-version", help="X.Y.Z of --release")
    p.add_argument("--sign-prefix", default="QUIRO\n", help="6-byte signed-message prefix ending in LF")
    p.add_argument("--print-public-key", action="store_true", help="print X||Y hex and exit")
    p.add_argument("--exit-on-stdin-eof", action="store_true", help="exit when stdin closes")
    p.add_argument("--er-games", help="Eternal Return data set (JSON) answered from the start")
    p.add_argument("--log-limit", type=int, default=DEFAULT_LOG_LIMIT, help="requests kept in the log")
    p.add_argument("--verbose", action="store_true", help="log each request to stderr")
    p.add_argument("--user", action="store_true",
                   help="the user's local service: no test endpoints or request log, a sign-in form")
    args = p.parse_args(argv)
    if args.user and (args.release or args.print_public_key):
        p.error("--user offers no release")
    if not 0 <= args.port <= 65535:
        p.error("--port must be 0-65535")
    if (args.release is None) != (args.release_version is None):
        p.error("--release and --release-version go together")
    if args.release_version is not None and not VERSION_RE.fullmatch(args.release_version):
        p.error("--release-version must be X.Y.Z")
    if args.log_limit < 1:
        p.error("--log-limit must be at least 1")
    try:
        args.sign_prefix = parse_prefix(args.sign_prefix)
    except ValueError as e:
        p.error(str(e))
    return args


def _wait_for_stdin_eof(stop):
    # The raw descriptor: a daemon thread blocked in the buffered reader makes the
    # interpreter abort at exit.
    try:
        while os.read(0, 65536):
            pass
    except (OSError, ValueError):
        pass
    stop.set()


def main(argv=None):
    args = parse_args(argv)
    key = None
    if not args.user:
        try:
            key = load_key(args.sign_key)
        except (OSError, ValueError) as e:
            print(f"service: cannot load signing key: {e}", file=sys.stderr)
            return 2
    if args.print_public_key:
        print(public_key_hex(key), flush=True)
        return 0
    release = None
    if args.release:
        try:
            with open(args.release, "rb") as f:
                data = f.read()
        except OSError as e:
            print(f"service: cannot read release: {e}", file=sys.stderr)
            return 2
        release = Release(args.release_version, data, key, args.sign_prefix)
    try:
        service = Service(args.db, release, args.log_limit, args.verbose, args.user)
    except sqlite3.Error as e:
        print(f"service: cannot open database: {e}", file=sys.stderr)
        return 2
    if args.er_games:
        try:
            service.er_games = eternal_return.load_data_set(args.er_games)
        except (OSError, ValueError) as e:
            print(f"service: cannot load --er-games: {e}", file=sys.stderr)
            return 2
    try:
        server = Server(args.port, service)
    except OSError as e:
        print(f"service: cannot listen on 127.0.0.1:{args.port}: {e}", file=sys.stderr)
        return 2

    stop = service.stop_event
    signal.signal(signal.SIGTERM, lambda *_: stop.set())
    signal.signal(signal.SIGINT, lambda *_: stop.set())
    # Short polls keep shutdown quick; a signal handler cannot safely block.
    thread = threading.Thread(target=server.serve_forever, args=(0.05,), daemon=True)
    thread.start()
    if args.exit_on_stdin_eof:
        threading.Thread(target=_wait_for_stdin_eof, args=(stop,), daemon=True).start()
    try:
        print(f"listening {server.server_address[1]}", flush=True)
    except OSError:
        stop.set()
    while not stop.wait(0.05):
        pass
    server.shutdown()
    server.server_close()
    service.close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
