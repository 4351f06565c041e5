#!/usr/bin/env bash
# Runs the demo title as tools/run.sh does by default (the Direct3D 11 road
# with the renderer preset that draws there) and, once the renderer has read
# its 120th frame back, takes a screenshot of the window as a user sees it:
# the demo's mesh in the centre in the colour the renderer read back, the
# boxes' texels above it and a scene of many colours, not a clear colour.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/program_session.sh"
source "$(dirname "${BASH_SOURCE[0]}")/scene_pixels.sh"
readonly runner=$1 program=$2 game_dir_windows=$3 work_dir=$4

rm -rf "$work_dir"
mkdir -p "$work_dir"
DISPLAY="$("$runner" --print-display)"
export DISPLAY

log="$work_dir/qelvane.log"
setsid "$runner" "$program" --message_boxes=false "--user_data_root=Z:$work_dir" "--log_file=Z:$log" \
  "--qel_game_path=$game_dir_windows" --qel_native_scene_backend=d3d11 --qel_native_renderer=world \
  --qel_demo_readback_frame=120 </dev/null >"$work_dir/out.txt" 2>&1 &
pid=$!
trap stop_program EXIT
fail() { echo "$1"; cat "$work_dir/out.txt"; [[ -f $log ]] && cat "$log"; exit 1; }

wait_for_window || fail "the program's window never appeared"
# The program's own word that frame 120 was drawn; a slow machine only
# takes longer.
mesh_line=""
for _ in $(seq 1800); do
  mesh_line=$(grep -m1 -F "Native demo mesh read back: frame=120 " "$log" 2>/dev/null || true)
  [[ -n $mesh_line ]] && break
  kill -0 "$pid" 2>/dev/null || fail "the program ended before its 120th frame"
  sleep 0.1
done
[[ -n $mesh_line ]] || fail "no read-back of frame 120 within three minutes"
[[ $mesh_line =~ centre=([0-9A-F]{6}) ]] || fail "unreadable read-back line: $mesh_line"
mesh=${BASH_REMATCH[1]}

window=$(session_windows --onlyvisible | head -1)
[[ -n $window ]] || fail "the program's window is no longer shown"
eval "$(xdotool getwindowgeometry --shell "$window")"
xwd -root -silent | convert xwd:- -crop "${WIDTH}x${HEIGHT}+$X+$Y" +repage "$work_dir/window.png"
check_scene_picture "$work_dir/window.png" 0 0 "$WIDTH" "$HEIGHT" "$mesh" "the window"

close_until_gone "$log"
[[ $code -eq 0 ]] || fail "expected exit code 0, got $code"
