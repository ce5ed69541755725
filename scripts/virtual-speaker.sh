#!/usr/bin/env bash
# A real-time "PC sound" for capture: a private PulseAudio daemon with a null
# sink described as "Virtual Speaker", and an ALSA `pulse` PCM on the sink's
# monitor as the capture device. What is played into the sink is captured
# bit-exactly and paced in real time.
#
#   scripts/virtual-speaker.sh start DIR [--rate R] [--channels C] [--format F] [--owner-pid PID]
#       Starts the daemon (its socket, runtime and state in DIR, which must
#       exist), waits until it accepts clients and prints its pid. The sink
#       runs at R samples per second (48000), C channels (2) and PulseAudio
#       sample format F (s16le; also u8, s24le, s32le). Writes DIR/asound.conf,
#       to select with ALSA_CONFIG_PATH: it holds only the PCM
#       velmorin_virtual_speaker ("Velmorin Virtual Speaker"). With --owner-pid
#       the daemon is also stopped when that process ends.
#   scripts/virtual-speaker.sh play DIR FILE [--wait]
#       Plays FILE into the sink in real time: a WAV file as it is, anything
#       else as raw PCM in the sink's format. Prints the player's pid; --wait
#       waits until the file has been played.
#   scripts/virtual-speaker.sh sink DIR NAME DESCRIPTION
#       Adds another null sink NAME in the speaker's format, described as
#       DESCRIPTION (letters, digits, blanks); its monitor is NAME.monitor.
#       PULSE_SERVER=unix:DIR/pulse/native reaches both.
#   scripts/virtual-speaker.sh stop DIR
#       Stops the player and the daemon, by their pids.
#
# Works as root too (as CI runs): the daemon gets a private HOME and runtime
# directory and runs as a per-user instance, never as the system instance.
set -euo pipefail

usage() { awk 'NR > 1 && /^#/ { sub(/^# ?/, ""); print; next } NR > 1 { exit }' "$0" >&2; exit 2; }

[ $# -ge 2 ] || usage
command="$1"
dir="$2"
shift 2
[ -d "$dir" ] || { echo "virtual-speaker: no such directory: $dir" >&2; exit 1; }
dir="$(cd "$dir" && pwd)"
case "$dir" in
  *'"'* | *\\* | *\'* | *' '* | *$'\n'*) echo "virtual-speaker: the directory path must not hold quotes, backslashes or spaces" >&2; exit 1 ;;
esac

socket="$dir/pulse/native"
sink="velmorin_virtual_speaker"

private_env() {
  export HOME="$dir/pulse/home"
  export XDG_RUNTIME_DIR="$dir/pulse/runtime"
  export XDG_CONFIG_HOME="$dir/pulse/home/.config"
  export PULSE_RUNTIME_PATH="$dir/pulse/runtime"
  export PULSE_STATE_PATH="$dir/pulse/state"
  export PULSE_SERVER="unix:$socket"
  unset PULSE_SINK PULSE_SOURCE DBUS_SESSION_BUS_ADDRESS
}

read_value() {  # read_value KEY FILE
  local key value
  while IFS='=' read -r key value; do
    if [ "$key" = "$1" ]; then echo "$value"; return 0; fi
  done <"$2"
  return 1
}

# True while the process runs; an ended one that is not yet reaped does not count.
alive() {
  [ -n "$1" ] && kill -0 "$1" 2>/dev/null || return 1
  local stat
  stat="$(cat "/proc/$1/stat" 2>/dev/null)" || return 1
  stat="${stat##*) }"
  [ "${stat%% *}" != "Z" ]
}

stop_pid_file() {  # stop_pid_file FILE: ends the process named in FILE
  local file="$1" pid
  [ -f "$file" ] || return 0
  pid="$(cat "$file")"
  rm -f "$file"
  [[ "$pid" =~ ^[0-9]+$ ]] || return 0
  alive "$pid" || return 0
  kill "$pid" 2>/dev/null || true
  for _ in $(seq 50); do alive "$pid" || return 0; sleep 0.1; done
  kill -KILL "$pid" 2>/dev/null || true
}

start() {
  local rate=48000 channels=2 format=s16le owner=""
  while [ $# -gt 0 ]; do
    case "$1" in
      --rate) rate="${2:-}"; shift 2 ;;
      --channels) channels="${2:-}"; shift 2 ;;
      --format) format="${2:-}"; shift 2 ;;
      --owner-pid) owner="${2:-}"; shift 2 ;;
      *) echo "virtual-speaker: unknown option $1" >&2; usage ;;
    esac
  done
  [[ "$rate" =~ ^[1-9][0-9]{0,6}$ ]] || { echo "virtual-speaker: bad rate $rate" >&2; exit 1; }
  [[ "$channels" =~ ^[1-9][0-9]?$ ]] || { echo "virtual-speaker: bad channel count $channels" >&2; exit 1; }
  case "$format" in u8|s16le|s24le|s32le) ;; *) echo "virtual-speaker: bad format $format" >&2; exit 1 ;; esac
  [ -z "$owner" ] || [[ "$owner" =~ ^[0-9]+$ ]] || { echo "virtual-speaker: bad owner pid $owner" >&2; exit 1; }
  if alive "$(cat "$dir/pulseaudio.pid" 2>/dev/null || true)"; then
    echo "virtual-speaker: already running in $dir" >&2; exit 1
  fi

  mkdir -p "$dir/pulse/home/.config/pulse" "$dir/pulse/runtime" "$dir/pulse/state"
  chmod 700 "$dir/pulse" "$dir/pulse/runtime"
  printf 'RATE=%s\nCHANNELS=%s\nFORMAT=%s\n' "$rate" "$channels" "$format" >"$dir/speaker.format"
  : >"$dir/pulse/client.conf"
  (
    private_env
    export PULSE_CLIENTCONFIG="$dir/pulse/client.conf"
    exec pulseaudio -n --daemonize=no --exit-idle-time=-1 --disable-shm=yes --use-pid-file=no \
      --system=no --high-priority=no --realtime=no --log-target=file:"$dir/pulse/daemon.log" \
      --load="module-native-protocol-unix auth-anonymous=1 socket=$socket" \
      --load="module-null-sink sink_name=$sink rate=$rate channels=$channels format=$format norewinds=1 sink_properties='device.description=\"Virtual Speaker\"'"
  ) </dev/null >/dev/null 2>&1 &
  local pid=$!
  echo "$pid" >"$dir/pulseaudio.pid"

  local ready=0
  for _ in $(seq 100); do
    if ! alive "$pid"; then break; fi
    if (private_env; pactl info >/dev/null 2>&1); then ready=1; break; fi
    sleep 0.1
  done
  if [ "$ready" -ne 1 ]; then
    if [ -s "$dir/pulse/daemon.log" ]; then
      echo "virtual-speaker: the daemon did not come up; its log:" >&2
      tail -n 20 "$dir/pulse/daemon.log" >&2
    else
      echo "virtual-speaker: the daemon did not come up and wrote no log" >&2
    fi
    stop_pid_file "$dir/pulseaudio.pid"
    exit 1
  fi

  if [ -n "$owner" ]; then
    (
      while alive "$owner" && alive "$pid"; do sleep 1; done
      kill "$pid" 2>/dev/null || true
    ) </dev/null >/dev/null 2>&1 &
    echo "$!" >"$dir/watcher.pid"
  fi

  cat >"$dir/asound.conf" <<EOF
# Written by virtual-speaker.sh; select with ALSA_CONFIG_PATH.
pcm.velmorin_virtual_speaker {
    type pulse
    server "unix:$socket"
    device "$sink.monitor"
    hint {
        show on
        description "Velmorin Virtual Speaker"
    }
}
EOF
  echo "$pid"
}

play() {
  [ $# -ge 1 ] || usage
  local file="$1" wait=0
  shift
  [ "${1:-}" = "--wait" ] && wait=1
  [ -f "$file" ] || { echo "virtual-speaker: no such file: $file" >&2; exit 1; }
  [ -f "$dir/speaker.format" ] || { echo "virtual-speaker: not started in $dir" >&2; exit 1; }
  local rate channels format
  rate="$(read_value RATE "$dir/speaker.format")"
  channels="$(read_value CHANNELS "$dir/speaker.format")"
  format="$(read_value FORMAT "$dir/speaker.format")"
  stop_pid_file "$dir/paplay.pid"
  local args=(--device="$sink")
  if [ "$(head -c 4 "$file" | tr -d '\000')" != "RIFF" ]; then
    args+=(--raw --rate="$rate" --channels="$channels" --format="$format")
  fi
  (
    private_env
    exec paplay "${args[@]}" -- "$file"
  ) </dev/null >>"$dir/paplay.log" 2>&1 &
  local pid=$!
  echo "$pid" >"$dir/paplay.pid"
  echo "$pid"
  if [ "$wait" -eq 1 ]; then
    wait "$pid"
  fi
}

add_sink() {
  [ $# -eq 2 ] || usage
  local name="$1" description="$2"
  [[ "$name" =~ ^[A-Za-z0-9_]+$ ]] || { echo "virtual-speaker: the sink name must be letters, digits and _" >&2; exit 1; }
  [[ "$description" =~ ^[A-Za-z0-9\ ]+$ ]] || { echo "virtual-speaker: the description must be letters, digits and blanks" >&2; exit 1; }
  [ -f "$dir/speaker.format" ] || { echo "virtual-speaker: not started in $dir" >&2; exit 1; }
  local rate channels format
  rate="$(read_value RATE "$dir/speaker.format")"
  channels="$(read_value CHANNELS "$dir/speaker.format")"
  format="$(read_value FORMAT "$dir/speaker.format")"
  (
    private_env
    pactl load-module module-null-sink sink_name="$name" rate="$rate" channels="$channels" format="$format" \
      norewinds=1 "sink_properties=\"device.description='$description'\"" >/dev/null
  )
}

stop() {
  stop_pid_file "$dir/paplay.pid"
  stop_pid_file "$dir/watcher.pid"
  stop_pid_file "$dir/pulseaudio.pid"
}

case "$command" in
  start) start "$@" ;;
  play) play "$@" ;;
  sink) add_sink "$@" ;;
  stop) stop ;;
  *) usage ;;
esac
