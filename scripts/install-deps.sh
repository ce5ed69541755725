#!/usr/bin/env bash
# Installs every Debian package the build, the tests, the demo and the
# benchmarks need (arecord from alsa-utils and socat form the benchmarks'
# baseline pipeline; addr2line from binutils names allocation sites; debhelper,
# fakeroot and lintian build and check the Debian packages; bash-completion
# runs the tools' completion in its test; cxxopts and nlohmann/json are the
# header-only command-line and JSON libraries of the tools, both builds;
# hardening-check from devscripts checks the built library and tools).
#   scripts/install-deps.sh             the Linux build
#   scripts/install-deps.sh --windows   also the Windows builds, 32-bit and
#                                       64-bit: both mingw-w64 toolchains,
#                                       GoogleTest's sources, Wine with its
#                                       i386 and amd64 parts, llvm (its
#                                       llvm-dlltool makes Velmorin.lib) and
#                                       lld (its lld-link checks that import
#                                       library the way MSVC-style linkers do)
#   scripts/install-deps.sh --wine10    also mmdebstrap, which makes the Debian 13
#                                       root with Wine 10 (scripts/wine10-root.sh)
#   scripts/install-deps.sh --fuzz      also clang, its sanitizer and libFuzzer
#                                       runtimes and the symbolizer (scripts/fuzz.sh)
#   scripts/install-deps.sh --lint      also clang-format, clang-tidy and the
#                                       mingw-w64 compiler whose headers the
#                                       Windows files are checked with
#                                       (scripts/format.sh, scripts/lint.sh)
# Idempotent: returns at once when everything is present. Run as root (or with sudo).
set -euo pipefail

PACKAGES=(
  g++ cmake ninja-build pkg-config
  dpkg-dev file binutils
  debhelper fakeroot lintian bash-completion
  libgtest-dev libgmock-dev libbenchmark-dev
  libasound2-dev libasound2-plugins libpulse-dev
  pulseaudio pulseaudio-utils
  alsa-utils socat
  libcxxopts-dev nlohmann-json3-dev devscripts
)
# Wine's 32-bit part comes from the i386 architecture.
WINDOWS_PACKAGES=(
  g++-mingw-w64-i686-posix mingw-w64-i686-dev binutils-mingw-w64-i686
  g++-mingw-w64-x86-64-posix mingw-w64-x86-64-dev binutils-mingw-w64-x86-64
  googletest lld llvm
  wine wine32:i386 wine64
)

windows=false
if [ "${1:-}" = "--windows" ]; then
  windows=true
  PACKAGES+=("${WINDOWS_PACKAGES[@]}")
elif [ "${1:-}" = "--wine10" ]; then
  PACKAGES+=(mmdebstrap)
elif [ "${1:-}" = "--fuzz" ]; then
  PACKAGES+=(clang-14 libclang-rt-14-dev llvm-14)
elif [ "${1:-}" = "--lint" ]; then
  PACKAGES+=(clang-format clang-tidy g++-mingw-w64-i686-posix mingw-w64-i686-dev binutils-mingw-w64-i686)
fi

missing=()
for package in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${db:Status-Status}\n' "$package" 2>/dev/null | grep -qx installed; then
    missing+=("$package")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "install-deps: installing ${missing[*]}"
SUDO=()
[ "$(id -u)" -eq 0 ] || SUDO=(sudo)
APT=("${SUDO[@]}" env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=300 -y -q)
needs_update=false
if $windows && ! dpkg --print-foreign-architectures | grep -qx i386; then
  "${SUDO[@]}" dpkg --add-architecture i386
  needs_update=true
fi
if $needs_update || ! "${APT[@]}" install --no-install-recommends "${missing[@]}"; then
  "${APT[@]}" update
  "${APT[@]}" install --no-install-recommends "${missing[@]}"
fi
