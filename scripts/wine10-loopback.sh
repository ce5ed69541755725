#!/usr/bin/env bash
# Loopback capture under Wine 10 (the Debian 13 root of wine10-root.sh): a
# private PulseAudio server on the host with a null sink as the default
# output, a signal played into it, and the Windows build's programs recording
# the default render endpoint's loopback in the root.
#   scripts/wine10-loopback.sh WINDOWS_BUILD_DIR PROJECTOR_EXE
# Checks: the library's loopback source records the signal sample for sample;
# velmorin.exe devices lists the loopback first and still chooses the
# speaker's "Virtual Speaker" wave-in device by default; velmorin.exe stream,
# with VELMORIN_CAPTURE_DEVICE naming the loopback, streams the signal to the
# Linux projector emulator sample for sample.
set -euo pipefail
[ $# -eq 2 ] || { echo "usage: $0 WINDOWS_BUILD_DIR PROJECTOR_EXE" >&2; exit 2; }
here="$(cd "$(dirname "$0")" && pwd)"
build="$(cd "$1" && pwd)"
projector="$2"
root_run=(bash "$here/wine10-root.sh" run)
prefix="$build/wine10-prefix"
work="$build/wine10-work"
signal_seconds=3

emulator_pid=""
cleanup() {
  [ -n "$emulator_pid" ] && kill "$emulator_pid" 2>/dev/null && wait "$emulator_pid" 2>/dev/null || true
  "${root_run[@]}" env WINEPREFIX="$prefix" wineserver -k >/dev/null 2>&1 || true
  bash "$here/virtual-speaker.sh" stop "$work" >/dev/null 2>&1 || true
}
trap cleanup EXIT

rm -rf "$work"
mkdir -p "$work"
bash "$here/virtual-speaker.sh" start "$work" >/dev/null
wine_run() { "${root_run[@]}" --pulse "$work" bash "$here/wine-run.sh" "$prefix" "$@"; }
wine_run --start

# Plays the signal into the sink 2 s from now, in the background.
play_signal_soon() {
  (sleep 2 && bash "$here/virtual-speaker.sh" play "$work" "$work/signal.raw" --wait >/dev/null) &
  player=$!
}

wine_run "$build/tests/loopback_source_check.exe" make "$work/signal.raw" "$signal_seconds"
# The recording runs from before the signal starts until after it ends.
play_signal_soon
status=0
wine_run "$build/tests/loopback_source_check.exe" record "$work/signal.raw" $((signal_seconds + 4)) || status=$?
wait "$player" || true
[ "$status" -eq 0 ] || { echo "wine10-loopback: the loopback source did not record the signal" >&2; exit 1; }

# The device list: the loopback first, the speaker's monitor (a wave-in
# device named after "Virtual Speaker") chosen by the rule.
wine_run "$build/tools/cli/velmorin.exe" devices >"$work/devices.txt" 2>&1 || true
cat "$work/devices.txt"
first_device="$(grep -m1 -E '^[ *] *[0-9]+ ' "$work/devices.txt" || true)"
grep -q 'Loopback of ' <<<"$first_device" || { echo "wine10-loopback: the loopback is not listed first" >&2; exit 1; }
grep -q '^\*.*Virtual Speaker' "$work/devices.txt" ||
  { echo "wine10-loopback: the \"VIRTUAL\" wave-in device is not the default choice" >&2; exit 1; }

# The library end to end: the loopback chosen by its number, streamed to the
# emulator, the signal received unchanged.
: >"$work/projector.out"
"$projector" --port 0 --wav "$work/received.wav" --json "$work/stats.jsonl" --seconds 60 >>"$work/projector.out" 2>&1 &
emulator_pid=$!
port=""
for _ in $(seq 200); do
  port="$(head -n "$(wc -l <"$work/projector.out")" "$work/projector.out" |
    sed -n 's/^velmorin-projector: listening on 127\.0\.0\.1:\([0-9][0-9]*\)$/\1/p')"
  [ -n "$port" ] && break
  kill -0 "$emulator_pid" 2>/dev/null || break
  sleep 0.1
done
[ -n "$port" ] || { echo "wine10-loopback: the emulator did not start:" >&2; cat "$work/projector.out" >&2; exit 1; }
play_signal_soon
status=0
VELMORIN_CAPTURE_DEVICE=0 wine_run "$build/tools/cli/velmorin.exe" stream "127.0.0.1:$port" \
  --rate 48000 --channels 2 --bits 16 --buffer 9600 --seconds $((signal_seconds + 4)) >"$work/stream.out" 2>&1 ||
  status=$?
wait "$player" || true
kill -INT "$emulator_pid"
wait "$emulator_pid" || true
emulator_pid=""
[ "$status" -eq 0 ] || { echo "wine10-loopback: velmorin.exe stream failed (exit $status):" >&2; cat "$work/stream.out" >&2; exit 1; }
tail -c +45 "$work/received.wav" >"$work/received.raw"
wine_run "$build/tests/loopback_source_check.exe" match "$work/signal.raw" "$work/received.raw" ||
  { echo "wine10-loopback: the projector did not receive the signal unchanged" >&2; exit 1; }
echo "wine10-loopback: passed"
