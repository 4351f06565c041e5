# The hooks layer: the boundary every override's body runs inside and the
# installation of overrides in the guest function table.
qel_add_test(qel_hooks_tests
  SOURCES hooks/override_boundary_tests.cpp hooks/override_install_tests.cpp
  LIBS qel_hooks)
qel_add_test(qel_diagnostic_overrides_tests
  SOURCES hooks/diagnostic_overrides_tests.cpp
  LIBS qel_diagnostic_overrides qel_frame_loop_hooks)
if(WIN32)
  qel_add_test(qel_audio_exclusion_tests
    SOURCES hooks/audio_output_pages_tests.cpp
    LIBS qel_diagnostic_overrides)
  target_link_libraries(qel_audio_exclusion_tests PRIVATE qelvane_guest_records)
endif()
qel_add_test(qel_loading_overrides_tests
  SOURCES hooks/loading_overrides_tests.cpp
  LIBS qel_loading_overrides)
target_link_libraries(qel_loading_overrides_tests PRIVATE qelvane_guest_records)
qel_add_test(qel_buffer_hooks_tests
  SOURCES hooks/buffer_overrides_tests.cpp hooks/tracked_model_objects_tests.cpp
    hooks/deferred_write_batch_tests.cpp
  LIBS qel_buffer_hooks qelvane_recomp)
qel_add_test(qel_fence_hooks_tests
  SOURCES hooks/fence_test_fixture.cpp hooks/fence_records_tests.cpp hooks/fence_producer_tests.cpp
    hooks/device_statistics_tests.cpp hooks/native_swap_pacing_tests.cpp hooks/native_swap_tests.cpp
    hooks/native_frame_trace_tests.cpp hooks/native_swap_frame_times_tests.cpp hooks/native_swap_movie_gate_tests.cpp
    hooks/native_swap_low_latency_tests.cpp
    hooks/worker_startup_tests.cpp
  LIBS qel_fence_hooks)
if(WIN32)
  # The swap's GPU wait on a Direct3D 11 device, one for the suite.
  target_sources(qel_fence_hooks_tests PRIVATE d3d11/native_swap_d3d11_tests.cpp d3d11/native_d3d11_test_device.cpp)
  target_link_libraries(qel_fence_hooks_tests PRIVATE qel_d3d11_backend)
endif()
# The frame loop's engine side on synthetic guest memory.
qel_add_test(qel_frame_loop_tests
  SOURCES hooks/engine_pacing_tests.cpp hooks/engine_step_dispatch_tests.cpp hooks/native_render_helper_tests.cpp
    hooks/between_frame_step_tests.cpp hooks/between_frame_scene_tests.cpp
    hooks/static_geometry_stand_in.cpp
  LIBS qel_full_frame_host)
target_link_libraries(qel_frame_loop_tests PRIVATE qelvane_guest_records)
qel_add_test(qel_render_entry_readers_tests
  SOURCES hooks/render_entry_readers_tests.cpp hooks/camera_views_tests.cpp
  LIBS qel_render_entry_readers)
target_link_libraries(qel_render_entry_readers_tests PRIVATE qelvane_guest_records)
qel_add_test(qel_render_registry_tick_tests
  SOURCES hooks/render_registry_tick_tests.cpp
  LIBS qel_render_registry_tick)
target_link_libraries(qel_render_registry_tick_tests PRIVATE qelvane_guest_records)
# The between-frame step's static preloads on synthetic guest groups: over
# an in-memory scene, and the geometry preload over the native scene.
qel_add_test(qel_static_preloads_tests
  SOURCES hooks/static_geometry_preload_tests.cpp hooks/static_material_preload_tests.cpp
    hooks/static_geometry_scene_tests.cpp hooks/static_geometry_stand_in.cpp
  LIBS qel_model_pass_programs)
target_link_libraries(qel_static_preloads_tests PRIVATE qelvane_guest_records)
qel_add_test(qel_resource_hooks_tests
  SOURCES hooks/resource_shader_hooks_tests.cpp hooks/resource_texture_hooks_tests.cpp
    hooks/resource_target_hooks_tests.cpp
  LIBS qel_resource_hooks qelvane_guest_records)

# The native full scene: its steps on a recording back end and guest memory,
# and its overrides in a guest function table.
qel_add_test(qel_full_scene_tests
  SOURCES hooks/full_scene_tests.cpp hooks/untiled_scene_tests.cpp hooks/full_scene_override_tests.cpp
    hooks/frame_output_tests.cpp
  LIBS qel_full_scene_overrides)
target_link_libraries(qel_full_scene_tests PRIVATE qelvane_guest_records)
if(WIN32)
  # The same scene on a Direct3D 11 device, one for the suite.
  target_sources(qel_full_scene_tests PRIVATE d3d11/full_scene_d3d11_tests.cpp d3d11/native_d3d11_test_device.cpp)
  target_link_libraries(qel_full_scene_tests PRIVATE qel_d3d11_backend qel_host_surface qel_d3d11_handoff)
endif()

# The guest GPU's bookkeeping on synthetic guest memory.
qel_add_test(qel_gpu_work_hooks_tests
  SOURCES hooks/display_gamma_capture_tests.cpp hooks/worker_signals_tests.cpp
    hooks/present_markers_tests.cpp
  LIBS qel_gpu_work_hooks)
target_link_libraries(qel_gpu_work_hooks_tests PRIVATE qelvane_guest_records)

# The submission and wait side on synthetic guest memory, the stand-in
# kernel and fake completions.
qel_add_test(qel_submission_hooks_tests
  SOURCES hooks/submission_test_fixture.cpp hooks/submission_dispatch_tests.cpp hooks/submission_wait_tests.cpp
    hooks/worker_loop_tests.cpp hooks/device_reset_tests.cpp
  LIBS qel_submission_hooks qel_diagnostic_overrides)

# The native material activation and its override on the demo's records,
# with the demo's translated activation as the oracle.
qel_add_test(qel_material_activation_tests
  SOURCES hooks/material_activation_tests.cpp hooks/material_activation_override_tests.cpp
    hooks/material_state_table_tests.cpp hooks/queued_scene_group_tests.cpp hooks/activation_observation_tests.cpp
    hooks/material_array_override_tests.cpp hooks/shared_constant_audit_tests.cpp hooks/material_readers_tests.cpp
    hooks/parameter_upload_tests.cpp hooks/activation_readers_tests.cpp
    hooks/static_group_eligibility_tests.cpp hooks/device_block_overlay_tests.cpp hooks/shader_setter_tests.cpp
  LIBS qel_material_activation qelvane_recomp)
if(WIN32)
  # The demo with the setter-owned render words off: the live words, the
  # same audited activation and mesh.
  qel_add_program_script(qelvane_draws_the_activated_mesh_from_live_render_words run_demo_live_render_state 960)
  qel_add_program_script(qelvane_draws_the_activated_mesh_from_live_render_words_d3d12 run_demo_live_render_state 960
    -DSCENE_BACKEND=d3d12)
endif()

if(WIN32)
  # The palette motion trace over the demo's mesh material, the stand-in
  # model pass's program and the preload, with the read-back switches.
  qel_add_program_script(qelvane_traces_the_palette_and_caches_the_model_pass_program run_demo_palette_motion 400)
endif()

# A material's constant layout, values and texture records behind the
# guest's descriptors, and the shared constant-name tests.
qel_add_test(qel_material_constants_tests
  SOURCES materials/native_material_constant_slot_tests.cpp materials/native_render_state_equality_tests.cpp
    hooks/material_constants_tests.cpp
  LIBS qel_material_constants)
target_link_libraries(qel_material_constants_tests PRIVATE qelvane_guest_records)

# The model passes' program cache and build over synthetic guest memory,
# reflected binding sets, a fake back end and the texture registry.
qel_add_test(qel_model_pass_program_tests
  SOURCES hooks/model_pass_program_tests.cpp
  LIBS qel_model_pass_programs)
target_link_libraries(qel_model_pass_program_tests PRIVATE qelvane_guest_records)

# The queued groups' geometry installed on the demo's device, with the demo's
# translated setters as the oracle.
qel_add_test(qel_queued_group_geometry_tests
  SOURCES hooks/queued_group_geometry_tests.cpp
  LIBS qel_scene_queue qelvane_recomp)
# The native render state: producers, decode, sampler overrides, write
# lists, and the static groups' boundary tracker.
qel_add_test(qel_material_state_tests
  SOURCES materials/native_material_state_tests.cpp materials/native_static_group_tracker_tests.cpp
  LIBS qel_material_state)
# Scene material capture and binding, shader defaults, instance constants
# and the published activation, over table reflections and a fake back end.
qel_add_test(qel_scene_material_binding_tests
  SOURCES hooks/scene_capture_tests.cpp hooks/shader_defaults_tests.cpp hooks/scene_material_binding_tests.cpp
    hooks/instance_parameters_tests.cpp hooks/published_activation_tests.cpp hooks/device_render_state_tests.cpp
    hooks/published_registers_tests.cpp
  LIBS qel_material_activation qelvane_recomp)
if(WIN32)
  # The observed activation's binding sets on the Direct3D 11 device, one
  # device for the suite.
  qel_add_test(qel_activation_observation_d3d11_tests
    SOURCES d3d11/activation_observation_d3d11_tests.cpp d3d11/scene_material_binding_d3d11_tests.cpp
      # The draw with the current activation, without the demo frame's hooks.
      hooks/activation_draw.cpp
      ${PROJECT_SOURCE_DIR}/src/native_graphics/hooks/frame/native_demo_draw.cpp
    LIBS qel_material_activation qelvane_recomp)
  target_link_libraries(qel_activation_observation_d3d11_tests PRIVATE qel_d3d11_backend)
endif()
if(WIN32)
  # The demo material's model-pass program drawn on the Direct3D 12 scene
  # back end as the activation draws it, read back.
  qel_add_test(qel_model_pass_program_d3d12_tests
    SOURCES d3d12/model_pass_program_d3d12_tests.cpp hooks/activation_draw.cpp
      ${PROJECT_SOURCE_DIR}/src/native_graphics/hooks/frame/native_demo_draw.cpp
    LIBS qel_material_activation qelvane_recomp)
  target_link_libraries(qel_model_pass_program_d3d12_tests PRIVATE qel_d3d12_backend_entry)
endif()

# The scene queue road (queue override, group setup, per-object append,
# LOD enqueue) on synthetic guest memory with stand-in guest routines.
qel_add_test(qel_scene_queue_tests
  SOURCES hooks/scene_queue_tests.cpp hooks/static_geometry_retirement_tests.cpp
    hooks/published_static_instances_tests.cpp hooks/published_static_groups_tests.cpp
    hooks/queued_instance_capture_tests.cpp hooks/recorded_draw_bindings_tests.cpp
    hooks/published_group_state_tests.cpp
    hooks/queued_scene_draw_tests.cpp
  LIBS qel_scene_queue)
target_link_libraries(qel_scene_queue_tests PRIVATE qelvane_guest_records)
if(WIN32)
  # The demo's queue groups on the published-instance path: writes
  # accounted before each group, world-only instances.
  qel_add_program_script(qelvane_takes_the_queue_groups_published_path run_demo_published_queue_groups 840)
  # The same queue groups with the compatibility boundaries refused: the
  # guest draws each group, the activation stays native.
  qel_add_program_script(qelvane_refuses_queue_groups_at_their_first_boundary run_demo_reject_compatibility 620)
  # The hooked static world pass and the full frame against the guest
  # traversal, frame 30 on each renderer.
  qel_add_program_script(qelvane_draws_the_guest_static_world_pixels_d3d11 compare_static_world_roads 300)
  qel_add_program_script(qelvane_draws_the_guest_static_world_pixels_d3d12 compare_static_world_roads 300
                         -DSCENE_BACKEND=d3d12)
  # 1,200 frames of the hooked static world pass, then of the full frame.
  qel_add_program_script(qelvane_runs_the_hooked_static_world_pass_1200_frames run_demo_static_world_long 900)
  qel_add_program_script(qelvane_runs_the_full_frame_static_world_1200_frames run_demo_static_world_long 900
                         -DROAD=full)
endif()

# The full frame's guest side: the sky overrides, the sky record's states,
# the list walks, the word restore; and the pass gates.
qel_add_test(qel_full_frame_hooks_tests
  SOURCES hooks/full_frame_hooks_tests.cpp hooks/native_pass_gates_tests.cpp
    hooks/full_frame_static_routes_tests.cpp hooks/full_frame_static_census_tests.cpp
  LIBS qel_full_frame_hooks)

# The frame road's connected paths on the running demo: published cameras
# read and blended, the worker's wait, range and worker-wait commands.
if(WIN32)
  qel_add_program_script(qelvane_runs_the_demo_frame_road_connected run_demo_unconnected_frame 900)
endif()

# The render objects' model layouts registered by the registry's capture,
# the strip registered again as it is rebuilt, and the step's pose lines.
if(WIN32)
  qel_add_program_script(qelvane_registers_the_demo_models_and_publishes_their_poses run_demo_model_poses 900)
  # Frame 30 on Direct3D 12 read back with and without the registry.
  qel_add_program_script(qelvane_reads_back_the_same_frame_with_model_poses read_back_with_model_poses 840)
endif()

# The list of frames to capture (Windows: it lives with the frame read-backs'
# hooks).
if(WIN32)
  qel_add_test(qel_capture_frame_list_tests
    SOURCES hooks/capture_frame_list_tests.cpp
    LIBS qel_demo_frame_hook)
endif()

# The guest device's setters over the demo's guest setters as the oracle:
# the render-state producers and the target setters.
qel_add_test(qel_device_setters_tests
  SOURCES hooks/render_state_producers_tests.cpp hooks/target_setters_tests.cpp
  LIBS qel_device_setters qelvane_recomp)

# The stream, index and texture setters over the demo's guest setters as
# the oracle, also as the demo's presentation binds through them.
qel_add_test(qel_resource_setters_tests
  SOURCES hooks/stream_index_setters_tests.cpp hooks/texture_setter_tests.cpp
    hooks/demo_presentation_binds_tests.cpp
  LIBS qel_resource_setters qelvane_recomp)

# The native full frame's host on synthetic guest memory with recording guest
# calls.
qel_add_test(qel_full_frame_host_tests
  SOURCES hooks/native_full_frame_host_tests.cpp hooks/native_shadow_frame_tests.cpp
    hooks/native_full_frame_models_helpers_tests.cpp hooks/native_full_frame_static_world_tests.cpp
  LIBS qel_full_frame_host)
target_link_libraries(qel_full_frame_host_tests PRIVATE qelvane_guest_records)
# The models pass's environment over the bridge: its targets and its
# publication.
qel_add_test(qel_full_frame_models_environment_tests
  SOURCES hooks/native_full_frame_models_environment_tests.cpp
  LIBS qel_full_frame_effects)

# The middleware's shader identity over the demo's creation routines.
qel_add_test(qel_declaration_hooks_tests
  SOURCES hooks/declaration_overrides_tests.cpp
  LIBS qel_declaration_hooks qelvane_recomp)
# The shader setter overrides over the demo's translated setters.
qel_add_test(qel_shader_setter_hooks_tests
  SOURCES hooks/shader_setter_override_tests.cpp
  LIBS qel_shader_setter_hooks qelvane_recomp)
qel_add_test(qel_middleware_shader_hooks_tests
  SOURCES hooks/middleware_shader_overrides_tests.cpp
  LIBS qel_middleware_shader_hooks qelvane_recomp)
if(WIN32)
  # The device setters on the running demo: middleware shaders, clears.
  qel_add_program_script(qelvane_runs_the_demo_device_setters run_demo_device_setters 700)
  qel_add_program_script(qelvane_runs_the_demo_device_setters_d3d12 run_demo_device_setters 700
    -DSCENE_BACKEND=d3d12)
  # The HUD drawn natively through the immediate draw.
  qel_add_program_script(qelvane_draws_the_demo_hud run_demo_hud 700)
  qel_add_program_script(qelvane_draws_the_demo_hud_d3d12 run_demo_hud 700 -DSCENE_BACKEND=d3d12)
  qel_add_program_script(qelvane_draws_the_demo_hud_directly run_demo_hud 700 -DSEAM_DRAWS=false)
  qel_add_program_script(qelvane_draws_the_demo_hud_at_2560 run_demo_hud 700 -DWIDE=true)
  qel_add_program_script(qelvane_draws_the_demo_hud_at_1920 run_demo_hud 700 -DWIDE=1920)
  qel_add_program_script(qelvane_draws_the_demo_hud_at_2560_d3d12 run_demo_hud 700 -DWIDE=true -DSCENE_BACKEND=d3d12)
  qel_add_program_script(qelvane_draws_the_demo_hud_at_1920_d3d12 run_demo_hud 700 -DWIDE=1920 -DSCENE_BACKEND=d3d12)
  # The demo's movie decoded, uploaded and drawn natively.
  qel_add_program_script(qelvane_draws_the_demo_movie run_demo_movie 800)
  qel_add_program_script(qelvane_draws_the_demo_movie_d3d12 run_demo_movie 800 -DSCENE_BACKEND=d3d12)
  qel_add_program_script(qelvane_frames_the_demo_movie_at_2560 run_demo_movie_wide 800)
  qel_add_program_script(qelvane_draws_the_demo_utility_immediates run_demo_utility_draws 700)
  qel_add_program_script(qelvane_draws_the_demo_utility_immediates_d3d12 run_demo_utility_draws 700 -DSCENE_BACKEND=d3d12)
endif()

# The static world pass's readers through the device-block overlay.
qel_add_test(qel_static_world_readers_tests
  SOURCES hooks/static_world_readers_tests.cpp
  LIBS qel_static_world_readers qel_scene_queue qelvane_recomp)

# The indexed draw override's frame and probes on synthetic guest memory,
# with fake geometry and recording stages.
qel_add_test(qel_indexed_draw_tests
  SOURCES hooks/indexed_draw_tests.cpp
  LIBS qel_indexed_geometry_stages qelvane_recomp)
if(WIN32)
  # The demo's view draws through the indexed draw override.
  qel_add_program_script(qelvane_draws_the_view_mesh_through_the_indexed_draw run_demo_indexed_draws 900)
  qel_add_program_script(qelvane_draws_the_view_mesh_through_the_indexed_draw_d3d12 run_demo_indexed_draws 900
    -DSCENE_BACKEND=d3d12)
  qel_add_program_script(qelvane_draws_the_view_mesh_through_the_indexed_draw_directly run_demo_indexed_draws 900
    -DSEAM_DRAWS=false)
  qel_add_program_script(qelvane_draws_the_view_mesh_alike_seamed_and_direct run_demo_indexed_seam_and_direct 1300)
  qel_add_program_script(qelvane_probes_the_view_draws_on_the_direct_path run_demo_indexed_probes 700)
endif()

# The indexed draw's geometry step on synthetic guest memory and a recording back end.
qel_add_test(qel_indexed_geometry_tests
  SOURCES hooks/indexed_geometry_tests.cpp
  LIBS qel_indexed_geometry)
target_link_libraries(qel_indexed_geometry_tests PRIVATE qelvane_guest_records)
qel_add_test(qel_indexed_geometry_stages_tests
  SOURCES hooks/indexed_geometry_stages_tests.cpp
  LIBS qel_indexed_geometry_stages)
target_link_libraries(qel_indexed_geometry_stages_tests PRIVATE qelvane_guest_records)

# The guest's memory releases and the model render road over stand-in
# guest routines.
qel_add_test(qel_guest_free_hooks_tests
  SOURCES hooks/guest_free_overrides_tests.cpp
  LIBS qel_buffer_hooks)
qel_add_test(qel_model_render_hooks_tests
  SOURCES hooks/model_render_override_tests.cpp
  LIBS qel_model_render_hooks)
target_link_libraries(qel_model_render_hooks_tests PRIVATE qelvane_guest_records)
if(WIN32)
  # The demo's two models through the model render routine, the box freed
  # and made again every 600 frames.
  qel_add_program_script(qelvane_draws_the_models_through_the_model_render_routine run_demo_hooked_models 840)
  qel_add_program_script(qelvane_draws_the_models_through_the_model_render_routine_d3d12 run_demo_hooked_models 840
    -DSCENE_BACKEND=d3d12)
endif()
# The hooked static world pass's group cache on synthetic guest memory.
qel_add_test(qel_static_world_cache_tests
  SOURCES hooks/static_world_cache_tests.cpp hooks/static_world_hooked_pass_tests.cpp
  LIBS qel_static_world_cache)

qel_add_test(qel_static_world_pass_services_tests
  SOURCES hooks/static_world_pass_services_tests.cpp
  LIBS qel_static_world_pass_services)
target_link_libraries(qel_static_world_pass_services_tests PRIVATE qelvane_guest_records)
