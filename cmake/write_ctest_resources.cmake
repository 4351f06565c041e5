# Writes the Windows test preset's resource file: the memory budget (in GiB,
# the "memory" slots the Direct3D 12 tests take) is what the machine has
# available now, less a reserve for everything else running on it, and never
# less than one such test needs; three program windows run side by side.
# At configure time (tests/CMakeLists.txt) and again right before a test run
# (tools/test.sh), since the memory free then is what counts:
#   cmake -DOUTPUT=<file> [-DMINIMUM=<GiB>] -P cmake/write_ctest_resources.cmake
if(NOT OUTPUT)
  message(FATAL_ERROR "write_ctest_resources: OUTPUT is required")
endif()
if(NOT MINIMUM)
  set(MINIMUM 5)
endif()
set(_reserve_gib 2)
set(_gib 16)
if(EXISTS /proc/meminfo)
  file(STRINGS /proc/meminfo _available REGEX "^MemAvailable:")
  if(_available MATCHES "([0-9]+) kB")
    math(EXPR _gib "${CMAKE_MATCH_1} / 1048576 - ${_reserve_gib}")
  endif()
endif()
if(_gib LESS MINIMUM)
  set(_gib ${MINIMUM})
endif()
file(WRITE "${OUTPUT}.tmp" "{
  \"version\": {\"major\": 1, \"minor\": 0},
  \"local\": [
    {
      \"memory\": [{\"id\": \"gib\", \"slots\": ${_gib}}],
      \"program_windows\": [{\"id\": \"display\", \"slots\": 3}]
    }
  ]
}
")
file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")
message(STATUS "Test memory budget: ${_gib} GiB (${OUTPUT})")
