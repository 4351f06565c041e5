# The loading-screen trace behind a clock and thread-time seam.
add_library(qel_load_trace STATIC native_graphics/bridge/native_load_trace.cpp)
if(WIN32)
  target_sources(qel_load_trace PRIVATE native_graphics/bridge/native_load_trace_clock_win.cpp)
else()
  target_sources(qel_load_trace PRIVATE native_graphics/bridge/native_load_trace_clock_posix.cpp)
endif()
target_include_directories(qel_load_trace PUBLIC ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(qel_load_trace PUBLIC qel_hook_timing kuv_core qel_build_flags)
