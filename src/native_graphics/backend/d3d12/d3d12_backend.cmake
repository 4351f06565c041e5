# Which state changes need a barrier now and which a fix-up at submission:
# portable, so it is tested natively too.
add_library(qel_d3d12_state_tracking STATIC native_graphics/backend/d3d12/native_d3d12_state_tracking.cpp)
target_include_directories(qel_d3d12_state_tracking PUBLIC ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(qel_d3d12_state_tracking PUBLIC qel_build_flags)

if(WIN32)
  # The back-end object, frame cycle, resources and their creation. Device
  # recorders come in through a factory, so the recorder can build on this.
  add_library(qel_d3d12_backend STATIC
    native_graphics/backend/d3d12/native_d3d12_backend.cpp
    native_graphics/backend/d3d12/native_d3d12_frame_cycle.cpp
    native_graphics/backend/d3d12/native_d3d12_buffer.cpp
    native_graphics/backend/d3d12/native_d3d12_completion.cpp
    native_graphics/backend/d3d12/native_d3d12_query.cpp
    native_graphics/backend/d3d12/native_d3d12_render_target.cpp
    native_graphics/backend/d3d12/native_d3d12_resources.cpp
    native_graphics/backend/d3d12/native_d3d12_shared_descriptor_heap.cpp
    native_graphics/backend/d3d12/native_d3d12_texture.cpp
    native_graphics/backend/d3d12/native_d3d12_timestamps.cpp
    native_graphics/backend/d3d12/native_d3d12_resource_creation.cpp
    native_graphics/backend/d3d12/native_d3d12_swap_chain.cpp
    native_graphics/backend/d3d12/native_d3d12_sharing.cpp)
  target_include_directories(qel_d3d12_backend PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(qel_d3d12_backend PUBLIC qel_d3d12_state_tracking qel_d3d12_device qel_d3d12_heaps
    qel_d3d12_pipelines qel_d3d12_manifest qel_resources qel_backend_interface qel_d3d12_common qel_header_libs
    d3d12 dxgi dxguid)

  # CreateNativeD3D12Backend and the registry's factories: they need the
  # device recorder (qel_d3d12_recorder) and, for geometry workers, the
  # draw-packet recorder over it (qel_d3d12_parallel).
  add_library(qel_d3d12_backend_entry STATIC native_graphics/backend/d3d12/native_d3d12_backend_entry.cpp)
  target_include_directories(qel_d3d12_backend_entry PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(qel_d3d12_backend_entry PUBLIC qel_d3d12_recorder qel_d3d12_parallel qel_d3d12_backend)
endif()
