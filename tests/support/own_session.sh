#!/usr/bin/env bash
# Sourced by test scripts that run a test program in a Wine prefix and server
# of its own, copied from the test prefix: what the program leaves in its
# server (global hooks, named objects) meets no other test. Under Wine the
# global hooks of a hook host killed from outside outlive it in the server,
# and a program that takes the hooks keeps the hook library mapped until it
# ends; only ending the server clears both.
#   own_session_prefix BUILD_DIR NAME   copies the prefix, sets WINEPREFIX
#   start_session / end_session         a server with Wine's desktop, kept up
#                                       by the desktop keeper; then its end
set -euo pipefail
WINE=/usr/lib/wine/wine64
WINESERVER=/usr/lib/wine/wineserver
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=;winedbg.exe=d" WINEARCH=win64
OWN_SESSION_BUILD=
KEEPER=

end_session() {
  "$WINESERVER" -k </dev/null >/dev/null 2>&1 || true
  "$WINESERVER" -w </dev/null >/dev/null 2>&1 || true
  if [ -n "$KEEPER" ]; then
    kill "$KEEPER" 2>/dev/null || true
    wait "$KEEPER" 2>/dev/null || true
    KEEPER=
  fi
}
# Booted with its output detached, as scripts/lib.sh boots the test prefix;
# the keeper's window holds Wine's desktop between the test's windows.
start_session() {
  "$WINE" wineboot </dev/null >/dev/null 2>&1 || true
  "$WINE" rundll32.exe </dev/null >/dev/null 2>&1 || true
  "$WINE" "$OWN_SESSION_BUILD/bin/tests/vm_desktop_keeper.exe" </dev/null >/dev/null 2>&1 &
  KEEPER=$!
}
own_session_cleanup() {
  end_session
  rm -rf "$WINEPREFIX"
}
own_session_prefix() {
  OWN_SESSION_BUILD=$1
  export WINEPREFIX="$1/$2-prefix"
  rm -rf "$WINEPREFIX"
  cp -a "$1/wineprefix" "$WINEPREFIX"
  rm -f "$WINEPREFIX/.boot-lock"
  trap own_session_cleanup EXIT
}
