#!/usr/bin/env bash
# Runs the demo title on the Direct3D 11 road (whose window a screenshot
# shows) with the native full frame and its scene options for 600 frames,
# the scene onto the output as it is (the demo's post effect off):
# once frame 300 is captured a screenshot of the window shows the title's
# sky in its top-left corner, as the full frame's sky pass draws it, in the
# colour of the captured frame's sky; the log holds the sky pass's and the
# map-effect walk's lines, and the run ends by itself with exit code 0.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/program_session.sh"
source "$(dirname "${BASH_SOURCE[0]}")/scene_pixels.sh"
readonly runner=$1 program=$2 game_dir_windows=$3 work_dir=$4

rm -rf "$work_dir"
mkdir -p "$work_dir"
DISPLAY="$("$runner" --print-display)"
export DISPLAY

run_dir=$work_dir
log="$work_dir/qelvane.log"
trap stop_program EXIT
fail() { echo "$1"; cat "$work_dir/out.txt"; [[ -f $log ]] && cat "$log"; exit 1; }

readonly sky_colour=30D050 frame=300
scene_options=()
for option in scene_queued scene_preload scene_sources_owned scene_membership_owned scene_selection_owned \
  scene_camera_owned scene_geometry_owned scene_material_owned scene_tree scene_tree_published scene_visibility \
  frame_dispatch scene_group_order; do
  scene_options+=("--qel_native_$option=true")
done
setsid "$runner" "$program" --message_boxes=false "--user_data_root=Z:$work_dir" "--log_file=Z:$log" \
  "--qel_game_path=$game_dir_windows" --qel_native_scene_backend=d3d11 --qel_demo_frames=600 \
  "--qel_native_cache_dir=Z:$work_dir/cache" --qel_native_full_frame=true --qel_native_host=true \
  --qel_native_shader_bridge=true "${scene_options[@]}" "--qel_demo_capture_frames=$frame" --qel_demo_post_effect=false \
  </dev/null >"$work_dir/out.txt" 2>&1 &
pid=$!

wait_for_window || fail "the program's window never appeared"
wait_for_log "$log" "Native demo frame capture: frame=$frame " 300 || fail "frame $frame was never captured"

# The sky's middle and a point left of it, as the 1280 x 720 output places
# them, scaled to the window; "" when the sky is there and the point beside
# it is not the sky's colour.
probe_window() {
  local picture=$1 x y r g b
  x=$(( 123 * WIDTH / 1280 ))
  y=$(( 146 * HEIGHT / 720 ))
  read -r r g b <<<"$(image_pixel "$picture" "$x" "$y")"
  near_colour "$r" "$g" "$b" "$sky_colour" 12 || { echo "no sky at ($x, $y) of ${WIDTH}x${HEIGHT}: ($r,$g,$b)"; return; }
  x=$(( 10 * WIDTH / 1280 ))
  read -r r g b <<<"$(image_pixel "$picture" "$x" "$y")"
  near_colour "$r" "$g" "$b" "$sky_colour" 12 && echo "the sky's colour beside the sky at ($x, $y)"
  return 0
}
screenshot_until_probed probe_window "$work_dir"
[[ -z $missing ]] || fail "the window shows the title's sky nowhere: $missing"

expect_own_end

# The captured frame's sky is the one the window showed.
read -r r g b <<<"$(image_pixel "$work_dir/demo-frame-$frame.bmp" 123 146)"
near_colour "$r" "$g" "$b" "$sky_colour" 1 || fail "the capture of frame $frame has no sky: ($r,$g,$b)"

expect_line() { grep -qE -- "$1" "$log" || fail "$2"; }
expect_line "Native full frame sky: frames=1 sky=0x82088000 draws=1 declined=0 hierarchy_builds=1 layout_decodes=1 material_hits=0 \\(total 0\\) misses=1" \
  "the sky pass did not draw the sky's first view"
expect_line "Native full frame map effects: walks=1 manager=0x82089800 members=6 .* strips=1 recorded=2 .* grass_draws=1 " \
  "the map-effect walk did not record the wire's strip and the grass blade"
! grep -qE "Native full frame (sky|map effects) declined" "$log" || fail "the sky pass declined"
echo "the window showed the title's sky (${WIDTH}x${HEIGHT}); the run ended with exit code 0"
