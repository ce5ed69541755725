#!/usr/bin/env bash
# Builds the Debian packages libvelmorin0, libvelmorin-dev and velmorin-tools
# (and their -dbgsym packages) the Debian way: a copy of the source tree with
# the maintainer filled into debian/control and debian/changelog, built with
# `dpkg-buildpackage -us -uc -b`. The packages and the .changes land in OUT.
#
#   scripts/build-debs.sh [--jobs N] [OUT]
#     OUT defaults to build-deb/; packages of an earlier build there are
#     replaced. N compile jobs (default: one per core)
#
# The Maintainer field names whoever builds: $VELMORIN_MAINTAINER
# ("Name <address>"), else $DEBFULLNAME (or $NAME) with $DEBEMAIL (or $EMAIL),
# else git's user.name and user.email. Build dependencies: scripts/install-deps.sh.
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
source_dir="$(dirname "$here")"
usage() { sed -n '2,14s/^# \{0,1\}//p' "$0" >&2; exit 2; }
jobs="$(nproc)"
if [ "${1:-}" = "--jobs" ]; then
  [[ "${2:-}" =~ ^[1-9][0-9]*$ ]] || usage
  jobs="$2"
  shift 2
fi
[ $# -le 1 ] || usage
out="${1:-$source_dir/build-deb}"
fail() { echo "build-debs: $*" >&2; exit 1; }

maintainer="${VELMORIN_MAINTAINER:-}"
if [ -z "$maintainer" ]; then
  name="${DEBFULLNAME:-${NAME:-}}" email="${DEBEMAIL:-${EMAIL:-}}"
  if [ -z "$name" ] || [ -z "$email" ]; then
    name="$(git -C "$source_dir" config user.name 2>/dev/null || true)"
    email="$(git -C "$source_dir" config user.email 2>/dev/null || true)"
  fi
  [ -n "$name" ] && [ -n "$email" ] ||
    fail "who maintains these packages? Set VELMORIN_MAINTAINER='Name <address>' (or DEBFULLNAME and DEBEMAIL, or git's user.name and user.email)"
  maintainer="$name <$email>"
fi
[[ "$maintainer" =~ ^[^\<\>@]+\ \<[^\<\>\ ]+@[^\<\>\ ]+\>$ ]] ||
  fail "the maintainer '$maintainer' is not of the form 'Name <address>'"

version="$(sed -n 's/^project(velmorin VERSION \([0-9.]*\) .*/\1/p' "$source_dir/CMakeLists.txt")"
changelog_version="$(sed -n '1s/^velmorin (\([^)]*\)).*/\1/p' "$source_dir/debian/changelog.in")"
[ -n "$version" ] && [ "$version" = "$changelog_version" ] ||
  fail "debian/changelog.in is at version '$changelog_version', CMakeLists.txt at '$version': add a changelog entry"

mkdir -p "$out"
out="$(cd "$out" && pwd)"
stage="$out/.build-debs-stage"
rm -rf "$stage"
rm -f "$out"/*.deb "$out"/*.ddeb "$out"/*.changes "$out"/*.buildinfo "$out/build.log"
tree="$stage/velmorin-$version"
mkdir -p "$tree"
# The files of the checkout (tracked or new, not ignored), else the whole
# folder without build trees.
if git -C "$source_dir" rev-parse --show-toplevel >/dev/null 2>&1; then
  (cd "$source_dir" && git ls-files -z --cached --others --exclude-standard |
    xargs -0 -r sh -c 'for f; do [ -e "$f" ] && printf "%s\0" "$f"; done' sh |
    tar --null -T - -cf -) | tar -xf - -C "$tree"
else
  tar -C "$source_dir" --exclude='./build*' --exclude=./.git -cf - . | tar -xf - -C "$tree"
fi
escaped="$(printf '%s' "$maintainer" | sed 's/[&|\\]/\\&/g')"
for file in control changelog; do
  sed "s|@VELMORIN_MAINTAINER@|$escaped|" "$tree/debian/$file.in" >"$tree/debian/$file"
  rm "$tree/debian/$file.in"
done

echo "build-debs: building velmorin $version (Maintainer: $maintainer)"
(cd "$tree" && dpkg-buildpackage -us -uc -b -j"$jobs") >"$out/build.log" 2>&1 ||
  { tail -n 15 "$out/build.log" >&2; fail "dpkg-buildpackage failed (log: $out/build.log)"; }
mv "$stage"/*.deb "$stage"/*.ddeb "$stage"/*.changes "$stage"/*.buildinfo "$out"/ 2>/dev/null || true
rm -rf "$stage"
ls "$out"/*.deb >/dev/null 2>&1 || fail "no package was built (log: $out/build.log)"
echo "build-debs: $(cd "$out" && ls ./*.deb | sed 's|^\./||' | tr '\n' ' ')in $out"
