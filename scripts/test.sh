#!/usr/bin/env bash
# Builds Quillbay (installing what is missing) and runs the whole test suite.
# The tray and hot key tests need a real X server: without one (DISPLAY unset)
# this starts Xvfb with the icewm window manager, whose system tray they use,
# waits until both are ready and stops them again on exit. With a DISPLAY set
# the tests use that display. The page-turn sound tests record what is played:
# this always starts a private PulseAudio server whose only output is a null
# sink (its own runtime folder, no cookie, nothing of the user's sound setup),
# and stops it on exit; the tests play into it and record its monitor.
# The read-aloud tests speak through a speech-dispatcher of this run's own
# (the espeak-ng module, its sound into a second null sink, its socket, settings
# and logs in a temporary folder), started after the sound server and
# stopped on exit; SPEECHD_ADDRESS points the tests at it.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh

# Here a missing display, tray or sound server fails those tests instead of
# skipping them.
export QB_REQUIRE_DISPLAY=1
export QB_REQUIRE_SOUND=1
export QB_REQUIRE_SPEECH=1

display_pids=()
display_dir=""
sound_dir=""
speech_dir=""
stop_display() {
  local pid i
  # Last started first: the sound server, the window manager, then the X
  # server the window manager is a client of.
  for ((i = ${#display_pids[@]} - 1; i >= 0; i--)); do
    pid=${display_pids[i]}
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  [ -n "$display_dir" ] && rm -rf "$display_dir"
  [ -n "$sound_dir" ] && rm -rf "$sound_dir"
  [ -n "$speech_dir" ] && rm -rf "$speech_dir"
  return 0
}
trap stop_display EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# Runs "$@" every 0.1 s until it succeeds; fails after $1 seconds, or at once
# when one of the started programs has died.
wait_until() {
  local tries=$(($1 * 10)) pid
  shift
  until "$@" >/dev/null 2>&1; do
    for pid in "${display_pids[@]}"; do
      kill -0 "$pid" 2>/dev/null || return 1
    done
    tries=$((tries - 1))
    [ "$tries" -gt 0 ] || return 1
    sleep 0.1
  done
}

# Gives up on the display or the sound server: says what was not ready and
# shows the logs.
display_failed() {
  echo "test.sh: $1" >&2
  for log in ${display_dir:+"$display_dir"/*.log} ${sound_dir:+"$sound_dir"/*.log} ${speech_dir:+"$speech_dir"/log/*}; do
    [ -s "$log" ] && { echo "--- $log" >&2; cat "$log" >&2; }
  done
  exit 1
}

# The window manager has announced itself on the root window.
wm_ready() {
  xprop -root _NET_SUPPORTING_WM_CHECK | grep -q 'window id # 0x'
}

# A tray manager is running: a top-level window carries the tray orientation,
# which the manager sets on the window that owns the _NET_SYSTEM_TRAY_S0 selection.
tray_ready() {
  local window
  for window in $(xwininfo -root -children | sed -n 's/^ *\(0x[0-9a-fA-F]*\) .*/\1/p'); do
    xprop -id "$window" _NET_SYSTEM_TRAY_ORIENTATION | grep -q ' = ' && return 0
  done
  return 1
}

start_display() {
  display_dir=$(mktemp -d)
  # Xvfb picks a free display number and writes it to fd 3 once it accepts clients.
  Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -noreset \
    3>"$display_dir/display" >"$display_dir/xvfb.log" 2>&1 &
  display_pids+=($!)
  wait_until 30 test -s "$display_dir/display" || display_failed "Xvfb did not start"
  export DISPLAY=":$(head -n 1 "$display_dir/display")"
  wait_until 30 xdpyinfo || display_failed "Xvfb on $DISPLAY does not answer"

  # icewm with its default settings (the tray on), not a developer's own.
  mkdir "$display_dir/icewm"
  ICEWM_PRIVCFG="$display_dir/icewm" icewm >"$display_dir/icewm.log" 2>&1 &
  display_pids+=($!)
  wait_until 30 wm_ready || display_failed "icewm did not start on $DISPLAY"
  wait_until 30 tray_ready || display_failed "icewm on $DISPLAY offers no system tray"
  echo "test.sh: Xvfb and icewm ready on $DISPLAY"
}

# A PulseAudio server of its own with one null sink, the default output. Its
# runtime folder, home and configuration lie in a temporary folder; the
# socket takes anonymous clients, so no cookie is written or needed.
start_sound() {
  sound_dir=$(mktemp -d)
  mkdir -m 700 "$sound_dir/runtime" "$sound_dir/home"
  HOME="$sound_dir/home" XDG_RUNTIME_DIR="$sound_dir/runtime" XDG_CONFIG_HOME="$sound_dir/home/.config" \
    pulseaudio --daemonize=no -n --use-pid-file=no --exit-idle-time=-1 --log-target=stderr \
    --load="module-native-protocol-unix socket=$sound_dir/runtime/native auth-anonymous=1 auth-cookie-enabled=0" \
    --load="module-null-sink sink_name=quillbay_null sink_properties=device.description=quillbay-null" \
    >"$sound_dir/pulseaudio.log" 2>&1 &
  display_pids+=($!)
  export PULSE_SERVER="unix:$sound_dir/runtime/native"
  wait_until 30 pactl info || display_failed "pulseaudio did not start"
  pactl set-default-sink quillbay_null >/dev/null || display_failed "pulseaudio has no null sink"
  echo "test.sh: pulseaudio with a null sink ready at $PULSE_SERVER"
}

# A speech-dispatcher of its own, in single mode (it stays in the
# foreground, so its PID is the server's), never ending for want of clients.
start_speech() {
  speech_dir=$(mktemp -d)
  mkdir -m 700 "$speech_dir/runtime"
  mkdir "$speech_dir/conf" "$speech_dir/log" "$speech_dir/home"
  cp -r /etc/speech-dispatcher/modules "$speech_dir/conf/"
  # A null sink of its own, so the sound tests, which record the default
  # sink, never hear the speech.
  pactl load-module module-null-sink sink_name=quillbay_speech_null \
    sink_properties=device.description=quillbay-speech-null >/dev/null || display_failed "pulseaudio has no speech sink"
  printf '%s\n' 'LogLevel 3' "LogDir \"$speech_dir/log\"" 'AudioOutputMethod "pulse"' \
    'AudioPulseDevice "quillbay_speech_null"' \
    'AddModule "espeak-ng" "sd_espeak-ng" "espeak-ng.conf"' 'DefaultModule espeak-ng' 'DefaultLanguage "zh"' \
    >"$speech_dir/conf/speechd.conf"
  HOME="$speech_dir/home" XDG_RUNTIME_DIR="$speech_dir/runtime" XDG_CONFIG_HOME="$speech_dir/home/.config" \
    speech-dispatcher -s -t 0 -c unix_socket -S "$speech_dir/speechd.sock" -C "$speech_dir/conf" \
    -L "$speech_dir/log" -P "$speech_dir/speechd.pid" >"$speech_dir/log/speechd.out" 2>&1 &
  display_pids+=($!)
  export SPEECHD_ADDRESS="unix_socket:$speech_dir/speechd.sock"
  wait_until 30 test -S "$speech_dir/speechd.sock" || display_failed "speech-dispatcher did not start"
  wait_until 30 spd-say -O || display_failed "speech-dispatcher does not answer at $SPEECHD_ADDRESS"
  echo "test.sh: speech-dispatcher with espeak-ng ready at $SPEECHD_ADDRESS"
}

if [ -z "${DISPLAY:-}" ]; then
  # A Wayland session alone does not help: the hot key and tray tests use X11.
  start_display
fi
start_sound
start_speech

cd build
ctest --output-on-failure -j "$(nproc 2>/dev/null || echo 2)" --timeout 300
