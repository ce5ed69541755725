#!/usr/bin/env bash
# Applies the house format (.clang-format) to every C and C++ file in git.
#   scripts/format.sh           formats the files in place
#   scripts/format.sh --check   changes nothing; fails when a file differs from
#                               the format and prints the command that fixes it
set -euo pipefail
cd "$(dirname "$0")/.."

clang_format="${CLANG_FORMAT:-clang-format}"
if ! command -v "$clang_format" >/dev/null; then
  bash scripts/install-deps.sh --lint
fi

mapfile -t files < <(git ls-files -- '*.c' '*.h' '*.cpp' '*.hpp' '*.cc')
[ ${#files[@]} -gt 0 ] || exit 0

if [ "${1:-}" = "--check" ]; then
  if ! printf '%s\0' "${files[@]}" | xargs -0 -P "$(nproc)" -n 32 "$clang_format" --dry-run -Werror; then
    echo "format: files differ from .clang-format; fix them with: bash scripts/format.sh" >&2
    exit 1
  fi
  echo "format: ${#files[@]} files match .clang-format"
  exit 0
fi
printf '%s\0' "${files[@]}" | xargs -0 -P "$(nproc)" -n 32 "$clang_format" -i
