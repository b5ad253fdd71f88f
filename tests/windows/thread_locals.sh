#!/usr/bin/env bash
# thread_locals.sh <nm> <folder>...: fails when an object file under the folders
# has a thread_local with a destructor. mingw-w64's GCC runs such a destructor
# after the thread's emulated-TLS storage is freed, so it writes into freed heap
# each time a thread ends; keep every thread_local trivially destructible (a
# pointer, an integer). The compiler registers each destructor through
# __cxa_thread_atexit, which is how the object gives itself away.
set -euo pipefail
nm=$1
shift
found=0
while IFS= read -r -d '' object; do
  if "$nm" --undefined-only "$object" 2>/dev/null | grep -qw '__cxa_thread_atexit'; then
    echo "thread_local with a destructor in $object" >&2
    found=1
  fi
done < <(find "$@" -name '*.obj' -print0)
if [ "$found" -ne 0 ]; then
  echo "make it trivially destructible (for example a pointer to an object the thread owns)" >&2
  exit 1
fi
echo "no thread_local with a destructor"
