# The draw-packet recorder: captures draws as packets and replays them on the
# device recorders, serially or over geometry workers. Portable: it sees only
# the back-end interface, so it is built and tested natively too.
find_package(Threads REQUIRED)

# The producer's and workers' hand-over lock, also the worker pool's.
if(WIN32)
  add_library(qel_worker_gate STATIC native_graphics/backend/draw_packets/native_draw_packet_recorder_gate_win.cpp)
else()
  add_library(qel_worker_gate STATIC native_graphics/backend/draw_packets/native_draw_packet_recorder_gate_std.cpp)
endif()
target_include_directories(qel_worker_gate PUBLIC ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(qel_worker_gate PUBLIC qel_build_flags Threads::Threads)

add_library(qel_draw_packets STATIC
  native_graphics/backend/draw_packets/native_draw_packet_recorder.cpp
  native_graphics/backend/draw_packets/native_draw_packet_recorder_capture.cpp
  native_graphics/backend/draw_packets/native_draw_packet_recorder_hash.cpp
  native_graphics/backend/draw_packets/native_draw_packet_recorder_replay.cpp
  native_graphics/backend/draw_packets/native_draw_packet_recorder_flush.cpp
  native_graphics/backend/draw_packets/native_draw_packet_recorder_workers.cpp)
target_include_directories(qel_draw_packets PUBLIC ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(qel_draw_packets PUBLIC qel_backend_interface qel_worker_gate qel_build_flags Threads::Threads)
