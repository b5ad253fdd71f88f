#!/usr/bin/env bash
# Wine for the Windows tests, always in the prefix given:
#   wine.sh <prefix> <program.exe> [arguments]   runs a program (CTest's emulator)
#   wine.sh --init <prefix>                      makes the prefix, once per build folder
#   wine.sh --stop <prefix>                      ends its wineserver and all it runs
# The prefix uses Wine's null display driver, so windows exist without an X server.
# Programs run with Wine's heap checking: a heap fault that a plain run survives
# by luck is reported by Wine ("err:heap", "warn:heap"), and such a line fails the
# run whatever the program's own exit status. Their standard error comes out
# when they end.
set -eu
# No Mono or Gecko: nothing of ours needs them, and their installers would ask.
# No debugger either: a crashing test ends at once instead of waiting for one.
export WINEDLLOVERRIDES="mscoree,mshtml=;winedbg.exe=d"
case "$1" in
  --init)
    export WINEDEBUG="${WINEDEBUG:--all}"
    export WINEPREFIX="$2"
    if [ -f "$WINEPREFIX/.quiro-ready" ]; then exit 0; fi
    rm -rf "$WINEPREFIX"
    mkdir -p "$WINEPREFIX"
    wineboot --init >/dev/null 2>&1
    wine reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f >/dev/null 2>&1
    wineserver -w
    touch "$WINEPREFIX/.quiro-ready"
    ;;
  --stop)
    export WINEDEBUG="${WINEDEBUG:--all}"
    export WINEPREFIX="$2"
    wineserver -k 2>/dev/null || true
    wineserver -w 2>/dev/null || true
    ;;
  *)
    export WINEPREFIX="$1"
    export WINEDEBUG="${WINEDEBUG:--all,warn+heap}"
    shift
    # Standard error goes to a file first and is shown once the program has ended:
    # the wineserver and Wine's services it starts keep a pipe open long after.
    errors=$(mktemp)
    heap=$(mktemp)
    trap 'rm -f "$errors" "$heap"' EXIT
    status=0
    wine "$@" 2>"$errors" || status=$?
    cat "$errors" >&2
    grep -E '(^|:)(err|warn):heap' "$errors" >"$heap" || true
    if [ -s "$heap" ]; then
      echo "wine.sh: Wine reported heap faults in $*:" >&2
      head -n 20 "$heap" >&2
      [ "$status" -ne 0 ] || status=70
    fi
    exit "$status"
    ;;
esac
