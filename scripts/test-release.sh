#!/usr/bin/env bash
# Tests the release builds: scripts/release.sh refuses to build without the
# packager's settings or with the service double's test key; with a throwaway key
# it builds both platforms, and neither binary carries the test key, a test-only
# setting name or a test hook (scripts/check-release.py), while the test builds
# (build/, build-windows/, made by scripts/test.sh and scripts/test-windows.sh) show
# them, so the check is seen to find what it looks for. Each release then starts
# headless, against nothing, and runs as the version it was given.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
passed=0
failed=0
ok() { echo "ok: $1"; passed=$((passed + 1)); }
bad() { echo "FAILED: $1" >&2; failed=$((failed + 1)); }

# A key of no one's: the P-256 public point X then Y of a key made here.
openssl ecparam -name prime256v1 -genkey -noout -out "$work/key.pem" 2>/dev/null
key=$(openssl ec -in "$work/key.pem" -pubout -outform DER 2>/dev/null |
  python3 -c 'import sys; print(sys.stdin.buffer.read()[-64:].hex())')
test_key=$(python3 "$root/tools/service/service.py" --print-public-key)
version=7.8.9
url=https://127.0.0.1:9

# Refusals: each settles before anything is compiled.
for missing in QUIRO_RELEASE_PUBLIC_KEY QUIRO_DEFAULT_SERVICE_URL QUIRO_HOST_VERSION; do
  if env QUIRO_RELEASE_PUBLIC_KEY="$key" QUIRO_DEFAULT_SERVICE_URL="$url" QUIRO_HOST_VERSION="$version" \
      "$missing=" bash "$root/scripts/release.sh" linux >"$work/out" 2>&1; then
    bad "release.sh built without $missing"
  elif grep -q "needs $missing" "$work/out"; then
    ok "release.sh stops without $missing"
  else
    bad "release.sh without $missing: $(cat "$work/out")"
  fi
done
for refused in "key=$test_key" "url=http://127.0.0.1:9" "url=https://quiro.example/"; do
  k=$key u=$url
  case "$refused" in
    key=*) k=${refused#key=}; why="the service double.s test key" ;;
    url=*) u=${refused#url=}; why="needs QUIRO_DEFAULT_SERVICE_URL" ;;
  esac
  if QUIRO_RELEASE_PUBLIC_KEY="$k" QUIRO_DEFAULT_SERVICE_URL="$u" QUIRO_HOST_VERSION="$version" \
      QUIRO_RELEASE_BUILD_DIR="$work/refused" bash "$root/scripts/release.sh" linux >"$work/out" 2>&1; then
    bad "release.sh built with $refused"
  elif grep -q "$why" "$work/out"; then
    ok "release.sh refuses $refused"
  else
    bad "release.sh with $refused: $(tail -n 5 "$work/out")"
  fi
done

# The test builds show what the check looks for.
if python3 "$root/scripts/check-release.py" --expect-found "$root/build/quiro" "$root/build-windows/quiro.exe"; then
  ok "the test builds show the test key and hooks"
else
  bad "the check does not find the test builds' marks"
fi

for platform in linux windows; do
  if ! QUIRO_RELEASE_PUBLIC_KEY="$key" QUIRO_DEFAULT_SERVICE_URL="$url" QUIRO_HOST_VERSION="$version" \
      bash "$root/scripts/release.sh" "$platform" >"$work/build-$platform.log" 2>&1; then
    tail -n 30 "$work/build-$platform.log" >&2
    bad "the $platform release did not build (or carries a test build's marks)"
    continue
  fi
  ok "the $platform release builds and carries nothing of a test build"
done

# Each release starts, checks for an update where nothing answers and ends with its input.
home="$work/home"
mkdir -p "$home"
expected="{\"type\":\"update\",\"phase\":\"skip\",\"pct\":0,\"ver\":\"\",\"cur\":\"$version\"}"
if [ -x "$root/build-release-linux/quiro" ]; then
  out=$(env -u DISPLAY -u WAYLAND_DISPLAY XDG_DATA_HOME="$home" XDG_RUNTIME_DIR="$home" \
    QUIRO_SERVER=http://127.0.0.1:1 timeout 60 "$root/build-release-linux/quiro" --headless </dev/null) || true
  if grep -qxF "$expected" <<<"$out"; then ok "the linux release runs as $version"; else bad "linux release: $out"; fi
fi
if [ -f "$root/build-release-windows/quiro.exe" ] && command -v wine >/dev/null; then
  prefix="$root/build-windows/wine-prefix"
  "$root/tests/windows/wine.sh" --init "$prefix"
  out=$(QUIRO_SERVER=http://127.0.0.1:1 timeout 120 "$root/tests/windows/wine.sh" "$prefix" \
    "$root/build-release-windows/quiro.exe" --headless </dev/null | tr -d '\r') || true
  "$root/tests/windows/wine.sh" --stop "$prefix"
  if grep -qxF "$expected" <<<"$out"; then ok "the windows release runs as $version"; else bad "windows release: $out"; fi
fi

echo "release: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
