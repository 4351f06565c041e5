#!/usr/bin/env bash
# The program's own defaults draw the whole native frame.
#
# First the demo title with tools/run.sh's defaults (tools/run-args.sh: the
# Direct3D 11 road, the preset full and the full frame) in its window: once
# the program has captured frame 300, a screenshot of the window shows at
# their places the sky, the electric wire's strip, the grass blade, the
# static world's box, the instanced sphere parts, the bit, the person and
# its weapon in the bit's orange, all in the post's tone (the capture's own
# colours, which the tone moved away from the scene's), and the HUD over
# them (its bar, brush and text, which the tone does not touch). The run
# ends by itself with exit code 0; its log holds the full frame's dispatch
# and post lines, the post failing on no frame, and no error line, no
# library exception text and none of the warnings a plain run once logged.
#
# Then the Direct3D 12 road with no renderer option at all for 300 frames:
# the default preset runs the full frame ("Native full frame dispatch:"),
# the back end's refusal to make a surface the window could share is said
# once and the frames go on, and its read-back of frame 300 matches the
# Direct3D 11 road's capture within 1/255 wherever both draw (a few pixels
# on triangle edges are drawn by one road alone).
set -euo pipefail
here="$(dirname "${BASH_SOURCE[0]}")"
source "$here/program_session.sh"
source "$here/scene_pixels.sh"
source "$here/../../tools/run-args.sh"
readonly runner=$1 program=$2 game_dir_windows=$3 work_dir=$4

rm -rf "$work_dir"
mkdir -p "$work_dir"
DISPLAY="$("$runner" --print-display)"
export DISPLAY

run_dir=$work_dir/d3d11
log="$run_dir/qelvane.log"
trap stop_program EXIT
fail() { echo "$1"; [[ -f $run_dir/out.txt ]] && cat "$run_dir/out.txt"; [[ -f $log ]] && cat "$log"; exit 1; }

readonly frame=300
capture=$run_dir/demo-frame-$frame.bmp

# Lines no run of the defaults may log: errors, library exception texts
# and the warnings of draws and frees no title makes.
expect_clean_log() {
  local found
  found=$(grep -E "\[error\]|invalid (unordered_)?map<K, T> key|map::at|_M_range_check|bad_function_call|\
Native contract rejected|Native release retirement refused|Native indexed upload: [^(=]* \(VS=|not registered natively|\
Native full frame post failed" "$log" | head -5 || true)
  [[ -z $found ]] || fail "the $1 run logged what a plain run must not:
$found"
  grep -qE "Native full frame dispatch: frames=1 " "$log" || fail "the $1 run did not run the full frame"
  grep -qE "Native full-frame post: frames=8, draws=11, .* failures=0, " "$log" ||
    fail "the $1 run's full frame did not draw its post"
}

mkdir -p "$run_dir"
qelvane_run_args "$game_dir_windows"
setsid "$runner" "$program" --message_boxes=false "--user_data_root=Z:$run_dir" "--log_file=Z:$log" \
  "--qel_native_cache_dir=Z:$run_dir/cache" --qel_demo_frames=360 "--qel_demo_capture_frames=$frame" \
  "${run_args[@]}" </dev/null >"$run_dir/out.txt" 2>&1 &
pid=$!
wait_for_window || fail "the program's window never appeared"
wait_for_log "$log" "Native demo frame capture: frame=$frame " 300 || fail "frame $frame was never captured"

# Each part of the scene: a box of a 1280x720 frame, the colour the capture
# of frame 300 has there (within 3/255 a channel, at the part's probe), and
# the pixels near that colour a picture must show in the box. The window
# shows a later frame, whose tone the changing clear colour has moved a
# little: there a part's colour is only near the capture's.
readonly parts=(
  "20 70 206 152 2B9944 8000 sky"
  "1090 480 178 130 383838 3000 electric wire's strip"
  "1200 545 50 80 2D7718 800 grass blade"
  "55 349 186 112 2B9944 8000 static world's box"
  "598 538 64 36 2B9944 200 instanced sphere parts"
  "715 560 115 46 AC711D 1500 bit, person and weapon in the bit's orange"
  "544 640 192 48 FF8000 4000 HUD's bar"
  "320 592 32 32 E02040 500 HUD's brush image"
  "160 560 24 24 FFFF40 300 HUD's text"
)
readonly probes=("123 146" "1110 520" "1245 560" "128 374" "610 550" "730 590" "640 664" "336 608" "172 572")
# The scene's own colours of the parts the post tones: the tone moves each
# away.
readonly untoned=(30D050 404040 339919 30D050 30D050 F09020)

# Pixels of `colour` (within `fuzz`) in the box x, y, w by h of a 1280x720
# frame, scaled to the picture's size.
box_pixels() {
  local picture=$1 x=$2 y=$3 w=$4 h=$5 colour=$6 fuzz=$7 width height
  read -r width height <<<"$(identify -format '%w %h' "$picture")"
  convert "$picture" -crop "$((w * width / 1280))x$((h * height / 720))+$((x * width / 1280))+$((y * height / 720))" \
    +repage -fuzz "$fuzz" -fill black +opaque "#$colour" -fill white -opaque "#$colour" \
    -format '%[fx:round(mean*w*h)]' info:
}
# What the picture lacks, "" when every part is at its place in the post's
# tone: the sky's box holds none of the scene's own green.
probe_parts() {
  local picture=$1 part x y w h colour least name shown width height
  read -r width height <<<"$(identify -format '%w %h' "$picture")"
  for part in "${parts[@]}"; do
    read -r x y w h colour least name <<<"$part"
    shown=$(box_pixels "$picture" "$x" "$y" "$w" "$h" "$colour" 8%)
    (( shown * 1280 * 720 >= least * width * height )) ||
      { echo "no $name at ($x, $y): $shown pixels near #$colour"; return; }
  done
  shown=$(box_pixels "$picture" 20 70 206 152 "${untoned[0]}" 1%)
  (( shown < 100 )) || echo "the sky in the scene's #${untoned[0]} ($shown pixels): the post's tone is missing"
}

# The capture: each probe in its part's toned colour, the scene's colour
# gone; then the window.
[[ -f $capture ]] || fail "no capture of frame $frame"
for i in "${!parts[@]}"; do
  read -r x y <<<"${probes[i]}"
  read -r _ _ _ _ colour _ name <<<"${parts[i]}"
  read -r r g b <<<"$(image_pixel "$capture" "$x" "$y")"
  near_colour "$r" "$g" "$b" "$colour" 3 || fail "the capture of frame $frame shows ($r,$g,$b) at the $name, not #$colour"
  if (( i < ${#untoned[@]} )) && near_colour "$r" "$g" "$b" "${untoned[i]}" 4; then
    fail "the capture of frame $frame shows the $name in the scene's #${untoned[i]}: the post's tone is missing"
  fi
done
missing=$(probe_parts "$capture")
[[ -z $missing ]] || fail "the capture of frame $frame: $missing"
screenshot_until_probed probe_parts "$run_dir"
[[ -z $missing ]] || fail "the window shows the full frame's parts nowhere: $missing"

expect_own_end
expect_clean_log "Direct3D 11"
echo "the window showed the full frame's parts in the post's tone under the HUD"

# The Direct3D 12 road with the program's own renderer defaults.
run_dir=$work_dir/d3d12
log="$run_dir/qelvane.log"
mkdir -p "$run_dir"
code=0
"$runner" "$program" --message_boxes=false "--user_data_root=Z:$run_dir" "--log_file=Z:$log" \
  "--qel_native_cache_dir=Z:$run_dir/cache" "--qel_game_path=$game_dir_windows" --qel_demo_frames=$frame \
  "--qel_demo_capture_frames=$frame" </dev/null >"$run_dir/out.txt" 2>&1 || code=$?
[[ $code -eq 0 ]] || fail "the Direct3D 12 run: expected exit code 0, got $code"
grep -qF "Native renderer: preset=native " "$log" || fail "the Direct3D 12 run did not take the default preset"
expect_clean_log "Direct3D 12"
sharing=$(grep -c "cannot create a shared surface, so its frames cannot reach the window" "$log" || true)
[[ $sharing -eq 1 ]] || fail "the Direct3D 12 run said $sharing times that its frames cannot reach the window"
[[ -f $run_dir/demo-frame-$frame.bmp ]] || fail "the Direct3D 12 run read no frame $frame back"
# Pixels of the two captures more than 1/255 apart in any channel.
apart=$(convert "$capture" "$run_dir/demo-frame-$frame.bmp" -compose difference -composite -separate \
  -evaluate-sequence max -threshold 0.5% -format '%[fx:round(mean*w*h)]' info:)
(( apart <= 64 )) || fail "frame $frame of the Direct3D 12 road differs from the Direct3D 11 road's in $apart pixels"
echo "frame $frame of the Direct3D 12 road's default frame is the Direct3D 11 road's but for $apart edge pixels"
