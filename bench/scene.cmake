# Publication of the retained scene and recording of its snapshots.
qel_add_benchmark(scene_publication_bench
  SOURCES scene_publication_bench.cpp
  LIBS qel_native_scene)
target_link_libraries(scene_publication_bench PRIVATE qelvane_guest_records)
target_include_directories(scene_publication_bench PRIVATE ${PROJECT_SOURCE_DIR}/tests)

# The scene overrides' fast path on untracked guest addresses.
qel_add_benchmark(scene_membership_bench
  SOURCES scene_membership_bench.cpp
  LIBS qel_scene_hooks)
target_link_libraries(scene_membership_bench PRIVATE qelvane_guest_records)
target_include_directories(scene_membership_bench PRIVATE ${PROJECT_SOURCE_DIR}/tests)

# The static world selection (unchanged against reuse off) and the geometry
# lookups (fast path against full lookup).
qel_add_benchmark(scene_tree_bench
  SOURCES scene_tree_bench.cpp
  LIBS qel_native_scene)
target_include_directories(scene_tree_bench PRIVATE ${PROJECT_SOURCE_DIR}/tests)
# The static world gather: native from a published walk plan against the
# demo's translated gather.
qel_add_benchmark(scene_walk_bench
  SOURCES scene_walk_bench.cpp
  LIBS qel_scene_hooks qelvane_recomp)
target_include_directories(scene_walk_bench PRIVATE ${PROJECT_SOURCE_DIR}/tests)
# The native material activation against the demo's translated one.
qel_add_benchmark(material_activation_bench
  SOURCES material_activation_bench.cpp
  LIBS qel_material_activation qelvane_recomp)
target_include_directories(material_activation_bench PRIVATE ${PROJECT_SOURCE_DIR}/tests)
# The static-group eligibility test against the re-check of its result.
qel_add_benchmark(static_group_eligibility_bench
  SOURCES static_group_eligibility_bench.cpp
  LIBS qel_material_activation qelvane_recomp)
# The hooked static world pass: a group cache hit against a miss.
qel_add_benchmark(static_world_pass_bench
  SOURCES static_world_pass_bench.cpp
  LIBS qel_static_world_cache qelvane_recomp)
# A material program's render state resolved with and without overrides, and
# a device's state words through its window against the guest reader.
qel_add_benchmark(material_state_bench
  SOURCES material_state_bench.cpp
  LIBS qel_material_activation)
# The model passes' program for an unchanged material against the rebuild
# that keeps its program; the activation's parameter upload repeated against
# its first call on a fresh cache.
qel_add_benchmark(model_pass_program_bench
  SOURCES model_pass_program_bench.cpp
  LIBS qel_material_activation)
target_include_directories(model_pass_program_bench PRIVATE ${PROJECT_SOURCE_DIR}/tests)
# A scene material capture from two binding sets, fresh against reusing the
# previous material.
qel_add_benchmark(scene_capture_bench
  SOURCES scene_capture_bench.cpp
  LIBS qel_material_activation qelvane_recomp)
target_include_directories(scene_capture_bench PRIVATE ${PROJECT_SOURCE_DIR}/tests)
# A queued group of 256 objects from a native queue with a remembered
# material against the guest's 256 indexed draws on one recorder stand-in.
qel_add_benchmark(scene_queue_bench
  SOURCES scene_queue_bench.cpp
  LIBS qel_scene_queue)
target_link_libraries(scene_queue_bench PRIVATE qelvane_guest_records)
target_include_directories(scene_queue_bench PRIVATE ${PROJECT_SOURCE_DIR}/tests)
# One frame through the full scene (begin, draws, end, output) with the
# native draw count against the same frame without it.
qel_add_benchmark(full_scene_frame_bench
  SOURCES full_scene_frame_bench.cpp
  LIBS qel_full_scene)
target_include_directories(full_scene_frame_bench PRIVATE ${PROJECT_SOURCE_DIR}/tests)
# A published static group resolved with its kept binding against an empty
# one (material bound, group state made).
qel_add_benchmark(published_static_group_bench
  SOURCES published_static_group_bench.cpp
  LIBS qel_scene_queue)
target_include_directories(published_static_group_bench PRIVATE ${PROJECT_SOURCE_DIR}/tests ${PROJECT_SOURCE_DIR}/bench)

# The full frame's pass helpers against their baselines: the static-walk
# member comparison with and without shared chunks, the camera blend
# against the rigid-transform interpolation.
qel_add_benchmark(full_frame_helpers_bench
  SOURCES full_frame_helpers_bench.cpp
  LIBS qel_native_scene)
# The indexed draw override's repeated in-scene draw, with a stand-in and
# with its own recording stage, against recording the same draw straight on
# the recorder.
qel_add_benchmark(indexed_draw_bench
  SOURCES indexed_draw_bench.cpp
  LIBS qel_indexed_geometry_stages qel_indexed_binding_stages qelvane_recomp)
target_include_directories(indexed_draw_bench PRIVATE ${PROJECT_SOURCE_DIR}/tests)
# The full frame's effect draws with a carried activation against reuse off.
qel_add_benchmark(effect_draws_bench
  SOURCES effect_draws_bench.cpp
  LIBS qel_effect_draws qelvane_recomp)
target_include_directories(effect_draws_bench PRIVATE ${PROJECT_SOURCE_DIR}/tests)
# The sky pass over a stable view of eight draws against reuse off.
qel_add_benchmark(sky_pass_bench
  SOURCES sky_pass_bench.cpp
  LIBS qel_sky_pass qelvane_recomp)
target_include_directories(sky_pass_bench PRIVATE ${PROJECT_SOURCE_DIR}/tests)

# The full frame's static world pass: a reused frame of 256 groups against
# the same frame with reuse off, on a fake environment.
qel_add_benchmark(full_frame_static_world_bench
  SOURCES full_frame_static_world_bench.cpp
  LIBS qel_full_frame_static_world qelvane_guest_records GTest::gtest)
target_include_directories(full_frame_static_world_bench PRIVATE ${PROJECT_SOURCE_DIR}/tests ${PROJECT_SOURCE_DIR}/bench)

# The models pass's pose decomposition cached against afresh; the effects
# pass's items in 250 us holds against one hold.
qel_add_benchmark(full_frame_passes_bench
  SOURCES full_frame_passes_bench.cpp
  LIBS qel_full_frame_effect_passes "$<LINK_LIBRARY:WHOLE_ARCHIVE,qel_guest_state_hash>")
target_include_directories(full_frame_passes_bench PRIVATE ${PROJECT_SOURCE_DIR}/tests ${PROJECT_SOURCE_DIR}/bench)

# The effect collection's growth with the object count; a large particle
# object above its guest reads.
qel_add_benchmark(effect_builders_bench
  SOURCES effect_builders_bench.cpp
  LIBS qel_effect_draws qelvane_recomp)
target_include_directories(effect_builders_bench PRIVATE ${PROJECT_SOURCE_DIR}/tests)

# The velocity re-render of moving models against the recorder's own cost.
qel_add_benchmark(motion_vectors_bench
  SOURCES motion_vectors_bench.cpp
  LIBS qel_motion_vectors)
target_include_directories(motion_vectors_bench PRIVATE ${PROJECT_SOURCE_DIR}/tests)

# The scene seam's frame in the published camera against the fixed one.
if(WIN32)
  qel_add_benchmark(scene_seam_camera_bench
    SOURCES scene_seam_camera_bench.cpp
    LIBS qel_scene_draw_seam)
  target_link_libraries(scene_seam_camera_bench PRIVATE qelvane_guest_records)
  target_include_directories(scene_seam_camera_bench PRIVATE ${PROJECT_SOURCE_DIR}/tests)
endif()
