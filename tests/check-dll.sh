#!/usr/bin/env bash
# Checks Velmorin.dll's tables: exactly the three plain exports, imports from
# system DLLs only (no runtime DLL of the toolchain), and a version resource
# carrying the project version.
#   tests/check-dll.sh DLL OBJDUMP [VERSION]
set -euo pipefail
dll="$1"
objdump="$2"
version="${3:-}"
table="$("$objdump" -p "$dll")"

exports="$(awk '/^\[Ordinal\/Name Pointer\] Table/ { on = 1; next } on && /^\t\[/ { print $NF; next } on { exit }' <<<"$table" | sort | tr '\n' ' ')"
echo "exports: $exports"
[ "$exports" = "StartVelmorin StopVelmorin VelmorinGetStatus " ] || { echo "check-dll: the exports must be StartVelmorin, StopVelmorin and VelmorinGetStatus only" >&2; exit 1; }

imports="$(sed -n 's/^\tDLL Name: //p' <<<"$table" | tr '[:lower:]' '[:upper:]' | sort -u | tr '\n' ' ')"
echo "imports: $imports"
for name in $imports; do
  case "$name" in
    KERNEL32.DLL | USER32.DLL | OLE32.DLL | WINMM.DLL | WS2_32.DLL | MSVCRT.DLL | UCRTBASE.DLL | API-MS-WIN-CRT-*.DLL) ;;
    *) echo "check-dll: $name is no system DLL" >&2; exit 1 ;;
  esac
done

if [ -n "$version" ]; then
  bash "$(dirname "$0")/check-version-resource.sh" "$dll" "$version"
fi
