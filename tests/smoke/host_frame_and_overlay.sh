#!/usr/bin/env bash
# Runs the demo title with the window host's one-time capture and display
# trace: the capture must show the demo's scene (or, where the system cannot
# share frames between devices, the host's black with that failure in the
# log) with the debug overlay (qel_show_fps) drawn over it, and the trace
# must have its eleven columns on every row.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/program_session.sh"
source "$(dirname "${BASH_SOURCE[0]}")/scene_pixels.sh"
readonly runner=$1 program=$2 game_dir_windows=$3 work_dir=$4

rm -rf "$work_dir"
mkdir -p "$work_dir"
# xdotool must talk to the display the program's window is on.
DISPLAY="$("$runner" --print-display)"
export DISPLAY

log="$work_dir/qelvane.log"
capture="$work_dir/capture.bmp"
trace="$work_dir/display_trace.csv"
# A session of its own: a failed check ends the Wine process with its runner,
# so no window of this run is left for the next test to find.
setsid "$runner" "$program" --message_boxes=false "--user_data_root=Z:$work_dir" "--log_file=Z:$log" --log_level=debug \
  "--qel_game_path=$game_dir_windows" --qel_demo_frames=360 --qel_native_geometry_workers=0 \
  --qel_demo_readback_frame=2 \
  "--qel_native_host_capture=Z:$capture" --qel_native_host_capture_after_ms=3000 \
  "--qel_native_display_trace=Z:$trace" --qel_show_fps=true </dev/null >"$work_dir/out.txt" 2>&1 &
pid=$!
trap stop_program EXIT

wait_for_window || { echo "the program's window never appeared"; cat "$work_dir/out.txt"; exit 1; }
code=0
wait "$pid" || code=$?
fail() { echo "$1"; cat "$log"; exit 1; }
[[ $code -eq 0 ]] || fail "expected exit code 0, got $code"
grep -qF "Native D3D12 host frame: count=1" "$log" || fail "the host never painted"
grep -qF "Native D3D12 host stopped" "$log" && fail "the host stopped"
capture_line=$(grep -F "Native D3D12 host GPU capture:" "$log" || true)
[[ -n $capture_line ]] || fail "no capture was taken"
[[ -f $capture ]] || fail "the capture file is missing"

# Little-endian integers and pixels of the 24-bit top-down BMP.
u32() { od -An -tu4 -j "$1" -N 4 "$capture" | tr -d ' '; }
width=$(u32 18)
height=$(( 4294967296 - $(u32 22) ))
row_bytes=$(( (width * 3 + 3) / 4 * 4 ))
pixel() { od -An -tu1 -j $(( 54 + $2 * row_bytes + $1 * 3 )) -N 3 "$capture" | xargs; }
[[ $width -ge 640 && $height -ge 360 ]] || fail "unexpected capture size ${width}x${height}"

# The overlay sits at the top left: some of its pixels differ from the frame.
overlay_pixels() {
  local differing=0 x y
  for y in $(seq 12 4 40); do
    for x in $(seq 12 8 120); do
      [[ "$(pixel "$x" "$y")" != "$b $g $r" ]] && differing=$(( differing + 1 ))
    done
  done
  echo "$differing"
}

grep -qF "QELVANE: UI overlay drawn on the window host" "$log" || fail "the debug overlay was never drawn"
# Away from the overlay's corner and below the mesh: the frame's clear
# colour (blue green red).
read -r b g r <<<"$(pixel $(( width / 2 )) $(( height * 85 / 100 )))"
if [[ $capture_line == *"image=true"* ]]; then
  [[ $g -eq 64 && $(( r + b )) -eq 255 ]] || fail "frame pixel ($r,$g,$b) is not a demo clear colour"
  differing=$(overlay_pixels)
  [[ $differing -ge 10 ]] || fail "the debug overlay is missing from the capture ($differing differing pixels)"
  mesh_line=$(grep -m1 -F "Native demo frame centre read back: frame=2 " "$log" || true)
  [[ $mesh_line =~ rgba=([0-9A-F]{6}) ]] || fail "no read-back of the mesh at frame 2"
  convert "$capture" "$work_dir/capture.png"
  check_scene_picture "$work_dir/capture.png" 0 0 "$width" "$height" "${BASH_REMATCH[1]}" "the host capture"
  frame_kind="the demo's scene over its clear colour ($r,$g,$b) under the debug overlay"
else
  # Wine creates no shared NT handles, so no frame crosses to the window's
  # device (the frame's own pixels are checked by reading them back from the
  # scene back end, qelvane_reads_back_the_demo_frame_d3d12).
  grep -qF "cannot create a shared surface" "$log" || fail "the capture has no image and nothing says why"
  [[ $r -eq 0 && $g -eq 0 && $b -eq 0 ]] || fail "frame pixel ($r,$g,$b) is not the host's black"
  frame_kind="the host's black and a drawn overlay: this system shares no frames between devices"
fi

[[ -f $trace ]] || fail "the display trace is missing"
rows=$(wc -l <"$trace")
[[ $rows -ge 100 ]] || fail "the display trace has only $rows lines"
bad=$(awk -F, 'NF != 11' "$trace" | wc -l)
[[ $bad -eq 0 ]] || fail "$bad display trace lines do not have 11 columns"
echo "the host showed $frame_kind; display trace rows: $rows"
