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

# fmt and spdlog as compiled libraries: header-only, each file that logs
# compiled both anew. Natively Debian's own; for MinGW built here from the
# Debian sources of the very versions whose headers are used.
if(WIN32)
  set(_fmt_src ${QELVANE_DEPS_ROOT}/fmt-src)
  set(_spdlog_src ${QELVANE_DEPS_ROOT}/spdlog-src)
  if(NOT EXISTS ${_fmt_src}/src/format.cc OR NOT EXISTS ${_spdlog_src}/src/spdlog.cpp)
    message(FATAL_ERROR "fmt or spdlog sources missing in ${QELVANE_DEPS_ROOT}: run tools/setup-deps.sh")
  endif()
  add_library(qel_fmt STATIC ${_fmt_src}/src/format.cc ${_fmt_src}/src/os.cc)
  target_include_directories(qel_fmt SYSTEM PUBLIC ${_headers})
  add_library(qel_spdlog STATIC
    ${_spdlog_src}/src/spdlog.cpp ${_spdlog_src}/src/stdout_sinks.cpp ${_spdlog_src}/src/color_sinks.cpp
    ${_spdlog_src}/src/file_sinks.cpp ${_spdlog_src}/src/async.cpp ${_spdlog_src}/src/cfg.cpp)
  target_compile_definitions(qel_spdlog PUBLIC SPDLOG_COMPILED_LIB SPDLOG_FMT_EXTERNAL)
  target_link_libraries(qel_spdlog PUBLIC qel_fmt)
  foreach(lib qel_fmt qel_spdlog)
    target_compile_options(${lib} PRIVATE -march=haswell -ffp-contract=off -w)
  endforeach()
  target_link_libraries(qel_build_flags INTERFACE qel_spdlog)
else()
  find_package(fmt CONFIG REQUIRED)
  find_package(spdlog CONFIG REQUIRED)
  target_link_libraries(qel_build_flags INTERFACE spdlog::spdlog fmt::fmt)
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
