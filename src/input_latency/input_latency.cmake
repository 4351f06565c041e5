# Input-to-photon latency: the tracker, the refresh estimate, the report and
# CSV, and the marks with their options. Portable; the options register
# themselves, so users link it as a whole archive.
add_library(qel_input_latency STATIC
  input_latency/input_latency.cpp
  input_latency/latency_csv_writer.cpp
  input_latency/latency_report.cpp
  input_latency/latency_tracker.cpp
  input_latency/paint_latency.cpp
  input_latency/vblank_clock.cpp)
target_include_directories(qel_input_latency PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
# The steady clock and performance counter come with the exactness gate.
target_link_libraries(qel_input_latency PUBLIC kuv_core "$<LINK_LIBRARY:WHOLE_ARCHIVE,qel_renderer_options>"
  "$<LINK_LIBRARY:WHOLE_ARCHIVE,qel_guest_state_hash>" qel_build_flags)
if(WIN32)
  target_link_libraries(qel_app PUBLIC "$<LINK_LIBRARY:WHOLE_ARCHIVE,qel_input_latency>")
endif()
