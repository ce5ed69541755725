#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (ASan+UBSan) in build-fuzz/ and runs
# every target for SECONDS (default 60), all at once. Each target keeps its
# corpus in build-fuzz/corpus/TARGET and starts from the seeds that
# fuzz_seed_corpus writes. Fails when a target finds a crash, a leak, a hang
# (an input running over 10 s) or a failed check; prints the executions and
# the coverage of each target.
#   scripts/fuzz.sh [SECONDS]
set -euo pipefail
cd "$(dirname "$0")/.."

seconds="${1:-60}"
build_dir="$PWD/build-fuzz"
dictionary="$PWD/fuzz/velmorin.dict"
targets=(fuzz_receive_path fuzz_chunk_parser fuzz_projector_connection)

bash scripts/install-deps.sh --fuzz
cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 -DVELMORIN_FUZZ=ON \
  -DVELMORIN_BUILD_TESTS=OFF -DVELMORIN_BUILD_BENCH=OFF -DVELMORIN_WERROR="${VELMORIN_WERROR:-ON}" >/dev/null
cmake --build "$build_dir" --target fuzz_targets

seeds="$build_dir/fuzz-seeds"
rm -rf "$seeds"
"$build_dir/fuzz/fuzz_seed_corpus" "$seeds"

# Options per target. The receive path takes its input in blocks and finds
# the frames in memory; a few kilobytes hold hundreds of frames and stray
# runs. The parser gets inputs that fill its whole buffer.
declare -A options=(
  [fuzz_receive_path]="-max_len=4096"
  [fuzz_chunk_parser]="-max_len=140000"
  [fuzz_projector_connection]="-max_len=16384"
)
# The connection target starts from the parser's seeds behind an options byte
# of 0 (the seeds' first byte picks the options).
declare -A seed_dirs=([fuzz_receive_path]=receive_path [fuzz_chunk_parser]=chunk_parser
  [fuzz_projector_connection]=chunk_parser)

export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
[ -x /usr/bin/llvm-symbolizer-14 ] && export ASAN_SYMBOLIZER_PATH=/usr/bin/llvm-symbolizer-14

declare -A pids=()
for target in "${targets[@]}"; do
  mkdir -p "$build_dir/corpus/$target" "$build_dir/artifacts/$target"
  # Run in build-fuzz/: a Velmorin.log in the caller's folder would turn the library's log on.
  (cd "$build_dir" && exec "$build_dir/fuzz/$target" ${options[$target]} -dict="$dictionary" \
     -max_total_time="$seconds" -timeout=10 \
     -print_final_stats=1 -artifact_prefix="$build_dir/artifacts/$target/" \
     "$build_dir/corpus/$target" "$seeds/${seed_dirs[$target]}") >"$build_dir/$target.log" 2>&1 &
  pids[$target]=$!
done

failed=0
passed=0
for target in "${targets[@]}"; do
  rc=0
  wait "${pids[$target]}" || rc=$?
  log="$build_dir/$target.log"
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
  rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -n 1)
  cov=$(grep -o 'cov: [0-9]* ft: [0-9]* corp: [0-9]*/[^ ]*' "$log" | tail -n 1 || true)
  if [ "$rc" -eq 0 ]; then
    passed=$((passed + 1))
    echo "fuzz: $target passed: ${runs:-?} executions (${rate:-?}/s), ${cov:-no coverage line}"
  else
    failed=$((failed + 1))
    echo "fuzz: $target FAILED (exit $rc) after ${runs:-?} executions, ${cov:-no coverage line}; log $log:"
    tail -n 60 "$log"
    ls "$build_dir/artifacts/$target"
  fi
done
echo "fuzz: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
