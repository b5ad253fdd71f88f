#!/usr/bin/env bash
# Compiles the modules that hold shared state (common, account, capture, media)
# with clang's thread-safety analysis as errors, into build-threads/. Only those
# libraries are built: static libraries need not wait for what they link.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cmake -S "$root" -B "$root/build-threads" -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_C_COMPILER=clang -DQUIRO_THREAD_SAFETY=ON -DCMAKE_OPTIMIZE_DEPENDENCIES=ON >/dev/null
cmake --build "$root/build-threads" -j "$(nproc)" --target quiro_common quiro_account quiro_capture quiro_media
