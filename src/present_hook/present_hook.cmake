# The frame statistics block the present hook writes and the frame hooks,
# the overlay and the console share. Portable.
add_library(qel_frame_stats STATIC present_hook/frame_stats.cpp)
target_include_directories(qel_frame_stats PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(qel_frame_stats PUBLIC qel_build_flags)

# The present hook: the limiter's placement, frame times and the 5-second
# lines around the guest present, the host variants of the present path and
# the overrides at the present and its gamma change. Portable.
add_library(qel_present_hook STATIC
  present_hook/present_frame_window.cpp
  present_hook/present_hook.cpp
  present_hook/native_present_bodies.cpp)
if(WIN32)
  target_sources(qel_present_hook PRIVATE present_hook/process_memory_win.cpp)
else()
  target_sources(qel_present_hook PRIVATE present_hook/process_memory_posix.cpp)
endif()
target_include_directories(qel_present_hook PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
# The options it reads register themselves: whole archives.
target_link_libraries(qel_present_hook PUBLIC qel_frame_pacer qel_frame_stats qel_hooks qel_bridge qel_native_bridge
  "$<LINK_LIBRARY:WHOLE_ARCHIVE,qel_app_core>"
  "$<LINK_LIBRARY:WHOLE_ARCHIVE,qel_guest_state_hash>" qel_build_flags)
if(WIN32)
  target_link_libraries(qel_app PUBLIC qel_present_hook)
endif()
