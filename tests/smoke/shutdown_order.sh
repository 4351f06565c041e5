#!/usr/bin/env bash
# The bridge shutdown on the program's two ways out, on the Direct3D 12 road
# with geometry workers and a pipeline manifest:
# 1. the demo title ends by itself with the mesh-watch audit on: the
#    tear-down stops every thread that uses the bridge, and the audit's
#    lines are in the log;
# 2. the window is closed (Alt+F4) while the workers record (and the
#    prebuild of a manifest the first run wrote, when the title made
#    pipelines; the demo title only clears): each thread is stopped, the
#    newest first, before the process ends, with exit code 0;
# 3. the renderer stops (a capture path that exists): exit code 3, the
#    bridge shut down first;
# 4. a fatal start-up error after the window host exists (an image that
#    does not load): exit code 1, the host's threads stopped.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/program_session.sh"
readonly runner=$1 program=$2 game_dir_windows=$3 work_dir=$4

rm -rf "$work_dir"
mkdir -p "$work_dir/cache"
DISPLAY="$("$runner" --print-display)"
export DISPLAY

fail() { echo "$1"; [[ -f ${2:-} ]] && cat "$2"; exit 1; }

# The line numbers of each expected line, which must rise.
check_order() {
  local log=$1 previous=0 line number
  shift
  for line in "$@"; do
    number=$(grep -nF "$line" "$log" | head -1 | cut -d: -f1)
    [[ -n $number ]] || fail "log lacks '$line'" "$log"
    (( number > previous )) || fail "'$line' came before the line expected before it" "$log"
    previous=$number
  done
}

common=("--message_boxes=false" "--user_data_root=Z:$work_dir" "--log_level=debug" "--qel_game_path=$game_dir_windows"
  "--qel_native_geometry_workers=4" "--qel_native_cache_dir=Z:$work_dir/cache" "--qel_show_fps=true")

# 1. A normal end.
log="$work_dir/first.log"
code=0
"$runner" "$program" "${common[@]}" "--log_file=Z:$log" --qel_demo_frames=120 --qel_native_mesh_watch_audit=true \
  </dev/null >"$work_dir/first.txt" 2>&1 || code=$?
[[ $code -eq 0 ]] || fail "the first run ended with exit code $code" "$log"
check_order "$log" "QELVANE: mesh-watch audit on: watching 131072 physical pages of guest memory" \
  "Shutdown step: Teardown" "QELVANE: mesh-watch audit released after" \
  "Native bridge shutdown: stopped the geometry workers" "Native bridge shutdown: stopped the window host" \
  "Native bridge shutdown: stopped the UI ticker" "Native bridge shutdown: done" "Shutdown step: runtime destroyed"
grep -qF "Native bridge shutdown: stopped the pipeline manifest writer" "$log" ||
  fail "the manifest writer was not stopped" "$log"

# 2. The window closed while the title runs.
log="$work_dir/second.log"
setsid "$runner" "$program" "${common[@]}" "--log_file=Z:$log" --qel_demo_frames=0 \
  </dev/null >"$work_dir/second.txt" 2>&1 &
pid=$!
trap stop_program EXIT
wait_for_window || fail "the program's window never appeared" "$work_dir/second.txt"
# Close once the scene back end records with its workers.
wait_for_log "$log" "Native scene backend ready" || fail "the scene back end never got ready" "$log"
close_until_gone "$log"
[[ $code -eq 0 ]] || fail "expected exit code 0 after closing the window, got $code" "$log"
manifest_loaded=$(grep -c "Native bridge shutdown: stopped the pipeline prebuild workers" "$log" || true)
# The closing hook stops the bridge's users before the base terminates the
# title and ends the process.
expected=("Native bridge shutdown: stopped the geometry workers")
if [[ -s "$work_dir/cache/d3d12_pipelines.bin" ]]; then
  [[ $manifest_loaded -ge 1 ]] || fail "the first run's manifest was written but no prebuild was stopped" "$log"
  expected+=("Native bridge shutdown: stopped the pipeline prebuild workers")
fi
expected+=("Native bridge shutdown: stopped the pipeline manifest writer" "Native bridge shutdown: stopped the window host"
  "Native bridge shutdown: stopped the UI ticker" "Native bridge shutdown: done" "Window closing, shutting down..."
  "Title terminated; hard-exiting process.")
check_order "$log" "${expected[@]}"
trap - EXIT

# 3. A renderer stop closes the window with exit code 3.
log="$work_dir/third.log"
touch "$work_dir/existing.bmp"
code=0
"$runner" "$program" "${common[@]}" "--log_file=Z:$log" --qel_demo_frames=0 \
  "--qel_native_host_capture=Z:$work_dir/existing.bmp" --qel_native_host_capture_after_ms=0 \
  </dev/null >"$work_dir/third.txt" 2>&1 || code=$?
[[ $code -eq 3 ]] || fail "expected exit code 3 after a renderer stop, got $code" "$log"
check_order "$log" "native host capture path exists" "Native bridge shutdown: stopped the window host" \
  "Native bridge shutdown: stopped the UI ticker" "Native bridge shutdown: done" "Title terminated; hard-exiting process."

# 4. An image that does not load, after the window host started.
log="$work_dir/fourth.log"
mkdir -p "$work_dir/bad/game"
printf 'not an image' >"$work_dir/bad/game/default.xex"
code=0
"$runner" "$program" --message_boxes=false "--user_data_root=Z:$work_dir/bad" "--log_file=Z:$log" --log_level=debug \
  </dev/null >"$work_dir/fourth.txt" 2>&1 || code=$?
[[ $code -eq 1 ]] || fail "expected exit code 1 after a failed start, got $code" "$log"
check_order "$log" "Failed to load XEX" "Shutdown step: Teardown" "Native bridge shutdown: stopped the window host" \
  "Native bridge shutdown: stopped the UI ticker" "Native bridge shutdown: done" "Shutdown step: runtime destroyed"
echo "every way out stopped every bridge user in order (prebuild stopped: $manifest_loaded)"
