# Runs qelvane.exe on the demo title with the test build's virtual gamepad:
# A held with the left stick half right, then the right trigger, a detach
# and an attach. With a=b,b=a, dead zone 20 and rumble off the demo logs B
# for A and 12288 for the stick, "pad not connected" while it is away and
# input again after; no rumble but zero reaches the pad. With the manual
# reload on, X fires a few rounds, a right-stick click starts the reload
# and a second one, after the reload, finds the magazine full. Back and
# start together open the settings once, both hidden from the game; the game keeps
# running (no menu pause) and reads zeros while they are open and, after
# Escape closed them with A held, until the gate's release deadline
# 1,500 ms later (timed by the log's clock). Last a generic joystick, a gamepad
# only through the controller database's line for it, gives A and the
# stick again; exit code 0. Keyboard and mouse off: their device would
# answer for player 1 while the pad is away.
include(${CMAKE_CURRENT_LIST_DIR}/log_order.cmake)
file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}")
execute_process(
  COMMAND ${EMULATOR} ${PROGRAM} --message_boxes=false "--user_data_root=${WORK_DIR_WINDOWS}"
          "--log_file=${WORK_DIR_WINDOWS}/qelvane.log" "--qel_game_path=${GAME_DIR_WINDOWS}" --qel_demo_frames=1300
          --qel_test_virtual_pad=true --qel_pad_remap_p1=a=b,b=a --qel_pad_left_deadzone=20 --qel_rumble=false --qel_manual_reload=true
          --qel_menu_pause=false --qel_kbm=false "--hid_mappings_file=${DATA_DIR_WINDOWS}/virtual_joystick_gamecontrollerdb.txt"
  RESULT_VARIABLE result
  TIMEOUT 120)
file(READ "${WORK_DIR}/qelvane.log" log)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "expected exit code 0, got '${result}'\n${log}")
endif()
expect_log_lines_in_order(log
    "Loaded 1 controller mappings from "
    "Controller remap, player 1: \"a=b,b=a\""
    "Demo title: pad buttons=0x2000 lt=0 rt=0 lx=12288 ly=0 rx=0 ry=0"
    "Demo title: pad buttons=0x0000 lt=0 rt=255 lx=12288"
    "Virtual pad: detached"
    "Demo title: pad not connected"
    "Virtual pad: attached"
    "Demo title: pad buttons=0x2000 lt=0 rt=0 lx=12288"
    "Demo title: pad buttons=0x4000 "
    "/30 reload 90 -> start"
    "Demo title: soldier reloaded 30 rounds"
    "Manual reload: player 0 weapon "
    "ammo 30/30 reload 90 -> magazine full"
    "QELVANE: settings opened"
    "Virtual pad: escape pressed"
    "QELVANE: settings closed"
    "Virtual pad: A let go"
    "Virtual pad: A pressed again"
    "Demo title: pad buttons=0x2000 "
    "Virtual joystick: attached"
    ", gamepad=true"
    "Demo title: pad buttons=0x2000 lt=0 rt=0 lx=12288"
    "Virtual pad: timeline played")
# Nothing of the chord reaches the game, and A not from the settings'
# opening until it was up after their close.
if(log MATCHES "pad buttons=0x00[123]0 ")
  message(FATAL_ERROR "back or start reached the game:\n${log}")
endif()
# The millisecond of the day a log line starting at the offset was written,
# by the program's own clock.
function(line_time offset out)
  string(SUBSTRING "${log}" ${offset} 64 head)
  string(FIND "${head}" "\n" line_end)
  if(line_end GREATER -1)
    string(SUBSTRING "${head}" 0 ${line_end} head)
  endif()
  if(NOT head MATCHES "^\\[[0-9-]+ ([0-9][0-9]):([0-9][0-9]):([0-9][0-9])\\.([0-9][0-9][0-9])\\]")
    message(FATAL_ERROR "no time on the log line '${head}'")
  endif()
  math(EXPR ms "((${CMAKE_MATCH_1} * 60 + ${CMAKE_MATCH_2}) * 60 + ${CMAKE_MATCH_3}) * 1000 + ${CMAKE_MATCH_4}")
  set(${out} ${ms} PARENT_SCOPE)
endfunction()
# The start of the line holding the offset.
function(line_start offset out)
  string(SUBSTRING "${log}" 0 ${offset} before)
  string(FIND "${before}" "\n" newline REVERSE)
  math(EXPR start "${newline} + 1")
  set(${out} ${start} PARENT_SCOPE)
endfunction()
# From the settings' opening to their close the gate holds A back; after the
# close it lets the held A through only at its release deadline, 1,500 ms
# later by the program's clock, and then while A is still down.
string(FIND "${log}" "QELVANE: settings opened" opened)
string(FIND "${log}" "QELVANE: settings closed" closed)
string(FIND "${log}" "Virtual pad: A let go" let_go)
if(let_go EQUAL -1)
  message(FATAL_ERROR "the timeline never let A go:\n${log}")
endif()
math(EXPR open_length "${closed} - ${opened}")
string(SUBSTRING "${log}" ${opened} ${open_length} while_open)
if(while_open MATCHES "pad buttons=0x2000 ")
  message(FATAL_ERROR "A reached the game while the settings were open:\n${while_open}")
endif()
math(EXPR held_length "${let_go} - ${closed}")
string(SUBSTRING "${log}" ${closed} ${held_length} while_held)
string(FIND "${while_held}" "Demo title: pad buttons=0x2000 " released)
if(released EQUAL -1)
  message(FATAL_ERROR "the gate never let the held A through after the settings closed:\n${while_held}")
endif()
math(EXPR released "${closed} + ${released}")
line_start(${closed} closed_line)
line_start(${released} released_line)
line_time(${closed_line} closed_ms)
line_time(${released_line} released_ms)
math(EXPR after_close "(${released_ms} - ${closed_ms} + 86400000) % 86400000")
# Two milliseconds for the clocks' rounding.
if(after_close LESS 1498)
  message(FATAL_ERROR "the held A reached the game ${after_close} ms after the settings closed, before 1500:\n${while_held}")
endif()
message(STATUS "the held A reached the game ${after_close} ms after the settings closed")
string(REGEX MATCHALL "QELVANE: settings opened" openings "${log}")
list(LENGTH openings opening_count)
if(NOT opening_count EQUAL 1)
  message(FATAL_ERROR "the settings opened ${opening_count} times:\n${log}")
endif()
if(log MATCHES "Virtual pad: rumble low=[1-9]" OR log MATCHES "Virtual pad: rumble low=0 high=[1-9]")
  message(FATAL_ERROR "rumble reached the pad with qel_rumble=false:\n${log}")
endif()
message(STATUS "the virtual pad's timeline reached the demo through the controller hooks")
