#!/usr/bin/env bash
# Starts qelvane.exe with an empty user-data folder: it must show the
# first-run setup dialog in its window (checked in the window host's capture
# and, with --screenshot, on the screen), then end with exit code 0 when the
# window is closed. Arguments after the first three go to the program.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/program_session.sh"
readonly runner=$1 program=$2 work_dir=$3
shift 3
screenshot=false
if [[ ${1-} == --screenshot ]]; then
  screenshot=true
  shift
fi

rm -rf "$work_dir"
mkdir -p "$work_dir"
DISPLAY="$("$runner" --print-display)"
export DISPLAY

log="$work_dir/qelvane.log"
capture="$work_dir/capture.bmp"
# A session of its own: a failed check ends the Wine process with its runner.
setsid "$runner" "$program" --message_boxes=false "--user_data_root=Z:$work_dir" "--log_file=Z:$log" \
  --qel_native_scene_backend=d3d11 "--qel_native_host_capture=Z:$capture" --qel_native_host_capture_after_ms=1500 \
  "$@" </dev/null >"$work_dir/out.txt" 2>&1 &
pid=$!
trap stop_program EXIT
fail() {
  echo "$1"
  cat "$work_dir/out.txt"
  [[ -f $log ]] && cat "$log"
  exit 1
}

window=""
for _ in $(seq 600); do
  kill -0 "$pid" 2>/dev/null || fail "the program ended before it showed its window"
  # Only this session's window: unit tests beside this one open windows of
  # the same name.
  [[ -z $window ]] && window=$(session_windows --onlyvisible | head -1)
  # The capture is written whole before the host logs it; a size that
  # holds still is a finished file.
  if [[ -n $window && -s $capture ]]; then
    size=$(stat -c %s "$capture")
    sleep 0.2
    [[ $(stat -c %s "$capture") == "$size" ]] && break
  fi
  sleep 0.1
done
[[ -n $window && -s $capture ]] || fail "no window or no capture of the setup dialog"

# Unique colours of a region (width height x y) of an image.
colours() { convert "$1" -crop "$2x$3+$4+$5" +repage -format %k info:; }
# The dialog (620 wide, centred) shows text over its background and buttons;
# the window's top-left stays the plain background.
check_image() {
  local image=$1 x=$2 y=$3 width=$4 height=$5 what=$6
  local inside outside
  inside=$(colours "$image" 560 120 $(( x + width / 2 - 280 )) $(( y + height / 2 - 60 )))
  outside=$(colours "$image" 200 120 $(( x + 10 )) $(( y + 10 )))
  [[ $inside -ge 8 ]] || fail "$what: the dialog is missing ($inside colours where it should be)"
  [[ $outside -eq 1 ]] || fail "$what: $outside colours outside the dialog, expected the plain background"
  echo "$what: $inside colours in the dialog, one outside it"
}
read -r cap_width cap_height <<<"$(convert "$capture" -format '%w %h' info:)"
check_image "$capture" 0 0 "$cap_width" "$cap_height" "window host capture"
if $screenshot; then
  window=$(session_windows --onlyvisible | head -1)
  [[ -n $window ]] || fail "the program's window is no longer shown"
  eval "$(xdotool getwindowgeometry --shell "$window")"
  xwd -root -silent | convert xwd:- "$work_dir/screen.png"
  check_image "$work_dir/screen.png" "$X" "$Y" "$WIDTH" "$HEIGHT" "screenshot"
fi

close_until_gone "$log"
kill -0 "$pid" 2>/dev/null && fail "the program did not end after its window was closed"
[[ $code -eq 0 ]] || fail "expected exit code 0, got $code"
for expected in "QELVANE: no game folder found; showing the first-run setup" "Window closing, shutting down..."; do
  grep -qF "$expected" "$log" || fail "log lacks '$expected'"
done
grep -qF "Start-up step: OnSelectEntrypoint" "$log" && fail "the runtime was built without a game folder"
echo "the setup dialog was shown and the program ended when its window closed"
