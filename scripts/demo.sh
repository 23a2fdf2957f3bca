#!/usr/bin/env bash
# The demo: the echo-test server on loopback plays the service. Where there is
# a display and the desktop program is built, the desktop program starts with
# the login demo@127.0.0.1 filled in; otherwise (or with --cli) the console
# runs the whole check sequence against it. Everything stays on this machine:
# the service host is 127.0.0.1, and in the console the brand site and the
# reference host point at loopback too. The running log, the JSON summary and
# the server's log stay in BUILD/demo/.
#   demo.sh [--cli] [BUILD]
set -uo pipefail
mode=auto
if [ "${1:-}" = --cli ]; then mode=cli; shift; fi
build=${1:-build}
cli="$build/app/revizerar-cli"
gui="$build/app/revizerar"
server="$build/tools/revizerar-echo-server"
out="$build/demo"
mkdir -p "$out"
out=$(cd "$out" && pwd)

if [ "$mode" = auto ]; then
  if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ] && [ -x "$gui" ]; then mode=gui; else mode=cli; fi
fi

server_pid=
pulse_pid=
stop_server() {
  local pid
  for pid in $server_pid $pulse_pid; do
    kill "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
  done
  server_pid= pulse_pid=
}
trap stop_server EXIT

# On a machine without a sound server (a headless one) the console's sound
# checks would only say there are no devices: a private PulseAudio daemon with
# a silent null sink and source stands in, on a socket of its own.
if [ "$mode" = cli ] && [ -z "${PULSE_SERVER:-}" ] && command -v pulseaudio >/dev/null \
   && ! pactl info >/dev/null 2>&1; then
  rm -rf "$out/pulse" && mkdir -p "$out/pulse"
  bash "$(dirname "$0")/../tests/support/private_pulse.sh" "$out/pulse" demo >"$out/pulse.log" 2>&1 &
  pulse_pid=$!
  for _ in $(seq 100); do [ -S "$out/pulse/native" ] && break; sleep 0.05; done
  if [ -S "$out/pulse/native" ] && bash "$(dirname "$0")/../tests/support/pulse_settled.sh" "$out/pulse/native"; then
    export PULSE_SERVER="unix:$out/pulse/native"
    echo "(no sound server here: a private PulseAudio daemon with silent null devices stands in)"
  else
    kill "$pulse_pid" 2>/dev/null; wait "$pulse_pid" 2>/dev/null; pulse_pid=
  fi
fi

if [ -x "$server" ]; then
  # Bounded: it stops by itself after an hour even if this script is killed.
  "$server" --address 127.0.0.1 --port 5060 --duration 3600 >"$out/server.out" 2>"$out/server.log" &
  server_pid=$!
  for _ in $(seq 50); do
    grep -q '^listening on' "$out/server.out" 2>/dev/null && break
    kill -0 "$server_pid" 2>/dev/null || break
    sleep 0.1
  done
  if ! grep -q '^listening on' "$out/server.out" 2>/dev/null; then
    echo "(the echo-test server did not start, see $out/server.log: the SIP checks will fail)"
    stop_server
  fi
else
  echo "(the echo-test server is not built: the SIP checks will fail)"
fi

if [ "$mode" = gui ]; then
  echo "The desktop program starts with the login demo@127.0.0.1; close its window to end the demo."
  "$gui" -l=demo@127.0.0.1
  status=$?
  stop_server
  echo
  echo "Desktop program ended with status $status."
  echo "Echo-test server log: $out/server.log"
  echo "(save the running log from the result panel to keep it)"
  exit 0
fi

"$cli" --login demo@127.0.0.1 --brand-site localhost --reference-host 127.0.0.1 \
  --log "$out/tester.log" --json "$out/result.json"
status=$?
stop_server
echo
echo "Exit status $status (0 good, 1 satisfactory, 2 error, 3 cancelled)."
echo "Running log:      $out/tester.log ($(wc -l <"$out/tester.log" 2>/dev/null || echo 0) lines)"
echo "JSON summary:     $out/result.json ($(wc -c <"$out/result.json" 2>/dev/null || echo 0) bytes)"
echo "Echo-test server: $out/server.log"
exit 0
