#!/usr/bin/env bash
# Runs installer_test.exe's two halves in a Wine prefix of their own, copied
# from the test prefix, with a new session between them: the server ends with
# every process of the first half, as at log-off, and starts again. Under Wine
# a process that took the global hooks keeps the hook library mapped until it
# ends, Wine's desktop process too, so only a new session frees the old
# library copy an upgrade leaves behind. Usage: installer_test.sh BUILD_DIR
set -euo pipefail
BUILD=$1
WINE=/usr/lib/wine/wine64
WINESERVER=/usr/lib/wine/wineserver
TEST="$BUILD/bin/tests/installer_test.exe"
export WINEPREFIX="$BUILD/installer-prefix"
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=;winedbg.exe=d" WINEARCH=win64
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
  "$WINE" "$BUILD/bin/tests/vm_desktop_keeper.exe" </dev/null >/dev/null 2>&1 &
  KEEPER=$!
}
cleanup() {
  end_session
  rm -rf "$WINEPREFIX"
}
trap cleanup EXIT

rm -rf "$WINEPREFIX"
cp -a "$BUILD/wineprefix" "$WINEPREFIX"
rm -f "$WINEPREFIX/.boot-lock"

start_session
status=0
"$WINE" "$TEST" --gtest_color=no --gtest_filter=Installer.InstallsRunsAndUpgradesInPlace || status=1
end_session
if [ $status -eq 0 ]; then
  start_session
  "$WINE" "$TEST" --gtest_color=no \
    --gtest_filter=Installer.AfterTheNextLogonTheNewVersionRunsAndRemovesItselfCleanly || status=1
fi
exit $status
