#!/usr/bin/env bash
# Checks the installed bash completion with the installed programs: commands,
# each command's options as its --help lists them, option values and file
# names, for velmorin and velmorin-projector.
#
#   check-completion.sh PREFIX BINDIR
#     BINDIR is relative to PREFIX; the completions are in
#     PREFIX/share/bash-completion/completions.
set -euo pipefail

[ $# -eq 2 ] || { sed -n '2,8s/^# \{0,1\}//p' "$0" >&2; exit 2; }
prefix="$1" bindir="$2"
library=/usr/share/bash-completion/bash_completion
[ -f "$library" ] || { echo "check-completion: $library is missing (scripts/install-deps.sh installs it)" >&2; exit 1; }

work="$(mktemp -d "${TMPDIR:-/tmp}/velmorin-completion.XXXXXX")"
trap 'rm -rf "$work"' EXIT
: >"$work/received-one.wav"
: >"$work/received-two.wav"

# Each case: the words typed (the last one being completed) | words the
# completion must offer.
cases=(
  "velmorin ''|stream devices demo help --version"
  "velmorin st|stream"
  "velmorin help ''|stream devices demo"
  "velmorin stream --ra|--rate"
  "velmorin stream --rec|--reconnect-forever"
  "velmorin stream -|-d -q -v -h --device --json"
  "velmorin devices -|-d --device -v --verbose"
  "velmorin stream --bits ''|8 16 24 32"
  "velmorin stream --log $work/rec|$work/received-one.wav $work/received-two.wav"
  "velmorin demo --o|--out"
  "velmorin-projector --pl|--play"
  "velmorin-projector --refuse-mode ''|accept-close stop-listening"
  "velmorin-projector --ack ''|every first none"
  "velmorin-projector --wav $work/received-o|$work/received-one.wav"
  "velmorin stream localh|localhost"
  "velmorin -- stream -d ''|0 1 velmorin_virtual_speaker.monitor velmorin_second.monitor"
  "velmorin -- stream --device velmorin_s|velmorin_second.monitor"
  "velmorin -- devices -d 'Monitor of S'|Monitor\\ of\\ Second\\ Output"
)
# The device list the completion reads, from a stand-in for `velmorin devices`
# (the cases typed as "velmorin -- ...").
mkdir "$work/bin"
printf '%s\n' '#!/bin/sh' '[ "$1" = devices ] || exit 2' \
  'echo "capture devices (listed by PulseAudio server unix:/run/user/1000/pulse/native):"' \
  'echo "*  0  Monitor of Virtual Speaker       velmorin_virtual_speaker.monitor"' \
  'echo "   1  Monitor of Second Output         velmorin_second.monitor"' >"$work/bin/velmorin"
chmod +x "$work/bin/velmorin"
failures=0
for case in "${cases[@]}"; do
  typed="${case%%|*}" expected="${case#*|}" path="$prefix/$bindir:/usr/bin:/bin"
  if [[ $typed == "velmorin -- "* ]]; then
    typed="velmorin ${typed#velmorin -- }" path="$work/bin:$path"
  fi
  offered="$(env -i HOME="$work" PATH="$path" bash --norc --noprofile -c '
    source "$1"
    command="$2"
    source "$3/share/bash-completion/completions/$command"
    eval "COMP_WORDS=($4)"
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMP_LINE="${COMP_WORDS[*]}"
    COMP_POINT=${#COMP_LINE}
    function=$(complete -p "$command" | sed -n "s/.*-F \([^ ]*\) .*/\1/p")
    "$function" "$command" "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
    printf "%s\n" "${COMPREPLY[@]}"' bash "$library" "${typed%% *}" "$prefix" "$typed" 2>&1)"
  # Words of their own; "\ " keeps a space inside one, which the completion
  # offers quoted.
  read -a words <<<"$expected"
  for word in "${words[@]}"; do
    grep -qxF -- "$(printf '%q' "$word")" <<<"$offered" || {
      echo "check-completion: '$typed' offers $(echo "$offered" | tr '\n' ' ')without $word" >&2
      failures=$((failures + 1))
    }
  done
done
[ "$failures" -eq 0 ] || exit 1
echo "check-completion: ${#cases[@]} cases complete as expected"
