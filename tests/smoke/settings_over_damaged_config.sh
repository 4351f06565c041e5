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

# Closes the screen and checks the run: the damage reported, the demo run.
close_and_finish() {
  close_settings_screen "$1"
  grep -qF "qelvane.toml is damaged (line 2" "$log" || fail "$1: the damaged file was not reported"
  grep -qF "the defaults stand" "$log" || fail "$1: the damaged file was not reported"
  grep -qF "Demo title: frame" "$log" || fail "$1: the demo's frames did not run"
}

start unchanged
close_and_finish unchanged
[[ $(cat "$config"; printf x) == "${damaged}x" ]] || fail "unchanged: the configuration file changed: $(cat "$config")"
[[ ! -e $config.damaged ]] || fail "unchanged: nothing changed, yet the file was moved aside"

start changed
toggle_mute changed
grep -qF "QELVANE: audio muted by the user" "$log" || fail "changed: Space did not tick Mute"
close_and_finish changed
[[ $(cat "$config.damaged"; printf x) == "${damaged}x" ]] || fail "changed: the original was not kept beside the new file"
grep -qF "it was moved to" "$log" || fail "changed: the move was not logged"
[[ $(cat "$config") == $'# QELVANE settings\naudio_mute = true' ]] || fail "changed: the new file holds $(cat "$config")"
echo "the settings screen left a damaged file alone when nothing changed and kept it beside the new one when the user changed a setting"
