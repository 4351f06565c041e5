# Sourced by the program tests that drive the program's window. Each start
# runs in a session of its own (setsid) whose leader's id is in $pid, so a
# failed check can end the Wine process with its runner and leave no window
# for the next test to find.

# Ends the started program's session, if it still runs.
stop_program() { [[ -n ${pid-} ]] && kill -0 "$pid" 2>/dev/null && kill -- "-$pid" 2>/dev/null; true; }

# Sets $window to the first window whose name matches the pattern (the
# program's, by default) within 30 s; fails when none appears. The program
# tests hold one lock, so the only program window is ours.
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
