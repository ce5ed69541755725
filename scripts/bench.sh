#!/usr/bin/env bash
# Builds a RelWithDebInfo tree in build-bench/ and measures the library's
# performance figures, each against a baseline taken in the same run
# (bench/README.md says how to read them). Prints a compact report; the same
# report goes to build-bench/bench-report.txt.
#   scripts/bench.sh               every figure (about 16 minutes)
#   scripts/bench.sh --quick       shorter runs (about 6 minutes), for a first look
#   scripts/bench.sh --long        longer runs (about 41 minutes), steadier figures
#   scripts/bench.sh --only NAME   one program: send_path, allocations, stream_cpu,
#                                  stream_latency, start_stop, status or delayed_link
#                                  (combines with the above)
# Goals that are missed do not fail the run; a benchmark that cannot run does.
set -euo pipefail
cd "$(dirname "$0")/.."

mode=normal
only=""
while [ $# -gt 0 ]; do
  case "$1" in
    --quick) mode=quick; shift ;;
    --long) mode=long; shift ;;
    --only) only="${2:-}"; shift 2 ;;
    -h|--help) awk 'NR > 1 && /^#/ { sub(/^# ?/, ""); print; next } NR > 1 { exit }' "$0"; exit 0 ;;
    *) echo "bench: unknown option $1 (see --help)" >&2; exit 2 ;;
  esac
done

case "$only" in
  ""|send_path|allocations|stream_cpu|stream_latency|start_stop|status|delayed_link) ;;
  *) echo "bench: no benchmark named $only (see --help)" >&2; exit 2 ;;
esac

case "$mode" in
  quick)  send=(--repetitions 9 --ms 60);  alloc=(--seconds 2 --warmup 1); cpu=(--seconds 3 --warmup 1 --rounds 1 --rates 0)
          latency=(--seconds 4 --warmup 1); startstop=(--cycles 7 --reconnects 3); delayed=(--seconds 12) ;;
  normal) send=(--repetitions 21 --ms 100); alloc=(--seconds 3 --warmup 1); cpu=(--seconds 5 --warmup 1.5 --rounds 3)
          latency=(--seconds 20 --warmup 1); startstop=(--cycles 15 --reconnects 5); delayed=(--seconds 15) ;;
  long)   send=(--repetitions 41 --ms 200); alloc=(--seconds 10 --warmup 2); cpu=(--seconds 10 --warmup 2 --rounds 5)
          latency=(--seconds 60 --warmup 2); startstop=(--cycles 31 --reconnects 9); delayed=(--seconds 40) ;;
esac

bash scripts/install-deps.sh
build_dir="$PWD/build-bench"
cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELMORIN_SANITIZE= -DVELMORIN_BUILD_TESTS=OFF >/dev/null
cmake --build "$build_dir"

# The library writes a log only when Velmorin.log exists in the working
# folder: the benchmarks run in an empty one.
work="$(mktemp -d /tmp/velmorin-bench-run-XXXXXX)"
trap 'rm -rf "$work"' EXIT
report="$build_dir/bench-report.txt"
{
  echo "velmorin benchmarks ($mode), $(date '+%Y-%m-%d %H:%M'), $(git rev-parse --short HEAD 2>/dev/null || echo '?'),"
  echo "$(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg)"
} | tee "$report"

failed=()
run() {  # run NAME ARGS...
  local name="$1"
  shift
  [ -z "$only" ] || [ "$only" = "$name" ] || return 0
  if ! (cd "$work" && "$build_dir/bench/bench_$name" "$@") | tee -a "$report"; then
    failed+=("$name")
  fi
}
run send_path "${send[@]}"
run allocations "${alloc[@]}"
run stream_latency "${latency[@]}"
run start_stop "${startstop[@]}"
run status
run stream_cpu "${cpu[@]}"
run delayed_link "${delayed[@]}"

met=$(grep -c ': met$' "$report" || true)
missed=$(grep -c ': MISSED$' "$report" || true)
{
  echo
  echo "goals: $met met, $missed missed${failed:+; could not run: ${failed[*]}}"
  echo "(full report: $report)"
} | tee -a "$report"
[ ${#failed[@]} -eq 0 ]
