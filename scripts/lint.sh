#!/usr/bin/env bash
# The checks CI runs besides the builds and tests:
#   the house format (scripts/format.sh --check)
#   clang-tidy (.clang-tidy) on the library and the tools, as the Linux build
#   and the Windows build compile them (their compile databases, configured
#   in build-lint/ and build-lint-windows/)
# Runs both, then fails when either found something, with what to do about it.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
bash scripts/install-deps.sh --lint

failed=0
bash scripts/format.sh --check || failed=1

# The library's and the tools' files in a compile database.
sources_of() {
  sed -n 's/^ *"file": "\(.*\)",\{0,1\}$/\1/p' "$1/compile_commands.json" | grep -E "^$PWD/(src|tools)/" | sort -u
}

# Runs clang-tidy on every file of the database in DIR, in parallel; further
# arguments go to clang-tidy. Only the findings are printed: its counts of
# suppressed warnings in system headers go away.
tidy() {
  local dir="$1" name="$2"
  shift 2
  local -a sources
  mapfile -t sources < <(sources_of "$dir")
  local started
  started=$(date +%s)
  if printf '%s\0' "${sources[@]}" |
      xargs -0 -P "$(nproc)" -n 4 clang-tidy -p "$dir" --quiet "$@" 2> >(grep -v 'warnings\? generated\.$' >&2); then
    echo "clang-tidy ($name): ${#sources[@]} files clean in $(( $(date +%s) - started )) s"
  else
    echo "clang-tidy ($name): findings above (mend them, or say in .clang-tidy why a check is left out)" >&2
    failed=1
  fi
}

cmake -S . -B build-lint -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
tidy build-lint Linux

# The Windows build's files through clang's mingw target, with the mingw
# compiler's C++ library; clang does not know one option of that compiler.
cmake -S . -B build-lint-windows -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/toolchain-i686-w64-mingw32.cmake" \
  -DVELMORIN_BUILD_TESTS=OFF -DVELMORIN_BUILD_BENCH=OFF >/dev/null
mkdir -p build-lint-windows/tidy
sed 's/ -fno-keep-inline-dllexport//' build-lint-windows/compile_commands.json >build-lint-windows/tidy/compile_commands.json
gcc_dir=$(dirname "$(i686-w64-mingw32-g++-posix -print-libgcc-file-name)")
tidy build-lint-windows/tidy Windows --extra-arg-before=--target=i686-w64-mingw32 --extra-arg=-nostdinc++ \
  --extra-arg=-isystem"$gcc_dir/include/c++" --extra-arg=-isystem"$gcc_dir/include/c++/i686-w64-mingw32" \
  --extra-arg=-isystem"$gcc_dir/include/c++/backward"
exit "$failed"
