#!/usr/bin/env python3
"""Fails when a host binary carries anything of a test build: the service double's
release key (its public half as hex text or as its 64 bytes, its private half as
hex text, its file's name), the test-only setting names or the test hooks' names
(as narrow or UTF-16 text).

  check-release.py <binary>...          every binary must be clean
  check-release.py --expect-found <binary>...
                                        every binary must show at least one (a test
                                        build, to show the check finds what it looks for)
"""
import os
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
# The last is the test key's file: an archive the host carries (the engine, a local
# service) keeps its file names as they are even when it compresses their contents.
NAMES = ["QUIRO_TEST_TRUST_ANCHOR", "QUIRO_TEST_PREPARED_JOBS", "AddTestTrustAnchor",
         "RunPreparedHighlightJob", "test-release-key.hex"]


def test_key_hex():
    out = subprocess.run([sys.executable, os.path.join(ROOT, "tools", "service", "service.py"),
                          "--print-public-key"], capture_output=True, text=True, check=True).stdout
    key = out.strip().lower()
    if len(key) != 128:
        raise SystemExit("check-release: could not read the test key's public half")
    return key


def patterns():
    key = test_key_hex()
    with open(os.path.join(ROOT, "tools", "service", "test-release-key.hex")) as f:
        private = f.read().strip().lower()
    found = {"the test key (hex)": [key.encode(), key.upper().encode()],
             "the test key (bytes)": [bytes.fromhex(key)],
             "the test key's private half": [private.encode(), private.upper().encode()]}
    for name in NAMES:
        found[name] = [name.encode(), name.encode("utf-16-le")]
    return found


def findings(path, table):
    with open(path, "rb") as f:
        data = f.read()
    return [what for what, forms in table.items() if any(form in data for form in forms)]


def main(argv):
    if argv[:1] in (["--help"], ["-h"]):
        print(__doc__.strip())
        return 0
    expect_found = argv[:1] == ["--expect-found"]
    binaries = argv[1:] if expect_found else argv
    if not binaries:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    table = patterns()
    failed = 0
    for path in binaries:
        what = findings(path, table)
        if expect_found and not what:
            print(f"{path}: none of the test build's marks found", file=sys.stderr)
            failed += 1
        elif not expect_found and what:
            print(f"{path}: carries {', '.join(what)}", file=sys.stderr)
            failed += 1
        else:
            print(f"{path}: {'shows ' + ', '.join(what) if what else 'clean'}")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
