#!/usr/bin/env bash
# Builds the Debian packages with scripts/build-debs.sh and checks them as a
# user and a packager would: lintian (pedantic) reports nothing beyond the
# overrides in debian/, each of which carries a justification; the library is
# stripped, hardened and behind an ldconfig trigger with a symbols file; the
# packages install with dpkg into a throwaway root (their dependencies taken
# from this system's dpkg status), the demo runs from that root bit-exactly,
# a consumer builds against libvelmorin-dev and streams to the installed
# emulator, and purging the packages leaves nothing behind.
#
#   check-debs.sh SOURCE_DIR WORK [--cc CC] [--generator G] [--jobs N]
#     WORK is emptied first; the packages are built with N compile jobs.
set -euo pipefail

usage() { sed -n '2,13s/^# \{0,1\}//p' "$0" >&2; exit 2; }
[ $# -ge 2 ] || usage
source_dir="$1" work="$2"
shift 2
cc=cc generator=Ninja jobs=4
while [ $# -gt 0 ]; do
  case "$1" in
    --cc) cc="$2"; shift 2 ;;
    --generator) generator="$2"; shift 2 ;;
    --jobs) jobs="$2"; shift 2 ;;
    *) usage ;;
  esac
done
here="$(cd "$(dirname "$0")" && pwd)"
problems=0
problem() { echo "check-debs: $*" >&2; problems=$((problems + 1)); }
fail() { echo "check-debs: $*" >&2; exit 1; }

rm -rf "$work"
mkdir -p "$work"
work="$(cd "$work" && pwd)"
multiarch="$(dpkg-architecture -qDEB_HOST_MULTIARCH)"
libdir="lib/$multiarch"

# The maintainer comes from the builder's identity; a machine with none gets
# a test-only one (the reserved .example domain).
if [ -z "${VELMORIN_MAINTAINER:-}${DEBEMAIL:-}${EMAIL:-}" ] && ! git -C "$source_dir" config user.email >/dev/null 2>&1; then
  export VELMORIN_MAINTAINER="Velmorin package check <package-check@velmorin.example>"
fi
bash "$source_dir/scripts/build-debs.sh" --jobs "$jobs" "$work/debs"
packages=(libvelmorin0 libvelmorin-dev velmorin-tools)
debs=()
for package in "${packages[@]}"; do
  deb=("$work/debs/${package}_"*.deb)
  [ -f "${deb[0]}" ] || fail "no $package package in $work/debs"
  debs+=("${deb[0]}")
done

# lintian: every error, warning and pedantic tag fails unless an override in
# debian/ names it; information tags are shown, and fail only for hardening.
for overrides in "$source_dir"/debian/*lintian-overrides; do
  [ -f "$overrides" ] || continue
  awk -v file="$overrides" '
    /^[[:space:]]*$/ { justified = 0; next }
    /^#/ { justified = 1; next }
    !justified { print "check-debs: " file ": override \"" $0 "\" has no justification (a # line above it)"; bad = 1 }
    { justified = 0 }
    END { exit bad }' "$overrides" >&2 || problems=$((problems + 1))
done
lintian --pedantic --display-info --fail-on error,warning,pedantic "$work/debs/"*.changes \
  >"$work/lintian.txt" 2>&1 || { cat "$work/lintian.txt" >&2; problem "lintian found problems"; }
grep '^I: ' "$work/lintian.txt" || true
# Its hardening checks (fortified calls, bindnow, PIE) are information tags.
! grep -q '^I: .*hardening-' "$work/lintian.txt" || problem "lintian finds binaries without hardening"

# Stripped, linked with -z now, and the library behind a trigger with a symbols file.
dpkg-deb -R "${debs[0]}" "$work/libvelmorin0"
control="$work/libvelmorin0/DEBIAN"
grep -qx "activate-noawait ldconfig" "$control/triggers" 2>/dev/null || problem "libvelmorin0 has no ldconfig trigger"
for script in preinst postinst prerm postrm; do
  [ ! -e "$control/$script" ] || problem "libvelmorin0 has a $script (ldconfig belongs in the trigger)"
done
grep -q "^ StartVelmorin@Base" "$control/symbols" 2>/dev/null || problem "libvelmorin0 has no symbols file"
dpkg-deb -x "${debs[2]}" "$work/velmorin-tools"
for elf in "$work/libvelmorin0/usr/$libdir/libvelmorin.so.0.1.0" "$work/velmorin-tools/usr/bin/velmorin" \
    "$work/velmorin-tools/usr/bin/velmorin-projector"; do
  name="${elf#"$work"/}"
  readelf -S "$elf" | grep -q '\.debug_info' && problem "$name is not stripped"
  readelf -d "$elf" | grep -Eq 'BIND_NOW|FLAGS.*NOW' || problem "$name is not linked with -z now"
done

# A lean install: the tools recommend nothing (capture needs only the libraries
# they depend on); the demo's daemon and the ALSA plugins are suggested.
recommends="$(dpkg-deb -f "${debs[2]}" Recommends)"
[ -z "$recommends" ] || problem "velmorin-tools recommends $recommends"
dpkg-deb -f "${debs[2]}" Suggests | grep -q pulseaudio || problem "velmorin-tools does not suggest pulseaudio"
# Its removal stops the user units in the running user managers.
dpkg-deb -e "${debs[2]}" "$work/velmorin-tools-control"
grep -q "deb-systemd-invoke --user stop velmorin-projector.service 'velmorin-stream@\*.service'" \
  "$work/velmorin-tools-control/prerm" 2>/dev/null || problem "removing velmorin-tools leaves its user units running"

# Installed with dpkg into a throwaway root whose status holds this system's
# records of the packages depended on, so that dpkg checks the dependencies.
root="$work/root"
admin="$root/var/lib/dpkg"
mkdir -p "$admin/info" "$admin/updates" "$admin/triggers"
depends=" $(for deb in "${debs[@]}"; do dpkg-deb -f "$deb" Depends; done |
  tr ',' '\n' | sed 's/^ *//; s/[ :].*//' | sort -u | tr '\n' ' ')"
awk -v want="$depends" 'BEGIN { RS = ""; ORS = "\n\n" }
  match($0, /(^|\n)Package: [^\n]+/) {
    name = substr($0, RSTART, RLENGTH); sub(/.*Package: /, "", name)
    if (index(want, " " name " ") && $0 ~ /\nStatus: install ok installed/) print
  }' /var/lib/dpkg/status >"$admin/status"
awk '/^Package: / { name = $2 } /^Architecture: / { print name; print name ":" $2 }' "$admin/status" |
  while read -r entry; do : >"$admin/info/$entry.list"; done
# The maintainer scripts run outside the root (it has no shell), with DPKG_ROOT set.
dpkg_root=(dpkg --root="$root" --log=/dev/null --force-script-chrootless)
[ "$(id -u)" -eq 0 ] || dpkg_root+=(--force-not-root)
"${dpkg_root[@]}" -i "${debs[@]}" >"$work/dpkg-install.log" 2>&1 ||
  { cat "$work/dpkg-install.log" >&2; fail "dpkg could not install the packages"; }

bash "$here/check-installed.sh" "$root/usr" "$libdir" include bin share/velmorin/scripts share/doc/velmorin-tools /usr ||
  problems=$((problems + 1))
grep -qx "prefix=/usr" "$root/usr/$libdir/pkgconfig/velmorin.pc" || problem "velmorin.pc does not name prefix /usr"

# The demo from the installed files: the installed host loads the installed
# library and runs the installed scripts; exit 0 means bit-exact.
mkdir -p "$work/demo"
if ! (cd "$work/demo" && env -u LD_LIBRARY_PATH -u VELMORIN_LIBRARY -u VELMORIN_SCRIPTS LD_DEBUG=files \
    LD_DEBUG_OUTPUT="$work/demo/ld" timeout 120 "$root/usr/bin/velmorin" demo --seconds 2 \
    --out "$work/demo/received.wav" >"$work/demo/demo.log" 2>&1); then
  cat "$work/demo/demo.log" >&2
  problem "the installed demo failed"
fi
grep -qs "file=$root/usr/$libdir/libvelmorin.so.0 .*dynamically loaded" "$work/demo"/ld.* ||
  problem "the installed demo did not load $root/usr/$libdir/libvelmorin.so.0"

# A consumer of libvelmorin-dev: CMake's find_package, built and streaming to
# the installed emulator; pkg-config through the root as a sysroot.
bash "$here/run-consumer.sh" find_package "$work/consumer" --prefix "$root/usr" --libdir "$libdir" --bindir bin \
  --scriptsdir share/velmorin/scripts --generator "$generator" --cc "$cc" || problem "the find_package consumer failed"
# shellcheck disable=SC2046
"$cc" -o "$work/consumer-pkg-config" "$here/consumer.c" $(PKG_CONFIG_SYSROOT_DIR="$root" \
  PKG_CONFIG_LIBDIR="$root/usr/$libdir/pkgconfig" pkg-config --cflags --libs velmorin) ||
  problem "the pkg-config consumer did not build"

# Purged, the packages leave nothing but the dpkg database of the root.
"${dpkg_root[@]}" --purge "${packages[@]}" >"$work/dpkg-purge.log" 2>&1 ||
  { cat "$work/dpkg-purge.log" >&2; problem "dpkg could not purge the packages"; }
left="$(cd "$root" && find . -mindepth 1 -not -path './var' -not -path './var/lib' -not -path './var/lib/dpkg' \
  -not -path './var/lib/dpkg/*')"
[ -z "$left" ] || problem "left behind after the purge: $(echo "$left" | tr '\n' ' ')"

[ "$problems" -eq 0 ] || exit 1
echo "check-debs: ${packages[*]} are lintian-clean, install, run the demo, serve a consumer and purge cleanly"
