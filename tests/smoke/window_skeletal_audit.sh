#!/usr/bin/env bash
# Runs the demo title's skeletal road three times in its window, the scene
# onto the output as it is (the demo's post effect off; the
# between-frame step updates two animated objects through the skeletal
# update, slot evaluation, hierarchy propagation and 4x4 multiply):
# - with the skeletal audit and the hook timings on, for at least 30
#   seconds: two cumulative audit lines, every count of mismatches 0, and
#   timing lines in mode "audit";
# - with the defaults and the timings: timing lines in mode "native" whose
#   rotation cache has hits, frames 120 and 540 captured and screenshots
#   of the scene after frame 540, before the movie covers it;
# - with the three native routines off (mode "guest"): frames 120 and 540
#   captured the same as with them.
# The last two runs draw the render helper's models through the model
# pass, the skinned strip natively on the palette its node worlds pose (the
# model pass counts native draws, the strip never falls back). Frame 540
# and the window after it show the strip, in its colour; the guest
# run's frame 540 is the native run's there and everywhere else.
# In every run the skinned strip is posed from the evaluated node worlds:
# the title's line at frame 120 names the same hash for the strip's poses
# and for the node worlds, and the same in the native and the guest run.
# Each run must end with exit code 0.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/program_session.sh"
source "$(dirname "${BASH_SOURCE[0]}")/scene_pixels.sh"
readonly runner=$1 program=$2 game_dir_windows=$3 work_dir=$4
readonly strip_frame=540 strip_instance=0x820940c0
readonly model_pass=(--qel_native_model_publication=true --qel_native_model_pass=true)

rm -rf "$work_dir"
mkdir -p "$work_dir"
DISPLAY="$("$runner" --print-display)"
export DISPLAY

run_dir=$work_dir
log="$run_dir/qelvane.log"
trap stop_program EXIT
fail() { echo "$1"; cat "$run_dir/out.txt"; [[ -f $log ]] && cat "$log"; exit 1; }

start() {
  log="$run_dir/qelvane.log"
  mkdir -p "$run_dir"
  setsid "$runner" "$program" --message_boxes=false "--user_data_root=Z:$run_dir" "--log_file=Z:$log" \
    "--qel_game_path=$game_dir_windows" --qel_native_scene_backend=d3d11 --qel_native_renderer=world \
    "--qel_native_cache_dir=Z:$run_dir/cache" --qel_native_hook_timings=true --qel_demo_post_effect=false "$@" \
    </dev/null >"$run_dir/out.txt" 2>&1 &
  pid=$!
  wait_for_window || fail "the program's window never appeared"
}

finish() {
  close_until_gone "$log"
  [[ $code -eq 0 ]] || fail "expected exit code 0, got $code"
}

# The model pass drew natively and the strip never fell back but on its
# first frame, whose pose is not yet published.
native_strip() {
  grep -qE "Native model pass: objects=[0-9]+ native=[1-9]" "$log" || fail "the model pass drew nothing natively"
  local left
  left=$(grep -F "Native model pass fallback: instance=$strip_instance reason=" "$log" | grep -vc " reason=pose " || true)
  (( left == 0 )) || fail "the strip was left to the guest: $(grep -m1 -F "fallback: instance=$strip_instance" "$log")"
  ! grep -q "Native model pass declined: " "$log" || fail "$(grep -m1 -F "Native model pass declined: " "$log")"
}

# The hash of the strip's poses at frame 120, which must be that of the
# node worlds.
strip_poses() {
  wait_for_log "$log" "Demo title: skeletal frame 120: " 60 || fail "no line on the strip's poses at frame 120"
  local line
  line=$(grep -m1 -F "Demo title: skeletal frame 120: " "$log")
  [[ $line =~ strip\ poses=([0-9A-F]{8})\ node\ worlds=([0-9A-F]{8}) ]] || fail "unreadable pose line: $line"
  [[ ${BASH_REMATCH[1]} == "${BASH_REMATCH[2]}" ]] || fail "the strip was not posed from the node worlds: $line"
  poses=${BASH_REMATCH[1]}
}

# 1. The audit: the first audited call stamps the window, the lines follow
# ten seconds apart, so the second comes 20 seconds and more after start.
run_dir=$work_dir/audit
start --qel_demo_readback_frame=120 --qel_demo_capture_frames=120 --qel_native_skeletal_audit=true
for _ in $(seq 1800); do
  (( $(count_in_log "$log" "Native skeletal audit: eval calls=") >= 2 )) && break
  kill -0 "$pid" 2>/dev/null || fail "the program ended before its second audit line"
  sleep 0.1
done
(( $(count_in_log "$log" "Native skeletal audit: eval calls=") >= 2 )) || fail "fewer than two audit lines in three minutes"
wait_for_log "$log" "Native skeletal timing: thread=" 60 || fail "no timing line"
finish
audit_lines=$(grep -F "Native skeletal audit: eval calls=" "$log")
while IFS= read -r line; do
  [[ $line =~ mismatched_calls=0\ mismatched_words=0\ skipped=0\ propagate\ calls=([0-9]+)\ nodes=[0-9]+\ bytes=[0-9]+\ mismatched_calls=0\ mismatched_words=0\ skipped=0\ distinct_objects=2\ distinct_roots=2\ matrix\ calls=([0-9]+)\ mismatched_calls=0\ \(cumulative\) ]] ||
    fail "an audit line with mismatches or without both objects: $line"
  (( BASH_REMATCH[1] > 0 && BASH_REMATCH[2] > 0 )) || fail "an audit line without propagations or multiplies: $line"
done <<<"$audit_lines"
! grep -q "Native skeletal audit mismatch" "$log" || fail "the audit reported mismatches"
! grep -qE "Native skeletal timing: thread=[0-9]+ mode=([^a]|a[^u])" "$log" || fail "a timing line not in mode audit"
grep -qE "Native skeletal timing: thread=[0-9]+ mode=audit interval_s=[0-9.]+ update calls=[1-9]" "$log" ||
  fail "no timing line counting updates"

# Times as the program's log writes them (local, to the millisecond), which
# compare as text.
now_stamp() { date '+%Y-%m-%d %H:%M:%S.%3N'; }
log_stamp() { grep -m1 -F -- "$1" "$log" | sed -E 's/^\[([0-9-]+ [0-9:.]+)\].*/\1/'; }

# Screenshots of the window from the log's line holding the first argument
# until the guest begins frame $2 (its "Demo title: frame" line), at most
# twelve, each stamped once complete. The ones complete before that line's
# own time show a frame of the span whatever the machine's speed; they are
# left in $shots.
window_shots() {
  local after=$1 before="Demo title: frame $2, " stamps=() n=0 i end
  shots=()
  wait_for_log "$log" "$after" 600 || fail "no line '$after' within ten minutes"
  window=$(session_windows --onlyvisible | head -1)
  [[ -n $window ]] || fail "the program's window is no longer shown"
  eval "$(xdotool getwindowgeometry --shell "$window")"
  while (( n < 12 )) && ! grep -qF -- "$before" "$log"; do
    n=$(( n + 1 ))
    xwd -root -silent | convert xwd:- -crop "${WIDTH}x${HEIGHT}+$X+$Y" +repage "$run_dir/window-$2-$n.png"
    stamps+=("$(now_stamp)")
  done
  wait_for_log "$log" "$before" 600 || fail "the guest never began frame $2"
  end=$(log_stamp "$before")
  for (( i = 1; i <= n; i++ )); do
    [[ ${stamps[i - 1]} < $end ]] && shots+=("$run_dir/window-$2-$i.png")
  done
  echo "the window: ${#shots[@]} of $n screenshots from the line '$after' on came before frame $2"
}

# 2. The defaults.
run_dir=$work_dir/native
start --qel_demo_readback_frame=$strip_frame --qel_demo_capture_frames=120,$strip_frame "${model_pass[@]}" \
  --qel_native_model_pass_skinned=true
wait_for_log "$log" "Native demo frame centre read back: frame=$strip_frame " 300 || fail "no read-back of frame $strip_frame"
mesh_line=$(grep -m1 -F "Native demo frame centre read back: frame=$strip_frame " "$log")
[[ $mesh_line =~ rgba=([0-9A-F]{6}) ]] || fail "unreadable read-back line: $mesh_line"
mesh_colour=${BASH_REMATCH[1]}
# The window after the strip's frame shows the scene, the mesh in the
# colour the read-back gave (it changes once, at frame 300), until the
# movie covers it from frame 610 to 639 and every 600 frames after. The
# strip spins, at some angles edge-on, so the screenshots go on until one
# shows it: first from frame 540 to 600, then between the movie's showings
# (from 720, when even a late window shows the scene again).
best_window="" best_strip=-1
for span in "Native demo frame centre read back: frame=$strip_frame |600" "Demo title: frame 720, |1200" \
  "Demo title: frame 1320, |1800"; do
  window_shots "${span%|*}" "${span#*|}"
  for shot in "${shots[@]}"; do
    check_scene_picture "$shot" 0 0 "$WIDTH" "$HEIGHT" "$mesh_colour" "the window ($(basename "$shot"))"
    shown=$(convert "$shot" -fuzz 1% -fill black +opaque '#D08030' -fill white -opaque '#D08030' \
      -format '%[fx:round(mean*w*h)]' info:)
    [[ $shown =~ ^[0-9]+$ ]] || fail "the window could not be searched for the strip ('$shown')"
    if (( shown > best_strip )); then
      best_strip=$shown
      best_window=$shot
    fi
  done
  if (( best_strip >= 1000 )); then break; fi
done
[[ -n $best_window ]] || fail "no screenshot of the window came before the movie in three spans"
cp "$best_window" "$run_dir/window.png"
native_strip
wait_for_log "$log" "Native skeletal timing: thread=" 60 || fail "no timing line"
finish
grep -qE "Native skeletal timing: thread=[0-9]+ mode=native interval_s=[0-9.]+ update calls=[1-9][0-9]* ms=[0-9.]+ eval calls=[1-9]" "$log" ||
  fail "no timing line in mode native with evaluations"
grep -qE "Native skeletal timing: thread=[0-9]+ mode=native .* rotation_cache hits=[1-9][0-9]* " "$log" ||
  fail "no timing line in mode native with rotation cache hits"
# The second slot blends out over the first 60 updates, through the
# batched evaluation's blend.
grep -qE "Native skeletal timing: thread=[0-9]+ mode=native .* blended calls=[1-9][0-9]* records=[1-9][0-9]* " "$log" ||
  fail "no timing line in mode native with blended records"
strip_poses
native_poses=$poses

# 3. The translated routines only.
run_dir=$work_dir/guest
start --qel_demo_readback_frame=$strip_frame --qel_demo_capture_frames=120,$strip_frame "${model_pass[@]}" \
  --qel_native_model_pass_skinned=true --qel_native_skeletal_eval=false --qel_native_skeletal_propagation=false \
  --qel_native_skeletal_matrix=false
wait_for_log "$log" "Native demo frame centre read back: frame=$strip_frame " 300 || fail "no read-back of frame $strip_frame"
wait_for_log "$log" "Native skeletal timing: thread=" 60 || fail "no timing line"
finish
grep -qE "Native skeletal timing: thread=[0-9]+ mode=guest " "$log" || fail "no timing line in mode guest"
native_strip
strip_poses
[[ $poses == "$native_poses" ]] || fail "the strip's poses at frame 120: $native_poses natively, $poses translated"

for frame in 120 $strip_frame; do
  for capture in native guest; do
    [[ -f $work_dir/$capture/demo-frame-$frame.bmp ]] || fail "frame $frame was not captured in the $capture run"
  done
  peak=$(convert "$work_dir/native/demo-frame-$frame.bmp" "$work_dir/guest/demo-frame-$frame.bmp" \
    -compose difference -composite -separate -evaluate-sequence max -format '%[fx:round(maxima*255)]' info:)
  (( peak == 0 )) ||
    fail "frame $frame differs by up to $peak/255 between the native and the translated skeletal routines"
done
check_strip "$work_dir/native/demo-frame-$strip_frame.bmp" "$work_dir/native/window.png"
echo "audit: $(wc -l <<<"$audit_lines" | xargs) lines without mismatches; frames 120 and $strip_frame the same" \
  "with and without the native routines; $strip_message"
