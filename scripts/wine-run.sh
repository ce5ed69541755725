#!/usr/bin/env bash
# Runs a Windows program of the build under Wine, headless; ctest calls it as
# the cross-compiling emulator.
#   scripts/wine-run.sh PREFIX PROGRAM.exe [ARGS...]
#   scripts/wine-run.sh PREFIX --start     starts the prefix's wineserver and
#                                          boots the prefix (once, quietly)
# PREFIX is the Wine prefix (made on first use). Start it before running tests:
# the wineserver and Wine's services would otherwise start inside the first
# test, holding that test's output pipe open for seconds after it ends.
set -euo pipefail

[ $# -ge 2 ] || { sed -n '2,9p' "$0" | sed 's/^# \{0,1\}//' >&2; exit 2; }
export WINEPREFIX="$1"
shift
export WINEDEBUG="${WINEDEBUG:--all}"
# No display, no Mono or Gecko installers asked for.
export DISPLAY=
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=}"
mkdir -p "$WINEPREFIX"

if [ "$1" = "--start" ]; then
  # Exits 2 when the prefix's server runs already (an earlier --start): fine.
  wineserver -p </dev/null >/dev/null 2>&1 || [ $? -eq 2 ]
  wine wineboot -i </dev/null >/dev/null 2>&1
  exit 0
fi
# Now and then, on a loaded machine, Wine fails to create the process at all
# ("Application could not be started, ... ShellExecuteEx failed: Internal
# error."): the program never ran, so it is started again, at most twice more.
# A program that ran keeps its status, whatever it is.
err_file="$(mktemp)"
trap 'rm -f "$err_file"' EXIT
for attempt in 1 2 3; do
  status=0
  wine "$@" 2>"$err_file" || status=$?
  cat "$err_file" >&2
  if [ "$status" -ne 0 ] && [ "$attempt" -lt 3 ] && grep -q 'ShellExecuteEx failed' "$err_file"; then
    echo "wine-run: Wine could not start $1; starting it again" >&2
    continue
  fi
  exit "$status"
done
