# The draw-packet recorder: captures draws as packets and replays them on the
# device recorders, serially or over geometry workers. Portable: it sees only
# the back-end interface, so it is built and tested natively too.
find_package(Threads REQUIRED)
add_library(qel_draw_packets STATIC
  native_graphics/backend/draw_packets/native_draw_packet_recorder.cpp
  native_graphics/backend/draw_packets/native_draw_packet_recorder_capture.cpp
  native_graphics/backend/draw_packets/native_draw_packet_recorder_hash.cpp
  native_graphics/backend/draw_packets/native_draw_packet_recorder_replay.cpp
  native_graphics/backend/draw_packets/native_draw_packet_recorder_flush.cpp
  native_graphics/backend/draw_packets/native_draw_packet_recorder_workers.cpp)
if(WIN32)
  target_sources(qel_draw_packets PRIVATE native_graphics/backend/draw_packets/native_draw_packet_recorder_gate_win.cpp)
else()
  target_sources(qel_draw_packets PRIVATE native_graphics/backend/draw_packets/native_draw_packet_recorder_gate_std.cpp)
endif()
target_include_directories(qel_draw_packets PUBLIC ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(qel_draw_packets PUBLIC qel_backend_interface qel_build_flags Threads::Threads)
