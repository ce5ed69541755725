#!/usr/bin/env bash
# Builds the Debian package with `cpack -G DEB` and checks it: its listing has
# the library with its SONAME links, the header, the CMake and pkg-config files
# and the tools; it declares its shared-library dependencies and runs ldconfig;
# unpacked, it is a complete install under /usr whose velmorin.pc names /usr.
#
#   check-package.sh BUILD_DIR WORK LIBDIR INCLUDEDIR BINDIR SCRIPTSDIR DOCDIR
#     WORK is emptied first; the folders are relative to /usr.
set -euo pipefail

[ $# -eq 7 ] || { sed -n '2,9s/^# \{0,1\}//p' "$0" >&2; exit 2; }
build="$1" work="$2" libdir="$3" includedir="$4" bindir="$5" scriptsdir="$6" docdir="$7"
here="$(cd "$(dirname "$0")" && pwd)"
problems=0
problem() { echo "check-package: $*" >&2; problems=$((problems + 1)); }

rm -rf "$work"
mkdir -p "$work"
work="$(cd "$work" && pwd)"
cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work" >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log" >&2; echo "check-package: cpack failed" >&2; exit 1; }
packages=("$work"/*.deb)
[ ${#packages[@]} -eq 1 ] && [ -f "${packages[0]}" ] || { echo "check-package: no single .deb in $work" >&2; exit 1; }
deb="${packages[0]}"

dpkg-deb -c "$deb" | awk '{ $1 = $2 = $3 = $4 = $5 = ""; sub(/^ +/, ""); print }' >"$work/listing.txt"
for entry in "./usr/$libdir/libvelmorin.so.0.1.0" "./usr/$libdir/libvelmorin.so.0 -> libvelmorin.so.0.1.0" \
    "./usr/$libdir/libvelmorin.so -> libvelmorin.so.0" "./usr/$includedir/velmorin/velmorin.h" \
    "./usr/$libdir/cmake/Velmorin/VelmorinConfig.cmake" "./usr/$libdir/cmake/Velmorin/VelmorinConfigVersion.cmake" \
    "./usr/$libdir/pkgconfig/velmorin.pc" "./usr/$bindir/velmorin" "./usr/$bindir/velmorin-projector"; do
  grep -qxF "$entry" "$work/listing.txt" || problem "dpkg-deb -c lists no '$entry'"
done

depends="$(dpkg-deb -f "$deb" Depends)"
for dependency in libasound2 libc6 libstdc++6; do
  [[ ", $depends" == *", $dependency "* ]] || problem "Depends '$depends' lacks $dependency"
done
dpkg-deb -e "$deb" "$work/control"
grep -q "^libvelmorin 0 velmorin" "$work/control/shlibs" 2>/dev/null || problem "no shlibs entry for libvelmorin.so.0"
grep -q ldconfig "$work/control/postinst" 2>/dev/null || problem "postinst does not run ldconfig"

dpkg-deb -x "$deb" "$work/root"
bash "$here/check-installed.sh" "$work/root/usr" "$libdir" "$includedir" "$bindir" "$scriptsdir" "$docdir" || problems=$((problems + 1))
grep -qx "prefix=/usr" "$work/root/usr/$libdir/pkgconfig/velmorin.pc" || problem "velmorin.pc does not name prefix /usr"

[ "$problems" -eq 0 ] || exit 1
echo "check-package: $(basename "$deb") is complete (Depends: $depends)"
