# Header-only libraries from Debian 12. The MinGW build sees them through
# links in the dependency cache, never through /usr/include.
add_library(qel_header_libs INTERFACE)
if(WIN32)
  set(_headers ${QELVANE_DEPS_ROOT}/headers-debian12/include)
  if(NOT EXISTS ${_headers}/spdlog)
    message(FATAL_ERROR "Dependencies missing in ${QELVANE_DEPS_ROOT}: run tools/setup-deps.sh")
  endif()
  target_include_directories(qel_header_libs SYSTEM INTERFACE ${_headers})
endif()

if(WIN32)
  set(QELVANE_SDL3_ROOT ${QELVANE_DEPS_ROOT}/sdl3-3.2.10+ds-1)
  set(QELVANE_IMGUI_ROOT ${QELVANE_DEPS_ROOT}/imgui-1.90.1+ds-1)
  set(QELVANE_GTEST_ROOT ${QELVANE_DEPS_ROOT}/googletest-1.12.1-mingw)
  set(QELVANE_BENCHMARK_ROOT ${QELVANE_DEPS_ROOT}/benchmark-1.7.1-1-mingw)
  list(APPEND CMAKE_PREFIX_PATH ${QELVANE_SDL3_ROOT} ${QELVANE_GTEST_ROOT} ${QELVANE_BENCHMARK_ROOT})
  list(APPEND CMAKE_FIND_ROOT_PATH ${QELVANE_SDL3_ROOT} ${QELVANE_GTEST_ROOT} ${QELVANE_BENCHMARK_ROOT})

  find_package(SDL3 REQUIRED CONFIG COMPONENTS SDL3-static)
  find_package(GTest REQUIRED CONFIG)
  find_package(benchmark REQUIRED CONFIG)

  add_library(qel_imgui STATIC
    ${QELVANE_IMGUI_ROOT}/imgui.cpp
    ${QELVANE_IMGUI_ROOT}/imgui_draw.cpp
    ${QELVANE_IMGUI_ROOT}/imgui_tables.cpp
    ${QELVANE_IMGUI_ROOT}/imgui_widgets.cpp
    ${QELVANE_IMGUI_ROOT}/imgui_demo.cpp)
  target_include_directories(qel_imgui SYSTEM PUBLIC ${QELVANE_IMGUI_ROOT})
  target_compile_options(qel_imgui PRIVATE -march=haswell -ffp-contract=off -w)
else()
  find_package(GTest REQUIRED)
endif()
