# Sourced by the program tests that drive the program's window. Each start
# runs in a session of its own (setsid) whose leader's id is in $pid, so a
# failed check can end the Wine process with its runner and leave no window
# for the next test to find.

# Ends the started program's session, if it still runs.
stop_program() { [[ -n ${pid-} ]] && kill -0 "$pid" 2>/dev/null && kill -- "-$pid" 2>/dev/null; true; }

# Sets $window to the first window whose name matches the pattern (the
# program's, by default) within 30 s; fails when none appears. The program
# tests that drive a window run with no other program, so the only
# program window is ours.
wait_for_window() {
  local pattern=${1:-'^(QELVANE|qelvane)( |$)'}
  window=""
  for _ in $(seq 300); do
    window=$(xdotool search --name "$pattern" 2>/dev/null | head -1 || true)
    [[ -n $window ]] && return 0
    sleep 0.1
  done
  return 1
}

# Presses Alt+F4 on $window until the program ($pid) ends, as a user would
# press again when a busy machine swallowed the key: up to five times, ten
# seconds apart, and never again once the log (the argument) shows the
# close was taken. Leaves the exit code in $code.
close_until_gone() {
  local log=$1
  for _ in 1 2 3 4 5; do
    grep -qF "Window closing, shutting down..." "$log" 2>/dev/null ||
      xdotool key --window "$window" alt+F4 2>/dev/null || true
    for _ in $(seq 100); do
      kill -0 "$pid" 2>/dev/null || break 2
      sleep 0.1
    done
  done
  code=0
  wait "$pid" || code=$?
}
