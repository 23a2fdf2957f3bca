#!/usr/bin/env bash
# The Debian package unpacked into a temporary root (a path with blanks and
# Cyrillic letters) works from there alone: the console's version, the
# language bundle lookup, a SIP call and the media engine plugin lookup
# against the echo-test server of that root on 127.0.0.18:5060.
#
# As root the checks run in a mount namespace of their own in which the build
# tree is hidden under an empty tmpfs and the unpacked root is read-only, so
# nothing of the build tree can be used and nothing may be written into the
# installation.
#
# usage: install_test.sh DEB VERSION TEST_BUNDLE BUILD_DIR
set -euo pipefail

fail() { echo "FAIL: $*" >&2; exit 1; }

server=""  # the echo-test server's process id while it runs
pulse=""   # the private sound server's process id while it runs
work=""    # the temporary folder, removed by the outer run
cleanup() {
  local pid
  for pid in $server $pulse; do kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; done
  if [ -n "$work" ] && [ "${inside:-}" != yes ]; then rm -rf "$work"; fi
}
trap cleanup EXIT

checks() {
  local root=$1 version=$2 work=$3
  local bin="$root/usr/bin" folder="$root/usr/lib/revizerar"

  # Every command on the PATH leads into the program folder.
  local link
  for link in "$bin"/*; do
    [ "$(dirname "$(realpath "$link")")" = "$(realpath "$folder")" ] || fail "$link does not lead into the program folder"
  done
  local entry="$root/usr/share/applications/revizerar.desktop"
  if [ -e "$entry" ]; then
    desktop-file-validate "$entry" || fail "the installed desktop entry is not valid"
    [ -x "$bin/$(sed -n 's/^Exec=\([^ ]*\).*/\1/p' "$entry")" ] || fail "the desktop entry starts no installed program"
  fi

  local out status
  out=$("$bin/revizerar-cli" --version)
  [ "$out" = "revizerar-cli $version" ] || fail "--version printed '$out'"

  # Every bundle of the package belongs to this version of the program.
  local bundle lng err
  for bundle in "$folder"/revizerar[A-Z][A-Z][A-Z].rcc; do
    [ -e "$bundle" ] || continue
    lng=$(basename "$bundle" .rcc); lng=${lng#revizerar}
    [ "$lng" != TST ] || continue
    err=$("$bin/revizerar-cli" --language "$lng" --version 2>&1 >/dev/null)
    [ -z "$err" ] || fail "bundle $lng: $err"
    echo "bundle $lng: loaded"
  done
  out=$("$bin/revizerar-cli" --language TST --check service --login demo@127.0.0.18)
  [[ "$out" == "[TST] "* ]] || fail "the test bundle beside the program was not used: $out"

  # The desktop program starts from the root (offscreen), asked for US English,
  # uses the bundle it finds and ends on SIGTERM as after a normal close.
  if [ -e "$bin/revizerar" ]; then
    QT_QPA_PLATFORM=offscreen "$bin/revizerar" -t=1033 >"$work/gui.out" 2>"$work/gui.err" &
    local gui=$!
    sleep 2
    kill -0 "$gui" 2>/dev/null || fail "the desktop program ended by itself: $(cat "$work/gui.err")"
    kill -TERM "$gui"
    status=0
    wait "$gui" || status=$?
    [ "$status" -eq 1 ] || fail "the desktop program ended with $status: $(cat "$work/gui.err")"
    ! grep -q 'not used\|damaged' "$work/gui.err" || fail "the desktop program: $(cat "$work/gui.err")"
    echo "desktop program: started and closed"
  fi

  # The echo-test server and the console, both from the root.
  "$bin/revizerar-echo-server" --address 127.0.0.18 --port 5060 --duration 60 \
    >"$work/server.out" 2>"$work/server.err" &
  server=$!
  local i
  for i in $(seq 50); do
    grep -q '^listening on' "$work/server.out" && break
    kill -0 "$server" 2>/dev/null || fail "the echo-test server ended: $(cat "$work/server.err")"
    sleep 0.1
  done
  grep -q '^listening on 127.0.0.18:5060' "$work/server.out" || fail "the echo-test server did not start"

  # One SIP call over TCP shows the signalling works between the two; it lasts
  # as long as the check's call does (some 18 s).
  status=0
  "$bin/revizerar-cli" --check sip-tcp --login demo@127.0.0.18 --log "$work/sip-tcp.log" >"$work/sip-tcp.out" || status=$?
  [ "$status" -eq 0 ] || fail "sip-tcp rated $status: $(cat "$work/sip-tcp.out")"
  echo "sip-tcp: good"

  # The call with audio needs sound devices: a private PulseAudio daemon with a
  # null sink and source, on a socket of its own.
  local sound=""
  if [ -e "$folder/plugins/librevizerar_media_engine.so" ] && command -v pulseaudio >/dev/null; then
    mkdir -p "$work/pulse"
    bash "$(dirname "$0")/../support/private_pulse.sh" "$work/pulse" test >"$work/pulse.log" 2>&1 &
    pulse=$!
    for i in $(seq 100); do [ -S "$work/pulse/native" ] && break; sleep 0.05; done
    [ -S "$work/pulse/native" ] && bash "$(dirname "$0")/../support/pulse_settled.sh" "$work/pulse/native" \
      && sound="unix:$work/pulse/native"
  fi

  status=0
  PULSE_SERVER=$sound "$bin/revizerar-cli" --check sip-call --login demo@127.0.0.18 --verbose \
    >"$work/call.out" 2>&1 || status=$?
  if [ -e "$folder/plugins/librevizerar_media_engine.so" ]; then
    ! grep -q 'Class not registered' "$work/call.out" || fail "the packaged plugin was not found: $(cat "$work/call.out")"
    if [ -n "$sound" ]; then
      # Rated good or satisfactory: the echo came back through the plugin.
      [ "$status" -le 1 ] || fail "sip-call with sound devices rated $status: $(tail -20 "$work/call.out")"
      echo "sip-call: echo call with audio through the packaged plugin, status $status"
    else
      echo "sip-call: media engine plugin loaded from the program folder (no sound server here), status $status"
    fi
  else
    # Without the plugin the call reports the missing engine and is rated an error.
    grep -q '0x80040154 - Class not registered' "$work/call.out" || fail "sip-call: $(cat "$work/call.out")"
    [ "$status" -eq 2 ] || fail "sip-call without the plugin ended with $status"
    echo "sip-call: no plugin in this package, reported as 'Class not registered'"
  fi

  kill -TERM "$server"
  status=0
  wait "$server" || status=$?
  server=""
  [ "$status" -eq 0 ] || fail "the echo-test server ended with $status: $(tail -5 "$work/server.err")"
  grep -q 'INVITE' "$work/server.err" || fail "the echo-test server saw no call"
}

if [ "${1:-}" = --inside ]; then
  # In the private mount namespace: hide the build tree, make the root read-only.
  inside=yes root=$2 version=$3 work=$4 build=$5
  mount -t tmpfs -o size=1m,mode=0755 rvz-pkg-hidden "$build"
  mount --bind "$root" "$root"
  mount -o remount,bind,ro "$root"
  ! touch "$root/usr/lib/revizerar/written" 2>/dev/null || fail "the installation tree is writable"
  [ -z "$(ls -A "$build")" ] || fail "the build tree is still visible"
  checks "$root" "$version" "$work"
  echo "(build tree hidden, installation tree read-only)"
  exit 0
fi

deb=$1 version=$2 test_bundle=$3 build=$4
command -v dpkg-deb >/dev/null || { echo "dpkg-deb is missing"; exit 77; }
[ -f "$deb" ] || fail "no package $deb"
# The window needs Qt's platform plugins, and Qt's translations for its
# dialogs and menus in Russian.
depends=$(dpkg-deb -f "$deb" Depends | tr ',' '\n' | sed 's/^ *//')
for needed in qt6-qpa-plugins qt6-translations-l10n; do
  grep -qx "$needed" <<<"$depends" || fail "the package does not depend on $needed"
done

work=$(mktemp -d "${TMPDIR:-/tmp}/rvz-pkg-install.XXXXXX")

root="$work/корень установки"
mkdir -p "$root"
dpkg-deb -x "$deb" "$root"
cp "$test_bundle" "$root/usr/lib/revizerar/revizerarTST.rcc"

if [ "$(id -u)" -eq 0 ] && command -v unshare >/dev/null; then
  unshare --mount --propagation private bash "$0" --inside "$root" "$version" "$work" "$(realpath "$build")"
else
  echo "(not root: the build tree stays visible and the installation writable)"
  checks "$root" "$version" "$work"
fi
echo "PASS"
