#!/usr/bin/env bash
# Runs the demo title on the Direct3D 11 road with the renderer preset world
# and the scene copied onto the output as it is (the demo's post effect off)
# twice, first as it is, then with the model publications and the render
# registry on, whose pose lines must name the thirteen registered models.
# Once the renderer has read its 120th frame back each run takes a
# screenshot of the window as a user sees it: the demo's mesh in the centre
# in the colour the renderer read back, the boxes' texels above it and a
# scene of many colours, not a clear colour, and in the upper right the
# render target the guest's clear cleared natively, in that clear's colour.
# The 120th frame of the second run must be that of the first (its
# read-back lines and its capture) within 1/255 a channel. The clear colour
# changes from frame to frame, so only the same frame of both runs is
# compared.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/program_session.sh"
source "$(dirname "${BASH_SOURCE[0]}")/scene_pixels.sh"
readonly runner=$1 program=$2 game_dir_windows=$3 work_dir=$4

rm -rf "$work_dir"
mkdir -p "$work_dir"
DISPLAY="$("$runner" --print-display)"
export DISPLAY

run_dir=$work_dir
log="$run_dir/qelvane.log"
trap stop_program EXIT
fail() { echo "$1"; cat "$run_dir/out.txt"; [[ -f $log ]] && cat "$log"; exit 1; }

# Shows the scene once in run_dir with the given extra options, checks the
# screenshot and leaves the program's read-back lines of frame 120 in
# run_dir/frame-120.txt. With want_poses set, the pose lines must name the
# thirteen registered models.
want_poses=""
show_scene() {
  log="$run_dir/qelvane.log"
  mkdir -p "$run_dir"
  setsid "$runner" "$program" --message_boxes=false "--user_data_root=Z:$run_dir" "--log_file=Z:$log" \
    "--qel_game_path=$game_dir_windows" --qel_native_scene_backend=d3d11 --qel_native_renderer=world \
    --qel_demo_post_effect=false --qel_demo_readback_frame=120 "$@" </dev/null >"$run_dir/out.txt" 2>&1 &
  pid=$!

  wait_for_window || fail "the program's window never appeared"
  # The program's own word that frame 120 was drawn; a slow machine only
  # takes longer.
  local mesh_line=""
  for _ in $(seq 1800); do
    mesh_line=$(grep -m1 -F "Native demo frame centre read back: frame=120 " "$log" 2>/dev/null || true)
    [[ -n $mesh_line ]] && break
    kill -0 "$pid" 2>/dev/null || fail "the program ended before its 120th frame"
    sleep 0.1
  done
  [[ -n $mesh_line ]] || fail "no read-back of frame 120 within three minutes"
  [[ $mesh_line =~ rgba=([0-9A-F]{6}) ]] || fail "unreadable read-back line: $mesh_line"
  local mesh=${BASH_REMATCH[1]}

  window=$(session_windows --onlyvisible | head -1)
  [[ -n $window ]] || fail "the program's window is no longer shown"
  eval "$(xdotool getwindowgeometry --shell "$window")"
  xwd -root -silent | convert xwd:- -crop "${WIDTH}x${HEIGHT}+$X+$Y" +repage "$run_dir/window.png"
  check_scene_picture "$run_dir/window.png" 0 0 "$WIDTH" "$HEIGHT" "$mesh" "the window"
  check_target_clear_picture "$run_dir/window.png" 0 0 "$WIDTH" "$HEIGHT" "the window"
  [[ -z $want_poses ]] || wait_for_log "$log" "registered=13 pose_failures=0" ||
    fail "no pose line naming the thirteen registered models"

  close_until_gone "$log"
  [[ $code -eq 0 ]] || fail "expected exit code 0, got $code"
  grep -E "Native demo [a-z ]+ read back: frame=120 " "$log" | sed -E 's/^.*(Native demo)/\1/' >"$run_dir/frame-120.txt"
}

# Whether the words RRGGBBAA of each line of two read-backs are within 1 a
# channel; the lines' texts apart from their words must be equal.
same_read_back() {
  local first second
  [[ $(wc -l <"$1") -eq $(wc -l <"$2") && $(wc -l <"$1") -ge 2 ]] || return 1
  while IFS= read -r first <&3 && IFS= read -r second <&4; do
    [[ $(sed -E 's/=[0-9A-F]{8}( |$)/=\1/g' <<<"$first") == $(sed -E 's/=[0-9A-F]{8}( |$)/=\1/g' <<<"$second") ]] ||
      return 1
    local words_first=($(grep -oE '=[0-9A-F]{8}( |$)' <<<"$first" | tr -d '= ')) words_second
    words_second=($(grep -oE '=[0-9A-F]{8}( |$)' <<<"$second" | tr -d '= '))
    [[ ${#words_first[@]} -eq ${#words_second[@]} ]] || return 1
    local i channel
    for i in "${!words_first[@]}"; do
      for channel in 0 2 4 6; do
        local a=$((16#${words_first[i]:channel:2})) b=$((16#${words_second[i]:channel:2}))
        (( a - b <= 1 && b - a <= 1 )) || return 1
      done
    done
  done 3<"$1" 4<"$2"
}

run_dir=$work_dir/plain
show_scene --qel_demo_capture_frames=120
run_dir=$work_dir/model_poses
want_poses=yes
show_scene --qel_demo_capture_frames=120 --qel_native_model_publication=true --qel_native_render_registry=true
grep -qE "Native tracked model layout: .* layouts=13 " "$log" || fail "the registry did not register the thirteen models"
! grep -qE "Native model poses:|Native tracked model layout:" "$work_dir/plain/qelvane.log" ||
  fail "the run without the model publications published models"
same_read_back "$work_dir/plain/frame-120.txt" "$work_dir/model_poses/frame-120.txt" ||
  fail "frame 120 read back differently with the model publications:
$(cat "$work_dir/plain/frame-120.txt")
--- with them:
$(cat "$work_dir/model_poses/frame-120.txt")"
for capture in plain model_poses; do
  [[ -f $work_dir/$capture/demo-frame-120.bmp ]] || fail "frame 120 was not captured in the $capture run"
done
# The largest difference of any channel of any pixel, in 1/255.
peak=$(convert "$work_dir/plain/demo-frame-120.bmp" "$work_dir/model_poses/demo-frame-120.bmp" \
  -compose difference -composite -separate -evaluate-sequence max -format '%[fx:round(maxima*255)]' info:)
(( peak <= 1 )) || fail "the captures of frame 120 differ by up to $peak/255 with the model publications"
echo "frame 120 with the model publications: $(wc -l <"$work_dir/plain/frame-120.txt" | xargs) read-back lines" \
  "and the capture within $peak/255 of the run without"
