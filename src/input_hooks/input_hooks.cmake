# The controller side of input: the pad remap record and its text, the dead
# zones and chords (pure, used by the menu gate too), and the overrides of
# the guest's controller reads and its sign-in and notification calls.
# Portable.
add_library(qel_pad_input STATIC
  input_hooks/pad_remap.cpp
  input_hooks/pad_filters.cpp)
target_include_directories(qel_pad_input PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(qel_pad_input PUBLIC qel_build_flags)

# The overrides: the controller read and vibration, the manual reload's
# weapon update and the trace wrappers.
add_library(qel_input_hooks STATIC
  input_hooks/controller_hooks.cpp
  input_hooks/guest_call_traces.cpp
  manual_reload/manual_reload.cpp)
target_include_directories(qel_input_hooks PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
# The options it reads register themselves: whole archives.
target_link_libraries(qel_input_hooks PUBLIC qel_pad_input qel_menu qel_hooks qel_bridge
  "$<LINK_LIBRARY:WHOLE_ARCHIVE,qel_app_core>" "$<LINK_LIBRARY:WHOLE_ARCHIVE,qel_guest_state_hash>" qel_build_flags)
if(WIN32)
  target_link_libraries(qel_app PUBLIC qel_input_hooks)
endif()
