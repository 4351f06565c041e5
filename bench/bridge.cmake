qel_add_benchmark(guest_reader_bench
  SOURCES guest_reader_bench.cpp
  LIBS qel_bridge)

qel_add_benchmark(hook_timing_bench
  SOURCES hook_timing_bench.cpp
  LIBS qel_bridge qel_hook_timing)

qel_add_benchmark(physical_write_bench
  SOURCES physical_write_bench.cpp
  LIBS qel_bridge)

qel_add_benchmark(write_range_index_bench
  SOURCES write_range_index_bench.cpp
  LIBS qel_bridge)
qel_add_benchmark(fence_record_bench
  SOURCES fence_record_bench.cpp
  LIBS qel_fence_hooks)
target_include_directories(fence_record_bench PRIVATE ${PROJECT_SOURCE_DIR}/tests)

qel_add_benchmark(frame_loop_bench
  SOURCES frame_loop_bench.cpp
  LIBS qel_frame_loop_hooks)
target_include_directories(frame_loop_bench PRIVATE ${PROJECT_SOURCE_DIR}/tests)
qel_add_benchmark(render_registry_tick_bench
  SOURCES render_registry_tick_bench.cpp
  LIBS qel_render_registry_tick)
target_link_libraries(render_registry_tick_bench PRIVATE qelvane_guest_records)
qel_add_benchmark(submission_bench
  SOURCES submission_bench.cpp
  LIBS qel_submission_hooks)
target_include_directories(submission_bench PRIVATE ${PROJECT_SOURCE_DIR}/tests)

# The between-frame step's cheap paths: the static geometry proof over 1,000
# unchanged groups against their full comparison, and an unchanged camera
# step against a publishing one.
qel_add_benchmark(between_frames_bench
  SOURCES between_frames_bench.cpp ${PROJECT_SOURCE_DIR}/tests/hooks/static_geometry_stand_in.cpp
  LIBS qel_static_scene_preloads qel_render_entry_readers)
target_link_libraries(between_frames_bench PRIVATE qelvane_guest_records)
target_include_directories(between_frames_bench PRIVATE ${PROJECT_SOURCE_DIR}/tests)

# A clean 64 KiB subscription's snapshot re-used against compared.
qel_add_benchmark(write_snapshot_bench
  SOURCES write_snapshot_bench.cpp
  LIBS qel_bridge)
qel_add_benchmark(render_state_producer_bench
  SOURCES render_state_producer_bench.cpp
  LIBS qel_device_setters)
target_include_directories(render_state_producer_bench PRIVATE ${PROJECT_SOURCE_DIR}/tests)

qel_add_benchmark(resource_release_bench
  SOURCES resource_release_bench.cpp
  LIBS qel_resource_hooks)
qel_add_benchmark(native_full_frame_bench
  SOURCES native_full_frame_bench.cpp
  LIBS qel_full_frame_host)
target_include_directories(native_full_frame_bench PRIVATE ${PROJECT_SOURCE_DIR}/tests)

# A native texture bind that queues the old texture against the demo's
# translated setter.
qel_add_benchmark(texture_setter_bench
  SOURCES texture_setter_bench.cpp
  LIBS qel_resource_setters qelvane_recomp)
target_include_directories(texture_setter_bench PRIVATE ${PROJECT_SOURCE_DIR}/tests)

# The utility draw's host form against the demo's translated routine.
qel_add_benchmark(utility_draw_body_bench
  SOURCES utility_draw_body_bench.cpp
  LIBS qel_utility_draw_body qelvane_recomp)
target_include_directories(utility_draw_body_bench PRIVATE ${PROJECT_SOURCE_DIR}/tests)

# A movie frame's plane upload against packing its rows straight.
qel_add_benchmark(movie_upload_bench
  SOURCES movie_upload_bench.cpp
  LIBS qel_utility_draw_override qelvane_recomp)
target_include_directories(movie_upload_bench PRIVATE ${PROJECT_SOURCE_DIR}/tests)
# 1,000 Utility 2D quads and 1,000 Utility 3D strips through the utility draw
# against recording them straight.
qel_add_benchmark(immediate_draws_bench
  SOURCES immediate_draws_bench.cpp
  LIBS qel_utility_draw_override qelvane_recomp)
target_include_directories(immediate_draws_bench PRIVATE ${PROJECT_SOURCE_DIR}/tests)
qel_add_benchmark(post_chain_observers_bench
  SOURCES post_chain_observers_bench.cpp
  LIBS qel_post_hooks qelvane_recomp)
target_include_directories(post_chain_observers_bench PRIVATE ${PROJECT_SOURCE_DIR}/tests)
qel_add_benchmark(full_frame_post_bench
  SOURCES full_frame_post_bench.cpp
  LIBS qel_post_hooks qelvane_recomp)
target_include_directories(full_frame_post_bench PRIVATE ${PROJECT_SOURCE_DIR}/tests)
target_link_libraries(full_frame_post_bench PRIVATE qelvane_guest_records)

# 1,000 XUI brush draws through the utility draw override against recording
# the same triangles straight on the recorder.
qel_add_benchmark(xui_brush_draws_bench
  SOURCES xui_brush_draws_bench.cpp
  LIBS qel_utility_draw_override GTest::gtest)
target_include_directories(xui_brush_draws_bench PRIVATE ${PROJECT_SOURCE_DIR}/tests)
