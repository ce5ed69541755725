#!/usr/bin/env bash
# Checks an installed tree: every file a user of the library and the tools
# needs is there, the library has SONAME libvelmorin.so.0 with its links, and
# it exports exactly StartVelmorin, StopVelmorin and VelmorinGetStatus; the manual pages, the bash
# completion and the systemd user units are there, and the units start the
# installed programs.
#
#   check-installed.sh ROOT LIBDIR INCLUDEDIR BINDIR SCRIPTSDIR DOCDIR [PREFIX]
#     ROOT is the install prefix; the others are relative to it. PREFIX is
#     where the programs see the prefix (default ROOT; /usr for a package
#     unpacked into ROOT/usr).
set -euo pipefail

[ $# -eq 6 ] || [ $# -eq 7 ] || { sed -n '2,11s/^# \{0,1\}//p' "$0" >&2; exit 2; }
root="$1" libdir="$2" includedir="$3" bindir="$4" scriptsdir="$5" docdir="$6" prefix="${7:-$1}"
problems=0
problem() { echo "check-installed: $*" >&2; problems=$((problems + 1)); }

for file in "$libdir/libvelmorin.so.0.1.0" "$includedir/velmorin/velmorin.h" \
    "$libdir/cmake/Velmorin/VelmorinConfig.cmake" "$libdir/cmake/Velmorin/VelmorinConfigVersion.cmake" \
    "$libdir/cmake/Velmorin/VelmorinTargets.cmake" "$libdir/pkgconfig/velmorin.pc" "$docdir/README.md" \
    share/man/man1/velmorin.1 share/man/man1/velmorin-projector.1 \
    share/bash-completion/completions/velmorin share/bash-completion/completions/velmorin-projector \
    lib/systemd/user/velmorin-projector.service lib/systemd/user/velmorin-stream@.service; do
  # Documentation may be compressed (a package's is).
  [ -f "$root/$file" ] && [ ! -L "$root/$file" ] || [ -f "$root/$file.gz" ] || problem "missing file $file"
done
for unit in velmorin-projector.service velmorin-stream@.service; do
  program="$(sed -n 's/^ExecStart=\([^ ]*\).*/\1/p' "$root/lib/systemd/user/$unit" 2>/dev/null || true)"
  case "$program" in
    "$prefix/$bindir/velmorin" | "$prefix/$bindir/velmorin-projector") ;;
    *) problem "$unit starts '$program', not a program in $prefix/$bindir" ;;
  esac
done
for program in "$bindir/velmorin" "$bindir/velmorin-projector" \
    "$scriptsdir/virtual-speaker.sh" "$scriptsdir/alsa-virtual-mic.sh"; do
  [ -f "$root/$program" ] && [ -x "$root/$program" ] || problem "missing program $program"
done
for link in "libvelmorin.so.0 libvelmorin.so.0.1.0" "libvelmorin.so libvelmorin.so.0"; do
  read -r name target <<<"$link"
  [ "$(readlink "$root/$libdir/$name" || true)" = "$target" ] || problem "$libdir/$name is no link to $target"
done

library="$root/$libdir/libvelmorin.so.0"
soname="$(objdump -p "$library" | awk '$1 == "SONAME" { print $2 }')"
[ "$soname" = libvelmorin.so.0 ] || problem "SONAME is '$soname', not libvelmorin.so.0"
exports="$(nm -D --defined-only "$library" | awk '{ print $NF }' | tr '\n' ' ')"
[ "$exports" = "StartVelmorin StopVelmorin VelmorinGetStatus " ] || problem "exports '$exports', not exactly StartVelmorin StopVelmorin VelmorinGetStatus"

[ "$problems" -eq 0 ] || exit 1
echo "check-installed: $root holds the library ($soname), header, CMake and pkg-config files, tools and scripts"
