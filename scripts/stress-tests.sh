#!/usr/bin/env bash
# Runs the whole suite RUNS times (10 when not given) on a loaded two-core
# machine: pinned to two cores, with a busy-loop process per core beside it,
# in the normal and the ASan build, and once in the TSan build. Prints each
# case that failed with how often; exits 1 when any did. Too long for CI: run
# it before submitting a change to tests, timing or threads.
#   scripts/stress-tests.sh [RUNS]
# Each run's output is kept in build-stress/<build>-<run>.log. The two cores
# are 0 and 1 unless VELMORIN_STRESS_CORES names others ("2,3").
set -euo pipefail
cd "$(dirname "$0")/.."

runs="${1:-10}"
[[ "$runs" =~ ^[1-9][0-9]*$ ]] || { echo "usage: $0 [RUNS]" >&2; exit 2; }
cores="${VELMORIN_STRESS_CORES:-0,1}"
[[ "$cores" =~ ^[0-9]+,[0-9]+$ ]] || { echo "stress: VELMORIN_STRESS_CORES must name two cores, e.g. 2,3" >&2; exit 2; }
logs="build-stress"
mkdir -p "$logs"

# Built first at full speed; the runs then only test.
for sanitize in "" address thread; do
  echo "stress: building${sanitize:+ the $sanitize build}"
  bash scripts/test.sh ${sanitize:+--sanitize "$sanitize"} -N >"$logs/build${sanitize:+-$sanitize}.log" 2>&1 ||
    { tail -n 30 "$logs/build${sanitize:+-$sanitize}.log" >&2; echo "stress: the build failed" >&2; exit 1; }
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
  local sanitize="$1" run="$2" name="${1:-normal}"
  local build_dir="build${sanitize:+-$sanitize}"
  local failed="$build_dir/Testing/Temporary/LastTestsFailed.log"
  local log="$logs/$name-$run.log"
  rm -f "$failed"
  local start=$SECONDS status=0
  taskset -c "$cores" bash scripts/test.sh ${sanitize:+--sanitize "$sanitize"} >"$log" 2>&1 || status=$?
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
    failures["$name (the run itself, exit $status)"]=$(( ${failures["$name (the run itself, exit $status)"]:-0} + 1 ))
  fi
  echo "stress: $name run $run FAILED in $((SECONDS - start)) s ($count cases; see $log)"
}

for run in $(seq "$runs"); do
  run_suite "" "$run"
  run_suite address "$run"
done
run_suite thread 1

echo "stress: $total runs (normal and address $runs times each, thread once) on cores $cores beside 2 busy loops"
if [ "${#failures[@]}" -eq 0 ]; then
  echo "stress: no case failed"
  exit 0
fi
echo "stress: cases that failed (build, case: failures):"
for key in "${!failures[@]}"; do
  printf '  %s: %d\n' "$key" "${failures[$key]}"
done | sort
exit 1
