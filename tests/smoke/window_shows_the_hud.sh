#!/usr/bin/env bash
# Runs the demo title on the Direct3D 11 road at a render size of 2560 x
# 1080 with the HUD kept in the centred 16:9 area (the shader bridge, the
# material activation and the recorded draws on), and once the program has
# captured its 200th frame takes a screenshot of the window as a user sees
# it: the 2560 x 1080 output fitted into the window's client area, and in it
# the HUD the XUI brush and font paths drew natively: the bar's colour, the
# brush image's four quadrants, the mask's colour where the atlas covers and
# the background where it does not, the text's glyphs, each scaled by 1.5
# into the centred 1920-pixel area, and the fade halving the background
# across the output's whole width (within 1/255 a channel); exit code 0.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/program_session.sh"
source "$(dirname "${BASH_SOURCE[0]}")/scene_pixels.sh"
readonly runner=$1 program=$2 game_dir_windows=$3 work_dir=$4
readonly render_width=2560 render_height=1080

rm -rf "$work_dir"
mkdir -p "$work_dir"
DISPLAY="$("$runner" --print-display)"
export DISPLAY

log="$work_dir/qelvane.log"
trap stop_program EXIT
fail() { echo "$1"; cat "$work_dir/out.txt"; [[ -f $log ]] && cat "$log"; exit 1; }

setsid "$runner" "$program" --message_boxes=false "--user_data_root=Z:$work_dir" "--log_file=Z:$log" \
  "--qel_game_path=$game_dir_windows" --qel_native_scene_backend=d3d11 --qel_native_shader_bridge=true \
  --qel_native_material_activation=true --qel_native_seam_draws=true "--qel_native_render_width=$render_width" \
  "--qel_native_render_height=$render_height" --qel_hud_safe_area=16:9 --qel_demo_capture_frames=200 \
  </dev/null >"$work_dir/out.txt" 2>&1 &
pid=$!

wait_for_window || fail "the program's window never appeared"
# The program's own word that frame 200 was drawn; a slow machine only
# takes longer.
wait_for_log "$log" "Native demo frame capture: frame=200 " 300 || fail "no capture of frame 200 within five minutes"
for line in "Native render resolution selected: ${render_width}x${render_height}" \
  "Native XUI resolution trace: viewport=0,0 ${render_width}x${render_height}, " \
  "Native font draw: submitted=5, vertices=16,"; do
  grep -qF -- "$line" "$log" || fail "no line '$line' in the log"
done

# Where the window shows the output: fitted whole, centred (the compositor's
# letterbox, below a whole scale), and canvas_to_window for its pixels.
fit_output() {
  # Where the window shows the output: fitted whole, centred (the compositor's
  # letterbox, below a whole scale).
  read -r fit_width fit_height fit_x fit_y < <(awk -v w="$WIDTH" -v h="$HEIGHT" -v sw=$render_width -v sh=$render_height \
    'BEGIN { s = w / sw < h / sh ? w / sw : h / sh; fw = int(s * sw + 0.5); fh = int(s * sh + 0.5);
             if (fw > w) fw = w; if (fh > h) fh = h; print fw, fh, int((w - fw) / 2), int((h - fh) / 2) }')
  # Canvas pixel (1280 x 720) to the window's: scaled by 1.5 into the centred
  # 16:9 area of the output, then the output into the window.
  left=$(( (render_width - 1920) / 2 ))
  canvas_to_window() {
    window_x=$(( fit_x + (left + $1 * 3 / 2) * fit_width / render_width ))
    window_y=$(( fit_y + ($2 * 3 / 2) * fit_height / render_height ))
  }
}
# The checks of one screenshot; prints what it lacks, nothing when all is
# there. The scene moves under the HUD (the queue quads follow the circling
# camera and may pass under the fade's middle), so a few pictures are taken.
probe_hud() {
  local image=$1
  fit_output
  # Place (canvas pixels) and colour: the bar; the brush image's quadrants;
  # the mask over the atlas' block; the text's block glyphs.
  for place in "640 664 FF8000" "336 608 E02040" "368 608 20C060" "336 640 3050F0" "368 640 F0F0F0" \
    "432 624 00FF80" "172 572 FFFF40" "236 572 FFFF40"; do
    read -r x y colour <<<"$place"
    canvas_to_window "$x" "$y"
    read -r r g b <<<"$(image_pixel "$image" "$window_x" "$window_y")"
    near_colour "$r" "$g" "$b" "$colour" 1 ||
      { echo "the window shows ($r,$g,$b) at ($window_x, $window_y), not the HUD's #$colour"; return; }
  done
  # Left of the 16:9 area the wider scene shows only its background; where
  # the atlas leaves the mask and the frame glyph open, the same shows.
  canvas_to_window 0 695
  read -r br bg bb <<<"$(image_pixel "$image" $(( fit_x + 2 )) "$window_y")"
  background=$(printf '%02X%02X%02X' "$br" "$bg" "$bb")
  for place in "496 624" "204 572"; do
    read -r x y <<<"$place"
    canvas_to_window "$x" "$y"
    read -r r g b <<<"$(image_pixel "$image" "$window_x" "$window_y")"
    near_colour "$r" "$g" "$b" "$background" 1 ||
      { echo "the window shows ($r,$g,$b) at ($window_x, $window_y), not the background #$background"; return; }
  done
  # The fade spans the output's whole width, beyond the 16:9 area too.
  half=$(printf '%02X%02X%02X' $(( br / 2 )) $(( bg / 2 )) $(( bb / 2 )))
  canvas_to_window 0 710
  for x in $(( fit_x + 2 )) $(( fit_x + fit_width / 2 )) $(( fit_x + fit_width - 3 )); do
    read -r r g b <<<"$(image_pixel "$image" "$x" "$window_y")"
    near_colour "$r" "$g" "$b" "$half" 1 || { echo "the fade shows ($r,$g,$b) at ($x, $window_y), not #$half"; return; }
  done
}
current_window || fail "the program's window is no longer shown"
screenshot_until_probed probe_hud "$work_dir"
[[ -z $missing ]] || fail "$missing"
fit_output

close_until_gone "$log"
[[ $code -eq 0 ]] || fail "expected exit code 0, got $code"
echo "the window (${WIDTH}x${HEIGHT}) shows the HUD over the ${render_width} x ${render_height} output" \
  "(${fit_width}x${fit_height} at $fit_x,$fit_y)"
