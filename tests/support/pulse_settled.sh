#!/usr/bin/env bash
# Waits until the private PulseAudio daemon at SERVER (its socket path, or
# unix:PATH) answers and each of its sinks runs at a latency a stream asked
# for, below 50 ms: for its first second or two a null sink still plays out
# the 2 s it rendered ahead on starting, and a stream that connects then waits
# that long before it is first read. At most TIMEOUT seconds (10 by default);
# exits 0 once settled, 1 otherwise.
#   pulse_settled.sh SERVER [TIMEOUT]
set -u
server=$1 timeout=${2:-10}
case $server in unix:*) ;; *) server="unix:$server" ;; esac
deadline=$((SECONDS + timeout))
while [ "$SECONDS" -lt "$deadline" ]; do
  if sinks=$(pactl --server="$server" list sinks 2>/dev/null); then
    # "Latency: 535591 usec, configured 2000000 usec", one line a sink.
    if ! grep -E '^\s*Latency: [0-9]+ usec' <<<"$sinks" | awk '$2 >= 50000 { slow = 1 } END { exit !slow }'; then
      exit 0
    fi
  fi
  sleep 0.1
done
exit 1
