#!/usr/bin/env bash
# The settings screen over a qelvane.toml with one typo, opened before the
# game (--settings) and closed with F1:
#  1. without a change: the file stays exactly as it was, nothing is moved
#     aside, and the game starts;
#  2. after "Mute" on the Audio page (reached with the keyboard): the original is moved to
#     qelvane.toml.damaged, untouched, and the new qelvane.toml holds the
#     changed setting only.
# Both runs log that the damaged file left the defaults standing.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/program_session.sh"
source "$(dirname "${BASH_SOURCE[0]}")/settings_screen_session.sh"
readonly runner=$1 program=$2 game_dir_windows=$3 work_dir=$4

rm -rf "$work_dir"
mkdir -p "$work_dir"
DISPLAY="$("$runner" --print-display)"
export DISPLAY
readonly damaged=$'qel_fps_cap = 30\nqel_menu_pause = tru\n\n[log_levels]\ncore = "debug"\n'

trap stop_program EXIT
fail() {
  echo "$1"
  stop_program
  [[ -f ${log-} ]] && cat "$log"
  exit 1
}

# Starts the program over the damaged file with the settings screen up; the
# game waits for the screen to close.
start() {
  start_settings_screen "$1" "$damaged"
  grep -qF "Start-up step: OnSelectEntrypoint" "$log" && fail "$1: the game started before the settings closed"
  true
}

# F1 closes the settings screen; the game starts then and ends by itself.
# A key a busy machine swallowed is pressed again, but only after the log
# had half a minute to show the close (F1 over the running game would open
# the settings again).
close_and_finish() {
  for _ in 1 2 3; do
    if current_window '^QELVANE$'; then
      timeout 5 xdotool windowfocus --sync "$window" 2>/dev/null || true
      xdotool key F1
    fi
    wait_for_log "$log" "Start-up step: OnSelectEntrypoint" 30 && break
  done
  grep -qF "Start-up step: OnSelectEntrypoint" "$log" || fail "$1: the settings screen did not close on F1"
  local code=0
  for _ in $(seq 1200); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  kill -0 "$pid" 2>/dev/null && fail "$1: the demo title did not end"
  wait "$pid" || code=$?
  pid=""
  [[ $code -eq 0 ]] || fail "$1: expected exit code 0, got $code"
  grep -qF "qelvane.toml is damaged (line 2" "$log" || fail "$1: the damaged file was not reported"
  grep -qF "the defaults stand" "$log" || fail "$1: the damaged file was not reported"
  grep -qF "Demo title: frame" "$log" || fail "$1: the demo's frames did not run"
}

start unchanged
close_and_finish unchanged
[[ $(cat "$config"; printf x) == "${damaged}x" ]] || fail "unchanged: the configuration file changed: $(cat "$config")"
[[ ! -e $config.damaged ]] || fail "unchanged: nothing changed, yet the file was moved aside"

start changed
# Down focuses the first section, three more reach Audio, Return opens it;
# Tab leaves the sidebar for the page's first row, the mute box. Each step
# waits for the log to show the dialog took it.
focus
xdotool key Down Down Down Down Return
wait_for_log "$log" "QELVANE: settings section Audio" || fail "changed: the Audio section did not open"
focus
xdotool key Tab Tab space
wait_for_log "$log" "QELVANE: audio muted by the user" || fail "changed: Space did not tick Mute"
close_and_finish changed
[[ $(cat "$config.damaged"; printf x) == "${damaged}x" ]] || fail "changed: the original was not kept beside the new file"
grep -qF "it was moved to" "$log" || fail "changed: the move was not logged"
[[ $(cat "$config") == $'# QELVANE settings\naudio_mute = true' ]] || fail "changed: the new file holds $(cat "$config")"
echo "the settings screen left a damaged file alone when nothing changed and kept it beside the new one when the user changed a setting"
