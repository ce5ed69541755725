#!/usr/bin/env bash
# Installs the dependencies, configures, builds and runs every test.
#   scripts/test.sh                      normal build in build/
#   scripts/test.sh --sanitize address   ASan+UBSan build in build-address/
#   scripts/test.sh --sanitize thread    TSan build in build-thread/
#   scripts/test.sh --windows            32-bit Velmorin.dll and its tests
#                                        cross-built in build-windows/ and run
#                                        under Wine, then the smoke test
#                                        through Wine's wave-in into the Linux
#                                        emulator
#   scripts/test.sh --windows64          the same for 64-bit, in build-windows64/
#   scripts/test.sh --windows-loopback   loopback capture under Wine 10, 32-bit
#                                        and 64-bit (in those trees), in the
#                                        Debian 13 root of wine10-root.sh
# Further arguments go to ctest (for example -R Transport). Compiler warnings
# are errors (VELMORIN_WERROR=OFF in the environment makes them warnings).
set -euo pipefail
cd "$(dirname "$0")/.."

werror="${VELMORIN_WERROR:-ON}"
jobs=$(( $(nproc) * 2 ))
[ "$jobs" -ge 8 ] || jobs=8

# Configures and builds a tree (all of it, or one target) holding the tree's
# lock: runs that share a tree take turns instead of building it at once (both
# Windows suites build the emulator in build/, maybe beside a Linux run).
build_tree() {  # DIR all|TARGET CMAKE-ARGS...
  local dir="$1" target="$2"
  shift 2
  mkdir -p "$dir"
  (
    flock 9
    cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELMORIN_WERROR="$werror" "$@" >/dev/null
    if [ "$target" = all ]; then cmake --build "$dir"; else cmake --build "$dir" --target "$target"; fi
  ) 9>"$dir/.build.lock"
}

if [ "${1:-}" = "--windows-loopback" ]; then
  bash scripts/install-deps.sh --windows
  bash scripts/wine10-root.sh build
  # The projector is the Linux emulator, as in the smoke test.
  if [ -f build/build.ninja ]; then
    (
      flock 9
      cmake --build build --target velmorin-projector
    ) 9>build/.build.lock
  else
    build_tree build velmorin-projector
  fi
  for bits in 32 64; do
    if [ "$bits" = 64 ]; then
      build_dir=build-windows64
      toolchain=cmake/toolchain-x86_64-w64-mingw32.cmake
    else
      build_dir=build-windows
      toolchain=cmake/toolchain-i686-w64-mingw32.cmake
    fi
    build_tree "$build_dir" all -DCMAKE_TOOLCHAIN_FILE="$PWD/$toolchain"
    echo "test: loopback capture under Wine 10, $bits-bit"
    bash scripts/wine10-loopback.sh "$build_dir" build/tools/projector/velmorin-projector
  done
  exit 0
fi

if [ "${1:-}" = "--windows" ] || [ "${1:-}" = "--windows64" ]; then
  if [ "$1" = "--windows64" ]; then
    build_dir=build-windows64
    toolchain=cmake/toolchain-x86_64-w64-mingw32.cmake
  else
    build_dir=build-windows
    toolchain=cmake/toolchain-i686-w64-mingw32.cmake
  fi
  shift
  bash scripts/install-deps.sh --windows
  build_tree "$build_dir" all -DCMAKE_TOOLCHAIN_FILE="$PWD/$toolchain"
  # The smoke test's projector is the Linux emulator. A configured tree is
  # only built (ninja configures it again when the CMake files changed), so a
  # Linux suite running there meanwhile keeps its generated test files.
  if [ -f build/build.ninja ]; then
    (
      flock 9
      cmake --build build --target velmorin-projector
    ) 9>build/.build.lock
  else
    build_tree build velmorin-projector
  fi

  prefix="$PWD/$build_dir/wine-prefix"
  bash scripts/wine-run.sh "$prefix" --start
  trap 'WINEPREFIX="$prefix" wineserver -k >/dev/null 2>&1 || true' EXIT
  # The 1 MB stray-byte flood is left out: under Wine each one-byte receive is
  # a round trip to the wineserver, and it takes minutes there.
  ctest --test-dir "$build_dir" --output-on-failure -j "$jobs" \
    -E '^NetworkThreadFloodTest\.GarbageAndUnreadPayloadsAreDroppedWithoutGrowth$' "$@"
  bash scripts/windows-smoke.sh "$build_dir" build/tools/projector/velmorin-projector
  exit 0
fi

sanitize=""
if [ "${1:-}" = "--sanitize" ]; then
  sanitize="$2"
  shift 2
fi
build_dir="build${sanitize:+-$sanitize}"

bash scripts/install-deps.sh
build_tree "$build_dir" all -DVELMORIN_SANITIZE="$sanitize"

export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
export TSAN_OPTIONS="${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1:suppressions=$PWD/scripts/tsan.supp}"
ctest --test-dir "$build_dir" --output-on-failure -j "$jobs" "$@"
