# The scripted pad: its schedule, the driver and its place in the input
# system. Portable.
add_library(qel_scripted_input STATIC
  scripted_input/input_script.cpp
  scripted_input/scripted_input_driver.cpp
  scripted_input/scripted_input_setup.cpp)
target_include_directories(qel_scripted_input PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
# The tick counter and steady clock come with the exactness gate, the
# environment reader with the cache, the tick origin with the console.
target_link_libraries(qel_scripted_input PUBLIC kuv_core qel_cache qel_console
  "$<LINK_LIBRARY:WHOLE_ARCHIVE,qel_guest_state_hash>" qel_build_flags)
if(WIN32)
  target_link_libraries(qel_app PUBLIC qel_scripted_input)
endif()
