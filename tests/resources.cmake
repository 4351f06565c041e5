qel_add_test(qel_resources_tests
  SOURCES
    resources/native_render_state_tests.cpp
    resources/native_sampler_translation_tests.cpp
    resources/native_viewport_tests.cpp
    resources/native_worker_pool_tests.cpp
    resources/native_completion_queue_tests.cpp
    resources/native_signal_queue_tests.cpp
    resources/native_gpu_timer_tests.cpp
    resources/native_gpu_pass_timings_tests.cpp
  LIBS qel_resources)

qel_add_test(qel_native_surfaces_tests
  SOURCES
    resources/native_diagnostic_readback_tests.cpp
    resources/native_immediate_geometry_tests.cpp
    resources/native_render_surface_tests.cpp
  LIBS qel_native_surfaces)
target_link_libraries(qel_native_surfaces_tests PRIVATE kuv_core)

qel_add_test(qel_mesh_tests
  SOURCES
    resources/native_declaration_tests.cpp
    resources/native_index_buffer_tests.cpp
    resources/native_indexed_mesh_tests.cpp
    resources/native_mesh_cache_tests.cpp
    resources/native_mesh_layout_tests.cpp
    resources/native_mesh_random_input_tests.cpp
    resources/native_published_geometry_tests.cpp
    resources/native_vertex_buffer_tests.cpp
  LIBS qel_meshes)
target_link_libraries(qel_mesh_tests PRIVATE qelvane_guest_records)

if(WIN32)
  qel_add_test(qel_mesh_d3d11_tests
    SOURCES resources/native_mesh_d3d11_tests.cpp
    LIBS qel_mesh_shaders qel_shaders)
  target_link_libraries(qel_mesh_d3d11_tests PRIVATE qelvane_guest_records)
endif()

if(WIN32)
  qel_add_test(qel_mesh_d3d12_tests
    SOURCES resources/native_mesh_d3d12_tests.cpp
    LIBS qel_meshes qel_d3d12_backend_entry)
  target_link_libraries(qel_mesh_d3d12_tests PRIVATE qelvane_guest_records)
endif()

if(WIN32)
  # The Direct3D 11 variants on the real device, one device for the suite.
  qel_add_test(qel_gpu_sync_d3d11_tests
    SOURCES
      d3d11/native_d3d11_test_device.cpp
      resources/native_gpu_sync_d3d11_tests.cpp
    LIBS qel_gpu_sync_d3d11 qel_d3d11_backend)
endif()

qel_add_test(qel_sampler_cache_tests
  SOURCES resources/native_sampler_cache_tests.cpp
  LIBS qel_sampler_cache)

qel_add_test(qel_guest_targets_tests
  SOURCES resources/native_guest_targets_tests.cpp
  LIBS qel_guest_targets)

if(WIN32)
  # The release purge of a released and reused address, the write audit and
  # the resolve and shader paths, in the running program.
  qel_add_program_script(qelvane_reaches_the_resource_release_and_write_audit run_demo_unconnected_resources 450)
endif()
