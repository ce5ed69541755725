#!/usr/bin/env bash
# A Debian 13 root with its Wine 10 (whose PulseAudio driver records a render
# endpoint's loopback, which Debian 12's Wine 8 refuses), and a way to run
# programs of this tree in it.
#   scripts/wine10-root.sh build
#       Makes the root with mmdebstrap from the Debian archive (wine, wine64,
#       wine32:i386, pulseaudio-utils; i386 enabled inside), once: returns at
#       once when it is there. Run as root.
#   scripts/wine10-root.sh run [--pulse DIR] COMMAND [ARGS...]
#       Runs COMMAND inside the root, in a private mount namespace with this
#       tree bound at the same path (so its scripts and builds work there
#       unchanged) and /dev, /proc bound. With --pulse, PULSE_SERVER names the
#       server whose socket is DIR/pulse/native (scripts/virtual-speaker.sh
#       start DIR makes one on the host); DIR must lie inside this tree.
# VELMORIN_WINE10_ROOT sets where the root lives (/var/cache/velmorin/wine10-root).
set -euo pipefail

usage() { awk 'NR > 1 && /^#/ { sub(/^# ?/, ""); print; next } NR > 1 { exit }' "$0" >&2; exit 2; }

here="$(cd "$(dirname "$0")" && pwd)"
tree="$(cd "$here/.." && pwd)"
root="${VELMORIN_WINE10_ROOT:-/var/cache/velmorin/wine10-root}"
suite=trixie
mirror=http://deb.debian.org/debian

build_root() {
  # A finished root has the stamp; a half-made one (a build cut short) is made again.
  [ -f "$root/.velmorin-root-done" ] && return 0
  bash "$here/install-deps.sh" --wine10
  mkdir -p "$(dirname "$root")"
  (
    # Two builds at once take turns; the second finds the root made.
    flock 9
    [ -f "$root/.velmorin-root-done" ] && exit 0
    rm -rf "$root" "$root.tmp"
    echo "wine10-root: making the Debian 13 root in $root"
    mmdebstrap --variant=apt --architectures=amd64,i386 \
      --include=wine,wine64,wine32:i386,pulseaudio-utils \
      --aptopt='Acquire::Check-Valid-Until "false"' \
      "$suite" "$root.tmp" "$mirror"
    mv "$root.tmp" "$root"
    touch "$root/.velmorin-root-done"
  ) 9>"$root.lock"
}

run_in_root() {
  local pulse=""
  if [ "${1:-}" = "--pulse" ]; then
    pulse="$(cd "$2" && pwd)"
    shift 2
  fi
  [ $# -ge 1 ] || usage
  [ -f "$root/.velmorin-root-done" ] || { echo "wine10-root: no root at $root (run: $0 build)" >&2; exit 1; }
  local -a environment=(
    PATH=/usr/local/bin:/usr/bin:/bin:/usr/lib/wine
    HOME="${HOME:-/root}" LANG=C.UTF-8 TERM="${TERM:-dumb}"
  )
  [ -n "$pulse" ] && environment+=(PULSE_SERVER="unix:$pulse/pulse/native")
  # Settings of this tree's scripts and tests go in as they are.
  while IFS='=' read -r name _; do
    case "$name" in
      VELMORIN_* | WINE* | CTEST_* | GTEST_*) environment+=("$name=${!name}") ;;
    esac
  done < <(env)
  # The namespace ends with COMMAND's last process; a wineserver started in
  # it keeps it (and the binds) while it runs. Its socket lies in the root's
  # own /tmp, so later runs find it.
  unshare --mount --propagation private -- /bin/sh -euc '
    root="$1" tree="$2"
    shift 2
    mkdir -p "$root$tree" "$root/dev" "$root/proc" "$root/tmp"
    mount --rbind /dev "$root/dev"
    mount -t proc proc "$root/proc"
    mount --bind "$tree" "$root$tree"
    exec chroot "$root" /usr/bin/env -i "$@"
  ' sh "$root" "$tree" "${environment[@]}" /bin/sh -c 'cd "$1" && shift && exec "$@"' sh "$PWD" "$@"
}

[ $# -ge 1 ] || usage
command="$1"
shift
case "$command" in
  build) build_root ;;
  run) run_in_root "$@" ;;
  *) usage ;;
esac
