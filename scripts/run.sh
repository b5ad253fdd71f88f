#!/usr/bin/env bash
# Installs what the host needs, builds it and starts it. Arguments go to the host.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/setup.sh"
bash "$root/scripts/build.sh" >/dev/null
# Without a display there is no window to show: run the headless shell.
if [ $# -eq 0 ] && [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then set -- --headless; fi
exec "$root/build/quiro" "$@"
