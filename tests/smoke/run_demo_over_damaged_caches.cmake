# Starts the demo title over caches a user or a crash damaged, in one cache
# folder of its own:
# 1. a fresh folder: the shader precompile finishes its pass and keeps the
#    list of the pass's shader files beside its stamp (a start that ends
#    before the pass did is made again, at most three times);
# 2. one of those files damaged: the stamp still matches, but the pass is
#    cold, and the cache names the refused file and why;
# 3. the pipeline manifest a folder and bad --qel_demo_capture_frames items:
#    the pass is warm again, and each of the others is named.
# Every start exits with 0.
set(cache "${WORK_DIR}/cache")
file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}")

function(start name frames)
  execute_process(
    COMMAND ${EMULATOR} ${PROGRAM} --message_boxes=false "--user_data_root=${WORK_DIR_WINDOWS}"
            "--log_file=${WORK_DIR_WINDOWS}/${name}.log" "--qel_game_path=${GAME_DIR_WINDOWS}"
            "--qel_native_cache_dir=${WORK_DIR_WINDOWS}/cache" --qel_demo_frames=${frames} ${ARGN}
    RESULT_VARIABLE result
    TIMEOUT 180)
  file(READ "${WORK_DIR}/${name}.log" log)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "${name}: expected exit code 0, got '${result}'\n${log}")
  endif()
  set(log "${log}" PARENT_SCOPE)
endfunction()

function(expect name)
  foreach(fragment ${ARGN})
    string(FIND "${log}" "${fragment}" at)
    if(at EQUAL -1)
      message(FATAL_ERROR "${name}: '${fragment}' missing from the log:\n${log}")
    endif()
  endforeach()
endfunction()

foreach(try 1 2 3)
  start(first${try} 600)
  if(log MATCHES "Native shader precompile: finished in")
    break()
  endif()
endforeach()
expect(first "Native shader precompile: finished in")
if(NOT EXISTS "${cache}/shaders/precompile.keys")
  message(FATAL_ERROR "first: the finished pass left no list of its files:\n${log}")
endif()

# The list's first key (after magic, digest and count) names a file of the pass.
file(READ "${cache}/shaders/precompile.keys" first_key OFFSET 48 LIMIT 32 HEX)
string(LENGTH "${first_key}" key_length)
if(NOT key_length EQUAL 64)
  message(FATAL_ERROR "first: the pass's list names no file (${first_key})")
endif()
file(WRITE "${cache}/shaders/${first_key}.dxbc" "damaged")
foreach(try 1 2 3)
  start(second${try} 600)
  if(try EQUAL 1)
    expect(second "Native shader cache: refused "
           "${first_key}.dxbc: cache file is truncated; its shader is compiled again"
           "Native shader precompile: the stamp matches, but "
           "${first_key}.dxbc was refused: cache file is truncated; the pass runs again")
  endif()
  if(log MATCHES "Native shader precompile: finished in")
    break()
  endif()
endforeach()
expect(second "Native shader precompile: finished in")

file(REMOVE "${cache}/d3d12_pipelines.bin")
file(MAKE_DIRECTORY "${cache}/d3d12_pipelines.bin")
start(third 30 "--qel_demo_capture_frames=12abc, -1,0")
expect(third "Native shader precompile: skipped in"
       "warm: the cache holds this build's pass"
       "pipeline manifest rejected: it is a folder, not a file"
       "Native demo frame capture: '12abc' in qel_demo_capture_frames names no frame (not a whole decimal number)"
       "Native demo frame capture: '-1' in qel_demo_capture_frames names no frame (not a whole decimal number)"
       "Native demo frame capture: '0' in qel_demo_capture_frames names no frame (frames count from 1)")
if(log MATCHES "Native shader cache: refused")
  message(FATAL_ERROR "third: the damaged file was not written again:\n${log}")
endif()
message(STATUS "a damaged file of the pass made it cold once; the folder manifest and the bad frames were named")
