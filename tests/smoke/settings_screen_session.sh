# Sourced (after program_session.sh) by the program tests that start the
# program with its settings screen up. The caller sets runner, program,
# game_dir_windows and work_dir and defines `fail`.

# Starts the program over the file text (second argument) in a run folder
# of the first argument's name, with the settings screen up and the game
# folder of the third argument (the test's game by default), and waits for
# a finished capture of its window: the screen takes keys once it is drawn.
start_settings_screen() {
  run_dir="$work_dir/$1"
  local game=${3:-$game_dir_windows}
  mkdir -p "$run_dir"
  config="$run_dir/qelvane.toml"
  printf '%s' "$2" >"$config"
  log="$run_dir/qelvane.log"
  capture="$run_dir/capture.bmp"
  setsid "$runner" "$program" --message_boxes=false "--user_data_root=Z:$run_dir" "--log_file=Z:$log" \
    --log_level=debug "--qel_game_path=$game" --qel_demo_frames=60 --settings \
    --qel_native_scene_backend=d3d11 "--qel_native_host_capture=Z:$capture" --qel_native_host_capture_after_ms=1500 \
    </dev/null >"$run_dir/out.txt" 2>&1 &
  pid=$!
  window=""
  for _ in $(seq 1200); do
    kill -0 "$pid" 2>/dev/null || fail "$1: the program ended before it showed its window"
    [[ -z $window ]] && window=$(session_windows --onlyvisible '^QELVANE$' | head -1)
    if [[ -n $window && -s $capture ]]; then
      size=$(stat -c %s "$capture")
      sleep 0.2
      [[ $(stat -c %s "$capture") == "$size" ]] && break
    fi
    sleep 0.1
  done
  [[ -n $window && -s $capture ]] || fail "$1: no window or no capture of the settings screen"
}

# The session's window as it is now, with the keyboard focus.
focus() {
  current_window '^QELVANE$' || fail "the program's window has gone"
  timeout 5 xdotool windowfocus --sync "$window" 2>/dev/null || true
}

# Down focuses the first section, three more reach Audio, Return opens it;
# Tab leaves the sidebar for the page's first row, the mute box.
toggle_mute() {
  focus
  xdotool key Down Down Down Down Return
  wait_for_log "$log" "QELVANE: settings section Audio"
  grep -qF "QELVANE: settings section Audio" "$log" || fail "$1: the Audio section did not open"
  focus
  xdotool key Tab Tab space
  wait_for_log "$log" "by the user" || fail "$1: Space did not toggle Mute"
}

# F1 closes the settings screen; the game starts then and must end by
# itself with exit code 0. A key a busy machine swallowed is pressed again,
# but only after the log had half a minute to show the close (F1 over the
# running game would open the settings again).
close_settings_screen() {
  for _ in 1 2 3; do
    if current_window '^QELVANE$'; then
      timeout 5 xdotool windowfocus --sync "$window" 2>/dev/null || true
      xdotool key F1
    fi
    wait_for_log "$log" "Start-up step: OnSelectEntrypoint" 30 && break
  done
  grep -qF "Start-up step: OnSelectEntrypoint" "$log" || fail "$1: the settings screen did not close on F1"
  local code=0
  for _ in $(seq 1200); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  kill -0 "$pid" 2>/dev/null && fail "$1: the demo title did not end"
  wait "$pid" || code=$?
  pid=""
  [[ $code -eq 0 ]] || fail "$1: expected exit code 0, got $code"
}
