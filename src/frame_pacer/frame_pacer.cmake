# The frame limiter: the anchored schedule and its timer, over a small
# system layer (the performance counter and waitable timers on Windows, the
# steady clock elsewhere). Portable.
add_library(qel_frame_pacer STATIC
  frame_pacer/frame_pacer.cpp
  frame_pacer/pacer_timer.cpp
  frame_pacer/pacer_system.cpp)
if(WIN32)
  target_sources(qel_frame_pacer PRIVATE frame_pacer/pacer_system_win.cpp)
else()
  target_sources(qel_frame_pacer PRIVATE frame_pacer/pacer_system_posix.cpp)
endif()
target_include_directories(qel_frame_pacer PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(qel_frame_pacer PUBLIC kuv_core qel_build_flags)
