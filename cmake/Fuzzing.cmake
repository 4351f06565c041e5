# The fuzz targets (built by the linux-asan preset): one libFuzzer executable per reader
# of outside data, built against the reader's own library, and a short run
# of each as a test.
#
#   qel_add_fuzz_target(<name> SOURCES ... LIBS ... CORPUS <dir>
#                       [DICT <file>] [MAX_LEN <bytes>] [SECONDS <s>])
#
# SECONDS shortens the test's run for a target whose inputs are slow.
#
# CORPUS holds the seed inputs kept in the repository; runs never write
# there. tools/fuzz.sh reads what it needs of a target from
# build/linux-asan/fuzz/<name>.env.
set(QEL_FUZZ_TEST_SECONDS 20 CACHE STRING "How long the test of each fuzz target runs")
add_custom_target(qel_fuzz_targets)

# A fuzz target and every library of ours it runs are compiled at -O1, as
# libFuzzer expects; the build's other code stays at -O0. At -O0 the
# console scripts' seeds took four times as long and one ran over the
# 10 s an input may take on a loaded machine.
function(qel_fuzz_optimize target)
  get_target_property(imported ${target} IMPORTED)
  get_property(done TARGET ${target} PROPERTY QEL_FUZZ_OPTIMIZED)
  if(imported OR done)
    return()
  endif()
  set_property(TARGET ${target} PROPERTY QEL_FUZZ_OPTIMIZED TRUE)
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "INTERFACE_LIBRARY")
    get_target_property(libs ${target} INTERFACE_LINK_LIBRARIES)
  else()
    target_compile_options(${target} PRIVATE -O1)
    get_target_property(libs ${target} LINK_LIBRARIES)
  endif()
  foreach(lib IN LISTS libs)
    if(lib MATCHES "^\\$<LINK_LIBRARY:[A-Z_]+,(.+)>$")
      set(lib ${CMAKE_MATCH_1})
    endif()
    if(TARGET ${lib})
      qel_fuzz_optimize(${lib})
    endif()
  endforeach()
endfunction()

function(qel_add_fuzz_target name)
  cmake_parse_arguments(ARG "" "CORPUS;DICT;MAX_LEN;SECONDS" "SOURCES;LIBS" ${ARGN})
  if(NOT ARG_CORPUS)
    message(FATAL_ERROR "qel_add_fuzz_target(${name}): CORPUS is required")
  endif()
  add_executable(${name} ${ARG_SOURCES})
  qel_link_whole_archives(${name} ${ARG_LIBS})
  target_link_libraries(${name} PRIVATE qel_build_flags)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  target_include_directories(${name} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/tests)
  add_dependencies(qel_fuzz_targets ${name})
  # Once the folder's links are all known.
  cmake_language(EVAL CODE "cmake_language(DEFER CALL qel_fuzz_optimize [[${name}]])")

  cmake_path(ABSOLUTE_PATH ARG_CORPUS BASE_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR} OUTPUT_VARIABLE corpus)
  set(dict "")
  if(ARG_DICT)
    cmake_path(ABSOLUTE_PATH ARG_DICT BASE_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR} OUTPUT_VARIABLE dict)
  endif()
  file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/fuzz/${name}.env
    CONTENT "binary=$<TARGET_FILE:${name}>\ncorpus=${corpus}\ndict=${dict}\nmax_len=${ARG_MAX_LEN}\n")
  # The test starts from one fixed seed, so what it finds belongs to the
  # code under test, not to the draw; longer runs (tools/fuzz.sh) draw theirs.
  set(seconds ${QEL_FUZZ_TEST_SECONDS})
  if(ARG_SECONDS AND ARG_SECONDS LESS seconds)
    set(seconds ${ARG_SECONDS})
  endif()
  add_test(NAME fuzz_${name}
    COMMAND bash ${PROJECT_SOURCE_DIR}/tools/fuzz.sh --no-build ${name} ${seconds} -seed=1)
  # The test preset linux-fuzz runs these; linux-asan runs the others.
  set_tests_properties(fuzz_${name} PROPERTIES LABELS fuzz TIMEOUT 180)
endfunction()
