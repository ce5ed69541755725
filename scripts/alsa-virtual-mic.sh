#!/usr/bin/env bash
# Writes an ALSA configuration with a deterministic virtual microphone: a
# `file` PCM over a `null` slave that yields the bytes of a raw PCM file,
# exactly and as fast as they are read (not paced; past the end of the file
# it repeats stale data). Select the configuration with ALSA_CONFIG_PATH.
#
#   scripts/alsa-virtual-mic.sh [options] RAW_FILE CONFIG_FILE
#     --name NAME          PCM name (default velmorin_virtual_mic)
#     --description TEXT   device name shown to capture clients
#                          (default "Velmorin Virtual Mic"; keep "Virtual" in it
#                          so a start picks the device)
#     --append             add the PCM to CONFIG_FILE instead of replacing it
#
# The configuration is self-contained: ALSA_CONFIG_PATH replaces the system
# configuration, so only the PCMs written here are listed. Prints CONFIG_FILE.
#   ALSA_CONFIG_PATH=CONFIG_FILE arecord -D velmorin_virtual_mic -f S16_LE -c 2 -r 48000 out.raw
set -euo pipefail

usage() { awk 'NR > 1 && /^#/ { sub(/^# ?/, ""); print; next } NR > 1 { exit }' "$0" >&2; exit 2; }

name="velmorin_virtual_mic"
description="Velmorin Virtual Mic"
append=0
while [ $# -gt 0 ]; do
  case "$1" in
    --name) [ $# -ge 2 ] || usage; name="$2"; shift 2 ;;
    --description) [ $# -ge 2 ] || usage; description="$2"; shift 2 ;;
    --append) append=1; shift ;;
    -h|--help) usage ;;
    --) shift; break ;;
    -*) echo "alsa-virtual-mic: unknown option $1" >&2; usage ;;
    *) break ;;
  esac
done
[ $# -eq 2 ] || usage
raw_file="$1"
config_file="$2"

[ -f "$raw_file" ] || { echo "alsa-virtual-mic: no such file: $raw_file" >&2; exit 1; }
raw_file="$(cd "$(dirname "$raw_file")" && pwd)/$(basename "$raw_file")"

# Only text that cannot break out of the configuration's quoting.
[[ "$name" =~ ^[A-Za-z0-9_]+$ ]] || { echo "alsa-virtual-mic: the name must be letters, digits and _" >&2; exit 1; }
for text in "$raw_file" "$description"; do
  case "$text" in
    *'"'* | *\\* | *$'\n'* | *$'\r'*) echo "alsa-virtual-mic: quotes, backslashes and line breaks are not allowed: $text" >&2; exit 1 ;;
  esac
done

block="pcm.$name {
    type file
    slave.pcm { type null }
    file \"/dev/null\"
    infile \"$raw_file\"
    format \"raw\"
    hint {
        show on
        description \"$description\"
    }
}
"
if [ "$append" -eq 1 ]; then
  printf '%s' "$block" >>"$config_file"
else
  printf '# Written by alsa-virtual-mic.sh; select with ALSA_CONFIG_PATH.\n%s' "$block" >"$config_file"
fi
echo "$config_file"
