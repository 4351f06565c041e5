# Runs the demo title with the exactness gate's trace on: the step dispatch
# override hashes guest memory every 10th dispatch into a CSV that appears
# under its name when the run ends. A second run on the same path refuses to
# overwrite it, says why, and still ends with exit code 0.
file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}")
function(run_demo name)
  execute_process(
    COMMAND ${EMULATOR} ${PROGRAM} --message_boxes=false "--user_data_root=${WORK_DIR_WINDOWS}"
            "--log_file=${WORK_DIR_WINDOWS}/${name}.log" "--qel_game_path=${GAME_DIR_WINDOWS}"
            --qel_native_scene_backend=d3d11 --qel_demo_frames=40 --qel_guest_hash_every=10
            "--qel_guest_hash_trace=${WORK_DIR_WINDOWS}/gate.csv"
    RESULT_VARIABLE result
    TIMEOUT 120)
  file(READ "${WORK_DIR}/${name}.log" log)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "${name}: expected exit code 0, got '${result}'\n${log}")
  endif()
  set(log "${log}" PARENT_SCOPE)
endfunction()

run_demo(first)
foreach(expected "Guest hash trace: " "(every 10 from 0, 0 excluded ranges, deterministic steps false)" " rows in ")
  string(FIND "${log}" "${expected}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "first: '${expected}' missing from the log:\n${log}")
  endif()
endforeach()
if(NOT EXISTS "${WORK_DIR}/gate.csv")
  message(FATAL_ERROR "first: the trace is not in place\n${log}")
endif()
file(STRINGS "${WORK_DIR}/gate.csv" rows)
list(LENGTH rows row_count)
if(row_count LESS 3)
  message(FATAL_ERROR "first: the trace has ${row_count} lines")
endif()
file(READ "${WORK_DIR}/gate.csv" first_trace)

run_demo(second)
string(FIND "${log}" "guest hash trace output already exists" at)
if(at EQUAL -1)
  message(FATAL_ERROR "second: the existing trace was not reported:\n${log}")
endif()
file(READ "${WORK_DIR}/gate.csv" second_trace)
if(NOT first_trace STREQUAL second_trace)
  message(FATAL_ERROR "second: the existing trace was changed")
endif()
message(STATUS "the gate traced ${row_count} lines and kept them on the second run")
