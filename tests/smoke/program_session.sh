# Sourced by the program tests that drive the program's window. Each start
# runs in a session of its own (setsid) whose leader's id is in $pid, so a
# failed check can end the Wine process with its runner and leave no window
# for the next test to find.

# Ends the started program's session, if it still runs.
stop_program() { [[ -n ${pid-} ]] && kill -0 "$pid" 2>/dev/null && kill -- "-$pid" 2>/dev/null; true; }

# The windows of the started session's processes whose name matches the
# pattern (the program's, by default), one id a line; with --onlyvisible
# first, only those mapped now (during start-up a window of that name may
# come and go). Other tests' programs (unit tests open windows of the same
# name) may run beside this one: both the process and the name must match.
session_windows() {
  local visible=()
  if [[ ${1-} == --onlyvisible ]]; then
    visible=(--onlyvisible)
    shift
  fi
  local pattern=${1:-'^(QELVANE|qelvane)( |$)'} process
  for process in $(pgrep -s "$pid" 2>/dev/null); do
    xdotool search --all "${visible[@]}" --pid "$process" --name "$pattern" 2>/dev/null || true
  done
}

# Sets $window to the first such window within 120 s (a loaded machine
# starts Wine slowly); fails when none appears.
wait_for_window() {
  window=""
  for _ in $(seq 1200); do
    window=$(session_windows "$@" | head -1)
    [[ -n $window ]] && return 0
    sleep 0.1
  done
  return 1
}

# Presses Alt+F4 once on each of the program's windows. The key goes to the
# window that has the keyboard focus, and other programs on the display (a
# test beside this one) may have taken it: each window is given the focus
# first.
# With --focused the key goes through the X test extension to the focused
# window instead of being sent to the window: when one route loses the key
# (Wine may route a sent event to another of its X windows), the other
# still reaches the program.
press_close() {
  local target
  for target in $(session_windows); do
    timeout 5 xdotool windowfocus --sync "$target" 2>/dev/null || true
    if [[ ${1-} == --focused ]]; then
      xdotool key alt+F4 2>/dev/null || true
    else
      xdotool key --window "$target" alt+F4 2>/dev/null || true
    fi
  done
}

# Presses Alt+F4 on the program's windows until it ($pid) ends, as a user
# would press again when a busy machine swallowed the key: up to five times,
# ten seconds apart, the two key routes in turn, and never again once the
# log (the first argument) shows the close was taken. Every window of the
# program gets the key: during start-up it may have more than one of that
# name. Returns at once when the program still runs after the last press
# (with the second argument "--no-wait"); otherwise waits for its end (at
# most 120 s more, then ends it and leaves 124) and leaves the exit code in
# $code.
close_until_gone() {
  local log=$1 press route=()
  for press in 1 2 3 4 5; do
    route=()
    ((press % 2 == 0)) && route=(--focused)
    grep -qF "Window closing, shutting down..." "$log" 2>/dev/null || press_close "${route[@]}"
    for _ in $(seq 100); do
      kill -0 "$pid" 2>/dev/null || break 2
      sleep 0.1
    done
  done
  [[ ${2-} == --no-wait ]] && kill -0 "$pid" 2>/dev/null && return 1
  for _ in $(seq 1200); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  if kill -0 "$pid" 2>/dev/null; then
    grep -qF "Window closing, shutting down..." "$log" 2>/dev/null &&
      echo "the program took the close but did not end within 120 s" >&2 ||
      echo "no Alt+F4 reached the program's window" >&2
    stop_program
    code=124
    wait "$pid" 2>/dev/null || true
    return 0
  fi
  code=0
  wait "$pid" || code=$?
}

# Sets $window to the session's window of that title as it is now: a window
# looked up earlier may have gone (start-up shows and replaces windows of
# the same name), so every action looks it up again first. Fails when the
# session has none.
current_window() {
  window=$(session_windows --onlyvisible "$@" | head -1)
  [[ -n $window ]] || window=$(session_windows "$@" | head -1)
  [[ -n $window ]]
}

# Screenshots of the raised window into the folder (second argument) until
# the probe (first, a function printing what the picture lacks, nothing when
# all is there) is satisfied: another program's window on the display may
# cover it for a moment, so a few pictures are taken while the run goes on.
# Leaves what the last picture lacked in $missing.
screenshot_until_probed() {
  local probe=$1 folder=$2 shot
  missing="no screenshot taken"
  for shot in $(seq 30); do
    current_window || break
    xdotool windowraise "$window" 2>/dev/null || true
    eval "$(xdotool getwindowgeometry --shell "$window")"
    xwd -root -silent | convert xwd:- -crop "${WIDTH}x${HEIGHT}+$X+$Y" +repage "$folder/window-$shot.png"
    missing=$("$probe" "$folder/window-$shot.png")
    [[ -z $missing ]] && break
    sleep 0.2
  done
}

# The demo ends itself after its last frame: waits up to ten minutes for the
# program to end and fails unless it exits 0.
expect_own_end() {
  for _ in $(seq 6000); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  kill -0 "$pid" 2>/dev/null && fail "the run did not end within ten minutes of the screenshot"
  local code=0
  wait "$pid" || code=$?
  [[ $code -eq 0 ]] || fail "expected exit code 0, got $code"
}

# Waits until the log (first argument) holds the fragment (second), for at
# most the given seconds (third, 120 by default): the program writes its log
# through a buffer flushed every second, and a loaded machine may run its
# frames slowly. Fails when the line never comes or the program ended
# without it.
wait_for_log() {
  local log=$1 fragment=$2 seconds=${3:-120}
  for _ in $(seq $((seconds * 10))); do
    grep -qF -- "$fragment" "$log" 2>/dev/null && return 0
    if [[ -n ${pid-} ]] && ! kill -0 "$pid" 2>/dev/null; then
      grep -qF -- "$fragment" "$log" 2>/dev/null
      return
    fi
    sleep 0.1
  done
  return 1
}

# The number of log lines holding the fragment.
count_in_log() { grep -cF -- "$2" "$1" 2>/dev/null || true; }
