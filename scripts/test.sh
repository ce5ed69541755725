#!/usr/bin/env bash
# Installs the dependencies, configures, builds and runs every test.
#   scripts/test.sh                      normal build in build/
#   scripts/test.sh --sanitize address   ASan+UBSan build in build-address/
#   scripts/test.sh --sanitize thread    TSan build in build-thread/
# Further arguments go to ctest (for example -R Transport).
set -euo pipefail
cd "$(dirname "$0")/.."

sanitize=""
if [ "${1:-}" = "--sanitize" ]; then
  sanitize="$2"
  shift 2
fi
build_dir="build${sanitize:+-$sanitize}"

bash scripts/install-deps.sh
cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELMORIN_SANITIZE="$sanitize" >/dev/null
cmake --build "$build_dir"

jobs=$(( $(nproc) * 2 ))
[ "$jobs" -ge 8 ] || jobs=8
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
export TSAN_OPTIONS="${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1:suppressions=$PWD/scripts/tsan.supp}"
ctest --test-dir "$build_dir" --output-on-failure -j "$jobs" "$@"
