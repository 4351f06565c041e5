# Runs qelvane.exe on the demo title with the coverage census on, the frame
# dispatch drawing (the preset full: the default without the full frame):
# every demo frame is a covered draw into its full scene, a window report
# comes each second and the final report once at shutdown; exit code 0.
file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}")
execute_process(
  COMMAND ${EMULATOR} ${PROGRAM} --message_boxes=false "--user_data_root=${WORK_DIR_WINDOWS}"
          "--log_file=${WORK_DIR_WINDOWS}/qelvane.log" "--qel_game_path=${GAME_DIR_WINDOWS}" --qel_demo_frames=90
          --qel_native_coverage_census=true --qel_native_coverage_census_interval=1 --qel_native_renderer=full
  RESULT_VARIABLE result
  TIMEOUT 120)
file(READ "${WORK_DIR}/qelvane.log" log)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "expected exit code 0, got '${result}'\n${log}")
endif()
string(REGEX MATCHALL "Native coverage summary: kind=final[^\n]*" finals "${log}")
list(LENGTH finals final_count)
if(NOT final_count EQUAL 1)
  message(FATAL_ERROR "expected one final census report, found ${final_count}:\n${log}")
endif()
foreach(expected
    "Native coverage summary: kind=final seconds=[0-9.]+ frames=90 items=1 covered_items=1 uncovered_items=0 parity_items=0 covered_objects=90 uncovered_objects=0 parity_objects=0 coverage=100.000%"
    "Native coverage: covered class=frame vtable=0x00000000 reason=scene frames=90 objects=90 peak=1 "
    "Native coverage summary: kind=window ")
  if(NOT log MATCHES "${expected}")
    message(FATAL_ERROR "'${expected}' missing from the log:\n${log}")
  endif()
endforeach()
message(STATUS "the census counted every demo frame and reported once at the end")
