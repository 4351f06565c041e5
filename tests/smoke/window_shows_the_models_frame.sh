#!/usr/bin/env bash
# Runs the demo title on the Direct3D 11 road with the native full frame's
# models pass, the scene onto the output as it is (the demo's post effect
# off), once with reuse and once with --qel_native_reuse_off=true, and
# as soon as the program has captured frame 285 takes a screenshot of the
# window as a user sees it: the registered models' green faces fill the
# upper left of the view from about frame 270 to frame 340 of each lap (only
# the models pass draws them; nothing else there has their colour). The
# captures of frame 285 of both runs must be the same within 1/255 a
# channel and show the models too. The render list's sorted tree, drawn
# through the transparent pass, stands small in the lower left corner of
# every frame: the window and both captures show its faces there. Low in
# the middle the dummy's three sphere parts (instances of one instanced
# part) show the models' green, and the bit, the person and the weapon it
# carries (an attachment) the bit's orange: the bit's colour carried into
# its own draws and inherited by the person's and the weapon's (their
# pass's own colour is grey).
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
fail() { echo "$1"; [[ -f $run_dir/out.txt ]] && cat "$run_dir/out.txt"; [[ -f $log ]] && cat "$log"; exit 1; }

readonly models_colour=30D050 tint_colour=F09020 frame=285

# Pixels of the models' colour (within 3/255 a channel) in the upper left
# of the picture's frame x0, y0, width by height: x below half the width, y
# below two fifths of the height.
models_pixels() {
  local image=$1 x0=$2 y0=$3 width=$4 height=$5
  convert "$image" -crop "$((width / 2))x$((height * 2 / 5))+$x0+$y0" +repage -fuzz 1.2% -fill black \
    +opaque "#$models_colour" -fill white -opaque "#$models_colour" -format '%[fx:round(mean*w*h)]' info:
}

# Pixels of the models' colour where the sorted tree stands: x 55 to 150,
# y 500 to 585 of a 1280x720 frame, scaled to the picture's size.
sorted_pixels() {
  local image=$1 width=$2 height=$3
  convert "$image" -crop "$((width * 95 / 1280))x$((height * 85 / 720))+$((width * 55 / 1280))+$((height * 500 / 720))" \
    +repage -fuzz 1.2% -fill black +opaque "#$models_colour" -fill white -opaque "#$models_colour" \
    -format '%[fx:round(mean*w*h)]' info:
}

# Pixels of a colour in x 595 to 890, y 530 to 639 of a 1280x720 frame
# (scaled to the picture's size), where the parts, the bit, the person and
# the weapon stand.
low_pixels() {
  local image=$1 width=$2 height=$3 colour=$4
  convert "$image" -crop "$((width * 295 / 1280))x$((height * 109 / 720))+$((width * 595 / 1280))+$((height * 530 / 720))" \
    +repage -fuzz 1.2% -fill black +opaque "#$colour" -fill white -opaque "#$colour" \
    -format '%[fx:round(mean*w*h)]' info:
}

# The low models in `image`: at least 300 pixels (of a 1280x720 frame) of
# the parts' green and 1500 of the bit's orange (the three together show
# some 2,200).
low_models_shown() {
  local image=$1 width=$2 height=$3 what=$4 parts tinted
  parts=$(low_pixels "$image" "$width" "$height" "$models_colour")
  tinted=$(low_pixels "$image" "$width" "$height" "$tint_colour")
  (( parts * 1280 * 720 >= 300 * width * height )) ||
    fail "$what shows no sphere parts low in the middle ($parts pixels of #$models_colour)"
  (( tinted * 1280 * 720 >= 1500 * width * height )) ||
    fail "$what shows the bit, the person and the weapon without the bit's colour ($tinted pixels of #$tint_colour)"
  echo "$what: $parts pixels of the parts, $tinted of the bit's colour low in the middle"
}

# Shows the models frame in run_dir with the given reuse-off value and
# checks the screenshot taken once frame 285 is captured.
show_models() {
  run_dir=$work_dir/$1
  log="$run_dir/qelvane.log"
  mkdir -p "$run_dir"
  setsid "$runner" "$program" --message_boxes=false "--user_data_root=Z:$run_dir" "--log_file=Z:$log" \
    "--qel_game_path=$game_dir_windows" --qel_native_scene_backend=d3d11 --qel_native_full_frame=true \
    --qel_native_host=true --qel_native_shader_bridge=true "--qel_native_reuse_off=$2" --qel_demo_post_effect=false \
    "--qel_native_cache_dir=Z:$run_dir/cache" "--qel_demo_capture_frames=$frame" </dev/null >"$run_dir/out.txt" 2>&1 &
  pid=$!

  wait_for_window || fail "the program's window never appeared ($1)"
  # The program's own word that the frame was drawn and captured.
  wait_for_log "$log" "Native demo frame capture: frame=$frame " 300 || fail "frame $frame was never captured ($1)"
  window=$(session_windows --onlyvisible | head -1)
  [[ -n $window ]] || fail "the program's window is no longer shown ($1)"
  eval "$(xdotool getwindowgeometry --shell "$window")"
  xwd -root -silent | convert xwd:- -crop "${WIDTH}x${HEIGHT}+$X+$Y" +repage "$run_dir/window.png"
  local shown
  shown=$(models_pixels "$run_dir/window.png" 0 0 "$WIDTH" "$HEIGHT")
  # In view the faces cover some 2 % of the window: ask for a tenth of that.
  (( shown * 100 >= WIDTH * HEIGHT / 5 )) ||
    fail "the window shows no registered model in its upper left ($1: $shown pixels of #$models_colour)"
  # Its front face alone is some 40 by 40 pixels of a 1280x720 frame.
  local sorted
  sorted=$(sorted_pixels "$run_dir/window.png" "$WIDTH" "$HEIGHT")
  (( sorted * 1280 * 720 >= 800 * WIDTH * HEIGHT )) ||
    fail "the window shows no sorted model in its lower left corner ($1: $sorted pixels of #$models_colour)"
  low_models_shown "$run_dir/window.png" "$WIDTH" "$HEIGHT" "the window ($1)"
  grep -qE "Native full frame models: frames=1 .* transparent=2 .* items=12 drawn=12 .* missing=0/0 failed=0 " "$log" ||
    fail "the first view did not draw the registered models ($1)"
  ! grep -qE "Native full frame (models|transparent) declined" "$log" || fail "a view pass declined ($1)"

  close_until_gone "$log"
  [[ $code -eq 0 ]] || fail "expected exit code 0, got $code ($1)"
  [[ -f $run_dir/demo-frame-$frame.bmp ]] || fail "frame $frame was not captured ($1)"
  echo "$1: the window shows $shown pixels of the registered models in its upper left, $sorted of the sorted one"
}

show_models reuse false
show_models reuse-off true
grep -qE "Native full frame models: frames=2 .* cache_hits=0 .* reused=0 " "$work_dir/reuse-off/qelvane.log" ||
  fail "reuse off kept work from one view to the next"
grep -qE "Native full frame models: frames=2 .* reused=[1-9][0-9]* " "$work_dir/reuse/qelvane.log" ||
  fail "the second view reused nothing"

for run in reuse reuse-off; do
  capture=$work_dir/$run/demo-frame-$frame.bmp
  read -r width height <<<"$(identify -format '%w %h' "$capture")"
  captured=$(models_pixels "$capture" 0 0 "$width" "$height")
  (( captured * 100 >= width * height / 5 )) ||
    fail "the capture of frame $frame ($run) shows no registered model ($captured pixels)"
  captured=$(sorted_pixels "$capture" "$width" "$height")
  (( captured * 1280 * 720 >= 800 * width * height )) ||
    fail "the capture of frame $frame ($run) shows no sorted model in its lower left corner ($captured pixels)"
  low_models_shown "$capture" "$width" "$height" "the capture of frame $frame ($run)"
done
# The largest difference of any channel of any pixel, in 1/255.
peak=$(convert "$work_dir/reuse/demo-frame-$frame.bmp" "$work_dir/reuse-off/demo-frame-$frame.bmp" \
  -compose difference -composite -separate -evaluate-sequence max -format '%[fx:round(maxima*255)]' info:)
(( peak <= 1 )) || fail "the captures of frame $frame differ by up to $peak/255 with reuse off"
echo "frame $frame with reuse off within $peak/255 of the run with reuse"
