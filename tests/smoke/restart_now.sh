#!/usr/bin/env bash
# "Restart now" on the settings screen over the running demo title (the
# Direct3D 11 road, started as tools/run.sh starts it): the old copy shuts
# down through its ordinary close (the renderer stopped, the GPU waited for,
# the window closed, exit code 0), and the new copy runs the same game on
# the same road without being told again. The program is copied into the
# work folder first, so that the new copy's numbered log is this test's own.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/program_session.sh"
readonly runner=$1 program=$2 game_dir_windows=$3 work_dir=$4

rm -rf "$work_dir"
mkdir -p "$work_dir/bin" "$work_dir/user"
cp "$program" "$work_dir/bin/qelvane.exe"
DISPLAY="$("$runner" --print-display)"
export DISPLAY
# Inherited by the new copy, which gets no such option from the old one.
export QELVANE_MESSAGE_BOXES=false

# The new copy runs detached, in a session of its own: it is known by the
# work folder on its command line.
stop_all() {
  stop_program
  pkill -f -- "--user_data_root=Z:$work_dir/user" 2>/dev/null || true
  true
}
trap stop_all EXIT
fail() { echo "$1"; [[ -f ${2:-} ]] && cat "$2"; stop_all; exit 1; }

log="$work_dir/old.log"
setsid "$runner" "$work_dir/bin/qelvane.exe" "--user_data_root=Z:$work_dir/user" "--log_file=Z:$log" \
  --log_level=debug "--qel_game_path=$game_dir_windows" --qel_demo_frames=0 --qel_native_scene_backend=d3d11 \
  --qel_native_renderer=world --qel_aspect=letterbox </dev/null >"$work_dir/out.txt" 2>&1 &
pid=$!
wait_for_window '^QELVANE$' || fail "the program's window never appeared" "$work_dir/out.txt"
wait_for_log "$log" "Demo title: frame 60," || fail "the demo's frames never ran" "$log"

# The lowest area, at least 20 pixels high, of the colour in the window
# (the footer's buttons sit below everything else of their colours): "left
# top width height".
lowest_area() {
  local shot="$work_dir/screen.png"
  eval "$(xdotool getwindowgeometry --shell "$window")"
  xwd -root -silent | convert xwd:- -crop "${WIDTH}x${HEIGHT}+$X+$Y" +repage -depth 8 "$shot"
  convert "$shot" -fuzz 12% -fill white -opaque "$1" -fill black +opaque white \
    -define connected-components:verbose=true -define connected-components:area-threshold=400 \
    -connected-components 8 null: | awk '$NF == "srgb(255,255,255)" {
      split($2, g, /[x+]/)
      if (g[2] >= 20 && g[4] + g[2] > bottom) { bottom = g[4] + g[2]; area = g[3] " " g[4] " " g[1] " " g[2] }
    } END { if (bottom) print area }'
}
readonly resume_colour='rgb(53,194,139)' restart_colour='rgb(219,125,42)'

# F1 opens the settings screen on its Display page.
for _ in 1 2 3; do
  current_window '^QELVANE$' || fail "the window has gone" "$log"
  timeout 5 xdotool windowfocus --sync "$window" 2>/dev/null || true
  xdotool key F1
  wait_for_log "$log" "QELVANE: settings opened" 20 && break
  echo "F1 was not taken; pressing it again"
done
grep -qF "QELVANE: settings opened" "$log" || fail "F1 did not open the settings" "$log"

# "Reset section", right of "Resume", stages the default aspect ratio in
# place of the command line's letterbox: a change that needs a restart.
restart=""
for _ in $(seq 20); do
  current_window '^QELVANE$' || fail "the window has gone" "$log"
  restart=$(lowest_area "$restart_colour")
  [[ -n $restart ]] && break
  resume=$(lowest_area "$resume_colour")
  if [[ -n $resume ]]; then
    read -r left top width height <<<"$resume"
    xdotool mousemove --window "$window" $((left + width + 60)) $((top + height / 2)) click 1
  fi
  sleep 1
done
[[ -n $restart ]] || fail "no \"Restart now\" after Reset section" "$log"
read -r left top width height <<<"$restart"
xdotool mousemove --window "$window" $((left + width / 2)) $((top + height / 2)) click 1
wait_for_log "$log" "QELVANE: restarting as" 30 || fail "\"Restart now\" did not restart" "$log"

# The old copy ends by itself, through its close.
for _ in $(seq 600); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
kill -0 "$pid" 2>/dev/null && fail "the old copy did not end within 60 s of the restart" "$log"
code=0
wait "$pid" || code=$?
pid=""
[[ $code -eq 0 ]] || fail "the old copy ended with exit code $code" "$log"
previous=0
for line in "QELVANE: restarting as" "Native bridge shutdown: stopped the UI ticker" \
  "Native bridge shutdown: the GPU finished the submitted work" "Native bridge shutdown: done" \
  "Window closing, shutting down..." "Title terminated; hard-exiting process."; do
  number=$(grep -nF "$line" "$log" | head -1 | cut -d: -f1)
  [[ -n $number ]] || fail "the old copy's log lacks '$line'" "$log"
  (( number > previous )) || fail "'$line' came before the line expected before it" "$log"
  previous=$number
done

game_line=$(grep -o "QELVANE: game folder .*" "$log" | head -1)

# The new copy (a session of its own, the system's detached start): its
# own numbered log beside the program, the same game on the same road, and
# the saved aspect ratio rather than the command line's.
new_log=""
for _ in $(seq 1200); do
  new_log=$(ls "$work_dir/bin/logs/"qelvane_*.log 2>/dev/null | head -1 || true)
  [[ -n $new_log ]] && grep -qF "Native host frame: count=" "$new_log" && grep -qF "image=true" "$new_log" && break
  sleep 0.1
done
[[ -n $new_log ]] || fail "the new copy wrote no log"
new_pid=$(pgrep -f -- "--user_data_root=Z:$work_dir/user" | head -1 || true)
grep -qF "image=true" "$new_log" || fail "the new copy showed no frame of the game" "$new_log"
grep -qF "$game_line" "$new_log" || fail "the new copy did not run the same game" "$new_log"
grep -qF "Native scene backend ready: name=d3d11" "$new_log" || fail "the new copy is not on the Direct3D 11 road" "$new_log"
grep -F "Settings:" "$new_log" | grep -qF "qel_aspect=native," || fail "the new copy did not take the saved aspect" "$new_log"
grep -qF "QELVANE: settings opened" "$new_log" && fail "the new copy opened the settings" "$new_log"

[[ -n $new_pid ]] || fail "the new copy's process was not found" "$new_log"
pid=$new_pid
for _ in 1 2 3; do
  grep -qF "Window closing, shutting down..." "$new_log" || press_close
  for _ in $(seq 100); do kill -0 "$pid" 2>/dev/null || break 2; sleep 0.1; done
done
kill -0 "$pid" 2>/dev/null && fail "the new copy did not close" "$new_log"
pid=""
grep -qF "Title terminated; hard-exiting process." "$new_log" || fail "the new copy did not close in order" "$new_log"
echo "\"Restart now\" closed the old copy in order and the new one ran the same game on the same road"
