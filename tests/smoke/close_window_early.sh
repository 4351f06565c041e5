#!/usr/bin/env bash
# Closes the program's window right after it appears, many times in a row
# (Alt+F4 in the first seconds, as an impatient user would): every run ends
# with exit code 0 and logs no error line, whatever the guest was doing in
# the renderer when the close came, and the process ends only once the GPU
# has finished what was submitted.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/program_session.sh"
readonly runner=$1 program=$2 game_dir_windows=$3 work_dir=$4 runs=${5:-40}

rm -rf "$work_dir"
mkdir -p "$work_dir"
DISPLAY="$("$runner" --print-display)"
export DISPLAY
trap stop_program EXIT

for run in $(seq "$runs"); do
  run_dir="$work_dir/$run"
  mkdir -p "$run_dir"
  log="$run_dir/qelvane.log"
  setsid "$runner" "$program" --message_boxes=false "--user_data_root=Z:$run_dir" "--log_file=Z:$log" \
    --log_level=debug "--qel_game_path=$game_dir_windows" --qel_demo_frames=0 </dev/null >"$run_dir/out.txt" 2>&1 &
  pid=$!
  wait_for_window || { echo "run $run: the program's window never appeared"; cat "$run_dir/out.txt"; exit 1; }
  # A key sent before the window is shown reaches no window: the program's
  # first frame on it says it is. Half of the runs close then, while the
  # title starts, half once the title draws.
  wait_for_log "$log" "host frame: count=1," || { echo "run $run: the window never showed a frame"; cat "$log"; exit 1; }
  if ((run % 2 == 0)); then
    wait_for_log "$log" "Start-up step: OnPreResume" || { echo "run $run: the title never started"; cat "$log"; exit 1; }
  fi
  if ! close_until_gone "$log" --no-wait; then
    echo "run $run: the program did not end after five presses of Alt+F4"; tail -5 "$log"; exit 1
  fi
  if [[ $code -ne 0 ]]; then
    echo "run $run: expected exit code 0, got $code"; cat "$log"; exit 1
  fi
  if ! grep -q "Native bridge shutdown: the GPU finished the submitted work" "$log"; then
    echo "run $run: the close ended the process without waiting for the GPU"; tail -5 "$log"; exit 1
  fi
  if grep -E "\] \[(error|critical)\]" "$log"; then
    echo "run $run: an early close logged errors"; cat "$log"; exit 1
  fi
done
echo "$runs early closes in a row ended with exit code 0 and no error line"
