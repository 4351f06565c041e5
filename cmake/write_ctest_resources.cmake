# Writes the Windows test preset's resource file. The memory budget (in GiB,
# the "memory" slots the Direct3D 12 and program tests take) is what the
# machine has available now, less a reserve for everything else running on
# it, and never less than one such test needs. The Wine seats are the
# prefixes, wineservers and displays of tools/wine-run.sh that program tests
# run in, one test a seat.
# At configure time (tests/CMakeLists.txt) and again right before a test run
# (tools/test.sh), since the memory free then is what counts:
#   cmake -DOUTPUT=<file> [-DMINIMUM=<GiB>] [-DSEATS=<n>] -P cmake/write_ctest_resources.cmake
if(NOT OUTPUT)
  message(FATAL_ERROR "write_ctest_resources: OUTPUT is required")
endif()
if(NOT MINIMUM)
  set(MINIMUM 1)
endif()
if(NOT SEATS)
  set(SEATS 6)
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
set(_seats "")
foreach(seat RANGE 1 ${SEATS})
  if(_seats)
    string(APPEND _seats ", ")
  endif()
  string(APPEND _seats "{\"id\": \"seat${seat}\", \"slots\": 1}")
endforeach()
file(WRITE "${OUTPUT}.tmp" "{
  \"version\": {\"major\": 1, \"minor\": 0},
  \"local\": [
    {
      \"memory\": [{\"id\": \"gib\", \"slots\": ${_gib}}],
      \"wine_seats\": [${_seats}]
    }
  ]
}
")
file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")
message(STATUS "Test memory budget: ${_gib} GiB, ${SEATS} Wine seats (${OUTPUT})")
