#!/usr/bin/env bash
# The demo: the echo-test server on loopback plays the service, and the console
# runs the whole check sequence against demo@127.0.0.1. Everything stays on
# this machine: the brand site and the reference host point at loopback too.
set -uo pipefail
build=${1:-build}
cli="$build/app/revizerar-cli"
server="$build/tools/revizerar-echo-server"
out=$(mktemp -d)
trap 'kill "$server_pid" 2>/dev/null; wait "$server_pid" 2>/dev/null; rm -rf "$out"' EXIT
server_pid=

if [ -x "$server" ]; then
  "$server" --address 127.0.0.1 --port 5060 --duration 120 2>"$out/server.log" &
  server_pid=$!
  sleep 0.5
else
  echo "(the echo-test server is not built yet: the SIP checks will fail)"
fi

"$cli" --login demo@127.0.0.1 --brand-site localhost --reference-host 127.0.0.1 \
  --log "$out/tester.log" --json "$out/result.json"
status=$?
echo
echo "Exit status $status (0 good, 1 satisfactory, 2 error, 3 cancelled)."
echo "Running log: $(wc -l <"$out/tester.log") lines; JSON summary: $(wc -c <"$out/result.json") bytes."
exit 0
