#!/usr/bin/env bash
# The settings writer's hostile cases through the real screen: the program
# starts with the settings screen up (--settings) over a prepared
# qelvane.toml, Mute on the Audio page is toggled with the keyboard and F1
# closes the screen; the game then starts and ends by itself.
#  1. a byte order mark before the changed value on line 1: the value lands
#     where it stands and the mark stays;
#  2. the value put back to its default inside an inline table: only that
#     key goes, the table's other key stays;
#  3. Alt+F4 with the screen still open: the change is saved as a close of
#     the screen would save it;
#  4. a read-only file: it is kept byte for byte, the log says why the
#     change was not saved, and at exit that it is lost;
#  5. a game that fails to start once the screen closes: exit code 1, as
#     without --settings.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/program_session.sh"
source "$(dirname "${BASH_SOURCE[0]}")/settings_screen_session.sh"
readonly runner=$1 program=$2 game_dir_windows=$3 work_dir=$4

rm -rf "$work_dir"
mkdir -p "$work_dir"
DISPLAY="$("$runner" --print-display)"
export DISPLAY

trap stop_program EXIT
fail() {
  echo "$1"
  stop_program
  [[ -f ${log-} ]] && cat "$log"
  exit 1
}

same_as() { [[ $(cat "$config"; printf x) == "$1x" ]]; }

readonly mark=$'\xEF\xBB\xBF'
start_settings_screen mark "${mark}audio_mute = false # mine"$'\r\nqel_fps_cap = 30\r\n'
toggle_mute mark
close_settings_screen mark
same_as "${mark}audio_mute = true # mine"$'\r\nqel_fps_cap = 30\r\n' || fail "mark: the file holds $(cat -A "$config")"

start_settings_screen inline $'audio = { audio_mute = true, qel_fps_cap = 30 }\n'
toggle_mute inline
close_settings_screen inline
same_as $'audio = { qel_fps_cap = 30 }\n' || fail "inline: the file holds $(cat -A "$config")"

readonly kept=$'qel_fps_cap = 30\n'
start_settings_screen alt_f4 "$kept"
toggle_mute alt_f4
close_until_gone "$log"
pid=""
[[ $code -eq 0 ]] || fail "alt_f4: expected exit code 0, got $code"
same_as $'audio_mute = true\n'"$kept" || fail "alt_f4: the file holds $(cat -A "$config")"
grep -qF "QELVANE: the settings were still open at exit; their changes are saved" "$log" ||
  fail "alt_f4: the save at exit was not logged"

start_settings_screen read_only "$kept"
chmod a-w "$config"
toggle_mute read_only
close_settings_screen read_only
same_as "$kept" || fail "read_only: the file holds $(cat -A "$config")"
grep -qF "qelvane.toml is read-only; it is kept as it is" "$log" || fail "read_only: the refusal was not logged"
grep -qF "qelvane.toml before exit; they are lost" "$log" || fail "read_only: the exit did not name the lost change"
chmod u+w "$config"
mkdir -p "$work_dir/bad_game/game"
printf 'not an image' >"$work_dir/bad_game/game/default.xex"
start_settings_screen bad_game "$kept" "Z:$work_dir/bad_game/game"
for _ in 1 2 3; do
  if current_window '^QELVANE$'; then
    timeout 5 xdotool windowfocus --sync "$window" 2>/dev/null || true
    xdotool key F1
  fi
  wait_for_log "$log" "QELVANE: settings closed" 30 && break
done
for _ in $(seq 1200); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
kill -0 "$pid" 2>/dev/null && fail "bad_game: the program did not end"
code=0
wait "$pid" || code=$?
pid=""
grep -qF "QELVANE could not start: The game could not be started from:" "$log" || fail "bad_game: no start failure"
[[ $code -eq 1 ]] || fail "bad_game: expected exit code 1, got $code"
echo "the settings screen saved over a byte order mark, inside an inline table and at Alt+F4, and kept a read-only file; a failed start after it exited 1"
