#!/usr/bin/env bash
# Runs installer_test.exe's two halves in a Wine prefix of their own, copied
# from the test prefix, with a new session between them: the server ends with
# every process of the first half, as at log-off, and starts again. Under Wine
# a process that took the global hooks keeps the hook library mapped until it
# ends, Wine's desktop process too, so only a new session frees the old
# library copy an upgrade leaves behind. Usage: installer_test.sh BUILD_DIR
source "$(dirname "$0")/../support/own_session.sh"
BUILD=$1
TEST="$BUILD/bin/tests/installer_test.exe"
own_session_prefix "$BUILD" installer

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
