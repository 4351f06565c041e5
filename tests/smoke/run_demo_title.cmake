# Runs qelvane.exe on the demo title for a few frames: the start-up hooks
# must run in order, the guest frames advance, the guest main thread ends by
# itself, the loop ends and the tear-down runs in order; the gamma is
# captured from both gamma routines once; exit code 0. Keyboard and mouse
# off: their device would answer for player 1, who is to have no pad.
include(${CMAKE_CURRENT_LIST_DIR}/log_order.cmake)
file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}")
execute_process(
  COMMAND ${EMULATOR} ${PROGRAM} --message_boxes=false "--user_data_root=${WORK_DIR_WINDOWS}"
          "--log_file=${WORK_DIR_WINDOWS}/qelvane.log" --log_level=debug
          "--qel_game_path=${GAME_DIR_WINDOWS}" --qel_demo_frames=90 --qel_trace_input=true
          --qel_kbm=false
  RESULT_VARIABLE result
  TIMEOUT 120)
file(READ "${WORK_DIR}/qelvane.log" log)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "expected exit code 0, got '${result}'\n${log}")
endif()
# The device creation loads its gamma once through both gamma routines.
foreach(expected
    "Native display gamma captured: count=1, device=0x82004000, mode=1"
    "Native display gamma captured: count=2, device=0x82004000, mode=0")
  string(FIND "${log}" "${expected}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "'${expected}' missing from the log:\n${log}")
  endif()
endforeach()
if(log MATCHES "Native display gamma captured: count=3")
  message(FATAL_ERROR "the gamma was loaded more than once:\n${log}")
endif()
expect_log_lines_in_order(log
    "Start-up step: ConfigurePaths"
    "Start-up step: StartDiagnostics"
    "Start-up step: OnPreSetup"
    "Start-up step: OnCreateImmediateDrawer"
    "Start-up step: OnFinalizePaths"
    "QELVANE: game folder"
    "Start-up step: OnSelectEntrypoint"
    "Start-up step: OnXexLoaded"
    "Start-up step: OnPostSetup"
    "Start-up step: OnPreLaunch"
    "Start-up step: OnPreResume"
    "Demo title: frame 60"
    "Execution complete"
    "Shutdown step: Teardown"
    "Shutdown step: module waiter joined"
    "Shutdown step: window destroyed"
    "Shutdown step: runtime destroyed")
# The shader precompile ran over the demo's Shader folder and is a bridge
# user: the shutdown joined it before anything it uses went.
foreach(expected "Native shader precompile: starting on" "Native bridge shutdown: stopped shader precompile")
  string(FIND "${log}" "${expected}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "'${expected}' missing from the log:\n${log}")
  endif()
endforeach()
# Its load at start runs under the loading hooks, which stay silent while
# their options are off.
foreach(fault IN ITEMS "a loading override has no table slot" "Native load request:" "Native resource worker:"
        "Native resource callback" "Native load trace:" "Native script timing:")
  string(FIND "${log}" "${fault}" at)
  if(NOT at EQUAL -1)
    message(FATAL_ERROR "'${fault}' in the log:\n${log}")
  endif()
endforeach()
# The controller hooks stand in the table: without a pad the read fails
# (traced once), and the sign-in wrappers log the demo's calls.
foreach(expected "Demo title: pad not connected" "XInputGetState hook: user=0 rc=0x48f state=0x82000500"
        "XamShowSigninUI (sub_8212EA50): args=0x0,0x1,0x2,0x3,0x4 -> r3=0x0"
        "XamUserReadProfileSettings wrapper (sub_823E4F88): args=0x0,0x1,0x2,0x3,0x4 -> r3=0x0")
  string(FIND "${log}" "${expected}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "'${expected}' missing from the log:\n${log}")
  endif()
endforeach()
string(FIND "${log}" "a controller hook has no table slot" at)
if(NOT at EQUAL -1)
  message(FATAL_ERROR "a controller hook is missing:\n${log}")
endif()
# The demo starts two GPU workers on a device of its own (CPUs 0 and 1) and
# writes that device's defaults, once, through the host copies.
string(FIND "${log}" "Native worker initialization: retained CPU/thread setup; omitted Xbox setup packets; result=1, flags=0x3000000, requested_mask=0x3, skipped=false" at)
if(at EQUAL -1)
  message(FATAL_ERROR "no worker initialization of CPUs 0 and 1 in the log:\n${log}")
endif()
foreach(prefix "Native worker initialization: " "Native device defaults: ")
  string(REGEX MATCHALL "${prefix}" found "${log}")
  list(LENGTH found count)
  if(NOT count EQUAL 1)
    message(FATAL_ERROR "expected one '${prefix}' line, found ${count}:\n${log}")
  endif()
endforeach()
string(FIND "${log}" "a worker start-up override has no table slot" at)
if(NOT at EQUAL -1)
  message(FATAL_ERROR "a worker start-up override is missing:\n${log}")
endif()
# The game's controllers come from SDL by default, and entering the world
# unlocks an achievement that the kernel notifies and the toast shows.
foreach(expected "Input back end: SDL gamepads" "Achievement unlocked: Achievement 1 (Player 1)")
  string(FIND "${log}" "${expected}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "'${expected}' missing from the log:\n${log}")
  endif()
endforeach()
message(STATUS "the demo title ran and the program shut down in order")
