#!/usr/bin/env python3
"""Plays Riot Games' web API (account-v1, match-v5) and Data Dragon over plain HTTP on
127.0.0.1, for tests of the highlight engine's match lookup. Standard library only.
Prints "listening <port>" once it accepts connections; see README.md."""

import argparse
import json
import signal
import sys
import threading
import urllib.parse
import http.server
import socketserver

# A few real Data Dragon entries (ko_KR): id -> (key, name).
CHAMPIONS_KO = {
    "Aatrox": ("266", "아트록스"), "Ahri": ("103", "아리"), "Akali": ("84", "아칼리"),
    "Ashe": ("22", "애쉬"), "Darius": ("122", "다리우스"), "Ezreal": ("81", "이즈리얼"),
    "Garen": ("86", "가렌"), "Graves": ("104", "그레이브즈"), "Jinx": ("222", "징크스"),
    "Kaisa": ("145", "카이사"), "Khazix": ("121", "카직스"), "LeeSin": ("64", "리 신"),
    "Leona": ("89", "레오나"), "Lux": ("99", "럭스"), "MonkeyKing": ("62", "오공"),
    "Nautilus": ("111", "노틸러스"), "Orianna": ("61", "오리아나"), "Renekton": ("58", "레넥톤"),
    "Sylas": ("517", "사일러스"), "Thresh": ("412", "쓰레쉬"), "Vi": ("254", "바이"),
    "Viego": ("234", "비에고"), "Yasuo": ("157", "야스오"), "Zed": ("238", "제드"),
    # Ids that are not the display name.
    "KogMaw": ("96", "코그모"), "Chogath": ("31", "초가스"), "DrMundo": ("36", "문도 박사"),
    "Nunu": ("20", "누누와 윌럼프"), "Renata": ("888", "레나타 글라스크"),
}
VERSIONS = ["14.24.1", "14.23.1", "14.22.1", "13.24.1"]
# Agents that the real services' bot protection turns away.
REFUSED_AGENTS = ("python-urllib", "python-requests", "curl/", "go-http-client", "java/")


class State:
    def __init__(self, api_key):
        self.lock = threading.Lock()
        self.api_key = api_key
        self.scenario = {}
        self.rate_limits = {}  # path prefix -> {"times": n, "retry_after": s or None}
        self.log = []

    def versions(self):
        return self.scenario.get("versions", VERSIONS)


def status_body(code, message):
    return {"status": {"message": message, "status_code": code}}


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    state = None

    def log_message(self, *args):
        pass

    def _send(self, code, body, headers=()):
        data = body if isinstance(body, bytes) else json.dumps(body, ensure_ascii=False).encode()
        self.send_response(code)
        self.send_header("Content-Type", "application/json;charset=utf-8")
        self.send_header("Content-Length", str(len(data)))
        for k, v in headers:
            self.send_header(k, v)
        self.end_headers()
        self.wfile.write(data)

    def _body(self):
        n = int(self.headers.get("Content-Length") or 0)
        return json.loads(self.rfile.read(n) or b"{}") if n else {}

    def do_POST(self):
        st = self.state
        path = urllib.parse.urlsplit(self.path).path
        try:
            body = self._body()
        except ValueError:
            return self._send(400, {"error": "body is not JSON"})
        with st.lock:
            if path == "/_test/scenario":
                st.scenario = body
                return self._send(200, {"ok": True})
            if path == "/_test/control":
                for prefix, rule in (body.get("rate_limit") or {}).items():
                    if rule is None:
                        st.rate_limits.pop(prefix, None)
                    else:
                        st.rate_limits[prefix] = {"times": int(rule.get("times", 1)),
                                                  "retry_after": rule.get("retry_after")}
                return self._send(200, {"rate_limit": st.rate_limits})
            if path == "/_test/reset":
                st.rate_limits.clear()
                st.log.clear()
                return self._send(200, {"ok": True})
        self._send(404, status_body(404, "Not found"))

    def do_GET(self):
        st = self.state
        parts = urllib.parse.urlsplit(self.path)
        path = parts.path
        if path == "/_test/requests":
            with st.lock:
                return self._send(200, list(st.log))
        query = urllib.parse.parse_qs(parts.query)
        agent = self.headers.get("User-Agent") or ""
        token = self.headers.get("X-Riot-Token")
        with st.lock:
            st.log.append({"path": self.path, "user_agent": agent, "token": token})
            for prefix, rule in st.rate_limits.items():
                if path.startswith(prefix) and rule["times"] > 0:
                    rule["times"] -= 1
                    headers = []
                    if rule["retry_after"] is not None:
                        headers.append(("Retry-After", str(rule["retry_after"])))
                    return self._send(429, status_body(429, "Rate limit exceeded"), headers)
            scenario = st.scenario
        if not agent or agent.lower().startswith(REFUSED_AGENTS):
            return self._send(403, b"<html><body>Access denied</body></html>")
        if path.startswith(("/riot/", "/lol/")):
            if token is None:
                return self._send(401, status_body(401, "Unauthorized"))
            if token != st.api_key:
                return self._send(403, status_body(403, "Forbidden"))
            return self._api(path, query, scenario)
        return self._ddragon(path, scenario)

    def _api(self, path, query, scenario):
        seg = [urllib.parse.unquote(s) for s in path.strip("/").split("/")]
        matches = scenario.get("matches", {})
        if seg[:5] == ["riot", "account", "v1", "accounts", "by-riot-id"] and len(seg) == 7:
            name, tag = seg[5], seg[6]
            for acc in scenario.get("accounts", []):
                if acc["gameName"].lower() == name.lower() and acc["tagLine"].lower() == tag.lower():
                    return self._send(200, acc)
            return self._send(404, status_body(
                404, f"Data not found - No results found for player with riot id {name}#{tag}"))
        if seg[:4] == ["lol", "match", "v5", "matches"]:
            if len(seg) == 7 and seg[4] == "by-puuid" and seg[6] == "ids":
                try:
                    start = int(query.get("startTime", ["0"])[0])
                    end = int(query.get("endTime", [str(2 ** 40)])[0])
                    count = int(query.get("count", ["20"])[0])
                except ValueError:
                    return self._send(400, status_body(400, "Bad request"))
                if not 0 <= count <= 100:
                    return self._send(400, status_body(400, "Bad request - count"))
                found = []
                for mid, m in matches.items():
                    info = m["match"]["info"]
                    began = info["gameStartTimestamp"] // 1000
                    if seg[5] in m["match"]["metadata"]["participants"] and start <= began <= end:
                        found.append((began, mid))
                found.sort(reverse=True)
                return self._send(200, [mid for _, mid in found[:count]])
            if len(seg) in (5, 6) and seg[4] in matches:
                m = matches[seg[4]]
                if len(seg) == 5:
                    return self._send(200, m["match"])
                if seg[5] == "timeline":
                    return self._send(200, m["timeline"])
            return self._send(404, status_body(404, "Data not found - match file not found"))
        return self._send(404, status_body(404, "Not found"))

    def _ddragon(self, path, scenario):
        versions = scenario.get("versions", VERSIONS)
        if path == "/api/versions.json":
            return self._send(200, versions)
        seg = path.strip("/").split("/")
        if len(seg) == 5 and seg[0] == "cdn" and seg[2:] == ["data", "ko_KR", "champion.json"] \
                and seg[1] in versions:
            table = scenario.get("champions") or {k: list(v) for k, v in CHAMPIONS_KO.items()}
            data = {cid: champion_entry(seg[1], cid, key, name) for cid, (key, name) in table.items()}
            return self._send(200, {"type": "champion", "format": "standAloneComplex",
                                    "version": seg[1], "data": data})
        return self._send(403, b"<Error><Code>AccessDenied</Code></Error>")


def champion_entry(version, cid, key, name):
    """One champion of champion.json, with the members the real file has."""
    return {"version": version, "id": cid, "key": key, "name": name, "title": "",
            "blurb": "", "info": {"attack": 5, "defense": 5, "magic": 5, "difficulty": 5},
            "image": {"full": cid + ".png", "sprite": "champion0.png", "group": "champion",
                      "x": 0, "y": 0, "w": 48, "h": 48},
            "tags": ["Fighter"], "partype": "마나",
            "stats": {"hp": 600, "hpperlevel": 100, "mp": 300, "mpperlevel": 40,
                      "movespeed": 340, "armor": 30, "armorperlevel": 4.5, "spellblock": 30,
                      "spellblockperlevel": 1.3, "attackrange": 175, "hpregen": 8,
                      "hpregenperlevel": 0.6, "mpregen": 8, "mpregenperlevel": 0.8, "crit": 0,
                      "critperlevel": 0, "attackdamage": 60, "attackdamageperlevel": 3,
                      "attackspeedperlevel": 2.5, "attackspeed": 0.65}}


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True


def main(argv=None):
    p = argparse.ArgumentParser(description=__doc__)
    p.add_argument("--port", type=int, default=0, help="port on 127.0.0.1; 0 = any free one")
    p.add_argument("--api-key", default="RGAPI-test", help="the X-Riot-Token that is accepted")
    p.add_argument("--scenario", help="JSON file with accounts, matches, versions, champions")
    p.add_argument("--exit-on-stdin-eof", action="store_true", help="exit when stdin closes")
    args = p.parse_args(argv)
    state = State(args.api_key)
    if args.scenario:
        with open(args.scenario, encoding="utf-8") as f:
            state.scenario = json.load(f)
    handler = type("BoundHandler", (Handler,), {"state": state})
    server = Server(("127.0.0.1", args.port), handler)
    stop = threading.Event()
    signal.signal(signal.SIGTERM, lambda *_: stop.set())
    signal.signal(signal.SIGINT, lambda *_: stop.set())
    if args.exit_on_stdin_eof:
        def watch():
            sys.stdin.buffer.read()
            stop.set()
        threading.Thread(target=watch, daemon=True).start()
    threading.Thread(target=server.serve_forever, daemon=True).start()
    print(f"listening {server.server_address[1]}", flush=True)
    stop.wait()
    server.shutdown()
    server.server_close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
