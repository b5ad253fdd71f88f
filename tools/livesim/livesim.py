#!/usr/bin/env python3
"""Stand-in for League of Legends' live client data interface (the servers; the match
itself is in match.py).

Serves /liveclientdata/{gamestats,activeplayername,playerlist,eventdata,activeplayer}
over HTTPS on 127.0.0.1 with a self-signed certificate made at start, playing a
scripted match: a loading screen (gameTime 0), a running clock, the active player's
health from the script, the script's events as their time comes, and the end of the
match, after which the port no longer answers. A plain-HTTP control channel on
another loopback port lets a test pause, jump, end, restart and inject faults.
Python standard library plus the openssl command.
"""

import argparse
import http.server
import json
import os
import shutil
import signal
import socket
import socketserver
import ssl
import subprocess
import sys
import tempfile
import threading
import traceback
from urllib.parse import urlsplit

if __name__ == "__main__":
    # Run as a script: this folder's modules are imported as the package "livesim".
    sys.path[0] = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

from livesim.match import (  # noqa: E402
    DEFAULT_SCRIPT, PATHS, PREFIX, Match, ScriptError, error_body, health_at, load_script_file,
)

MAX_CONTROL_BODY = 1 << 20


# --- servers -------------------------------------------------------------------------------


class QuietHandler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    default_request_version = "HTTP/1.0"
    sys_version = ""
    timeout = 30

    def log_message(self, fmt, *args):
        if self.server.sim.verbose:
            sys.stderr.write("livesim: %s\n" % (fmt % args))

    def send_body(self, status, body, content_type="application/json"):
        self.close_connection = True
        try:
            self.send_response(status)
            self.send_header("Content-Type", content_type)
            self.send_header("Content-Length", str(len(body)))
            self.send_header("Connection", "close")
            self.end_headers()
            if self.command != "HEAD":
                self.wfile.write(body)
            self.wfile.flush()
        except OSError:
            pass


class GameHandler(QuietHandler):
    server_version = "livesim/1"

    def setup(self):
        # The handshake belongs to this connection's thread, so a silent client
        # cannot hold up the accept loop. A failed one ends the connection.
        self.request.do_handshake()
        super().setup()

    def do_GET(self):
        sim = self.server.sim
        match = sim.match
        path = urlsplit(self.path).path
        name = path[len(PREFIX):] if path.startswith(PREFIX) else None
        if self.command != "GET":
            match.record(path, 405)
            return self.send_body(405, error_body(405, "METHOD_NOT_ALLOWED", "Only GET is answered"))
        if name not in PATHS:
            match.record(path, 404)
            return self.send_body(404, error_body(404, "RESOURCE_NOT_FOUND", "Invalid URI format"))
        ov = match.take_override(name) or {}
        if ov.get("stall_ms"):
            sim.wake.wait(ov["stall_ms"] / 1000.0)
        phase, t = match.now()
        if ov.get("drop") or phase == "ended" or sim.stopping.is_set():
            match.record(path, 0)
            return self.drop()
        status = ov.get("status", 200)
        if "body" in ov:
            body = ov["body"].encode("utf-8")
        elif status != 200:
            body = error_body(status, "INTERNAL_ERROR" if status >= 500 else "BAD_REQUEST", "livesim override")
        else:
            status, body = match.answers.answer(name, t)
        if len(body) < ov.get("body_bytes", 0):
            # Trailing blanks keep it valid JSON of exactly that size.
            body += b" " * (ov["body_bytes"] - len(body))
        match.record(path, status)
        self.send_body(status, body)

    do_POST = do_PUT = do_DELETE = do_HEAD = do_GET

    def drop(self):
        self.close_connection = True
        try:
            self.connection.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass


class ControlHandler(QuietHandler):
    server_version = "livesim-control/1"

    def do_GET(self):
        match = self.server.sim.match
        path = urlsplit(self.path).path
        if path == "/state":
            return self.reply(200, self.server.sim.state())
        if path == "/requests":
            return self.reply(200, list(match.log))
        self.reply(404, {"error": "not_found"})

    def do_POST(self):
        if urlsplit(self.path).path != "/control":
            return self.reply(404, {"error": "not_found"})
        length = self.headers.get("Content-Length", "0")
        if not length.isdigit() or int(length) > MAX_CONTROL_BODY:
            return self.reply(400, {"error": "invalid_request", "detail": "bad Content-Length"})
        try:
            update = json.loads(self.rfile.read(int(length)).decode("utf-8"))
            self.server.sim.control(update)
        except (ValueError, UnicodeDecodeError) as e:
            return self.reply(400, {"error": "invalid_request", "detail": str(e)})
        except OSError as e:
            return self.reply(500, {"error": "listen_failed", "detail": str(e)})
        self.reply(200, self.server.sim.state())

    def reply(self, status, obj):
        self.send_body(status, json.dumps(obj, separators=(",", ":"), ensure_ascii=False).encode("utf-8"))


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True

    def __init__(self, port, handler, sim, tls=None):
        self.sim = sim
        self.tls = tls
        super().__init__(("127.0.0.1", port), handler)

    def server_bind(self):
        # HTTPServer.server_bind would do a reverse DNS lookup of the address.
        socketserver.TCPServer.server_bind(self)
        self.server_name = "127.0.0.1"
        self.server_port = self.server_address[1]

    def get_request(self):
        sock, addr = super().get_request()
        if self.tls is not None:
            sock = self.tls.wrap_socket(sock, server_side=True, do_handshake_on_connect=False)
            sock.settimeout(GameHandler.timeout)
        return sock, addr

    def handle_error(self, request, client_address):
        if not isinstance(sys.exc_info()[1], OSError):
            super().handle_error(request, client_address)


def make_tls_context():
    """A context with a fresh self-signed P-256 certificate for 127.0.0.1."""
    folder = tempfile.mkdtemp(prefix="livesim-cert-")
    try:
        key, cert = os.path.join(folder, "key.pem"), os.path.join(folder, "cert.pem")
        subprocess.run(
            ["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
             "-nodes", "-keyout", key, "-out", cert, "-days", "2", "-subj", "/CN=127.0.0.1",
             "-addext", "subjectAltName=IP:127.0.0.1"],
            check=True, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(cert, key)
        return context
    finally:
        shutil.rmtree(folder, ignore_errors=True)


class LiveSim:
    def __init__(self, script, port, control_port, verbose=False):
        self.match = Match(script)
        self.port = port
        self.verbose = verbose
        self.tls = make_tls_context()
        self.stopping = threading.Event()
        # Set to cut every stall short: at the end of the match and at exit.
        self.wake = threading.Event()
        self._game_lock = threading.Lock()
        self.game = None
        self.control_server = Server(control_port, ControlHandler, self)
        self.open_game()
        self.port = self.game.server_address[1]

    def open_game(self):
        with self._game_lock:
            if self.game is None:
                self.wake.clear()
                self.game = Server(self.port, GameHandler, self, self.tls)
                threading.Thread(target=self.game.serve_forever, args=(0.05,), daemon=True).start()
                self.log("listening")

    def close_game(self, only_if_ended=False):
        with self._game_lock:
            # Checked under the lock so that a restart in between keeps its new port.
            if self.game is None or (only_if_ended and self.match.now()[0] != "ended"):
                return
            self.match.apply({"end": True})
            self.wake.set()
            self.game.shutdown()
            self.game.server_close()
            self.game = None
            self.log("match over: no longer answering")

    def control(self, update):
        self.match.apply(update)
        if update.get("restart"):
            self.open_game()
        if update.get("end"):
            # Closed before the answer, so a test that ended the match finds the port shut.
            self.close_game()

    def state(self):
        state = self.match.state()
        with self._game_lock:
            state["answering"] = self.game is not None
        return state

    def log(self, text):
        if self.verbose:
            phase, t = self.match.now()
            sys.stderr.write("livesim: [%s %d:%04.1f] %s\n" % (phase, t // 60, t % 60, text))

    def tick(self):
        """Closes the port once the match is over; reports deaths and events when verbose."""
        seen_events, dead = 0, False
        while not self.stopping.wait(0.02):
            phase, t = self.match.now()
            if phase == "ended":
                self.close_game(only_if_ended=True)
                continue
            if self.verbose:
                events = self.match.answers.events(t)
                for e in events[seen_events:]:
                    self.log("event " + e["EventName"])
                seen_events = len(events)
                now_dead = health_at(self.match.script.health, t)[0] <= 0
                if now_dead != dead:
                    self.log("active player " + ("died" if now_dead else "respawned"))
                dead = now_dead

    def serve(self):
        threading.Thread(target=self.control_server.serve_forever, args=(0.05,), daemon=True).start()
        ticker = threading.Thread(target=self.tick, daemon=True)
        ticker.start()
        return ticker

    def shutdown(self):
        self.stopping.set()
        self.wake.set()
        self.close_game()
        self.control_server.shutdown()
        self.control_server.server_close()


def parse_args(argv):
    p = argparse.ArgumentParser(description="League live client data double (127.0.0.1 only).")
    p.add_argument("--port", type=int, default=2999, help="HTTPS port of the live data (default 2999)")
    p.add_argument("--control-port", type=int, default=0, help="plain-HTTP control port; 0 lets the system choose")
    p.add_argument("--script", default=DEFAULT_SCRIPT, help="match script (JSON)")
    p.add_argument("--paused", action="store_true", help="start with the clock paused")
    p.add_argument("--exit-on-stdin-eof", action="store_true", help="exit when stdin closes")
    p.add_argument("--verbose", "-v", action="store_true", help="log requests and the match to stderr")
    args = p.parse_args(argv)
    for name in ("port", "control_port"):
        if not 0 <= getattr(args, name) <= 65535:
            p.error(f"--{name.replace('_', '-')} must be 0-65535")
    return args


def _wait_for_stdin_eof(stop):
    try:
        while os.read(0, 65536):
            pass
    except (OSError, ValueError):
        pass
    stop.set()


def main(argv=None):
    args = parse_args(argv)
    try:
        script = load_script_file(args.script)
    except ScriptError as e:
        print(f"livesim: script: {e}", file=sys.stderr)
        return 2
    try:
        sim = LiveSim(script, args.port, args.control_port, args.verbose)
    except OSError as e:
        print(f"livesim: cannot listen on 127.0.0.1: {e}", file=sys.stderr)
        return 2
    except subprocess.CalledProcessError as e:
        print(f"livesim: openssl could not make a certificate: {e.stderr.decode(errors='replace')}",
              file=sys.stderr)
        return 2
    if args.paused:
        sim.control({"paused": True})
    stop = threading.Event()
    signal.signal(signal.SIGTERM, lambda *_: stop.set())
    signal.signal(signal.SIGINT, lambda *_: stop.set())
    sim.serve()
    if args.exit_on_stdin_eof:
        threading.Thread(target=_wait_for_stdin_eof, args=(stop,), daemon=True).start()
    try:
        print(f"listening {sim.port} control {sim.control_server.server_address[1]}", flush=True)
    except OSError:
        stop.set()
    while not stop.wait(0.05):
        pass
    sim.shutdown()
    return 0


if __name__ == "__main__":
    try:
        sys.exit(main())
    except Exception:
        traceback.print_exc()
        sys.exit(1)
