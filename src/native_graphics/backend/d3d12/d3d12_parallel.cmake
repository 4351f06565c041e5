# The draw-packet recorder over the Direct3D 12 device recorders: what a back
# end with geometry workers hands out.
if(WIN32)
  add_library(qel_d3d12_parallel STATIC native_graphics/backend/d3d12/native_d3d12_draw_packet_recorder.cpp)
  target_include_directories(qel_d3d12_parallel PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(qel_d3d12_parallel PUBLIC qel_draw_packets qel_d3d12_backend)
endif()
