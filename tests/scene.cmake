# The native scene's models on plain data and synthetic guest memory: the
# retained scene (materials, store, publication, observation, recording)
# and the guest-facing mirror (membership, tree images, producer records,
# sources, walk plans).
qel_add_test(qel_native_scene_tests
  SOURCES
    scene/native_scene_material_tests.cpp
    scene/native_retained_scene_store_tests.cpp
    scene/native_scene_publication_tests.cpp
    scene/native_scene_observation_tests.cpp
    scene/native_scene_recording_tests.cpp
    scene/native_guest_rect_scale_tests.cpp
    scene/native_scene_membership_tests.cpp
    scene/scene_tree_image_tests.cpp
    scene/producer_records_tests.cpp
    scene/native_scene_sources_tests.cpp
    scene/static_walk_plans_tests.cpp
    scene/native_geometry_lookups_tests.cpp
    scene/native_geometry_binding_tests.cpp
    scene/native_camera_interpolation_tests.cpp
    scene/native_ui_canvas_scale_tests.cpp
    scene/native_scene_tree_build_tests.cpp
    scene/native_tree_image_reader_tests.cpp
    scene/native_static_world_changes_tests.cpp
    scene/native_static_world_draw_tests.cpp
  LIBS qel_native_scene)
target_link_libraries(qel_native_scene_tests PRIVATE qelvane_guest_records)
# The scene overrides on synthetic guest memory.
qel_add_test(qel_scene_hooks_tests
  SOURCES hooks/scene_membership_overrides_tests.cpp hooks/scene_static_walk_overrides_tests.cpp
    hooks/scene_source_overrides_tests.cpp hooks/render_object_overrides_tests.cpp
    hooks/camera_overrides_tests.cpp
  LIBS qel_scene_hooks qelvane_recomp)
# The static world walk (buckets, gather, tree, world dispatch) on synthetic
# guest memory.
qel_add_test(qel_scene_walk_tests
  SOURCES hooks/bucket_dispatch_tests.cpp hooks/visibility_gather_tests.cpp hooks/scene_tree_traversal_tests.cpp
    hooks/world_dispatch_tests.cpp
  LIBS qel_scene_hooks qelvane_recomp)
target_link_libraries(qel_scene_walk_tests PRIVATE qelvane_guest_records)

if(WIN32)
  # A recorded snapshot on each road's real device, one device per suite.
  qel_add_test(qel_scene_snapshot_d3d11_tests
    SOURCES
      d3d11/native_d3d11_test_device.cpp
      scene/scene_snapshot_d3d11_tests.cpp
    LIBS qel_scene_draw_seam)
  target_link_libraries(qel_scene_snapshot_d3d11_tests PRIVATE qelvane_guest_records)
  # The static world walk's picture, native against guest, on one device.
  qel_add_test(qel_scene_walk_d3d11_tests
    SOURCES
      d3d11/native_d3d11_test_device.cpp
      scene/scene_walk_d3d11_tests.cpp
    LIBS qel_scene_draw_seam qelvane_recomp)
  # A queued group drawn by the queue override and by the guest's routine,
  # read back from one device for the suite, on each road.
  qel_add_test(qel_scene_queue_d3d11_tests
    SOURCES
      d3d11/native_d3d11_test_device.cpp
      scene/scene_queue_d3d11_tests.cpp
    LIBS qel_scene_queue qel_scene_draw_seam)
  target_link_libraries(qel_scene_queue_d3d11_tests PRIVATE qelvane_guest_records)
  qel_add_test(qel_scene_queue_d3d12_tests
    SOURCES scene/scene_queue_d3d12_tests.cpp
    LIBS qel_scene_queue qel_scene_draw_seam qel_d3d12_backend_entry)
  target_link_libraries(qel_scene_queue_d3d12_tests PRIVATE qelvane_guest_records)
  qel_add_test(qel_scene_walk_d3d12_tests
    SOURCES scene/scene_walk_d3d12_tests.cpp
    LIBS qel_scene_draw_seam qelvane_recomp qel_d3d12_backend_entry)
  qel_add_test(qel_scene_snapshot_d3d12_tests
    SOURCES scene/scene_snapshot_d3d12_tests.cpp
    LIBS qel_scene_draw_seam qel_d3d12_backend_entry)
  target_link_libraries(qel_scene_snapshot_d3d12_tests PRIVATE qelvane_guest_records)
endif()
