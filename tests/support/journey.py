"""The whole journey of one League match through the host, shared by scripts/demo.sh and
the journey test: the doubles in a network of the journey's own (service, League live
data), a private X server and PulseAudio, a keyring with the scripted browser, the fake
game as a genuine test-signed League client, then build/quiro --headless driven step by
step (sign in, the match recorded with its death cams, the highlight job, the review of
the shorts, the upload and the catalog). Every step is timed; a step whose host side is
not in this build is reported as unavailable, never imitated."""
import json
import os
import subprocess
import sys
import time
import urllib.parse

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(ROOT, "tests", "support"))
sys.path.insert(0, os.path.join(ROOT, "tools"))
import children  # noqa: E402
from children import ffmpeg_of  # noqa: E402
from headless_host import EventLog  # noqa: E402

BINARY_DIR = os.environ.get("QUIRO_BINARY_DIR", os.path.join(ROOT, "build"))
BINARY = os.path.join(BINARY_DIR, "quiro")
HANDLE = "quiro_demo"
ACTIVE = "퀴로테스터#KR1"
URL_PREFIX = "quiro-media://media/"


def league_match(length_s, deaths, kills, loading_s=2, respawn_s=4):
    """A live-data script: the active player (아리) kills RedMid at `kills` and dies to him
    at `deaths` (game seconds), back after respawn_s, the port closed at length_s."""
    health = [[0, 1100, 1100]]
    events = [{"EventName": "GameStart", "EventTime": 0.05}]
    for t in kills:
        events.append({"EventName": "ChampionKill", "EventTime": float(t), "KillerName": "퀴로테스터",
                       "VictimName": "RedMid", "Assisters": []})
    for t in deaths:
        health += [[t - 3, 1100, 1100], [t - 1, 500, 1100], [t, 0, 1100], [t + respawn_s, 0, 1100],
                   [t + respawn_s, 1100, 1100]]
        events.append({"EventName": "ChampionKill", "EventTime": float(t), "KillerName": "RedMid",
                       "VictimName": "퀴로테스터", "Assisters": []})
    events.sort(key=lambda e: e["EventTime"])
    return {"loading_s": loading_s, "duration_s": length_s, "format": "compact", "active": ACTIVE,
            "players": [{"riotId": ACTIVE, "championName": "Ahri", "team": "ORDER"},
                        {"riotId": "RedMid#KR3", "championName": "Zed", "team": "CHAOS"}],
            "health": health, "events": events}


# The demo's match: three minutes, two deaths, three kills.
DEMO_MATCH = league_match(180, deaths=[55, 120], kills=[30, 90, 150])
# The test's: the same shape in 50 seconds.
TEST_MATCH = league_match(50, deaths=[14, 32], kills=[8, 24, 42])


def _binary_has(*needles):
    try:
        with open(BINARY, "rb") as f:
            data = f.read()
    except OSError:
        return False
    return all(n in data for n in needles)


def _source_has(path, needle):
    try:
        with open(os.path.join(ROOT, path), encoding="utf-8") as f:
            return needle in f.read()
    except OSError:
        return False


def _importable(*names):
    try:
        for name in names:
            __import__(name)
        return True
    except ImportError:
        return False


# The host sides the journey needs, each with the source file that holds it. Until a
# side lands its file is a stand-in that says so, and its step is reported unavailable.
SIDES = (
    ("watcher", "src/watcher/watcher.cpp", "the game watcher (League live data, recording, death cam)"),
    ("runner", "src/engine_host/highlight_job.cpp", "the highlight job runner"),
    ("cloud-upload", "src/cloud/upload.cpp", "the clip upload"),
    ("cloud-catalog", "src/cloud/catalog.cpp", "the cloud catalog"),
)
STAND_IN = "Stand-in until"


def missing_sides():
    """{side: why it is not in this build} for the host sides the journey needs."""
    missing = {}
    if not os.path.exists(BINARY):
        missing["build"] = "build/quiro is not built"
        return missing
    for side, source, what in SIDES:
        if not os.path.exists(os.path.join(ROOT, source)) or _source_has(source, STAND_IN):
            missing[side] = what + " is not in this build"
    if "watcher" not in missing and not (
            _importable("genuine_game", "headless_host", "pulse_server", "signin_desktop")
            and _binary_has(b"QUIRO_TEST_TRUST_ANCHOR")):
        missing["watcher"] = "a build without test trust anchors finds no test-signed game"
    return missing


class Unavailable(Exception):
    pass


class Step:
    def __init__(self, name, label):
        self.name, self.label = name, label
        self.state = "pending"  # ok, failed, unavailable, skipped
        self.reason = ""
        self.seconds = 0.0


def probe(path):
    """Streams and duration of a media file, or None when ffprobe cannot read it."""
    out = subprocess.run(["ffprobe", "-v", "error", "-show_entries", "format=duration:stream=codec_type",
                          "-of", "json", path], capture_output=True, text=True)
    if out.returncode != 0:
        return None
    info = json.loads(out.stdout)
    return {"duration": float(info["format"].get("duration", 0)),
            "streams": sorted(s["codec_type"] for s in info["streams"])}


# The fake game's picture: its background, its moving bar and its white flashes.
GAME_COLOURS = ((0x20, 0x20, 0x40), (0xE0, 0xA0, 0x20), (0xFF, 0xFF, 0xFF))


def game_share(path):
    """The share of a video's pixels (two frames a second, small) in the fake game's
    colours; 0 when it cannot be read. The watermark covers a corner; a window that
    covered the game while it was grabbed shows as other colours."""
    out = subprocess.run(["ffmpeg", "-v", "error", "-i", path, "-vf", "fps=2,scale=64:36", "-f", "rawvideo",
                          "-pix_fmt", "rgb24", "-"], capture_output=True)
    data = out.stdout if out.returncode == 0 else b""
    pixels = [data[i:i + 3] for i in range(0, len(data) - 2, 3)]
    near = sum(1 for p in pixels if any(all(abs(p[c] - g[c]) <= 14 for c in range(3)) for g in GAME_COLOURS))
    return near / len(pixels) if pixels else 0.0


def mentioning(folder):
    """Pids of every process whose command line names something in folder."""
    pids = []
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open("/proc/%s/cmdline" % pid, "rb") as f:
                if folder.encode() in f.read():
                    pids.append(int(pid))
        except OSError:
            continue
    return pids


def descendants(pid):
    """Pids of every living process below pid."""
    parents = {}
    for p in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open("/proc/%s/stat" % p) as f:
                parents[int(p)] = int(f.read().rsplit(")", 1)[1].split()[1])
        except (OSError, ValueError, IndexError):
            continue
    out, todo = [], [pid]
    while todo:
        current = todo.pop()
        for child, parent in parents.items():
            if parent == current:
                out.append(child)
                todo.append(child)
    return out


class WindowHost(EventLog):
    """build/quiro in its real window: commands typed into the page's developer console,
    host events read from the page's console lines; the same calls as HeadlessHost."""

    KEY_NAMES = {":": "colon", "/": "slash", "-": "minus", ".": "period", "_": "underscore", "|": "bar",
                 " ": "space", "&": "ampersand", "=": "equal", "%": "percent"}

    def __init__(self, display, root, env, popen):
        import threading
        import test_shell_window as shell_window
        self.display = display
        self.shell = shell_window.Host(display, root, extra_env=env, popen=popen)
        self.proc = self.shell.process
        self._start_log()
        self.errors = []
        self._loaded = threading.Event()
        threading.Thread(target=self._read, daemon=True).start()
        if not self._loaded.wait(60):
            raise AssertionError("the page did not load: %r" % self.errors[-10:])
        self.window = None
        end = time.monotonic() + 60
        while self.window is None and time.monotonic() < end:
            ids = display.x("xdotool", "search", "--onlyvisible", "--name", "^QUIRO$").split()
            self.window = ids[0] if ids else None
            time.sleep(0.1)
        if self.window is None:
            raise AssertionError("the QUIRO window did not come up")
        self._console = False

    def _read(self):
        at = 0
        while True:
            with self.shell.changed:
                while at >= len(self.shell.lines):
                    self.shell.changed.wait()
                line = self.shell.lines[at]
            at += 1
            if "quiro-page load " in line:
                self._loaded.set()
            at_event = line.find("quiro-event ")
            if at_event >= 0:
                try:
                    self.events.put(json.loads(line[at_event + 12:]))
                except ValueError:
                    self.errors.append(line)
            else:
                self.errors.append(line)

    def send(self, command):
        # Typed again when the page did not note it: keys and clicks get lost while
        # a loaded machine moves the focus or lays out the page.
        x = lambda *a: self.display.x("xdotool", *a)  # noqa: E731
        for _ in range(4):
            mark = self.shell.mark()
            x("windowactivate", "--sync", self.window)
            if not self._console:
                x("mousemove", "--window", self.window, "150", "66", "click", "1")
                x("key", "ctrl+shift+F12")
                self._console = True
            x("mousemove", "--window", self.window, "300", "100", "click", "1")
            x("key", "--delay", "10", "ctrl+a", "BackSpace", *[self.KEY_NAMES.get(c, c) for c in command], "Return")
            if self.shell.seen_since(mark, "quiro-typed " + command, 10):
                return
            self._console = False
        raise AssertionError("the page never took %r" % command)

    def close(self, timeout=60):
        # Closing with "닫으면 트레이로" and no tray here only minimises; the user's quit.
        self.send("tray:off")
        self.send("close")
        return self.proc.wait(timeout=timeout)

    def kill(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()


class Journey:
    """One journey in `root` (one data folder). `say(text)` shows progress; `event(e)`
    sees every host event when given."""

    # Faults the journey can meet on its way, each once: the live data answering 500 for
    # two passes, the capture ffmpeg killed mid-segment, the highlight engine ended by a
    # sign-out, the service stalling while the short is posted.
    FAULTS = ("flap", "ffmpeg", "signout", "stall")

    def __init__(self, root, match=TEST_MATCH, say=None, event=None, display=None, faults=(), window=False,
                 keep_media=False, game_size="640x360"):
        self.root = root
        # "media:keep" as the page sends it for "녹화 영상 보관": the upload then
        # leaves the recording and its shorts in place.
        self.keep_media = keep_media
        self.game_size = game_size  # the game's window; the private screen is made to hold it
        self.window = window
        self.faults = set(faults)
        self.seen_faults = {}  # fault -> what was seen of it
        self.match = match
        self.say = say or (lambda text: None)
        self.on_event = event
        self.display = display
        self.missing = missing_sides()
        self.steps = []
        self.cleanups = []
        self.host = None
        self.sim = self.desktop = self.installs = self.ns = None
        self.recorded = None
        self.report = None
        self.uploaded = None
        self.marks = {}  # name -> CLOCK_MONOTONIC of a moment of the journey

    # ---- steps

    def step(self, name, label, needs=()):
        journey = self

        class _Run:
            def __enter__(self):
                self.step = Step(name, label)
                journey.steps.append(self.step)
                for side in needs:
                    if side in journey.missing:
                        self.step.state, self.step.reason = "unavailable", journey.missing[side]
                        journey.say("  %-34s 이 빌드에는 아직 없어요 (%s)" % (label, self.step.reason))
                        raise Unavailable(self.step.reason)
                for earlier in journey.steps[:-1]:
                    if earlier.state in ("failed", "unavailable", "skipped") and earlier.name in needs:
                        self.step.state, self.step.reason = "skipped", "needs " + earlier.name
                        journey.say("  %-34s 건너뜀 (%s 단계가 없어요)" % (label, earlier.label))
                        raise Unavailable(self.step.reason)
                journey.say("▶ %s" % label)
                self.started = time.monotonic()
                return self.step

            def __exit__(self, kind, value, tb):
                self.step.seconds = time.monotonic() - self.started
                if kind is None:
                    self.step.state = "ok"
                    journey.say("✔ %-34s %6.1f 초" % (label, self.step.seconds))
                elif issubclass(kind, KeyboardInterrupt):
                    self.step.state, self.step.reason = "stopped", "Ctrl+C"
                    journey.say("■ %-34s %6.1f 초  중단" % (label, self.step.seconds))
                else:
                    self.step.state, self.step.reason = "failed", "%s: %s" % (kind.__name__, value)
                    journey.say("✘ %-34s %6.1f 초  %s" % (label, self.step.seconds, self.step.reason))
                return False

        return _Run()

    def _guard(self, name, label, needs, body):
        """Runs one step; False when it could not run or failed."""
        try:
            with self.step(name, label, needs):
                body()
            return True
        except Unavailable:
            return False

    def state(self, name):
        for step in self.steps:
            if step.name == name:
                return step.state
        return "pending"

    # ---- the parts

    def start_world(self):
        from livesim.netns import NetNamespace
        os.makedirs(self.root, exist_ok=True)
        self.ns = NetNamespace().start()
        self.cleanups.append(self.ns.close)
        if self.window:
            sys.path.insert(0, os.path.join(ROOT, "tests", "shell"))
            import test_shell_window as shell_window
            self.x_display = shell_window.Display(self.root)  # with a window manager
            self.cleanups.append(self.x_display.stop)
            self.display = self.x_display.name
        elif self.display is None:
            w, h = (int(v) for v in self.game_size.split("x"))
            xvfb, self.display = children.start_xvfb("%dx%dx24" % (max(w, 1280), max(h, 800)))
            self.cleanups.append(lambda: (xvfb.terminate(), xvfb.wait()))
        from pulse_server import PulseServer
        from signin_desktop import SignInDesktop
        from genuine_game import GenuineGames
        pulse = PulseServer(os.path.join(self.root, "pulse"))
        self.cleanups.append(pulse.close)
        self.desktop = SignInDesktop(self.root, HANDLE, netns=self.ns)
        self.cleanups.append(self.desktop.close)
        self.installs = GenuineGames(os.path.join(self.root, "installs"))
        self.env = dict(os.environ)
        # The journey runs the host as a user would: no test shortcuts from the caller's shell.
        for name in ("QUIRO_SEGMENT_SECONDS", "QUIRO_FFMPEG", "WAYLAND_DISPLAY", "QUIRO_TEST_PREPARED_JOBS",
                     "QUIRO_LOCAL_ONLY"):
            self.env.pop(name, None)
        self.env.update(self.desktop.env)
        self.env.update(pulse.env)
        self.env.update(self.installs.env())
        self.env["DISPLAY"] = self.display
        self.games_folder = os.path.join(self.root, "data", "QUIRO", "games")

    def start_livesim(self):
        from livesim.double import LiveSim
        script = os.path.join(self.root, "match.json")
        with open(script, "w") as f:
            json.dump(self.match, f, ensure_ascii=False)
        self.sim = LiveSim(netns=self.ns, script=script, args=["--paused"]).start()
        self.cleanups.append(self.sim.stop)

    def start_game(self):
        from genuine_game import LEAGUE
        game = self.installs.start(LEAGUE, self.env, size=self.game_size, extra=("--flash-every-ms", "1000"))
        self.cleanups.append(game.stop)

    def start_host(self):
        if self.window:
            extra = {k: v for k, v in self.env.items() if k not in os.environ or os.environ[k] != v}
            self.host = WindowHost(self.x_display, self.root, extra, self.ns.popen)
        else:
            from headless_host import HeadlessHost
            self.host = HeadlessHost(self.ns.popen, [BINARY, "--headless"], self.env)
        self.host_pid = self.host.proc.pid
        self.cleanups.append(self.host.kill)
        if self.on_event:
            original = self.host._keep

            def keep(event):
                original(event)
                self.on_event(event)
            self.host._keep = keep

    def sign_in(self):
        if self.keep_media:
            self.host.send("media:keep")
        self.host.send("login")
        self.host.wait(type="auth", state="in", handle=HANDLE, timeout=30)

    def play_match(self, during=None):
        """Automatic recording of the whole match: rec, two death cams, recorded.
        `during(folder)` runs once the recording is under way."""
        host = self.host
        host.send("recording:on")
        self.sim.control(paused=False)
        # livesim's clock starts now: the port closes loading_s + duration_s later.
        self.marks["match_end"] = time.monotonic() + self.match["loading_s"] + self.match["duration_s"]
        host.wait(type="game", game="lol", state="rec", timeout=20)
        names = os.listdir(self.games_folder)
        folder = os.path.join(self.games_folder, names[0]) if len(names) == 1 else None
        if during:
            during(folder)
        if "flap" in self.faults:
            host.wait(type="game-snapshot", timeout=15)
            self.sim.control(override={"*": {"status": 500, "times": 2}})
            self.say("  장애: 라이브 데이터가 두 번 500 으로 답해요")
        deaths = sum(1 for e in self.match["events"] if e.get("VictimName") == ACTIVE.split("#")[0])
        wait_each = self.match["duration_s"] + self.match["loading_s"] + 20
        self.deathcam_pictures = []
        for death in range(deaths):
            shown = host.wait(type="deathcam", state="show", timeout=wait_each)
            # The cut lives only until the match ends.
            if folder and shown.get("url", "").startswith(URL_PREFIX):
                cut = os.path.join(self.games_folder, shown["url"][len(URL_PREFIX):].split("?")[0])
                self.deathcam_pictures.append(game_share(cut))
            host.wait(type="deathcam", state="hide", timeout=20)
            if death == 0 and "ffmpeg" in self.faults and folder:
                # Between the deaths, so that the next death cam cuts from the new segment.
                self.kill_capture(folder)
        self.recorded = host.wait(type="game", game="lol", state="recorded", timeout=wait_each)
        self.marks["recorded"] = host.at(self.recorded)
        self.live_requests = self.sim.requests()
        self.folder = os.path.join(self.games_folder, self.recorded["name"])
        # What "recorded" left, before a later step may clean it up.
        self.recorded_files = sorted(os.listdir(self.folder))
        self.games_listing = sorted(os.listdir(self.games_folder))
        self.rec_probe = probe(os.path.join(self.folder, "rec.mp4"))
        self.rec_picture = game_share(os.path.join(self.folder, "rec.mp4"))
        with open(os.path.join(self.folder, "capture.log"), errors="replace") as f:
            self.capture_log = f.read()
        with open(os.path.join(self.folder, "events.json"), encoding="utf-8") as f:
            self.events = json.load(f)

    def kill_capture(self, folder):
        killed = ffmpeg_of(folder)
        for pid in killed:
            os.kill(pid, 9)
        self.seen_faults["ffmpeg"] = {"killed": killed, "folder": folder}
        self.say("  장애: 녹화 중인 ffmpeg 를 강제 종료했어요 (%s)" % killed)
        end = time.monotonic() + 10
        while time.monotonic() < end and not [p for p in ffmpeg_of(folder) if p not in killed]:
            time.sleep(0.2)
        self.seen_faults["ffmpeg"]["restarted"] = [p for p in ffmpeg_of(folder) if p not in killed]

    def run_highlights(self, method="kill"):
        host = self.host
        if "signout" in self.faults:
            # Signed out while the engine runs: the job ends, the recording stays.
            host.send("process|%s|%s" % (self.recorded["name"], method))
            host.wait(type="clips", game=self.recorded["name"], mode=method, state="run", timeout=30)
            engines = descendants(self.host_pid)
            since = len(host.seen)
            host.send("logout")
            host.wait(type="auth", state="out", timeout=15)
            # The job's end may come before the sign-out's own event.
            ended = next((e for e in host.seen[since:] if e["type"] == "clips" and e["mode"] == method
                          and e["game"] == self.recorded["name"]), None) or \
                host.wait(type="clips", game=self.recorded["name"], mode=method, timeout=60)
            time.sleep(0.5)
            self.seen_faults["signout"] = {"event": ended, "engines": engines,
                                           "left": [p for p in engines if os.path.exists("/proc/%d" % p)
                                                    and p in descendants(self.host_pid)],
                                           "files": sorted(os.listdir(self.folder))}
            self.say("  장애: 하이라이트 작업 중 로그아웃 → %s" % ended["state"])
            self.sign_in()
        if not self.window:
            host.send("process|%s|%s" % (self.recorded["name"], method))
        # In the window the page starts the job itself on "recorded" (its default method).
        started = host.wait(type="clips", game=self.recorded["name"], mode=method, state="run", timeout=30)
        self.marks["clips_run"] = host.at(started)
        done = host.wait(type="clips", game=self.recorded["name"], mode=method, timeout=300)
        if done["state"] != "done":
            raise AssertionError("the highlight job ended %r" % done)
        self.marks["clips"] = host.at(done)
        with open(os.path.join(self.folder, method, "report.json"), encoding="utf-8") as f:
            self.report = json.load(f)
        self.method_files = sorted(os.listdir(os.path.join(self.folder, method)))
        self.short_probes = {os.path.basename(short["file"]): probe(os.path.join(self.folder, method,
                                                                                 os.path.basename(short["file"])))
                             for short in self.report.get("shorts") or []}
        self.short_pictures = {os.path.basename(short["file"]):
                               game_share(os.path.join(self.folder, method, os.path.basename(short["file"])))
                               for short in self.report.get("shorts") or []}

    def review(self, method="kill"):
        """The shorts the review would offer: each one's file and its upload query."""
        shorts = self.report.get("shorts") or []
        if not shorts:
            raise AssertionError("the report has no shorts: %r" % self.report)
        events = self.events
        self.shorts = []
        for short in shorts:
            file = os.path.basename(short["file"])
            anchor = short.get("anchor", short["start"] + 2 * short["dur"] / 3)
            ms = max(0, round((anchor - events.get("clock_offset", 0)) * 1000))
            query = "game=lol&category=potg&game_time_ms=%d&champion=%s" % (ms, urllib.parse.quote("Ahri"))
            self.shorts.append((file, query))
            if not os.path.getsize(os.path.join(self.folder, method, file)):
                raise AssertionError("empty short " + file)
        self.say("  쇼츠 %d개: %s" % (len(self.shorts), ", ".join(f for f, _ in self.shorts)))

    def upload(self, method="kill"):
        file, query = self.shorts[0]
        service = self.desktop.service
        if "stall" in self.faults:
            service.control(override={"/api/client/clips": {"stall_ms": 4000, "times": 1}})
            self.say("  장애: 서비스가 업로드 중 4초 동안 멈춰요")
        self.short_size = os.path.getsize(os.path.join(self.folder, method, file))
        self.host.send("upload|%s|%s|%s|%s|1" % (self.recorded["name"], method, file, query))
        self.uploaded = self.host.wait(type="upload", file=file, timeout=180)
        if self.uploaded["state"] != "ok":
            raise AssertionError("the upload ended %r" % self.uploaded)
        self.marks["upload"] = self.host.at(self.uploaded)
        self.posted = [r for r in service.requests() if r["method"] == "POST" and r["path"] == "/api/client/clips"]
        self.say("  클립 %s 공개됨" % self.uploaded["id"])

    def catalog(self):
        self.host.send("catalog:mine|lol")
        event = self.host.wait(type="catalog", view="mine", timeout=30)
        if self.uploaded["id"] not in json.dumps(event, ensure_ascii=False):
            raise AssertionError("the uploaded clip is not in my clips: %r" % event)
        self.catalog_event = event

    def react(self):
        """Liked and found funny, then seen with both in the public feed."""
        clip = self.uploaded["id"]
        for action in ("like", "funny"):
            self.host.send("clip-social:%s|%s" % (action, clip))
            answer = self.host.wait(type="clip-social", id=clip, action=action, timeout=30)
            if not 200 <= answer["status"] < 300:
                raise AssertionError("%s answered %r" % (action, answer))
        self.host.send("catalog:home|lol")
        feed = self.host.wait(type="catalog", view="home", timeout=30)
        found = [c for c in feed["data"].get("clips", []) if c.get("id") == clip]
        if not found or found[0].get("likes") != 1 or found[0].get("funny") != 1:
            raise AssertionError("the clip in the feed: %r" % (found or feed["data"]))
        self.feed_clip = found[0]
        self.say("  피드의 클립: 좋아요 %d · 웃겨요 %d" % (found[0]["likes"], found[0]["funny"]))

    def close_host(self):
        code = self.host.close(timeout=60)
        if code != 0:
            raise AssertionError("the host exited with %d; stderr: %s" % (code, "".join(self.host.errors[-20:])))

    # ---- the whole journey

    def run(self):
        """Every step in order; returns the steps."""
        world = self._guard("world", "가짜 세계 준비 (서비스·라이브 데이터·X·소리)", ("build", "watcher"), lambda: (
            self.start_world(), self.start_livesim()))
        self._guard("game", "가짜 League 클라이언트 실행", ("world",), self.start_game)
        self._guard("host", "QUIRO 시작 (%s)" % ("창" if self.window else "headless"), ("world",),
                    self.start_host)
        self._guard("signin", "데모 계정 로그인 (브라우저)", ("host",), self.sign_in)
        self._guard("match", "경기 녹화 · 데스캠 · 녹화 완료", ("signin", "game"), self.play_match)
        self._guard("clips", "하이라이트 작업 (kill)", ("runner", "match"), self.run_highlights)
        self._guard("review", "쇼츠 검토", ("clips",), self.review)
        self._guard("upload", "쇼츠 공개 업로드", ("cloud-upload", "review"), self.upload)
        self._guard("catalog", "내 클립 목록에서 확인", ("cloud-catalog", "upload"), self.catalog)
        self._guard("react", "피드에서 반응 남기기", ("catalog",), self.react)
        if world and self.host is not None:
            self._guard("close", "QUIRO 종료", ("host",), self.close_host)
        return self.steps

    def close(self):
        """Stops everything the journey started, newest first; a host still running is
        asked to quit the normal way first, so that a match under way is finalised."""
        if self.host is not None and self.host.proc.poll() is None:
            try:
                self.host.close(timeout=60)
            except Exception:
                pass
        for cleanup in reversed(self.cleanups):
            try:
                cleanup()
            except Exception as e:  # one failing stop must not keep the rest running
                self.say("  정리 중 오류: %s" % e)
        self.cleanups = []
