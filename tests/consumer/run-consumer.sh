#!/usr/bin/env bash
# Builds an outside consumer of the library one way and runs it against the
# installed projector emulator, with an ALSA virtual microphone as the capture
# device; succeeds when the start gave 0, the stop 0, and the emulator received
# chunks on one connection.
#
#   run-consumer.sh MODE WORK --prefix P --libdir L --bindir B --scriptsdir S
#                   [--source DIR] [--generator G] [--cc CC] [--sanitize=SANITIZER]
#     MODE  find_package      CMake project with find_package(Velmorin), CMAKE_PREFIX_PATH=P
#           pkg-config        cc with `pkg-config velmorin` from P and an rpath to its libdir
#           add_subdirectory  CMake project that adds the sources in DIR
#           installed-host    the installed `velmorin stream`, which must load P's library
#     WORK  a folder for this run, emptied first
#     L, B, S  the install's library, program and scripts folders, relative to P
#     SANITIZER  the library's sanitizer build (address, thread or empty): the
#                consumer is built with the same runtime, and add_subdirectory
#                builds the library with it
set -euo pipefail

usage() { awk 'NR > 1 && /^#/ { sub(/^# ?/, ""); print; next } NR > 1 { exit }' "$0" >&2; exit 2; }

[ $# -ge 2 ] || usage
mode="$1"
work="$2"
shift 2
prefix="" libdir="" bindir="" scriptsdir="" source="" generator="Ninja" cc="cc" sanitize=""
while [ $# -gt 0 ]; do
  case "$1" in
    --prefix) prefix="$2"; shift 2 ;;
    --libdir) libdir="$2"; shift 2 ;;
    --bindir) bindir="$2"; shift 2 ;;
    --scriptsdir) scriptsdir="$2"; shift 2 ;;
    --source) source="$2"; shift 2 ;;
    --generator) generator="$2"; shift 2 ;;
    --cc) cc="$2"; shift 2 ;;
    --sanitize=*) sanitize="${1#--sanitize=}"; shift ;;
    *) echo "run-consumer: unknown argument $1" >&2; usage ;;
  esac
done
[ -n "$prefix" ] && [ -n "$libdir" ] && [ -n "$bindir" ] && [ -n "$scriptsdir" ] || usage
case "$sanitize" in
  "") flags="" ;;
  address) flags="-fsanitize=address,undefined" ;;
  thread) flags="-fsanitize=thread" ;;
  *) usage ;;
esac
here="$(cd "$(dirname "$0")" && pwd)"
fail() { echo "run-consumer $mode: $*" >&2; exit 1; }

rm -rf "$work"
mkdir -p "$work"
work="$(cd "$work" && pwd)"
unset LD_LIBRARY_PATH

cmake_consumer() {
  local project="$1"
  shift
  cmake -S "$here/$project" -B "$work/build" -G "$generator" -DCMAKE_C_COMPILER="$cc" \
    -DCMAKE_C_FLAGS="$flags" -DCMAKE_EXE_LINKER_FLAGS="$flags" "$@" >"$work/configure.log" 2>&1 ||
    { cat "$work/configure.log" >&2; fail "configure failed"; }
  cmake --build "$work/build" --parallel 4 >"$work/build.log" 2>&1 ||
    { cat "$work/build.log" >&2; fail "build failed"; }
}

# The consumer as a command that takes ADDRESS PORT.
case "$mode" in
  find_package)
    cmake_consumer find_package -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF
    grep -q "Velmorin_DIR:PATH=$prefix/" "$work/build/CMakeCache.txt" || fail "found another Velmorin than $prefix's"
    run=("$work/build/consumer")
    ;;
  pkg-config)
    export PKG_CONFIG_PATH="$prefix/$libdir/pkgconfig"
    [ "$(pkg-config --variable=prefix velmorin)" = "$prefix" ] || fail "pkg-config finds no velmorin in $prefix"
    pkg-config --atleast-version=0.1.0 velmorin || fail "velmorin.pc has version $(pkg-config --modversion velmorin)"
    # shellcheck disable=SC2046,SC2086
    "$cc" $flags -o "$work/consumer" "$here/consumer.c" $(pkg-config --cflags --libs velmorin) \
      -Wl,-rpath,"$(pkg-config --variable=libdir velmorin)" || fail "build failed"
    run=("$work/consumer")
    ;;
  add_subdirectory)
    [ -n "$source" ] || usage
    cmake_consumer add_subdirectory -DVELMORIN_SOURCE_DIR="$source" -DVELMORIN_SANITIZE="$sanitize"
    run=("$work/build/consumer")
    ;;
  installed-host)
    run=(env LD_DEBUG=files LD_DEBUG_OUTPUT="$work/ld" "$prefix/$bindir/velmorin" stream)
    ;;
  *) usage ;;
esac

# The capture device: a virtual microphone that yields 4 MiB of noise.
head -c $((4 << 20)) /dev/urandom >"$work/mic.raw"
bash "$prefix/$scriptsdir/alsa-virtual-mic.sh" "$work/mic.raw" "$work/asound.conf" >/dev/null
export ALSA_CONFIG_PATH="$work/asound.conf"
export VELMORIN_CAPTURE_BACKEND=alsa  # the microphone, even where a sound server runs

# The log exists before the emulator starts, so the first look finds it; only
# complete lines are read, so a port is never taken from half a line.
: >"$work/projector.log"
"$prefix/$bindir/velmorin-projector" --port 0 --seconds 60 --quiet >>"$work/projector.log" 2>&1 &
projector=$!
trap 'kill "$projector" 2>/dev/null || true; wait "$projector" 2>/dev/null || true' EXIT
port=""
for _ in $(seq 400); do
  port="$(head -n "$(wc -l <"$work/projector.log")" "$work/projector.log" |
    sed -n 's/.*listening on 127\.0\.0\.1:\([0-9][0-9]*\)$/\1/p')"
  [ -n "$port" ] && break
  kill -0 "$projector" 2>/dev/null || break
  sleep 0.05
done
[ -n "$port" ] || { cat "$work/projector.log" >&2; fail "the projector emulator did not start"; }

if [ "$mode" = installed-host ]; then
  endpoint=("127.0.0.1:$port" --seconds 1)
else
  endpoint=(127.0.0.1 "$port")
fi
status=0
timeout 30 "${run[@]}" "${endpoint[@]}" >"$work/consumer.log" 2>&1 || status=$?
kill -INT "$projector"
wait "$projector" || true
trap - EXIT
cat "$work/consumer.log"
[ "$status" -eq 0 ] || { cat "$work/projector.log" >&2; fail "the consumer exited with $status"; }

if [ "$mode" = installed-host ]; then
  grep -qs "file=$prefix/$libdir/libvelmorin.so.0 .*dynamically loaded" "$work"/ld.* ||
    fail "the installed host did not load $prefix/$libdir/libvelmorin.so.0"
fi
grep -q " 1 connection(s) served" "$work/projector.log" || { cat "$work/projector.log" >&2; fail "not one connection served"; }
chunks="$(sed -n 's/.*totals: \([0-9][0-9]*\) chunks.*/\1/p' "$work/projector.log")"
[ "${chunks:-0}" -gt 0 ] || { cat "$work/projector.log" >&2; fail "the emulator received no chunks"; }
echo "run-consumer $mode: start 0, stop 0, $chunks chunks received"
