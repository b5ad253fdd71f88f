#!/usr/bin/env python3
"""The journey's timing: one League match (three minutes, two deaths, three kills by
default) played through build/quiro --headless against the doubles, the game's window at
1920x1080 as a player's would be, then from the end of the match to "recorded", to the kill
job's "clips" done and to the upload's "ok": the wall time of each and its share of the
whole. Needs root (the live data's network). Prints figures; asserts nothing.

    sudo python3 bench/journey_bench.py [--short] [--size 1920x1080]
"""
import argparse
import os
import shutil
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tests", "support"))
import journey  # noqa: E402


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--short", action="store_true", help="the 50-second match of the journey test")
    parser.add_argument("--keep", action="store_true", help="keep the data folder and the recording")
    parser.add_argument("--size", default="1920x1080", help="the game's window")
    args = parser.parse_args()
    match = journey.TEST_MATCH if args.short else journey.DEMO_MATCH
    root = tempfile.mkdtemp(prefix="quiro-journey-bench-")
    run = journey.Journey(root, match=match, game_size=args.size, keep_media=args.keep)
    try:
        steps = run.run()
    finally:
        run.close()
        if not args.keep:
            shutil.rmtree(root, ignore_errors=True)

    print("journey bench: %d s match, %d deaths, the game at %s" % (
        match["duration_s"], sum(1 for e in match["events"] if e.get("VictimName") == "퀴로테스터"), args.size))
    print("%-10s %-12s %8s" % ("step", "state", "seconds"))
    for s in steps:
        print("%-10s %-12s %8.1f  %s" % (s.name, s.state, s.seconds, s.reason))
    end = run.marks.get("match_end")
    if end is None:
        print("no match was played: no figures from the match's end")
        return 0
    print()
    print("from the match's end (the live data port closed):")
    legs, last, missing = [], end, None
    for mark, label in (("recorded", "to \"recorded\""), ("clips", "to \"clips\" done (kill)"),
                        ("upload", "to \"upload\" ok")):
        if mark not in run.marks:
            missing = (label, next((s.reason for s in steps if s.state != "ok"), "not reached"))
            break
        legs.append((label, run.marks[mark] - last, run.marks[mark] - end))
        last = run.marks[mark]
    total = legs[-1][2] if legs else 0
    for label, leg, since_end in legs:
        share = 100.0 * leg / total if total > 0 else 0
        print("  %-26s %7.1f s   (this leg %6.1f s, %5.1f %%)" % (label, since_end, leg, share))
    if "clips" in run.marks:
        print("  match end to first short   %7.1f s" % (run.marks["clips"] - end))
        # The headless journey looks at rec.mp4 (probe, picture share) before it asks for
        # the job; the window's page asks at once on "recorded".
        checks = run.marks["clips_run"] - run.marks["recorded"]
        print("  the same without the test's own checks of rec.mp4 before it asks for the job (%.1f s): "
              "%.1f s   (goal: <= 10 s for a 3-minute match, <= 30 s for a 30-minute one)"
              % (checks, run.marks["clips"] - end - checks))
    if missing:
        print("  %-26s n/a (%s)" % missing)
    return 0


if __name__ == "__main__":
    sys.exit(main())
