#!/usr/bin/env bash
# Loopback capture under Wine 10 (the Debian 13 root of wine10-root.sh): a
# private PulseAudio server on the host with a null sink as the default
# output, a signal played into it, and the Windows build's programs recording
# the default render endpoint's loopback in the root.
#   scripts/wine10-loopback.sh WINDOWS_BUILD_DIR
# Checks: the library's loopback source records the signal sample for sample.
set -euo pipefail
[ $# -eq 1 ] || { echo "usage: $0 WINDOWS_BUILD_DIR" >&2; exit 2; }
here="$(cd "$(dirname "$0")" && pwd)"
build="$(cd "$1" && pwd)"
root_run=(bash "$here/wine10-root.sh" run)
prefix="$build/wine10-prefix"
work="$build/wine10-work"
signal_seconds=3

cleanup() {
  "${root_run[@]}" env WINEPREFIX="$prefix" wineserver -k >/dev/null 2>&1 || true
  bash "$here/virtual-speaker.sh" stop "$work" >/dev/null 2>&1 || true
}
trap cleanup EXIT

rm -rf "$work"
mkdir -p "$work"
bash "$here/virtual-speaker.sh" start "$work" >/dev/null
wine_run() { "${root_run[@]}" --pulse "$work" bash "$here/wine-run.sh" "$prefix" "$@"; }
wine_run --start

wine_run "$build/tests/loopback_source_check.exe" make "$work/signal.raw" "$signal_seconds"
# The recording runs from before the signal starts until after it ends.
(sleep 2 && bash "$here/virtual-speaker.sh" play "$work" "$work/signal.raw" --wait >/dev/null) &
player=$!
status=0
wine_run "$build/tests/loopback_source_check.exe" record "$work/signal.raw" $((signal_seconds + 4)) || status=$?
wait "$player" || true
[ "$status" -eq 0 ] || { echo "wine10-loopback: the loopback source did not record the signal" >&2; exit 1; }
echo "wine10-loopback: passed"
