#!/usr/bin/env bash
# Runs the demo title with the native full frame for its 1,200 frames in its
# window (Direct3D 11, whose window a screenshot shows) and, once the models
# pass has drawn its fourth view, takes a screenshot of the window as a user
# sees it: the immediate quad list, the segment list (bucket 400) and the
# quad list (bucket 300) over it right of the view's centre, in their
# colours.
# The run then ends by itself with exit code 0, and its log holds the
# models, effects and transparent passes' lines of the first and the
# thousandth view and the console's statistics line.
# The preset full puts the scene options on, as tools/run.sh does. The
# title here has no sky and no post technique (the demo's sky and post
# effect off), as a title may: the sky pass draws no sky and the map
# effects without it, the full frame's post is refused and the guest's
# finish stage copies the scene onto the output, said once, and every frame
# is still presented.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/program_session.sh"
source "$(dirname "${BASH_SOURCE[0]}")/scene_pixels.sh"
readonly runner=$1 program=$2 game_dir_windows=$3 work_dir=$4

rm -rf "$work_dir"
mkdir -p "$work_dir"
DISPLAY="$("$runner" --print-display)"
export DISPLAY

log="$work_dir/qelvane.log"
trap stop_program EXIT
fail() { echo "$1"; cat "$work_dir/out.txt"; [[ -f $log ]] && cat "$log"; exit 1; }

printf 'wait 600\nstats\n' >"$work_dir/stats.cfg"
setsid "$runner" "$program" --message_boxes=false "--user_data_root=Z:$work_dir" "--log_file=Z:$log" \
  "--qel_game_path=$game_dir_windows" --qel_native_scene_backend=d3d11 --qel_demo_frames=1200 \
  "--qel_native_cache_dir=Z:$work_dir/cache" --qel_native_full_frame=true --qel_native_host=true \
  --qel_native_shader_bridge=true "--qel_exec=Z:$work_dir/stats.cfg" --qel_native_renderer=full --qel_demo_sky=false \
  --qel_demo_post_effect=false </dev/null >"$work_dir/out.txt" 2>&1 &
pid=$!

wait_for_window || fail "the program's window never appeared"
wait_for_log "$log" "Native full frame models: frames=4 " 300 || fail "the models pass did not reach its fourth view"

# The probes as the 1280 x 720 output places them, scaled to the window;
# "" when all three show their effect.
probe_window() {
  local picture=$1 probe px py colour name x y r g b
  for probe in "1095 452 33E5FF immediate quad list" "1170 450 F24CE5 segment list (400)" \
    "1210 450 19E533 quad list (300) over the segment list"; do
    read -r px py colour name <<<"$probe"
    x=$(( px * WIDTH / 1280 ))
    y=$(( py * HEIGHT / 720 ))
    read -r r g b <<<"$(image_pixel "$picture" "$x" "$y")"
    near_colour "$r" "$g" "$b" "$colour" 12 || { echo "no $name at ($x, $y) of ${WIDTH}x${HEIGHT}: ($r,$g,$b), not #$colour"; return; }
  done
}
screenshot_until_probed probe_window "$work_dir"
[[ -z $missing ]] || fail "the window shows the full frame's effects nowhere: $missing"

expect_own_end

expect_line() { grep -qE -- "$1" "$log" || fail "$2"; }
expect_line "Native full frame models: frames=1 empty=0 stale=0 entries=[0-9]+ " \
  "the models pass did not build the first view's models frame"
expect_line "Native full frame models: frames=1000 empty=0 stale=0 .* items=12 drawn=12 .* missing=0/0 failed=0 " \
  "the models pass did not draw the registered models at its thousandth view"
expect_line "Native full frame effects: frames=1 manager=0x82090000 .* immediate=1 drawn=1 filed=2 " \
  "the effects pass did not draw the demo's effects in the first view"
expect_line "Native full frame effects: frames=1000 .* immediate=1 drawn=1 filed=2 " \
  "the effects pass did not draw the demo's effects at its thousandth view"
expect_line "Native full frame effects: unsupported class clBombAmmo01 \(slot 4 0x821152d0, no effect builder; drawn by the models pass\)" \
  "the effects pass did not report the clBombAmmo01 object"
expect_line "Native full frame transparent: frames=1 model_batches=[0-9]+ effect_items=2 .* merged_items=[0-9]+ " \
  "the transparent pass did not merge the filed effects"
grep -qF -- "effects (last native frame): 8 effect objects walked, 2 filed for drawing, 1 immediate draws" "$log" ||
  fail "the statistics command did not print the effects pass's counts"
if grep -qE "Native full frame (models|effects|transparent) declined|Native full frame pass unimplemented" "$log"; then
  fail "a view pass declined or was left to the plan's stand-in"
fi
# Without a sky: no sky drawn, the map effects drawn without one.
! grep -qE "Native full frame sky: frames=" "$log" || fail "the sky pass drew a sky the title does not have"
expect_line "Native full frame map effects: walks=1 manager=0x82089800 members=5 .* strips=1 recorded=2 .* grass_draws=1 " \
  "the map-effect walk did not record the wire's strip and the grass blade without the sky"
# Without a post technique: the guest's finish stage, said once; the frames
# still presented to the last.
posts=$(grep -c "Native full frame post failed, guest finish stage 820B0B80 used: Downsample technique 0x82096800 shaders 0x0/0x0 are not registered natively (logged once)" "$log" || true)
[[ $posts -eq 1 ]] || fail "the refused post was said $posts times, not once"
expect_line "Native full frame end: frames=1000 .* output_ready=true " \
  "the thousandth frame's output was not ready for its HUD after the guest's finish stage"
expect_line "Demo title: frame 1200," "the title's frames did not go on to the last"
echo "the window showed the full frame's effects in a 1,200-frame run that ended with exit code 0"
