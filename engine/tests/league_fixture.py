"""Shared pieces of the League tests: import paths, the Riot double, events files in the
host's format."""

import json
import os
import socket
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
ENGINE = os.path.dirname(HERE)
ROOT = os.path.dirname(ENGINE)
for path in (ENGINE, os.path.join(ROOT, "tools", "riotsim")):
    if path not in sys.path:
        sys.path.insert(0, path)

from riot_double import RANKED_PARTICIPANTS, RiotDouble, match_record, ranked_match  # noqa: E402,F401


def closed_port_url():
    """An http address on the loopback that refuses connections."""
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return f"http://127.0.0.1:{port}"


# Nothing in a test may reach Riot's real hosts: until a test points them at the double,
# they point at a closed loopback port.
os.environ["QUIRO_RIOT_API"] = closed_port_url()
os.environ["QUIRO_DDRAGON"] = closed_port_url()


def player(name, champion, team, raw=None, tag="KR1"):
    """A player object of a current client: the Riot ID in riotId and summonerName, its
    parts in riotIdGameName and riotIdTagLine; events name the player by the name alone."""
    return {"championName": champion, "rawChampionName": raw or f"game_character_displayname_{champion}",
            "riotId": f"{name}#{tag}", "riotIdGameName": name, "riotIdTagLine": tag,
            "summonerName": f"{name}#{tag}", "team": team, "level": 1, "isDead": False}


def tagless_player(name, champion, team, raw=None):
    """A player object of a client before Riot IDs (2021) or of the name change (late 2023):
    summonerName alone, without a tag. The later ones answer the active player's name with
    the tag ("name#TAG"), the earlier ones without."""
    return {"championName": champion, "rawChampionName": raw or f"game_character_displayname_{champion}",
            "summonerName": name, "team": team, "level": 1, "isDead": False}


TEAM = [
    player("Haneul", "Ahri", "ORDER"), player("Bada", "Aatrox", "ORDER"),
    player("Sori", "LeeSin", "ORDER"), player("Nabi", "Jinx", "ORDER"),
    player("Dalbit", "Thresh", "ORDER"),
    player("Gureum", "Orianna", "CHAOS"), player("Bitna", "Renekton", "CHAOS"),
    player("Sanmaru", "Graves", "CHAOS"), player("Noeul", "Ezreal", "CHAOS"),
    player("Iseul", "Nautilus", "CHAOS"),
]


def kill(t, killer, victim, assisters=()):
    return {"EventName": "ChampionKill", "EventTime": t, "KillerName": killer,
            "VictimName": victim, "Assisters": list(assisters)}


def events_doc(events, active="Haneul#KR1", players=None, clock_offset=12.0, hp=None, **extra):
    doc = {"clock_offset": clock_offset, "active": active,
           "players": TEAM if players is None else players, "events": events,
           "hp": hp if hp is not None else []}
    doc.update(extra)
    return doc


def write_events(path, doc):
    """Writes the file as the host does: compact, UTF-8, no line end."""
    with open(path, "wb") as f:
        f.write(json.dumps(doc, ensure_ascii=False, separators=(",", ":")).encode("utf-8"))
    return path


# --- recordings ------------------------------------------------------------------------

import hashlib  # noqa: E402
import shutil  # noqa: E402
import subprocess  # noqa: E402
import tempfile  # noqa: E402
from dataclasses import dataclass, field  # noqa: E402

FONT = "/usr/share/fonts/truetype/dejavu/DejaVuSansMono-Bold.ttf"
# Scene colours as the model-server double reads them: the base picture is live gameplay
# with nothing happening, red is a play, green a funny moment, near-black no gameplay.
BASE = "0x2a3a55"
PLAY = "0xd81818"
FUNNY = "0x18d818"
DARK = "0x050505"


@dataclass
class Script:
    """A League-like recording: the HUD's top-right panel (team kills, K/D/A, CS, a clock
    that runs with the video from `offset` on), coloured scenes, loud stretches and a
    moving box where the fights are."""
    duration: float
    offset: float  # video second at which the game clock reads 00:00 and the HUD appears
    hud: list = field(default_factory=list)  # (video time, blue, red, k, d, a), ascending
    scenes: list = field(default_factory=list)  # (start, end, colour)
    loud: list = field(default_factory=list)  # (start, end)
    motion: list = field(default_factory=list)  # (start, end)
    hud_until: float = None  # the HUD disappears here (the end screen)
    size: str = "1920x1080"
    scale: float = 1.0  # HUD scale

    def key(self):
        # The version changes with the drawing code, so that no stale copy is reused.
        return hashlib.sha256(("v2" + repr(self)).encode()).hexdigest()[:16]

    def state_at(self, t):
        """The panel's (blue, red, k, d, a) at video time t, or None without HUD."""
        if t < self.offset or (self.hud_until is not None and t >= self.hud_until):
            return None
        state = (0, 0, 0, 0, 0)
        for at, *values in self.hud:
            if at <= t:
                state = tuple(values)
        return state


def _between(spans):
    return "+".join(f"between(t,{a},{b})" for a, b in spans) or "0"


def _filters(script, folder):
    w, h = (int(x) for x in script.size.split("x"))
    s = h / 1080 * script.scale
    panel_w, panel_h, font = round(400 * s), round(28 * s), round(19 * s)
    shown = f"gte(t,{script.offset})"
    if script.hud_until is not None:
        shown += f"*lt(t,{script.hud_until})"
    chain = [f"drawbox=x=0:y=0:w=iw:h=ih:color={c}:t=fill:enable='between(t,{a},{b})'"
             for a, b, c in script.scenes]
    # drawbox places its box once; an overlay moves the box frame by frame.
    chain.append(f"[box]overlay=x='mod(t*{round(700 * s)},W-w)':y=H/3:eval=frame:"
                 f"enable='{_between(script.motion)}'")
    chain.append(f"drawbox=x=iw-{panel_w}:y=0:w={panel_w}:h={panel_h}:color=0x101018:t=fill:"
                 f"enable='{shown}'")
    changes = [a for a, *_ in script.hud] + [script.duration + 1]
    for n, (at, blue, red, k, d, a) in enumerate(script.hud):
        text = folder / f"hud{n}.txt"
        text.write_text(f"{blue} vs {red}   {k}/{d}/{a}")
        chain.append(f"drawtext=fontfile={FONT}:fontsize={font}:fontcolor=white:"
                     f"x=w-{round(392 * s)}:y={round(5 * s)}:textfile={text}:"
                     f"enable='{shown}*gte(t,{at})*lt(t,{changes[n + 1]})'")
    chain.append(f"drawtext=fontfile={FONT}:fontsize={font}:fontcolor=white:x=w-{round(150 * s)}:"
                 f"y={round(5 * s)}:text='%{{eif\\:floor((t-{script.offset})/6)\\:d}}':"
                 f"enable='{shown}'")
    chain.append(f"drawtext=fontfile={FONT}:fontsize={font}:fontcolor=0xe0d8a0:"
                 f"x=w-{round(66 * s)}:y={round(5 * s)}:"
                 f"text='%{{pts\\:gmtime\\:{-script.offset}\\:%M\\\\\\:%S}}':enable='{shown}'")
    return ",".join(chain).replace(",[box]", "[bg];[bg][box]") + ",format=yuv420p"


def make_recording(script, path):
    """Writes the recording; one copy per script is kept in the build folder."""
    cache = os.environ.get("QUIRO_BINARY_DIR")
    cached = os.path.join(cache, "engine-fixtures", script.key() + ".mp4") if cache else None
    if cached and os.path.isfile(cached):
        shutil.copyfile(cached, path)
        return path
    with tempfile.TemporaryDirectory(prefix="quiro-fixture-") as tmp:
        tmp = __import__("pathlib").Path(tmp)
        loud = _between(script.loud)
        box = round(200 * int(script.size.split("x")[1]) / 1080)
        out = tmp / "rec.mp4"
        subprocess.run([
            "ffmpeg", "-v", "error", "-y",
            "-f", "lavfi", "-i", f"color=c={BASE}:s={script.size}:r=10:d={script.duration}",
            "-f", "lavfi", "-i", f"sine=frequency=440:sample_rate=48000:d={script.duration}",
            "-f", "lavfi", "-i", f"color=c=white:s={box}x{box}:r=10:d={script.duration}",
            "-filter_complex",
            f"[2:v]null[box];[0:v]{_filters(script, tmp)}[v];"
            f"[1:a]volume='if({loud},1.0,0.003)':eval=frame[a]",
            "-map", "[v]", "-map", "[a]", "-c:v", "libx264", "-preset", "ultrafast",
            "-threads", "1", "-g", "20", "-c:a", "aac", "-threads", "1", str(out)],
            check=True, stdin=subprocess.DEVNULL)
        if cached:
            os.makedirs(os.path.dirname(cached), exist_ok=True)
            part = cached + f".{os.getpid()}.part"
            shutil.copyfile(out, part)
            os.replace(part, cached)
        shutil.copyfile(out, path)
    return path


# --- the scripted match ------------------------------------------------------------------
# Haneul (Ahri, blue side) in a 200 s recording whose game clock reads 00:00 at 13 s:
# fight A (two kills, red "play" scene), a death at 90 s, fight C (a teamfight with an
# assist, a kill and another assist, green "funny" scene), a death at 150 s, a dragon at
# 160 s, the win at 178 s and the end screen (no HUD, dark) from 180 s.

MATCH_OFFSET = 13.0
MATCH = Script(
    duration=200, offset=MATCH_OFFSET, hud_until=180,
    hud=[(13, 0, 0, 0, 0, 0), (45, 1, 0, 1, 0, 0), (49, 2, 0, 2, 0, 0), (90, 2, 1, 2, 1, 0),
         (122, 3, 1, 2, 1, 1), (126, 3, 2, 2, 1, 1), (128, 4, 2, 3, 1, 1), (131, 5, 2, 3, 1, 2),
         (150, 5, 3, 3, 2, 2)],
    scenes=[(38, 56, PLAY), (118, 138, FUNNY), (180, 200, DARK)],
    loud=[(40, 52), (120, 134)], motion=[(40, 52), (120, 134)])


def _game(video_time):
    return round(video_time - MATCH_OFFSET, 1)


def match_events():
    g = _game
    return [
        {"EventName": "GameStart", "EventTime": 0.03},
        kill(g(45), "Haneul", "Gureum", ["Sori"]),
        {"EventName": "FirstBlood", "EventTime": g(45), "Recipient": "Haneul"},
        kill(g(49), "Haneul", "Sanmaru"),
        {"EventName": "Multikill", "EventTime": g(49), "KillerName": "Haneul", "KillStreak": 2},
        kill(g(90), "Bitna", "Haneul", ["Sanmaru"]),
        kill(g(122), "Sori", "Bitna", ["Haneul"]),
        kill(g(126), "Sanmaru", "Bada"),
        kill(g(128), "Haneul", "Noeul", ["Dalbit"]),
        kill(g(131), "Nabi", "Iseul", ["Haneul"]),
        kill(g(150), "Gureum", "Haneul"),
        {"EventName": "DragonKill", "EventTime": g(160), "KillerName": "Haneul",
         "DragonType": "Fire", "Stolen": "False", "Assisters": []},
        {"EventName": "GameEnd", "EventTime": g(178), "Result": "Win"},
    ]


def match_hp():
    """One sample a game second: full health, falling before each death, 0 while dead."""
    rows = []
    for t in range(0, 166):
        if 73 <= t < 77:
            hp = {73: 1100, 74: 800, 75: 500, 76: 250}[t]
        elif 77 <= t < 100 or 137 <= t < 150:
            hp = 0
        elif 130 <= t < 137:
            hp = 500
        else:
            hp = 1200
        rows.append([t + 0.4, hp, 1200])
    return rows


def match_doc(file_offset=9.0):
    """events.json of the match; its clock offset is off by 4 s, as the host's can be."""
    return events_doc(match_events(), clock_offset=file_offset, hp=match_hp())


def signal_script(game):
    """A recording without HUD for the candidate judge of VALORANT and Eternal Return: a
    red fight (moving, loud), a green funny moment (moving, loud) and a moving but quiet
    grey stretch."""
    return Script(duration=120, offset=1000, size="640x360",
                  scenes=[(20, 40, PLAY), (80, 100, FUNNY)],
                  loud=[(25, 35), (84, 92)], motion=[(20, 40), (60, 80), (80, 100)])
