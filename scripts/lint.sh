#!/usr/bin/env bash
# The checks CI runs besides the builds and tests:
#   the house format (scripts/format.sh --check)
#   clang-tidy (.clang-tidy) on the library and the tools, as the Linux build
#   compiles them (its compile database, configured in build-lint/)
# Fails when either finds something, with what to do about it.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
bash scripts/install-deps.sh --lint

failed=0
bash scripts/format.sh --check || failed=1

build_dir=build-lint
cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
mapfile -t sources < <(sed -n 's/^ *"file": "\(.*\)",\{0,1\}$/\1/p' "$build_dir/compile_commands.json" |
  grep -E "^$PWD/(src|tools)/" | sort -u)
started=$(date +%s)
# Only the findings are printed: clang-tidy's counts of suppressed warnings
# in system headers go to /dev/null.
if ! printf '%s\0' "${sources[@]}" |
    xargs -0 -P "$(nproc)" -n 4 clang-tidy -p "$build_dir" --quiet 2> >(grep -v 'warnings\? generated\.$' >&2); then
  echo "clang-tidy: findings above (fix them, or say in .clang-tidy why a check is left out)" >&2
  failed=1
else
  echo "clang-tidy: ${#sources[@]} files clean in $(( $(date +%s) - started )) s"
fi
exit "$failed"
