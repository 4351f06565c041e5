#!/usr/bin/env bash
# Opens the settings screen before the game (--settings) over a qelvane.toml
# with one typo, closes it with F1 without changing anything, and lets the
# demo title run to its end: the file must be exactly as it was, with no
# copy moved aside, and the log must say that the defaults stood.
set -euo pipefail
readonly runner=$1 program=$2 game_dir_windows=$3 work_dir=$4

rm -rf "$work_dir"
mkdir -p "$work_dir"
DISPLAY="$("$runner" --print-display)"
export DISPLAY

config="$work_dir/qelvane.toml"
printf 'qel_fps_cap = 30\nqel_menu_pause = tru\n\n[log_levels]\ncore = "debug"\n' >"$config"
cp "$config" "$work_dir/original.toml"
log="$work_dir/qelvane.log"

stop_program() { [[ -n ${pid-} ]] && kill -0 "$pid" 2>/dev/null && kill -- "-$pid" 2>/dev/null; true; }
trap stop_program EXIT
fail() {
  echo "$1"
  stop_program
  [[ -f $log ]] && cat "$log"
  exit 1
}

setsid "$runner" "$program" --message_boxes=false "--user_data_root=Z:$work_dir" "--log_file=Z:$log" \
  --log_level=debug "--qel_game_path=$game_dir_windows" --qel_demo_frames=60 --settings \
  </dev/null >"$work_dir/out.txt" 2>&1 &
pid=$!

window=""
for _ in $(seq 300); do
  window=$(xdotool search --name '^QELVANE$' 2>/dev/null | head -1 || true)
  [[ -n $window ]] && break
  sleep 0.1
done
[[ -n $window ]] || fail "the window titled QELVANE never appeared"
sleep 1
grep -qF "Demo title: frame" "$log" && fail "the game started before the settings screen closed"

# F1 closes the settings screen; the game starts then.
for _ in $(seq 20); do
  timeout 5 xdotool windowfocus --sync "$window" 2>/dev/null || true
  xdotool key F1
  for _ in $(seq 20); do
    grep -qF "Start-up step: OnSelectEntrypoint" "$log" && break 2
    sleep 0.1
  done
done
grep -qF "Start-up step: OnSelectEntrypoint" "$log" || fail "the settings screen did not close on F1"

code=0
for _ in $(seq 600); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
kill -0 "$pid" 2>/dev/null && fail "the demo title did not end"
wait "$pid" || code=$?
pid=""
[[ $code -eq 0 ]] || fail "expected exit code 0, got $code"

grep -qF "qelvane.toml is damaged (line 2" "$log" || fail "the damaged file was not reported"
grep -qF "the defaults stand" "$log" || fail "the damaged file was not reported"
grep -qF "Demo title: frame" "$log" || fail "the demo's frames did not run"
cmp -s "$config" "$work_dir/original.toml" || fail "the configuration file changed: $(cat "$config")"
[[ ! -e $config.damaged ]] || fail "an unchanged setting moved the file aside"
echo "the settings screen opened and closed over a damaged file and left it as it was"
