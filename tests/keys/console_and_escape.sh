#!/usr/bin/env bash
# Drives the program's keys as a user would while the demo title runs:
#  1. the first start plays the demo with the keyboard and mouse (movement,
#     buttons, mouse aim with the cursor captured, the reload key, the
#     settings menu taking and giving back the input); then the backtick
#     opens the console, Escape hides it and the program keeps running, a
#     second Escape closes the window and the program ends;
#  2. on the Direct3D 11 road F1 opens the settings, the arrow keys and Enter
#     walk the sidebar through the six sections (each page captured from the
#     screen: text over the panel, unlike every other page), Space ticks
#     "Mute" on Audio, Escape closes the settings, qelvane.toml then holds
#     the mute and the game resumes;
#  3. on the Direct3D 11 road, with qel_kbm off (nothing of the keyboard
#     reaches the game), commands typed into the console show in its panel
#     on the screen, and "quit" ends the program the same way;
#  4. a start-up script of built-in commands runs on the engine thread,
#     its lines reach the log, and its "quit" ends the program the same way.
# Both end through the window's close request: exit code 0, no tear-down.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../smoke/program_session.sh"
readonly runner=$1 program=$2 game_dir_windows=$3 work_dir=$4

rm -rf "$work_dir"
mkdir -p "$work_dir"
DISPLAY="$("$runner" --print-display)"
export DISPLAY

# Each start is a session of its own: a failed check ends the Wine process
# with its runner, so no window of this run is left for the next test to find.
trap stop_program EXIT

fail() {
  echo "$1"
  stop_program
  [[ -f ${log-} ]] && cat "$log"
  exit 1
}

# Starts the program and waits until its window is up; arguments after the
# name go to the program.
launch() {
  log="$work_dir/$1.log"
  local name=$1
  shift
  setsid "$runner" "$program" --message_boxes=false "--user_data_root=Z:$work_dir/$name" "--log_file=Z:$log" \
    --log_level=debug "--qel_game_path=$game_dir_windows" --qel_demo_frames=0 "$@" </dev/null \
    >"$work_dir/$name.out" 2>&1 &
  pid=$!
  wait_for_window --onlyvisible '^QELVANE$' || fail "the window titled QELVANE never appeared"
}

# Launches the program and waits until the demo runs (its frame lines reach
# the log), for a session driven by keys.
start() {
  local name=$1
  launch "$@"
  wait_for_log "$log" "Demo title: frame 60," || fail "$name: the demo never reached frame 60"
  focus
}

# The program's window as it is now, with the keyboard focus: each action
# looks it up again (a window looked up before may have gone).
focus() {
  current_window '^QELVANE$' || fail "the program's window has gone"
  timeout 5 xdotool windowfocus --sync "$window" 2>/dev/null || xdotool windowfocus "$window" 2>/dev/null || true
}

still_running() { kill -0 "$pid" 2>/dev/null; }

# Holds a key until the log shows the game took it (one more line with the
# fragment than before), as a player holds a key until the game answers.
hold_until() {
  local key=$1 fragment=$2 before
  before=$(count_in_log "$log" "$fragment")
  focus
  xdotool keydown "$key"
  wait_for_more "$fragment" "$before" || { xdotool keyup "$key"; fail "holding $key: no '$fragment' in the log"; }
  xdotool keyup "$key"
}

# Waits until the log holds more lines with the fragment than the count.
wait_for_more() {
  local fragment=$1 before=$2
  for _ in $(seq 1200); do
    (($(count_in_log "$log" "$fragment") > before)) && return 0
    still_running || return 1
    sleep 0.1
  done
  return 1
}

# Waits until the demo logged its next frame line (60 frames on).
next_frames() { wait_for_more "Demo title: frame " "$(count_in_log "$log" "Demo title: frame ")"; }

# The pointer's screen position, "x y".
pointer() { xdotool getmouselocation --shell | awk -F= '/^X=/{x=$2} /^Y=/{y=$2} END{print x, y}'; }

# Fails unless the pointer comes within 4 pixels of the given screen
# position (within 30 s: the program moves it on its own frames).
expect_pointer_near() {
  local x y
  for _ in $(seq 300); do
    read -r x y <<<"$(pointer)"
    ((x >= $1 - 4 && x <= $1 + 4 && y >= $2 - 4 && y <= $2 + 4)) && return 0
    sleep 0.1
  done
  fail "$3: the pointer is at $x,$y, not near $1,$2"
}

# Fails unless the fragments appear in the log in this order.
expect_in_order() {
  local position=0 expected rest at
  for expected in "$@"; do
    rest=$(tail -c +$((position + 1)) "$log")
    at=$(grep -bF -m1 -- "$expected" <<<"$rest" | cut -d: -f1 || true)
    [[ -n $at ]] || fail "'$expected' missing or out of order in $log"
    position=$((position + at + ${#expected}))
  done
}

# The log after the first line holding the fragment.
log_after() { awk -v f="$1" 'seen {print} index($0, f) {seen = 1}' "$log"; }

# Real key events (XTEST) to the focused window, as a keyboard sends them.
# The window can lose the focus it was given, so it gets it again first.
press() {
  focus
  xdotool key "$1"
}

# Waits for the program's end: exit code 0 through the window close.
expect_closed() {
  local code=0
  for _ in $(seq 1200); do still_running || break; sleep 0.1; done
  still_running && fail "$1: the program did not end"
  wait "$pid" || code=$?
  [[ $code -eq 0 ]] || fail "$1: expected exit code 0, got $code"
  grep -qF "Window closing, shutting down..." "$log" || fail "$1: the window was not closed"
  # Every way out stops the renderer's threads before the process ends.
  # (the window host on the Direct3D 12 road, the host surface on the 11 road)
  grep -qE "Native bridge shutdown: stopped the (window host|host surface)" "$log" ||
    fail "$1: the window host was not stopped"
  grep -qF "Native bridge shutdown: done" "$log" || fail "$1: the bridge was not shut down"
  pid=""
}

start escape --qel_kbm_trace=50 --qel_manual_reload=true
hold_until w "Demo title: device buttons=0x0000 move=(0,1)"
hold_until space "Demo title: device buttons=0x0001 move=(0,0)"
hold_until Up "Demo title: device buttons=0x0010 move=(0,0)"
# One move a frame: the first is read on its own before the others come.
focus
xdotool mousemove_relative -- 30 0
wait_for_log "$log" "Native K/M aim: unit=0x82018200 counts=(30.0,0.0)" || fail "the mouse move did not aim"
for _ in 1 2 3 4; do xdotool mousemove_relative -- 30 0; done
# Captured for mouse look: a far move ends back at the window's centre.
eval "$(xdotool getwindowgeometry --shell "$window")"
centre_x=$((X + WIDTH / 2)) centre_y=$((Y + HEIGHT / 2))
xdotool mousemove --window "$window" 5 5
expect_pointer_near "$centre_x" "$centre_y" "mouse look"
hold_until g "Manual reload: player 0 "
# The settings menu lets the pointer go and holds the keys back; a key held
# through its close waits for its release.
press F1
wait_for_log "$log" "QELVANE: settings opened" || fail "F1 did not open the settings"
focus
eval "$(xdotool getwindowgeometry --shell "$window")"
xdotool mousemove --window "$window" 20 20
expect_pointer_near $((X + 20)) $((Y + 20)) "the settings menu"
readonly move="Demo title: device buttons=0x0000 move=(0,1)"
moves_before=$(count_in_log "$log" "$move")
focus
xdotool keydown w
xdotool key Escape
wait_for_log "$log" "QELVANE: settings closed" || { xdotool keyup w; fail "Escape did not close the settings"; }
# Held through the close, W reaches the game only at the gate's release
# deadline: it is held until it did, then let go and pressed again.
wait_for_more "$move" "$moves_before" || { xdotool keyup w; fail "W held through the close never reached the game"; }
xdotool keyup w
hold_until w "$move"
# Escape over the open console hides it, and the game runs on.
press grave
press Escape
next_frames || fail "the game stopped after the console was opened and hidden"
still_running || fail "Escape over the open console ended the program"
press Escape
expect_closed "Escape with nothing open"
expect_in_order "Native K/M: control type 0 -> Technical for player 0" \
  "Demo title: device buttons=0x0000 move=(0,1)" "Demo title: device buttons=0x0001 move=(0,0)" \
  "Demo title: device buttons=0x0010 move=(0,0)" "Native K/M aim: unit=0x82018200 counts=(30.0,0.0)" \
  "Demo title: device buttons=0x0000 move=(0,0) stick=(0,0) look=(-" "Manual reload: player 0 " \
  "QELVANE: settings opened" "QELVANE: settings closed" "Demo title: device buttons=0x0000 move=(0,1)"
# The keyboard and mouse answer for player 1 when no pad is there.
grep -qF "Demo title: pad buttons=0x0000" "$log" || fail "the keyboard and mouse device did not answer for player 1"
# (Read to the end: a reader that left early would end the writer with
# SIGPIPE, and pipefail this script.)
in_menu=$(log_after "QELVANE: settings opened" | awk '/QELVANE: settings closed/ {closed = 1} !closed {print}')
! grep -qF "move=(0,1)" <<<"$in_menu" || fail "W reached the game while the settings menu was open"
# Held through the close: one move at the gate's deadline, 1,500 ms after
# the close by the log's own clock, and one after it was pressed again.
moves=$(log_after "QELVANE: settings closed" | grep -cF "$move" || true)
((moves == 2)) || fail "W held through the menu's close and pressed again moved $moves times, not twice"
line_ms() {
  local time
  time=$(grep -oP '^\[[0-9-]+ \K[0-9:.]+(?=\])' <<<"$1")
  IFS=':.' read -r h m sec ms <<<"$time"
  echo $(((10#$h * 3600 + 10#$m * 60 + 10#$sec) * 1000 + 10#$ms))
}
closed_at=$(line_ms "$(grep -m1 -F "QELVANE: settings closed" "$log")")
released_at=$(line_ms "$(log_after "QELVANE: settings closed" | grep -m1 -F "$move")")
held=$(((released_at - closed_at + 86400000) % 86400000))
((held >= 1498)) || fail "W held through the menu's close reached the game $held ms after it, before 1500 ms"

# The page area of a capture of the settings window: its contents column.
page_area() {
  convert "$1" -crop "$(( WIDTH * 46 / 100 ))x$(( HEIGHT * 55 / 100 ))+$(( WIDTH * 34 / 100 ))+$(( HEIGHT * 20 / 100 ))" \
    +repage "$2"
}

# Captures the window from the screen into page<N>.png and checks its page
# area: the dark panel covers most of it (the scene shows faintly through
# it, so in more than one shade: every channel below 48) and bright text is
# drawn on it. A loaded machine may show the page some frames late: up to
# ten captures.
page_problem=""
check_page_area() {
  local area=$1 dark total text
  total=$(convert "$area" -format '%[fx:w*h]' info:)
  # The brightest channel of each pixel, then the share of pixels at 48 or more.
  dark=$(convert "$area" -separate -evaluate-sequence Max -threshold 18.6% -format '%[fx:round((1-mean)*w*h)]' info:)
  text=$(convert "$area" -colorspace Gray -threshold 55% -format '%[fx:round(mean*w*h)]' info:)
  page_problem="the dark panel does not cover the page area ($dark dark pixels of $total)"
  (( dark * 2 > total )) || return 1
  page_problem="only $text text pixels in the page area"
  (( text >= 150 ))
}
shows_page() {
  local shot="$work_dir/page$1.png" area="$work_dir/page$1-area.png"
  for _ in $(seq 30); do
    sleep 0.5
    current_window '^QELVANE$' || return 1
    eval "$(xdotool getwindowgeometry --shell "$window")"
    xwd -root -silent | convert xwd:- -crop "${WIDTH}x${HEIGHT}+$X+$Y" +repage "$shot"
    page_area "$shot" "$area"
    check_page_area "$area" && return 0
  done
  return 1
}
capture_page() { shows_page "$1" || fail "page $1: $page_problem"; }

readonly sections=(Display Graphics Performance Controls Audio Advanced)
# Sidebar: the arrow keys move between the sections, Enter opens one; the
# log names the section once the dialog took it.
open_section() {
  local key=$1 number=$2 before
  before=$(count_in_log "$log" "QELVANE: settings section ${sections[$number]}")
  press "$key"
  press Return
  wait_for_more "QELVANE: settings section ${sections[$number]}" "$before" ||
    fail "the settings did not open the section ${sections[$number]}"
}
open_next_section() {
  open_section Down "$1"
  capture_page "$1"
}

start settings --qel_native_scene_backend=d3d11
# Once the demo draws. F1 toggles, so it is pressed once; the log tells
# when the dialog is open.
wait_for_log "$log" "Demo title: frame 120," || fail "the demo never reached frame 120"
press F1
wait_for_log "$log" "QELVANE: settings opened" || fail "F1 did not open the settings"
capture_page 0
# The first section holds the focus when the dialog opens.
press Return
capture_page 0
for section in 1 2 3 4 5; do open_next_section "$section"; done
for first in 0 1 2 3 4 5; do
  for second in 0 1 2 3 4 5; do
    (( first < second )) || continue
    differ=$(compare -metric AE "$work_dir/page$first-area.png" "$work_dir/page$second-area.png" null: 2>&1 || true)
    (( ${differ%%.*} > 500 )) || fail "pages $first and $second look alike ($differ differing pixels)"
  done
done
# Back to Audio; Tab passes Advanced and reaches "Mute", Space ticks it.
open_section Up 4
press Tab
press Tab
press space
wait_for_log "$log" "QELVANE: audio muted by the user" || fail "Space did not tick Mute"
press Escape
# Closing saves.
wait_for_log "$log" "QELVANE: settings closed" || fail "Escape did not close the settings"
config="$work_dir/settings/qelvane.toml"
for _ in $(seq 600); do [[ -f $config ]] && break; sleep 0.1; done
[[ $(cat "$config" 2>/dev/null) == $'# QELVANE settings\naudio_mute = true' ]] ||
  fail "closing the settings did not save the mute: $(cat "$config" 2>/dev/null)"
still_running || fail "closing the settings ended the program"
press Escape
expect_closed "Escape after the settings"
# The log reaches its file only now and then: its settings lines are checked
# at the end (the game resumed when the pacing line came).
position=0
for expected in "QELVANE: settings opened" "QELVANE: settings section Audio" "QELVANE: settings closed" \
    "Native engine pacing: paused by the settings menu for"; do
  at=$(grep -bF "$expected" "$log" | head -1 | cut -d: -f1)
  [[ -n $at && $at -ge $position ]] || fail "the settings run lacks, or has out of order: $expected"
  position=$at
done
[[ $(grep -cF "QELVANE: settings opened" "$log") -eq 1 ]] || fail "the settings opened more than once"

# Typed commands on the Direct3D 11 road, whose window shows the frames: the
# panel with their lines is checked on the screen. The lines are typed at
# machine speed, each right after the previous Enter: every one must arrive
# whole.
typed() {
  focus
  xdotool type "$1"
  xdotool key Return
}
# The panel region of a screenshot, in grey: the top of the window, below
# its title bar.
panel() {
  local image=$1
  shift
  convert "$image" -crop "$((WIDTH - 20))x$((HEIGHT * 36 / 100))+$((X + 10))+$((Y + HEIGHT * 6 / 100))" +repage \
    -colorspace Gray "$@"
}
start quit --qel_native_scene_backend=d3d11 --qel_console_log=true --qel_kbm=false
# W held through frames: nothing of it may reach the game with qel_kbm off.
focus
xdotool keydown w
next_frames || { xdotool keyup w; fail "the game did not run with W held"; }
xdotool keyup w
press grave
typed "spawn ant 3"
typed "pos"
typed "runners"
typed "echo every line arrives whole"
wait_for_log "$log" "Console: every line arrives whole" || fail "the typed echo was not run"
wait_for_log "$log" "Console: pos: " || fail "the typed pos was not run"
grep -qF "Console: spawn: 3 x ant (GiantAnt01) queued" "$log" || fail "the typed spawn was not run"
# The panel is dark (the scene shows through at 7 %) with light text on it;
# a loaded machine may draw the lines some frames late.
shot="$work_dir/console_panel.png"
for _ in $(seq 30); do
  current_window '^QELVANE$' || fail "the program's window has gone"
  eval "$(xdotool getwindowgeometry --shell "$window")"
  xwd -root -silent | convert xwd:- "$shot"
  mean=$(panel "$shot" -format "%[fx:round(mean*100)]" info:)
  light=$(panel "$shot" -threshold 55% -format "%[fx:round(mean*w*h)]" info:)
  ((mean < 30 && light >= 150)) && break
  sleep 0.5
done
((mean < 30)) || fail "no dark console panel on the screen: mean grey $mean % ($shot)"
((light >= 150)) || fail "the console panel shows $light light pixels, too few for its lines ($shot)"
echo "the console panel is on the screen with $light text pixels"
typed "quit"
expect_closed "the console's quit"
# Each typed line whole and in order, nothing else typed.
echoes=$(grep -oP 'Console: \] \K[^\r]*' "$log" || true)
expected=$'spawn ant 3\npos\nrunners\necho every line arrives whole\nquit'
[[ $echoes == "$expected" ]] || fail "the typed lines arrived as: $(tr '\n' '|' <<<"$echoes")"
grep -qF "Console: quit at tick" "$log" || fail "the quit command was not logged"
! grep -qF "move=(0,1)" "$log" || fail "W reached the game with qel_kbm off"
grep -qF "Demo title: pad not connected" "$log" || fail "with qel_kbm off a device still answered for player 1"

cat >"$work_dir/startup.cfg" <<'SCRIPT'
# built-in and game commands; each line's output goes to the log
echo script started
wait 3s
set qel_console_pause true
get qel_console_pause
alias hello "echo hello from an alias"
hello
mark scripted run
# the game commands on the demo's game world
killall
teleport 1 2 3
pos
destroy nearest 2
god
ammo
effects 3
spawn ant 3
stats
quit
SCRIPT
# The script quits at its own tick, which a loaded machine may reach before
# the demo has drawn 60 frames: nothing waits for the frames.
launch script --qel_console_log=true "--qel_exec=Z:$work_dir/startup.cfg"
expect_closed "the start-up script's quit"
position=0
for expected in \
    "from qel_exec (17 commands)" \
    "thread=engine src=qel_exec:" \
    "Console: script started" \
    "> wait 3s" \
    "Console: qel_console_pause = \"true\"" \
    "Console: qel_console_pause = \"true\"  // Pause the simulation while the console is open" \
    "Console: alias hello = \"echo hello from an alias\"" \
    "Console: hello from an alias" \
    "Console: mark 'scripted run' tick=" \
    "Console: mark 'scripted run' at tick" \
    "Console: killall: killed 4 of 4 enemies clGiantAnt=2 clGiantSpider=2" \
    "Console: teleport: 1.00 2.00 3.00 (the next step moves the player from there)" \
    "Console: pos: 1.00 2.00 3.00  heading 0.0 deg  health 80/100" \
    "Console: destroy: 2 of 3 standing map objects within 100000 clBuildingDemo=2" \
    "Console: god: on" \
    "Console: ammo: infinite" \
    "Console: effects: 3 explosions within 15 of the player, scale 3.0, 3 per tick" \
    "Console: spawn: 3 x ant (GiantAnt01) queued, 20 per tick" \
    "Console: factions (live): QEL/player=1 invaders=0 faction2=0 civilians=0 faction4=0" \
    "Console: cheats: USED" \
    "Console: quit" \
    "Console: quit at tick"; do
  rest=$(tail -c +$((position + 1)) "$log")
  at=$(grep -bF -m1 -- "$expected" <<<"$rest" | cut -d: -f1 || true)
  [[ -n $at ]] || fail "'$expected' missing or out of order in the script's log"
  position=$((position + at))
done
# The effects task finishes in the step's upkeep, after the script's turn.
grep -qF "Console: effects: 3 explosions done at tick" "$log" || fail "the effects task did not finish"
grep -qF "Console: spawn ant: created 3 (0 failed, 3 placed on the ground by the sweep) at tick" "$log" ||
  fail "the spawn task did not create its three ants"
cheats=$(grep -c "CHEATS USED" "$log" || true)
((cheats == 1)) || fail "the log has $cheats 'CHEATS USED' lines, not one"
# The wait held the script for its ticks: the line after it ran 180 or more
# ticks (3 s) after the wait itself.
wait_tick=$(grep -oP 'tick=\K[0-9]+(?= script_tick=[0-9]+ thread=engine src=qel_exec:\S+ > wait 3s)' "$log" | head -1)
set_tick=$(grep -oP 'tick=\K[0-9]+(?= script_tick=[0-9]+ thread=engine src=qel_exec:\S+ > set qel_console_pause)' "$log" | head -1)
[[ -n $wait_tick && -n $set_tick ]] || fail "the script's command lines carry no ticks"
((set_tick >= wait_tick + 180)) || fail "the wait ended at tick $set_tick, before $wait_tick + 180"
echo "keyboard and mouse reached the demo and the menu held them; the console opened and hid with the keys;" \
  "Escape, quit and the script's quit closed the window"
