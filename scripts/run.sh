#!/usr/bin/env bash
# Installs what the host needs, builds it and starts it. Arguments go to the host.
# The first run installs packages and builds for a few minutes; it says so.
# This is a user's build, in build-user/: none of the tests' switches, no test key
# (so it installs no update) and no service URL of its own. The tests and the demo
# keep their test builds in build/.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build-user"
echo "QUIRO: checking the packages it needs (the first run installs them)..." >&2
bash "$root/scripts/setup.sh"
echo "QUIRO: building build-user/quiro (the first build takes a few minutes)..." >&2
log=$(mktemp)
if ! { cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUIRO_BUILD_KIND=user \
         -DQUIRO_DEFAULT_SERVICE_URL= && cmake --build "$build" --target quiro -j "$(nproc)"; } >"$log" 2>&1; then
  tail -n 40 "$log" >&2
  echo "QUIRO: the build failed; the whole log is $log" >&2
  exit 1
fi
rm -f "$log"
# Without a display there is no window to show: run the headless shell.
if [ $# -eq 0 ] && [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "QUIRO: no display: starting the headless shell (commands on standard input, events on standard output)" >&2
  set -- --headless
fi
echo "QUIRO: starting" >&2
exec "$build/quiro" "$@"
