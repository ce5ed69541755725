#!/usr/bin/env bash
# Smoke test of the Windows DLL through Wine's own wave-in: velmorin.exe
# stream under Wine captures the private PulseAudio virtual speaker while
# noise plays into it, and streams to the Linux projector emulator on
# 127.0.0.1. Passes when the emulator got the stream-format announcement and
# consecutively numbered chunks holding sound (Wine's capture is not
# sample-exact: counts and non-silence are checked, not the samples).
#   scripts/windows-smoke.sh WINDOWS_BUILD_DIR PROJECTOR_EXE
set -euo pipefail
[ $# -eq 2 ] || { echo "usage: $0 WINDOWS_BUILD_DIR PROJECTOR_EXE" >&2; exit 2; }
build="$(cd "$1" && pwd)"
projector="$2"
here="$(cd "$(dirname "$0")" && pwd)"
seconds=4

work="$(mktemp -d /tmp/velmorin-smoke-XXXXXX)"
emulator_pid=""
cleanup() {
  [ -n "$emulator_pid" ] && kill "$emulator_pid" 2>/dev/null && wait "$emulator_pid" 2>/dev/null || true
  bash "$here/virtual-speaker.sh" stop "$work" || true
  rm -rf "$work"
}
trap cleanup EXIT

# Whether a velmorin.exe run with exit STATUS did its work: it succeeded, or
# it wrote its last line (LAST, a pattern) and Wine itself then crashed while
# ending the process. On a loaded machine Wine 8 now and then gets a signal
# into a thread it is already killing at an exit, and its loader dies of
# SIGSEGV (status 139) in its own Unix code; a fault in Windows code ends the
# process with the fault's exception code instead, so 139 is never ours.
finished() {  # STATUS FILE LAST
  [ "$1" -eq 0 ] && return 0
  [ "$1" -eq 139 ] && grep -q "$3" "$2" || return 1
  echo "smoke: note: Wine crashed ending a velmorin.exe that had finished (exit 139)"
}

bash "$here/virtual-speaker.sh" start "$work" --rate 44100 >/dev/null
# Longer than the run takes with Wine's start-up; the stop at the end ends it.
head -c $((44100 * 4 * 60)) /dev/urandom >"$work/noise.raw"

# The output file exists before the emulator starts, so the first look finds
# it; only complete lines are read, so a port is never taken from half a line.
: >"$work/projector.out"
"$projector" --port 0 --wav "$work/received.wav" --json "$work/stats.jsonl" --seconds $((seconds + 20)) \
  >>"$work/projector.out" 2>&1 &
emulator_pid=$!
port=""
for _ in $(seq 200); do
  port="$(head -n "$(wc -l <"$work/projector.out")" "$work/projector.out" |
    sed -n 's/^velmorin-projector: listening on 127\.0\.0\.1:\([0-9][0-9]*\)$/\1/p')"
  [ -n "$port" ] && break
  kill -0 "$emulator_pid" 2>/dev/null || break
  sleep 0.1
done
[ -n "$port" ] || { echo "smoke: the emulator did not start:" >&2; cat "$work/projector.out" >&2; exit 1; }

echo "smoke: velmorin.exe stream 127.0.0.1:$port under Wine for $seconds s"
status=0
(cd "$work" && PULSE_SERVER="unix:$work/pulse/native" \
  "$here/wine-run.sh" "$build/wine-prefix" "$build/tools/cli/velmorin.exe" devices) >"$work/devices.txt" 2>&1 || status=$?
cat "$work/devices.txt"
finished "$status" "$work/devices.txt" '^(\* = the device a stream captures' ||
  { echo "smoke: velmorin.exe devices failed (exit $status)" >&2; exit 1; }
grep -q '^\*.*Virtual Speaker' "$work/devices.txt" || { echo "smoke: the virtual speaker is not the chosen device" >&2; exit 1; }
bash "$here/virtual-speaker.sh" play "$work" "$work/noise.raw" >/dev/null
status=0
(cd "$work" && PULSE_SERVER="unix:$work/pulse/native" \
  "$here/wine-run.sh" "$build/wine-prefix" "$build/tools/cli/velmorin.exe" stream "127.0.0.1:$port" \
    --rate 44100 --channels 2 --bits 16 --buffer 8820 --seconds "$seconds") >"$work/stream.out" 2>&1 || status=$?
finished "$status" "$work/stream.out" '^stopped after ' ||
  { echo "smoke: velmorin.exe stream failed (exit $status):" >&2; cat "$work/stream.out" >&2; exit 1; }

kill -INT "$emulator_pid"
wait "$emulator_pid" || true
emulator_pid=""

connection="$(grep '"type":"connection"' "$work/stats.jsonl" | head -n 1)"
field() { sed -n "s/.*\"$1\":\([0-9]*\).*/\1/p" <<<"$connection"; }
chunks="$(field chunks)"
bytes="$(field bytes)"
gaps="$(field gaps)"
first="$(field first_seq)"
last="$(field last_seq)"
echo "smoke: connection: ${chunks:-0} chunks, ${bytes:-0} audio bytes, sequence ${first:-?}..${last:-?}, ${gaps:-?} gaps"
grep -q '"format":{"rate":44100,"channels":2,"bits":16' <<<"$connection" \
  || { echo "smoke: no stream-format announcement for 44100 Hz, 2 channels, 16 bits" >&2; exit 1; }
[ "${chunks:-0}" -ge $((seconds * 5 / 2)) ] || { echo "smoke: too few chunks" >&2; exit 1; }
[ "${gaps:-1}" -eq 0 ] && [ "$((last - first + 1))" -eq "$chunks" ] \
  || { echo "smoke: the chunks are not numbered one after another" >&2; exit 1; }
sound="$(tail -c +45 "$work/received.wav" | tr -d '\000' | wc -c)"
[ "$sound" -gt 0 ] || { echo "smoke: the received audio is silence" >&2; exit 1; }
echo "smoke: passed"
