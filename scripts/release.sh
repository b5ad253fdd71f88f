#!/usr/bin/env bash
# Builds a release of the host, for users, into build-release-<platform>/:
#
#   QUIRO_RELEASE_PUBLIC_KEY=<X then Y, 128 hex digits> \
#   QUIRO_DEFAULT_SERVICE_URL=https://quiro.gg QUIRO_HOST_VERSION=X.Y.Z \
#     bash scripts/release.sh linux|windows
#
# The packager gives the release signer's public key, the service's https origin and
# the version; the build stops without them. QUIRO_RELEASE_SIGN_PREFIX is needed only
# when the service signs with another prefix than "QUIRO\n". A release carries no
# test key, test trust anchor or test hook, and is checked for them once built.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
platform=${1:-}
case "$platform" in
  linux) toolchain=(); binary=quiro; setup=() ;;
  windows) toolchain=(-DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake"); binary=quiro.exe; setup=(windows) ;;
  *) echo "usage: release.sh linux|windows (with QUIRO_RELEASE_PUBLIC_KEY, QUIRO_DEFAULT_SERVICE_URL, QUIRO_HOST_VERSION)" >&2; exit 2 ;;
esac
missing=()
for name in QUIRO_RELEASE_PUBLIC_KEY QUIRO_DEFAULT_SERVICE_URL QUIRO_HOST_VERSION; do
  [ -n "${!name:-}" ] || missing+=("$name")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "release.sh: a release needs ${missing[*]} (see the README's \"Windows package\")" >&2
  exit 2
fi
bash "$root/scripts/setup.sh" "${setup[@]}"
build=${QUIRO_RELEASE_BUILD_DIR:-$root/build-release-$platform}
prefix=()
if [ -n "${QUIRO_RELEASE_SIGN_PREFIX:-}" ]; then prefix=(-DQUIRO_RELEASE_SIGN_PREFIX="$QUIRO_RELEASE_SIGN_PREFIX"); fi
cmake -S "$root" -B "$build" "${toolchain[@]}" -DCMAKE_BUILD_TYPE=Release -DQUIRO_BUILD_KIND=release \
  -DQUIRO_RELEASE_PUBLIC_KEY="$QUIRO_RELEASE_PUBLIC_KEY" -DQUIRO_DEFAULT_SERVICE_URL="$QUIRO_DEFAULT_SERVICE_URL" \
  -DQUIRO_HOST_VERSION="$QUIRO_HOST_VERSION" "${prefix[@]}" >/dev/null
cmake --build "$build" --target quiro -j "$(nproc)"
python3 "$root/scripts/check-release.py" "$build/$binary"
echo "release.sh: $build/$binary ($QUIRO_HOST_VERSION for $QUIRO_DEFAULT_SERVICE_URL)"
