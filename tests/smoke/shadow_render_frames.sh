#!/usr/bin/env bash
# Runs the demo title with the native full frame and the shadow render
# every 300 output frames from frame 300 (at most two) for 900 frames, the
# scene onto the output as it is (the demo's post effect off), on
# the Direct3D 11 road (in its window) and on the Direct3D 12 road: each
# run logs the arming, the targets and the summary of frames 300 and 600
# with no guest error, writes the seven files of each (BMP headers and the
# frame file checked byte for byte), the native and the guest images are
# the same picture within 1/255 a channel, the window shows the scene
# while the game goes on, and the program ends with exit code 0. A short
# last run with the post on holds the guest route's tone pass.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/program_session.sh"
source "$(dirname "${BASH_SOURCE[0]}")/scene_pixels.sh"
readonly runner=$1 program=$2 game_dir_windows=$3 work_dir=$4

rm -rf "$work_dir"
mkdir -p "$work_dir"
DISPLAY="$("$runner" --print-display)"
export DISPLAY
fail() { echo "$1"; [[ -n ${run_dir-} ]] && cat "$run_dir/out.txt" "$run_dir/qelvane.log" 2>/dev/null; exit 1; }

# 1280x720, 24 bits, top row first: 54 + 3840 x 720 bytes.
readonly bmp_header="424d36302a000000000036000000280000000005000030fdffff0100180000000000003\
02a0000000000000000000000000000000000"
readonly excluded='"excluded":["hud: the phase loop (owner+140..+144 x listener +16) runs once, natively, after both captures; images are pre-HUD","tone: the guest post'"'"'s PS_Downsample_Tone draw is held (not drawn); its history is the native post'"'"'s","presentation: 8219C840 publishes and captures the native output only","guest immediate rings and device command state advance for the extra render (per-render scratch, not restored)"]}'

# start_run ROAD [NAME OPTION...]: the later options replace the defaults.
start_run() {
  local road=$1 name=${2:-$1}
  shift $(($# < 2 ? $# : 2))
  run_dir="$work_dir/$name"
  mkdir -p "$run_dir"
  log="$run_dir/qelvane.log"
  prefix_windows="Z:$run_dir/shadow/shadow"
  setsid "$runner" "$program" --message_boxes=false "--user_data_root=Z:$run_dir" "--log_file=Z:$log" \
    "--qel_game_path=$game_dir_windows" "--qel_native_scene_backend=$road" --qel_demo_frames=900 \
    --qel_native_full_frame=true --qel_native_host=true --qel_native_shader_bridge=true --qel_demo_post_effect=false \
    --qel_native_shadow_render=300 --qel_native_shadow_render_start_frame=300 --qel_native_shadow_render_limit=2 \
    "--qel_native_shadow_render_prefix=$prefix_windows" "--qel_native_cache_dir=Z:$run_dir/cache" "$@" \
    </dev/null >"$run_dir/out.txt" 2>&1 &
  pid=$!
}

# The largest difference of one byte between two files of the same size,
# outside the rectangles (left right top bottom, four numbers each) of a
# 1280-wide 24-bit picture.
max_byte_difference() {
  local first=$1 second=$2
  shift 2
  # cmp answers 1 for files that differ at all, which pipefail would take
  # for a failure even within the tolerance.
  { cmp -l "$first" "$second" || true; } | awk -v rects="$*" \
    'function d(o) { return int(o / 100) * 64 + int(o / 10) % 10 * 8 + o % 10 }
    BEGIN { n = split(rects, r, " ") }
    { p = int(($1 - 55) / 3); px = p % 1280; py = int(p / 1280); skip = 0
      for (i = 1; $1 > 54 && i + 3 <= n; i += 4)
        if (px >= r[i] && px <= r[i + 1] && py >= r[i + 2] && py <= r[i + 3]) skip = 1
      if (skip) next
      x = d($2) - d($3); if (x < 0) x = -x; if (x > m) m = x } END { print m + 0 }'
}
# Where the render helper's box stands, right of the mesh: the guest route
# draws it, while the native frame has no models pass yet.
models_excluded=(1030 1210 340 580)
# Where the registered models stand, top left in frame 300 and top right
# in frame 600: the native frame's models pass draws them, while the guest
# route has no draw for them, so they are compared apart: drawn on the
# native side (their faces at the point given per frame). The sorted
# tree, which only the models pass draws too, stands small in the lower
# left corner in every frame, and the dummy's sphere parts, the bit and the
# person with its weapon small low in the middle.
registered_excluded=(250 495 0 200 975 1279 0 190 55 150 500 585 595 890 530 639)
declare -A registered_at=([300]="350 40" [600]="1100 40")
# Where the static world's box stands; see the Direct3D 12 run.
box_excluded=()
# Where the scene queues' two quads stand, below the mesh: the guest route
# draws both, the native frame the first only with the scene options (the
# second group's material carries a scissor state) and none without them.
queue_excluded=(568 711 573 708)
# Where the title's sky stands, top left: the guest route draws it through
# the title's render object, while the Direct3D 11 native frame (no scene
# options) has no sky pass; compared apart there, drawn on the guest side.
# The Direct3D 12 native frame's sky pass draws it too.
sky_excluded=(20 226 70 222)
# Where the demo's effects stand, right of the view's centre: the native
# frame's effects pass draws them, while the guest's draw routines only
# count them.
effects_excluded=(1050 1279 410 495)
# Where the title's map effects stand, lower right: the native frame's sky
# pass draws the wire's strip and the grass map's blade, while the guest's
# map-effect routines only count them.
map_effects_excluded=(1085 1279 470 640)
# Whether the native side is checked for them (the Direct3D 12 run).
map_effects_drawn=0

check_frame() {
  local frame=$1 base="$run_dir/shadow/shadow.$1" side suffix
  wait_for_log "$log" "Native shadow render: frame=$frame armed (every 300 from 300, $((frame / 300)) of 2)" 240 ||
    fail "$run_dir: frame $frame was not armed"
  wait_for_log "$log" "Native shadow render: frame=$frame prefix=$prefix_windows native_draws=" 240 ||
    fail "$run_dir: no summary of frame $frame"
  local line
  line=$(grep -F "Native shadow render: frame=$frame prefix=" "$log" | tr -d '\r')
  # The replay holds the demo's counting-down effect (its lifetime hold).
  [[ $line =~ native_draws=[1-9][0-9]*\ guest_draws=[1-9][0-9]*\ tone_holds=0\ lifetime_holds=[0-9]+\ restored_words=[0-9]+\ samplers_restored=[0-9]+\ guest_error=none$ ]] ||
    fail "$run_dir: frame $frame's summary: $line"
  for suffix in native.bmp guest.bmp native.scene.bmp guest.scene.bmp; do
    [[ -f $base.$suffix ]] || fail "$run_dir: no $base.$suffix"
    [[ $(od -An -tx1 -N54 "$base.$suffix" | tr -d ' \n') == "$bmp_header" ]] ||
      fail "$run_dir: $base.$suffix has not the 1280x720 BMP header"
    [[ $(stat -c %s "$base.$suffix") -eq 2764854 ]] || fail "$run_dir: $base.$suffix is not one 1280x720 picture"
  done
  for side in native guest; do
    [[ $(head -1 "$base.$side.draws.jsonl") =~ ^\{\"format\":\"qel-shadow-draws\",\"version\":1,\"side\":\"$side\",\"frame\":$frame,\"draws\":[1-9][0-9]*\}$ ]] ||
      fail "$run_dir: $base.$side.draws.jsonl has not its header"
  done
  grep -q '"label":"guest.finish"' "$base.guest.draws.jsonl" || fail "$run_dir: the guest list has no finish draw"
  local frame_file
  frame_file=$(<"$base.shadow.json")
  local head="{\"format\":\"qel-shadow-frame\",\"version\":1,\"frame\":$frame,\"owner\":\"8200f000\",\"renderer\":\"82011000\",\"views\":2,"
  [[ ${frame_file:0:${#head}} == "$head" ]] || fail "$run_dir: the frame file starts otherwise: ${frame_file:0:200}"
  [[ $frame_file == *"\"native\":{\"image\":\"$prefix_windows.$frame.native.bmp\",\"draws\":\"$prefix_windows.$frame.native.draws.jsonl\","* ]] ||
    fail "$run_dir: the frame file does not name the native files"
  [[ $frame_file =~ \"error\":null\},\"held\":\{\"tone\":0,\"lifetime\":[0-9]+\},\"restored_words\": ]] ||
    fail "$run_dir: the frame file has a guest error or a tone hold"
  for entry in '"name":"serial","address":"8200f088","words":1,' '"name":"buckets","address":"8200f0a8","words":512,' \
    '"name":"pool.copies","address":"82011200","words":36,' '"name":"pool.record+32","address":"82011340","words":4,' \
    '"name":"pool.record+36","address":"82011350","words":8,' '"name":"broken+712:82016380","address":"82016648","words":1,'; do
    [[ $frame_file == *"$entry"* ]] || fail "$run_dir: the frame file restores no $entry"
  done
  [[ $frame_file == *"$excluded" ]] || fail "$run_dir: the frame file does not end in the four exclusions"
  local difference
  for suffix in bmp scene.bmp; do
    difference=$(max_byte_difference "$base.native.$suffix" "$base.guest.$suffix" "${models_excluded[@]}" "${box_excluded[@]}" "${queue_excluded[@]}" \
      "${sky_excluded[@]}" "${effects_excluded[@]}" "${registered_excluded[@]}" "${map_effects_excluded[@]}")
    ((difference <= 1)) || fail "$run_dir: frame $frame's native and guest $suffix differ by $difference/255"
  done
  # The guest side's sky, the title's lit green.
  read -r r g b <<<"$(image_pixel "$base.guest.bmp" 123 146)"
  ((r > 40 && r < 56 && g > 200 && g < 216 && b > 72 && b < 88)) ||
    fail "$run_dir: frame $frame's guest image has no sky ($r,$g,$b)"
  # The native side's effects: the immediate quad list, and the quad list
  # (bucket 300) over the segment list (400).
  read -r r g b <<<"$(image_pixel "$base.native.bmp" 1095 452)"
  ((r < 64 && g > 200 && b > 230)) || fail "$run_dir: frame $frame's native image has no immediate effect ($r,$g,$b)"
  read -r r g b <<<"$(image_pixel "$base.native.bmp" 1210 450)"
  ((r < 64 && g > 200 && b < 80)) || fail "$run_dir: frame $frame's native image has not the filed effects in order ($r,$g,$b)"
  # The native side's map effects: the wire's strip, the grass blade.
  if ((map_effects_drawn)); then
    read -r r g b <<<"$(image_pixel "$base.native.bmp" 1110 520)"
    ((r > 56 && r < 72 && g > 56 && g < 72 && b > 56 && b < 72)) ||
      fail "$run_dir: frame $frame's native image has no wire strip ($r,$g,$b)"
    read -r r g b <<<"$(image_pixel "$base.native.bmp" 1245 560)"
    ((r > 43 && r < 59 && g > 145 && g < 161 && b > 17 && b < 33)) ||
      fail "$run_dir: frame $frame's native image has no grass blade ($r,$g,$b)"
  fi
  local native guest
  native=$(image_pixel "$base.native.bmp" ${registered_at[$frame]})
  guest=$(image_pixel "$base.guest.bmp" ${registered_at[$frame]})
  [[ $native != "$guest" ]] || fail "$run_dir: frame $frame's native image has no registered models ($native)"
}

# Direct3D 11: the window shows the game while the shadow frames are taken.
start_run d3d11
trap stop_program EXIT
wait_for_window || fail "the program's window never appeared"
check_frame 300
check_frame 600
# The demo's scene (the clear, the mesh in the centre, the boxes and quads)
# in a screenshot of the window, raised first: another program's window on
# the display may cover it for a moment, so a few pictures are taken.
colours=0
for _ in $(seq 30); do
  current_window || fail "the program's window is gone after frame 600"
  xdotool windowraise "$window" 2>/dev/null || true
  eval "$(xdotool getwindowgeometry --shell "$window")"
  xwd -root -silent | convert xwd:- -crop "${WIDTH}x${HEIGHT}+$X+$Y" +repage "$run_dir/window.png"
  colours=$(image_colours "$run_dir/window.png")
  read -r r g b <<<"$(image_pixel "$run_dir/window.png" $((WIDTH / 2)) $((HEIGHT / 2)))"
  ((colours >= 4 && r + g + b > 0)) && break
  sleep 0.1
done
((colours >= 4 && r + g + b > 0)) || fail "the window shows $colours colours and a centre of ($r,$g,$b), not the scene"
code=0
wait "$pid" || code=$?
((code == 0)) || fail "the Direct3D 11 run: expected exit code 0, got $code"
grep -qF "Native shadow render: frame=900" "$log" && fail "a third shadow frame past the limit"
echo "the Direct3D 11 shadow frames 300 and 600 are the native picture; the window showed $colours colours"

# Direct3D 12: the same images, read back from the scene back end. The
# preset draws the static world's box there: the native frame's static
# world pass draws it, while the guest route leaves the static groups to
# the frame's recording, which the shadow frame does not run, so the box
# is compared apart (with two pixels round it for its edges' rounding):
# drawn on the native side. The sky in the top-left corner is compared with
# the rest: the native frame's sky pass draws it, and the guest route the
# title's render object.
box_excluded=(54 255 342 471)
sky_excluded=()
map_effects_drawn=1
start_run d3d12
check_frame 300
check_frame 600
for frame in 300 600; do
  read -r r g b <<<"$(image_pixel "$run_dir/shadow/shadow.$frame.native.bmp" 154 406)"
  read -r cr cg cb <<<"$(image_pixel "$run_dir/shadow/shadow.$frame.native.bmp" 0 0)"
  [[ "$r $g $b" != "$cr $cg $cb" ]] || fail "$run_dir: frame $frame's native image has no static world box"
  read -r r g b <<<"$(image_pixel "$run_dir/shadow/shadow.$frame.native.bmp" 123 146)"
  [[ "$r $g $b" != "$cr $cg $cb" ]] || fail "$run_dir: frame $frame's native image has no sky"
done
code=0
wait "$pid" || code=$?
((code == 0)) || fail "the Direct3D 12 run: expected exit code 0, got $code"
echo "the Direct3D 12 shadow frames 300 and 600 are the native picture"

# With the demo's post effect on, a short run: the guest route's post
# draws no tone pass (the tone history stays the native frame's) and counts
# it, in the summary and in the frame file.
start_run d3d11 post --qel_demo_frames=90 --qel_demo_post_effect=true --qel_native_shadow_render=60 \
  --qel_native_shadow_render_start_frame=60 --qel_native_shadow_render_limit=1
wait_for_log "$log" "Native shadow render: frame=60 prefix=$prefix_windows native_draws=" 240 ||
  fail "$run_dir: no summary of the shadow frame with the post on"
line=$(grep -F "Native shadow render: frame=60 prefix=" "$log" | tr -d '\r')
[[ $line =~ \ tone_holds=1\ lifetime_holds=[0-9]+\ .*\ guest_error=none$ ]] ||
  fail "$run_dir: the post's tone pass was not held once: $line"
grep -qF '"held":{"tone":1,' "$run_dir/shadow/shadow.60.shadow.json" || fail "$run_dir: the frame file holds no tone pass"
code=0
wait "$pid" || code=$?
((code == 0)) || fail "the run with the post on: expected exit code 0, got $code"
echo "with the post on, the shadow frame's guest route held its tone pass"
