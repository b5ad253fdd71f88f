#!/usr/bin/env bash
# Installs what the tests need, builds everything and runs every test.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/setup.sh" test
bash "$root/scripts/build.sh"
mkdir -p "$root/test-artifacts"
ctest --test-dir "$root/build" --output-on-failure --timeout 900 -j "$(nproc)" "$@"
