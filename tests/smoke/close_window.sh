#!/usr/bin/env bash
# Closes the program's window while the demo title runs (Alt+F4, as a user
# would): the title is terminated, the log flushed and the process ends at
# once with exit code 0, without the normal tear-down.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/program_session.sh"
readonly runner=$1 program=$2 game_dir_windows=$3 work_dir=$4

rm -rf "$work_dir"
mkdir -p "$work_dir"
# xdotool must talk to the display the program's window is on.
DISPLAY="$("$runner" --print-display)"
export DISPLAY

log="$work_dir/qelvane.log"
# A session of its own: a failed check ends the Wine process with its runner,
# so no window of this run is left for the next test to find.
setsid "$runner" "$program" --message_boxes=false "--user_data_root=Z:$work_dir" "--log_file=Z:$log" --log_level=debug \
  "--qel_game_path=$game_dir_windows" --qel_demo_frames=0 </dev/null >"$work_dir/out.txt" 2>&1 &
pid=$!
trap stop_program EXIT

wait_for_window || { echo "the program's window never appeared"; cat "$work_dir/out.txt"; exit 1; }
# The guest main thread starts right after the window opens; once its
# frames run, the window is closed.
wait_for_log "$log" "Demo title: frame 60," || { echo "the demo's frames never ran"; cat "$log"; exit 1; }
close_until_gone "$log"
if [[ $code -ne 0 ]]; then
  echo "expected exit code 0, got $code"; cat "$log"; exit 1
fi
for expected in "Start-up step: OnPreResume" "Window closing, shutting down..." \
  "Title terminated; hard-exiting process."; do
  grep -qF "$expected" "$log" || { echo "log lacks '$expected'"; cat "$log"; exit 1; }
done
if grep -qF "Shutdown step: Teardown" "$log"; then
  echo "the normal tear-down ran after a window close"; cat "$log"; exit 1
fi
echo "closing the window ended the program with exit code 0"
