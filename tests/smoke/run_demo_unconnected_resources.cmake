# Runs qelvane.exe on the demo title for 900 frames with the mesh-watch audit
# on and checks the resource paths the demo reaches the way the game would:
# - at frame 300 a buffer object is released through the resource release
#   while subscribed, and its address is then a texture's: the release drops
#   the subscription, the texture is imported at the reused address, and its
#   own release finds no subscription left;
# - at frame 250 the live scratch vertex buffer's data is copied again by the
#   guest copy routine, a write its subscription sees: the next buffer
#   publication drains the write batch and the audit logs it;
# - the demo's static vertex shader has its reversed-depth variant, so no
#   plain variant stands in for it;
# exit code 0.
include(${CMAKE_CURRENT_LIST_DIR}/log_order.cmake)
file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}")
execute_process(
  COMMAND ${EMULATOR} ${PROGRAM} --message_boxes=false "--user_data_root=${WORK_DIR_WINDOWS}"
          "--log_file=${WORK_DIR_WINDOWS}/qelvane.log" "--qel_game_path=${GAME_DIR_WINDOWS}" --qel_demo_frames=900
          --qel_native_shader_bridge=true --qel_native_mesh_watch_audit=true
  RESULT_VARIABLE result
  TIMEOUT 400)
file(READ "${WORK_DIR}/qelvane.log" log)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "expected exit code 0, got '${result}'\n${log}")
endif()
expect_log_lines_in_order(log
    "Native resource release: address=0x82031800, subscription=true,"
    "Native texture bridge: handle=0x82031800, 4x4, mips=1, cube=false,"
    "Native texture bridge: released handle=0x82031800,")
string(REGEX MATCHALL "Native resource release: address=0x82031800" purges "${log}")
list(LENGTH purges purge_count)
if(NOT purge_count EQUAL 1)
  message(FATAL_ERROR "the reused address's release found a record of the released object (${purge_count} purges):\n${log}")
endif()
foreach(expected
    "Native generated write audit: batch=1, generated_calls=0, provider_calls=[1-9][0-9]*, "
    "Native exact write versions: batch=1, generated_owner_hits=0, provider_owner_hits=[1-9]")
  if(NOT log MATCHES "${expected}")
    message(FATAL_ERROR "'${expected}' missing from the log:\n${log}")
  endif()
endforeach()
# The demo's static vertex shader takes the reversed-depth rewrite.
foreach(fault "plain variant stands in")
  string(FIND "${log}" "${fault}" at)
  if(NOT at EQUAL -1)
    message(FATAL_ERROR "'${fault}' in the log:\n${log}")
  endif()
endforeach()
message(STATUS "the release purge, the write audit and the shader variants ran in the program")
