#!/usr/bin/env bash
# Runs the commands of the installed systemd user units as systemd would, on
# loopback, with a private PulseAudio daemon as the user's sound server: the
# sender (velmorin-stream@.service, instance 127.0.0.1:PORT) starts while no
# projector listens and must still be trying after the library's 10 s connect
# limit; the receiver (velmorin-projector.service) then comes up on that port,
# playing into the daemon's sink, and the sender must connect and stream to it
# (what it captures is that sink's monitor).
# Both must end cleanly on SIGTERM, as at `systemctl --user stop`. The
# receiver's address and port are replaced by 127.0.0.1 and a free port;
# everything else is the units' own command lines.
#
#   check-units.sh PREFIX BINDIR SCRIPTSDIR
#     BINDIR and SCRIPTSDIR are relative to PREFIX; the units are in
#     PREFIX/lib/systemd/user.
set -euo pipefail

[ $# -eq 3 ] || { sed -n '2,14s/^# \{0,1\}//p' "$0" >&2; exit 2; }
prefix="$1" bindir="$2" scriptsdir="$3"
units="$prefix/lib/systemd/user"
fail() { echo "check-units: $*" >&2; exit 1; }

work="$(mktemp -d "${TMPDIR:-/tmp}/velmorin-units.XXXXXX")"
stream="" projector=""
cleanup() {
  for pid in $stream $projector; do kill -KILL "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  bash "$prefix/$scriptsdir/virtual-speaker.sh" stop "$work" >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT
unset LD_LIBRARY_PATH VELMORIN_LIBRARY VELMORIN_CAPTURE_DEVICE VELMORIN_SCRIPTS PULSE_SERVER

# The words of a unit's ExecStart (the units quote nothing). A $VARIABLE word
# is the settings of the unit's environment file: none here, so no word.
exec_start() {
  local line
  line="$(sed -n 's/^ExecStart=//p' "$units/$1")"
  [ -n "$line" ] || fail "$1 has no ExecStart"
  sed 's/ \$[A-Z_]*//g' <<<"$line"
}
# A bad command line ends with 2: starting again would not mend it.
for unit in velmorin-projector.service velmorin-stream@.service; do
  grep -qx "RestartPreventExitStatus=2" "$units/$unit" || fail "$unit restarts after a bad command line"
  grep -q "^EnvironmentFile=-%E/velmorin/" "$units/$unit" || fail "$unit reads no environment file"
done
read -r -a receiver <<<"$(exec_start velmorin-projector.service)"
read -r -a sender <<<"$(exec_start velmorin-stream@.service)"
[ "${receiver[0]}" = "$prefix/$bindir/velmorin-projector" ] || fail "the receiver unit starts ${receiver[0]}"
[ "${sender[0]}" = "$prefix/$bindir/velmorin" ] || fail "the sender unit starts ${sender[0]}"
[[ " ${receiver[*]} " == *" --play "* ]] || fail "the receiver unit does not play what it receives"

# A port that was free a moment ago.
port="$("$prefix/$bindir/velmorin-projector" --port 0 --seconds 0.1 --json - 2>/dev/null |
  sed -n 's/.*"type":"listen".*"port":\([0-9]*\).*/\1/p')"
[ -n "$port" ] || fail "no free port found"
for i in "${!receiver[@]}"; do
  case "${receiver[i]}" in
    --address) receiver[i + 1]=127.0.0.1 ;;
    --port) receiver[i + 1]="$port" ;;
  esac
done
for i in "${!sender[@]}"; do
  [ "${sender[i]}" != "%I" ] || sender[i]="127.0.0.1:$port"
done

# The sound server, then the sender; nothing listens on the port yet.
bash "$prefix/$scriptsdir/virtual-speaker.sh" start "$work" --owner-pid $$ >/dev/null
export PULSE_SERVER="unix:$work/pulse/native"
VELMORIN_CAPTURE_BACKEND=pulse "${sender[@]}" >"$work/sender.log" 2>&1 &
stream=$!
for _ in $(seq 110); do
  kill -0 "$stream" 2>/dev/null || { cat "$work/sender.log" >&2; fail "the sender gave up while no projector listened"; }
  sleep 0.1
done

"${receiver[@]}" --json "$work/receiver.jsonl" >"$work/receiver.log" 2>&1 &
projector=$!
# The sender tries again every 5 s: connected within a few tries.
for _ in $(seq 300); do
  grep -qs 'connection 1 from' "$work/receiver.log" && break
  kill -0 "$stream" 2>/dev/null || break
  kill -0 "$projector" 2>/dev/null || break
  sleep 0.1
done
grep -qs 'connection 1 from' "$work/receiver.log" ||
  { cat "$work/sender.log" "$work/receiver.log" >&2; fail "the sender did not connect to the receiver"; }
# A few buffers streamed and played.
for _ in $(seq 100); do
  grep -qs 'streaming\|connected to' "$work/sender.log" && break
  sleep 0.1
done
sleep 1

# systemctl --user stop: SIGTERM; a clean end is status 0 or death by SIGTERM.
status=0
kill -TERM "$stream"
wait "$stream" || status=$?
stream=""
[ "$status" -eq 0 ] || [ "$status" -eq 143 ] || { cat "$work/sender.log" >&2; fail "the sender ended with $status on SIGTERM"; }
status=0
kill -TERM "$projector"
wait "$projector" || status=$?
projector=""
[ "$status" -eq 0 ] || [ "$status" -eq 143 ] || { cat "$work/receiver.log" >&2; fail "the receiver ended with $status on SIGTERM"; }

totals="$(grep '"type":"totals"' "$work/receiver.jsonl" || true)"
chunks="$(sed -n 's/.*"chunks":\([0-9]*\).*/\1/p' <<<"$totals")"
played="$(sed -n 's/.*"played_bytes":\([0-9]*\).*/\1/p' <<<"$totals")"
[ "${chunks:-0}" -gt 0 ] && [ "${played:-0}" -gt 0 ] ||
  { cat "$work/receiver.log" >&2; fail "the receiver got ${chunks:-no} chunks and played ${played:-no} bytes"; }

# The confinement: each unit scores 6.0 at most (systemd's scale, 10 the most
# exposed) where systemd-analyze is there to ask.
scored=""
if command -v systemd-analyze >/dev/null; then
  mkdir -m 700 "$work/runtime"
  for unit in velmorin-projector.service velmorin-stream@.service; do
    XDG_RUNTIME_DIR="$work/runtime" systemd-analyze security --user --offline=yes --threshold=60 "$units/$unit" \
      >"$work/security.txt" 2>&1 || fail "$unit is exposed above 6.0: $(tail -n 1 "$work/security.txt")"
    scored+=" $unit $(sed -n 's/.*exposure level for [^:]*: \([0-9.]*\).*/\1/p' "$work/security.txt")"
  done
fi
# Under the confinement itself, where a user manager answers: both command
# lines as transient units with the units' [Service] settings, files below
# $XDG_RUNTIME_DIR (which they may write), the sender streaming to the receiver.
confined="no user manager answers: the confined run is left out"
service_settings() {  # UNIT ARRAY-NAME: -p SETTING for each line
  local -n settings="$2"
  settings=()
  while IFS= read -r line; do settings+=(-p "${line//%t/$XDG_RUNTIME_DIR}"); done < <(
    sed -n '/^\[Service\]/,/^\[/p' "$units/$1" | grep -Ev '^(\[|#|$|ExecStart=|Restart|Environment)')
}
manager="$(systemctl --user is-system-running 2>/dev/null || true)"
if [ -n "${XDG_RUNTIME_DIR:-}" ] && { [ "$manager" = running ] || [ "$manager" = degraded ]; }; then
  run="$(mktemp -d "$XDG_RUNTIME_DIR/velmorin-units.XXXXXX")"
  bash "$prefix/$scriptsdir/virtual-speaker.sh" start "$run" --owner-pid $$ >/dev/null
  service_settings velmorin-projector.service receiver_settings
  service_settings velmorin-stream@.service sender_settings
  name="velmorin-check-$$"
  systemd-run --user --quiet --collect --unit="$name-receiver" "${receiver_settings[@]}" \
    --setenv=PULSE_SERVER="unix:$run/pulse/native" -- "${receiver[@]}" --json "$run/receiver.jsonl"
  systemd-run --user --quiet --collect --unit="$name-sender" "${sender_settings[@]}" \
    --setenv=PULSE_SERVER="unix:$run/pulse/native" --setenv=VELMORIN_CAPTURE_BACKEND=pulse -- "${sender[@]}"
  for _ in $(seq 200); do
    grep -qs '"type":"connection"' "$run/receiver.jsonl" && break
    sleep 0.1
  done
  sleep 2
  systemctl --user stop "$name-sender.service" "$name-receiver.service"
  bash "$prefix/$scriptsdir/virtual-speaker.sh" stop "$run" >/dev/null 2>&1 || true
  confined_chunks="$(sed -n 's/.*"type":"totals".*"chunks":\([0-9]*\).*/\1/p' "$run/receiver.jsonl" 2>/dev/null)"
  rm -rf "$run"
  [ "${confined_chunks:-0}" -gt 0 ] || fail "confined as the units are, the sender streamed nothing to the receiver"
  confined="confined, $confined_chunks chunks arrived"
fi
echo "check-units: the sender waited for the receiver, streamed $chunks chunks, $played bytes were played; both stopped cleanly${scored:+; exposure:$scored}; $confined"
