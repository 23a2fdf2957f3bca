#!/usr/bin/env bash
# A PulseAudio daemon of its own, for the tests and the demo on a machine
# without a sound server: a private socket and runtime folder, no D-Bus, no
# shared memory, optionally a silent null sink and source. It runs in the
# foreground as this very process (exec), so whoever started it stops it with
# SIGTERM.
# With devices, a stream asking for 20 ms stays connected to the sink (the
# silent source looped into it), as a desktop's sound server keeps its sinks
# at the latency their streams ask for: an idle null sink runs 2 s ahead, and
# a new stream would wait about a second and a half before it is first read,
# a start that no sound card has. The loop goes with the silent source (a
# test that unloads it to make another source the default loses the loop too).
#   private_pulse.sh FOLDER [DEVICE_PREFIX]
# The socket is FOLDER/native; with DEVICE_PREFIX the devices are
# DEVICE_PREFIX_sink and DEVICE_PREFIX_source.
set -eu
dir=$1 prefix=${2:-}
devices=()
if [ -n "$prefix" ]; then
  devices=(-L "module-null-sink sink_name=${prefix}_sink" -L "module-null-source source_name=${prefix}_source"
           -L "module-loopback source=${prefix}_source sink=${prefix}_sink latency_msec=20 source_dont_move=true sink_dont_move=true")
fi
unset PULSE_SERVER
HOME=$dir XDG_RUNTIME_DIR=$dir XDG_CONFIG_HOME=$dir exec pulseaudio -n --daemonize=no --exit-idle-time=-1 \
  --use-pid-file=no --disable-shm=yes -L "module-native-protocol-unix socket=$dir/native auth-anonymous=1" \
  "${devices[@]}"
