#!/usr/bin/env bash
# Installs what the host needs, builds it and starts it. Arguments go to the host.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/setup.sh"
bash "$root/scripts/build.sh" >/dev/null
if [ $# -eq 0 ]; then set -- --headless; fi
exec "$root/build/quiro" "$@"
