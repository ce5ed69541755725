#!/usr/bin/env bash
# Runs the whole suite RUNS times (10 when not given) on a loaded two-core
# machine: pinned to two cores, with a busy-loop process per core beside it,
# in the normal and the ASan build, and once in the TSan build. Prints each
# case that failed with how often; exits 1 when any did. Too long for CI: run
# it before submitting a change to tests, timing or threads.
#   scripts/stress-tests.sh [RUNS]
#   scripts/stress-tests.sh --windows [RUNS]      the 32-bit Windows suite
#                                                 under Wine instead (with
#                                                 its smoke test), RUNS times
#   scripts/stress-tests.sh --windows64 [RUNS]    the 64-bit one
#   scripts/stress-tests.sh --windows --windows64 [RUNS]   both in turn
# Each run's output is kept in build-stress/<build>-<run>.log. The two cores
# are 0 and 1 unless VELMORIN_STRESS_CORES names others ("2,3"); two stresses
# on other cores may run at once when they test different builds.
set -euo pipefail
cd "$(dirname "$0")/.."

suites=()
while [ $# -gt 0 ]; do
  case "$1" in
    --windows) suites+=(windows) ;;
    --windows64) suites+=(windows64) ;;
    *) break ;;
  esac
  shift
done
[ ${#suites[@]} -gt 0 ] || suites=(normal address)
runs="${1:-10}"
[ $# -le 1 ] && [[ "$runs" =~ ^[1-9][0-9]*$ ]] ||
  { echo "usage: $0 [--windows] [--windows64] [RUNS]" >&2; exit 2; }
cores="${VELMORIN_STRESS_CORES:-0,1}"
[[ "$cores" =~ ^[0-9]+,[0-9]+$ ]] || { echo "stress: VELMORIN_STRESS_CORES must name two cores, e.g. 2,3" >&2; exit 2; }
logs="build-stress"
mkdir -p "$logs"

# The test.sh arguments and the build folder of a suite.
suite_args() {
  case "$1" in
    normal) ;;
    address | thread) echo "--sanitize $1" ;;
    windows | windows64) echo "--$1" ;;
  esac
}
suite_dir() {
  case "$1" in
    normal) echo build ;;
    *) echo "build-$1" ;;
  esac
}

# Built first at full speed; the runs then only test. The Windows build's
# first run also boots its Wine prefix and runs the smoke test once.
build_suites=("${suites[@]}")
[ "${suites[0]}" = normal ] && build_suites+=(thread)
for suite in "${build_suites[@]}"; do
  echo "stress: building the $suite build"
  # shellcheck disable=SC2046
  bash scripts/test.sh $(suite_args "$suite") -N >"$logs/build-$suite.log" 2>&1 ||
    { tail -n 30 "$logs/build-$suite.log" >&2; echo "stress: the build failed" >&2; exit 1; }
done

busy=()
stop_busy() {
  local pid
  for pid in "${busy[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${busy[@]}"; do wait "$pid" 2>/dev/null || true; done
  busy=()
}
trap stop_busy EXIT
for _ in 1 2; do
  taskset -c "$cores" bash -c 'while :; do :; done' &
  busy+=("$!")
done

declare -A failures=()
total=0
run_suite() {
  local name="$1" run="$2"
  local failed
  failed="$(suite_dir "$name")/Testing/Temporary/LastTestsFailed.log"
  local log="$logs/$name-$run.log"
  rm -f "$failed"
  local start=$SECONDS status=0
  # shellcheck disable=SC2046
  taskset -c "$cores" bash scripts/test.sh $(suite_args "$name") >"$log" 2>&1 || status=$?
  total=$((total + 1))
  if [ "$status" -eq 0 ]; then
    echo "stress: $name run $run passed in $((SECONDS - start)) s"
    return
  fi
  local count=0 line
  if [ -f "$failed" ]; then
    while IFS= read -r line; do
      [ -n "$line" ] || continue
      failures["$name ${line#*:}"]=$(( ${failures["$name ${line#*:}"]:-0} + 1 ))
      count=$((count + 1))
    done <"$failed"
  fi
  if [ "$count" -eq 0 ]; then
    # The Windows runs end with the smoke test, after ctest passed.
    failures["$name (the run itself, exit $status)"]=$(( ${failures["$name (the run itself, exit $status)"]:-0} + 1 ))
  fi
  echo "stress: $name run $run FAILED in $((SECONDS - start)) s ($count cases; see $log)"
}

for run in $(seq "$runs"); do
  for suite in "${suites[@]}"; do run_suite "$suite" "$run"; done
done
[ "${suites[0]}" = normal ] && run_suite thread 1

if [ "${suites[0]}" = normal ]; then
  echo "stress: $total runs (normal and address $runs times each, thread once) on cores $cores beside 2 busy loops"
else
  echo "stress: $total runs (${suites[*]} $runs times each) on cores $cores beside 2 busy loops"
fi
if [ "${#failures[@]}" -eq 0 ]; then
  echo "stress: no case failed"
  exit 0
fi
echo "stress: cases that failed (build, case: failures):"
for key in "${!failures[@]}"; do
  printf '  %s: %d\n' "$key" "${failures[$key]}"
done | sort
exit 1
