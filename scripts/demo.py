"""Plays the whole journey once and shows it on the terminal (started by scripts/demo.sh)."""
import argparse
import json
import os
import signal
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tests", "support"))
import children  # noqa: E402
import journey  # noqa: E402


def main():
    if "--in-session" not in sys.argv:
        return lead()
    sys.argv.remove("--in-session")
    return play()


def lead():
    """Ctrl+C on the terminal reaches every process of its group; the journey runs in a
    session of its own instead, so that only this process hears it and the journey stops
    its children in order (a keyring's bus left without its shell would outlive it)."""
    player = children.Popen([sys.executable, os.path.abspath(__file__), "--in-session"] + sys.argv[1:],
                            start_new_session=True)
    stop = lambda *_: player.poll() is None and player.send_signal(signal.SIGINT)  # noqa: E731
    signal.signal(signal.SIGINT, stop)
    signal.signal(signal.SIGTERM, stop)
    signal.signal(signal.SIGHUP, stop)
    while True:
        try:
            return player.wait()
        except InterruptedError:
            continue


def play():
    # Even when started with SIGINT ignored (in the background), Ctrl+C ends the journey.
    signal.signal(signal.SIGINT, signal.default_int_handler)
    parser = argparse.ArgumentParser(description="QUIRO 데모: League 경기 하나의 전체 여정")
    parser.add_argument("--short", action="store_true", help="3분 경기 대신 50초 경기")
    parser.add_argument("--quiet", action="store_true", help="호스트 이벤트를 출력하지 않음")
    args = parser.parse_args()

    started = time.monotonic()
    stamp = lambda: "[%6.1f]" % (time.monotonic() - started)  # noqa: E731

    def say(text):
        print("%s %s" % (stamp(), text), flush=True)

    def event(e):
        if args.quiet:
            return
        if e.get("type") == "game-snapshot":  # every five seconds: one short line
            e = {"type": "game-snapshot", "active": e.get("active"), "players": len(e.get("players") or [])}
        print("%s     ← %s" % (stamp(), json.dumps(e, ensure_ascii=False)), flush=True)

    folder = tempfile.mkdtemp(prefix="quiro-demo-")
    match = journey.TEST_MATCH if args.short else journey.DEMO_MATCH
    # The fake game shows on the desktop when there is one; QUIRO runs headless beside it.
    # Media kept, so that the folder still holds the recording and its shorts after the upload.
    run = journey.Journey(folder, match=match, say=say, event=event, display=os.environ.get("DISPLAY") or None,
                          keep_media=True)
    say("QUIRO 데모 시작: %d초 경기, 데스 %d번" % (
        match["duration_s"], sum(1 for e in match["events"] if e.get("VictimName") == "퀴로테스터")))
    for side, why in run.missing.items():
        say("  이 빌드에는 아직 없어요: %s (%s)" % (side, why))
    code = 0
    try:
        steps = run.run()
        code = 1 if any(s.state == "failed" for s in steps) else 0
    except KeyboardInterrupt:
        say("중단했어요 (Ctrl+C): 정리하는 중…")
        code = 130
    finally:
        # A second Ctrl+C must not cut the clean-up short and leave something running.
        signal.signal(signal.SIGINT, signal.SIG_IGN)
        signal.signal(signal.SIGTERM, signal.SIG_IGN)
        run.close()
    print()
    print("단계별 결과")
    for s in run.steps:
        mark = {"ok": "완료", "failed": "실패", "unavailable": "이 빌드에 없음", "skipped": "건너뜀", "stopped": "중단"}.get(s.state, s.state)
        print("  %-36s %-12s %6.1f 초  %s" % (s.label, mark, s.seconds, s.reason))
    print("총 %.1f 초. 만든 파일은 모두 이 폴더에 있어요: %s" % (time.monotonic() - started, folder))
    return code


if __name__ == "__main__":
    sys.exit(main())
