#!/usr/bin/env bash
# Runs the demo title on the Direct3D 11 scene back end, with the renderer
# preset world and the scene onto the output as it is (the demo's post
# effect off), and the host surface's one-time capture, taken
# only once a published frame is shown, four seconds in (the boxes come with
# the demo's second frame, which a loaded machine shows seconds after the
# first; a quiet one draws the 400 frames in seven): the capture must show the native
# scene's output (the demo's mesh, boxes and clear colour) away from the
# top-left corner and the debug overlay (qel_show_fps) drawn over it there.
# The
# start-up installs the presenting back end (qel_native_backend, d3d12 by
# default), so the window is presented by its fit blit, or, where the device
# cannot share a surface with it (Wine), the log says so. The back-end
# preview (qel_native_backend_preview) opens beside it on d3d11-warp, which
# also presents the window here, and shows the demo's frames.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/scene_pixels.sh"
readonly runner=$1 program=$2 game_dir_windows=$3 work_dir=$4

rm -rf "$work_dir"
mkdir -p "$work_dir"

log="$work_dir/qelvane.log"
capture="$work_dir/capture.bmp"
code=0
"$runner" "$program" --message_boxes=false "--user_data_root=Z:$work_dir" "--log_file=Z:$log" \
  "--qel_game_path=$game_dir_windows" --qel_demo_frames=400 --qel_native_scene_backend=d3d11 \
  --qel_native_renderer=world --qel_demo_post_effect=false --qel_demo_readback_frame=2 \
  "--qel_native_host_capture=Z:$capture" --qel_native_host_capture_after_ms=4000 \
  --qel_native_host_capture_require_image=true --qel_show_fps=true \
  --qel_native_backend_preview=true --qel_native_backend=d3d11-warp </dev/null >"$work_dir/out.txt" 2>&1 || code=$?
fail() { echo "$1"; cat "$work_dir/out.txt"; [[ -f $log ]] && cat "$log"; exit 1; }
[[ $code -eq 0 ]] || fail "expected exit code 0, got $code"
grep -qF "Native host frame: count=1" "$log" || fail "the host surface never painted"
grep -qF "Native host surface stopped" "$log" && fail "the host surface stopped"
grep -qF "QELVANE: UI overlay drawn on the window host" "$log" || fail "the debug overlay was never drawn"
fit_blit="Native host surface: this window is presented by the backend from its own device"
no_sharing="Native host surface: the D3D11 presenter presents this window (this device cannot share a surface with the d3d11"
if grep -qF "$fit_blit" "$log"; then
  path="the presenting back end's fit blit"
elif grep -qF "$no_sharing" "$log"; then
  path="the D3D11 presenter (the device cannot share a surface with the presenting back end)"
else
  fail "no presenting back end was offered to the host surface"
fi
grep -qF "Native host GPU capture:" "$log" || fail "no capture of a shown frame was taken"
grep -qF "D3D12 preview stopped" "$log" && fail "the back-end preview stopped"
preview=$(grep -F "D3D12 preview: presented=1, " "$log" | head -1)
[[ -n $preview ]] || fail "the back-end preview never presented a frame"
[[ $preview == *"every pixel in this window was drawn and presented by the d3d11-warp backend"* ]] ||
  fail "the back-end preview names another back end: $preview"
[[ $preview != *"non_black=0/"* ]] || fail "the back-end preview was shown black frames: $preview"
[[ -f $capture ]] || fail "the capture file is missing"

# Little-endian integers and pixels (blue green red) of the 24-bit top-down
# BMP.
u32() { od -An -tu4 -j "$1" -N 4 "$capture" | tr -d ' '; }
width=$(u32 18)
height=$(( 4294967296 - $(u32 22) ))
row_bytes=$(( (width * 3 + 3) / 4 * 4 ))
pixel() { od -An -tu1 -j $(( 54 + $2 * row_bytes + $1 * 3 )) -N 3 "$capture" | xargs; }
[[ $width -ge 640 && $height -ge 360 ]] || fail "unexpected capture size ${width}x${height}"

# Below the mesh, between the rectangles and the corner quad: the demo's
# clear colour (green 64 with red and blue summing to 255) through the
# linear gamma table the guest loaded, within 1/255.
clear_colour() { (( $2 >= 63 && $2 <= 65 && $1 + $3 >= 253 && $1 + $3 <= 257 )); }
read -r b g r <<<"$(pixel $(( width / 2 )) $(( height * 85 / 100 )))"
clear_colour "$r" "$g" "$b" || fail "frame pixel ($r,$g,$b) is not a demo clear colour through the gamma table"
# The window shows the native full scene's output that 0x8219C840
# publishes: the mesh in the colour the renderer read back from it, the
# boxes above it.
mesh_line=$(grep -m1 -F "Native demo frame centre read back: frame=2 " "$log" || true)
[[ $mesh_line =~ rgba=([0-9A-F]{6}) ]] || fail "no read-back of the mesh at frame 2"
convert "$capture" "$work_dir/capture.png"
check_scene_picture "$work_dir/capture.png" 0 0 "$width" "$height" "${BASH_REMATCH[1]}" "the host surface capture"

# In the corner: the overlay's window background and text differ from the
# frame, and not all in one colour (text over a background).
differing=0
declare -A colours=()
for y in $(seq 12 4 40); do
  for x in $(seq 12 8 120); do
    p=$(pixel "$x" "$y")
    [[ $p != "$b $g $r" ]] && differing=$(( differing + 1 )) && colours[$p]=1
  done
done
[[ $differing -ge 10 ]] || fail "the debug overlay is missing from the capture ($differing differing pixels)"
[[ ${#colours[@]} -ge 2 ]] || fail "the overlay area has a single colour: no text over its background"
echo "the host surface showed the demo's scene, clear colour ($r,$g,$b), under the debug overlay" \
  "($differing of 120 corner pixels differ, ${#colours[@]} colours), presented by $path"
