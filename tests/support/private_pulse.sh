#!/usr/bin/env bash
# A PulseAudio daemon of its own, for the tests and the demo on a machine
# without a sound server: a private socket and runtime folder, no D-Bus, no
# shared memory, optionally a silent null sink and source. It runs in the
# foreground as this very process (exec), so whoever started it stops it with
# SIGTERM.
#   private_pulse.sh FOLDER [DEVICE_PREFIX]
# The socket is FOLDER/native; with DEVICE_PREFIX the devices are
# DEVICE_PREFIX_sink and DEVICE_PREFIX_source.
set -eu
dir=$1 prefix=${2:-}
devices=()
if [ -n "$prefix" ]; then
  devices=(-L "module-null-sink sink_name=${prefix}_sink" -L "module-null-source source_name=${prefix}_source")
fi
unset PULSE_SERVER
HOME=$dir XDG_RUNTIME_DIR=$dir XDG_CONFIG_HOME=$dir exec pulseaudio -n --daemonize=no --exit-idle-time=-1 \
  --use-pid-file=no --disable-shm=yes -L "module-native-protocol-unix socket=$dir/native auth-anonymous=1" \
  "${devices[@]}"
