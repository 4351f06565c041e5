#!/usr/bin/env bash
# Drives the program's keys as a user would while the demo title runs:
#  1. the backtick opens the console, Escape hides it and the program keeps
#     running, a second Escape closes the window and the program ends;
#  2. "quit" typed into the console ends the program the same way.
# Both end through the window's close request: exit code 0, no tear-down.
set -euo pipefail
readonly runner=$1 program=$2 game_dir_windows=$3 work_dir=$4

rm -rf "$work_dir"
mkdir -p "$work_dir"
DISPLAY="$("$runner" --print-display)"
export DISPLAY

# Each start is a session of its own: a failed check ends the Wine process
# with its runner, so no window of this run is left for the next test to find.
stop_program() { [[ -n ${pid-} ]] && kill -0 "$pid" 2>/dev/null && kill -- "-$pid" 2>/dev/null; true; }
trap stop_program EXIT

fail() {
  echo "$1"
  stop_program
  [[ -f ${log-} ]] && cat "$log"
  exit 1
}

# Starts the program and waits until its window has the keyboard focus.
start() {
  log="$work_dir/$1.log"
  setsid "$runner" "$program" --message_boxes=false "--user_data_root=Z:$work_dir/$1" "--log_file=Z:$log" \
    --log_level=debug "--qel_game_path=$game_dir_windows" --qel_demo_frames=0 </dev/null >"$work_dir/$1.out" 2>&1 &
  pid=$!
  window=""
  for _ in $(seq 300); do
    window=$(xdotool search --name '^QELVANE$' 2>/dev/null | head -1 || true)
    [[ -n $window ]] && break
    sleep 0.1
  done
  [[ -n $window ]] || fail "the window titled QELVANE never appeared"
  sleep 1
  timeout 5 xdotool windowfocus --sync "$window" 2>/dev/null || xdotool windowfocus "$window"
  sleep 0.3
}

still_running() { kill -0 "$pid" 2>/dev/null; }

# Real key events (XTEST) to the focused window, as a keyboard sends them.
# The window can lose the focus it was given, so it gets it again first.
press() {
  timeout 5 xdotool windowfocus --sync "$window" 2>/dev/null || true
  xdotool key "$1"
}

# Waits for the program's end: exit code 0 through the window close.
expect_closed() {
  local code=0
  for _ in $(seq 100); do still_running || break; sleep 0.1; done
  still_running && fail "$1: the program did not end"
  wait "$pid" || code=$?
  [[ $code -eq 0 ]] || fail "$1: expected exit code 0, got $code"
  grep -qF "Window closing, shutting down..." "$log" || fail "$1: the window was not closed"
  # Every way out stops the renderer's threads before the process ends.
  grep -qF "Native bridge shutdown: stopped the window host" "$log" || fail "$1: the window host was not stopped"
  grep -qF "Native bridge shutdown: done" "$log" || fail "$1: the bridge was not shut down"
  pid=""
}

start escape
press grave
sleep 0.5
press Escape
sleep 1
still_running || fail "Escape over the open console ended the program"
press Escape
expect_closed "Escape with nothing open"

start quit
press grave
sleep 0.5
timeout 5 xdotool windowfocus --sync "$window" 2>/dev/null || true
xdotool type --delay 30 "quit"
press Return
expect_closed "the console's quit"
grep -qF "Console: quit at tick" "$log" || fail "the quit command was not logged"
echo "the console opened and hid with the keys; Escape and quit closed the window"
