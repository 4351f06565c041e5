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
