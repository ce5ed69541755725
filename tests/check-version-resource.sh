#!/usr/bin/env bash
# Checks a Windows program's or DLL's version resource: ProductVersion is
# VERSION and a LegalCopyright is there.
#   tests/check-version-resource.sh FILE VERSION
set -euo pipefail
[ $# -eq 2 ] || { echo "usage: $0 FILE VERSION" >&2; exit 2; }
# The resource's texts are UTF-16: each value follows its key.
texts="$(strings -el "$1")"
version="$(grep -A1 -x 'ProductVersion' <<<"$texts" | tail -n 1)"
copyright="$(grep -A1 -x 'LegalCopyright' <<<"$texts" | tail -n 1)"
echo "version resource of $(basename "$1"): ${version:-none}, ${copyright:-no copyright}"
[ "$version" = "$2" ] || { echo "check-version-resource: no version resource with $2" >&2; exit 1; }
[ -n "$copyright" ] || { echo "check-version-resource: no LegalCopyright" >&2; exit 1; }
