include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64-toolchain.cmake)
# The Windows tests run under Wine through this wrapper.
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/../tools/wine-run.sh)
