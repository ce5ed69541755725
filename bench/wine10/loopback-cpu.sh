#!/usr/bin/env bash
# CPU of Velmorin.dll streaming the loopback under Wine 10, against the plain
# loopback-read-and-send program, in one window: noise plays into the private
# PulseAudio sink throughout; each round runs the DLL's C host (48000 Hz,
# 16-bit stereo, buffers of 20 ms, then of 100 ms) and the baseline with the
# same buffers one after the other, each measuring its own process's CPU
# time over the same window after the same warm-up. Prints each run and the
# ratio of the sums.
#   bench/wine10/loopback-cpu.sh WINDOWS_BUILD_DIR PROJECTOR_EXE [ROUNDS] [WINDOW_S]
set -euo pipefail
[ $# -ge 2 ] || { echo "usage: $0 WINDOWS_BUILD_DIR PROJECTOR_EXE [ROUNDS] [WINDOW_S]" >&2; exit 2; }
scripts="$(cd "$(dirname "$0")/../../scripts" && pwd)"
build="$(cd "$1" && pwd)"
projector="$2"
rounds="${3:-3}"
window="${4:-8}"
warmup=2
prefix="$build/wine10-prefix"
work="$build/wine10-bench"

emulator_pid=""
drain_pid=""
cleanup() {
  for pid in "$emulator_pid" "$drain_pid"; do
    [ -n "$pid" ] && kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null || true
  done
  bash "$scripts/wine10-root.sh" run env WINEPREFIX="$prefix" wineserver -k >/dev/null 2>&1 || true
  bash "$scripts/virtual-speaker.sh" stop "$work" >/dev/null 2>&1 || true
}
trap cleanup EXIT

rm -rf "$work"
mkdir -p "$work"
bash "$scripts/wine10-root.sh" build
bash "$scripts/virtual-speaker.sh" start "$work" >/dev/null
wine_run() { bash "$scripts/wine10-root.sh" run --pulse "$work" bash "$scripts/wine-run.sh" "$prefix" "$@"; }
wine_run --start
seconds_of_noise=$(( (window + warmup + 6) * rounds * 4 ))
head -c $((48000 * 4 * seconds_of_noise)) /dev/urandom >"$work/noise.raw"
bash "$scripts/virtual-speaker.sh" play "$work" "$work/noise.raw" >/dev/null

: >"$work/projector.out"
"$projector" --port 0 --seconds $((seconds_of_noise + 60)) >>"$work/projector.out" 2>&1 &
emulator_pid=$!
port=""
for _ in $(seq 200); do
  port="$(sed -n 's/^velmorin-projector: listening on 127\.0\.0\.1:\([0-9][0-9]*\)$/\1/p' "$work/projector.out")"
  [ -n "$port" ] && break
  sleep 0.1
done
[ -n "$port" ] || { echo "bench: the emulator did not start" >&2; exit 1; }
drain_port=$((20000 + $$ % 20000))
socat -u TCP-LISTEN:"$drain_port",bind=127.0.0.1,reuseaddr,fork OPEN:/dev/null &
drain_pid=$!
sleep 0.5

cpu_of() { sed -n 's/^cpu_ms=\([0-9]*\) .*/\1/p' <<<"$1"; }
declare -A total=([dll20]=0 [dll100]=0 [bare20]=0 [bare100]=0)
for round in $(seq "$rounds"); do
  for ms in 20 100; do
    out="$(VELMORIN_CAPTURE_DEVICE=0 wine_run "$build/tests/loopback_cpu_dll.exe" "$build/Velmorin.dll" 127.0.0.1 "$port" \
      "$ms" "$warmup" "$window")"
    echo "round $round: DLL, $ms ms buffers: $out"
    total[dll$ms]=$(( total[dll$ms] + $(cpu_of "$out") ))
    out="$(wine_run "$build/tests/loopback_cpu_bare.exe" 127.0.0.1 "$drain_port" "$ms" "$warmup" "$window")"
    echo "round $round: plain read-and-send, $ms ms buffers: $out"
    total[bare$ms]=$(( total[bare$ms] + $(cpu_of "$out") ))
  done
done
for ms in 20 100; do
  awk -v d="${total[dll$ms]}" -v b="${total[bare$ms]}" -v ms="$ms" \
    'BEGIN { printf "DLL at %d ms: %d ms CPU, plain: %d ms CPU, ratio %.2f\n", ms, d, b, (b > 0 ? d / b : 0) }'
done
