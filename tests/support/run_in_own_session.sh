#!/usr/bin/env bash
# Runs one test program in a Wine prefix and server of its own (see
# own_session.sh). Usage: run_in_own_session.sh BUILD_DIR NAME PROGRAM [ARGS...]
source "$(dirname "$0")/own_session.sh"
own_session_prefix "$1" "$2"
program=$3
shift 3
start_session
status=0
"$WINE" "$program" "$@" || status=$?
exit $status
