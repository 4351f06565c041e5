# The native render state of a guest device, its producers' decode and
# CPU write lists, sampler entries and overrides, and the static groups'
# boundary tracker. Pure and portable.
add_library(qel_material_state STATIC native_graphics/materials/native_material_state.cpp
  native_graphics/materials/native_static_group_tracker.cpp
  native_graphics/materials/native_static_group_eligibility.cpp
  native_graphics/materials/native_material_constant_slot.cpp)
target_include_directories(qel_material_state PUBLIC ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(qel_material_state PUBLIC qel_resources qel_build_flags)

# A guest device's render words, viewport and draw state as the draw paths
# and the full scene begin take them: setter-owned, audited or live.
add_library(qel_device_render_state STATIC native_graphics/hooks/draw/native_device_render_state.cpp)
target_include_directories(qel_device_render_state PUBLIC ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(qel_device_render_state PUBLIC qel_material_state qel_render_state_publication qel_native_bridge
  qel_bridge qel_build_flags)

# A material's constants behind the guest's parameter descriptors (layout,
# value reads, the static scene refresh) and its texture records. Portable.
add_library(qel_material_constants STATIC native_graphics/hooks/draw/native_material_constants.cpp
  native_graphics/hooks/draw/native_material_textures.cpp)
target_include_directories(qel_material_constants PUBLIC ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(qel_material_constants PUBLIC qel_material_state qel_bridge qel_resources qel_build_flags)

# The model passes' program cache: one build per guest material (shader
# pair, constant layout, texture records, render-state list, textures),
# kept valid by the build's guest read capture, its constants refreshed by
# value. Portable.
add_library(qel_model_pass_programs STATIC native_graphics/hooks/draw/native_model_pass_build.cpp
  native_graphics/hooks/draw/native_model_pass_program.cpp
  native_graphics/hooks/draw/native_material_resource_matching.cpp)
target_include_directories(qel_model_pass_programs PUBLIC ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(qel_model_pass_programs PUBLIC qel_material_constants qel_frame_loop_hooks qel_native_bridge
  qel_bridge qel_resources qel_shader_bindings kuv_core qel_build_flags)

# The material road: the guest's material activation done natively (shader
# pair, constants, textures and samplers, render-state setters), its
# override and audits, and the queued group's boundaries. Portable.
add_library(qel_material_activation STATIC
  native_graphics/hooks/draw/native_activation_device.cpp
  native_graphics/hooks/draw/native_activation_plan.cpp
  native_graphics/hooks/draw/native_material_render_state.cpp
  native_graphics/hooks/draw/native_material_sampler_state.cpp
  native_graphics/hooks/draw/native_material_operations.cpp
  native_graphics/hooks/draw/native_queued_scene_group.cpp
  native_graphics/hooks/draw/native_recorded_draw_bindings.cpp
  native_graphics/hooks/draw/native_queued_group_flush.cpp
  native_graphics/hooks/draw/native_static_group_report.cpp
  native_graphics/hooks/draw/native_material_activation.cpp
  native_graphics/hooks/draw/native_shader_setter.cpp
  native_graphics/hooks/draw/native_constant_uploads.cpp
  native_graphics/hooks/draw/native_texture_binding.cpp
  native_graphics/hooks/draw/native_state_operations.cpp
  native_graphics/hooks/draw/native_activation_observation.cpp
  native_graphics/resources/native_parameter_upload_cache.cpp
  native_graphics/hooks/draw/native_palette_motion_trace.cpp
  native_graphics/hooks/draw/native_shared_constant_audit.cpp
  native_graphics/hooks/draw/native_scene_capture.cpp
  native_graphics/hooks/draw/native_scene_material_binding.cpp
  native_graphics/hooks/draw/native_scene_palette_capture.cpp
  native_graphics/hooks/draw/native_shader_defaults.cpp
  native_graphics/hooks/draw/native_device_block_overlay.cpp
  native_graphics/hooks/draw/native_device_stores.cpp
  native_graphics/hooks/draw/instance_parameters_override.cpp
  native_graphics/hooks/draw/native_published_activation.cpp
  native_graphics/hooks/draw/native_published_registers.cpp
  native_graphics/hooks/draw/native_static_world_bind.cpp
  native_graphics/hooks/draw/native_static_group_eligibility.cpp
  native_graphics/hooks/draw/material_activation_override.cpp
  native_graphics/hooks/draw/material_array_overrides.cpp)
target_include_directories(qel_material_activation PUBLIC ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(qel_material_activation PUBLIC qel_material_state qel_device_render_state qel_material_constants qel_model_pass_programs qel_native_passes qel_hooks qel_hook_timing qel_native_bridge
  qel_bridge qel_render_state_publication qel_native_scene qel_scene_hooks qel_frame_loop_hooks qel_full_scene_overrides
  qel_resources qel_sampler_cache qel_shader_bindings kuv_runtime kuv_core qel_build_flags)
if(WIN32)
  target_link_libraries(qel_app PUBLIC qel_material_activation)
endif()

# The scene queue road: the queue override (0x821D96D8) with its group
# setup and per-object append, and the LOD enqueue (0x821BEE68) that fills
# the native queues. Portable.
add_library(qel_scene_queue STATIC
  native_graphics/hooks/draw/native_queued_group_setup.cpp
  native_graphics/hooks/draw/native_published_group_state.cpp
  native_graphics/hooks/draw/native_static_geometry_retirement.cpp
  native_graphics/hooks/draw/native_queued_instance_append.cpp
  native_graphics/hooks/draw/native_queued_instance_capture.cpp
  native_graphics/hooks/draw/native_queued_group_material.cpp
  native_graphics/hooks/draw/native_published_static_instances.cpp
  native_graphics/hooks/draw/native_published_static_groups.cpp
  native_graphics/hooks/draw/native_queued_scene_draws.cpp
  native_graphics/hooks/draw/native_queued_scene_draw.cpp
  native_graphics/hooks/draw/scene_queue_override.cpp
  native_graphics/hooks/draw/lod_enqueue_override.cpp)
target_include_directories(qel_scene_queue PUBLIC ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(qel_scene_queue PUBLIC qel_material_activation qel_buffer_hooks qel_scene_hooks qel_frame_loop_hooks
  qel_hooks qel_hook_timing qel_native_bridge qel_bridge qel_native_scene kuv_runtime kuv_core qel_build_flags)
if(WIN32)
  target_link_libraries(qel_app PUBLIC qel_scene_queue)
endif()

# The indexed draw override (0x821FE358): its frame, setup and probes; the
# geometry and recording stages plug in. Portable apart from the colour
# probe's Direct3D 11 reads.
add_library(qel_indexed_draw STATIC
  native_graphics/hooks/draw/native_indexed_draw.cpp
  native_graphics/hooks/draw/native_indexed_probes.cpp)
target_include_directories(qel_indexed_draw PUBLIC ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(qel_indexed_draw PUBLIC qel_scene_queue qel_material_activation qel_buffer_hooks qel_utility_draw
  qel_full_scene_overrides qel_device_render_state qel_hooks qel_hook_timing qel_native_bridge qel_bridge kuv_runtime
  kuv_core qel_build_flags)
if(WIN32)
  target_sources(qel_indexed_draw PRIVATE native_graphics/hooks/draw/native_indexed_colour_probe_win.cpp)
  target_link_libraries(qel_indexed_draw PUBLIC qel_resources)
  target_link_libraries(qel_app PUBLIC qel_indexed_draw)
endif()

# The indexed draw's geometry: buffer ownership and guest headers, guarded
# and live snapshots, the native mesh and the reports back to the buffer
# registrations. Portable; the mesh watch audit is Windows only.
add_library(qel_indexed_geometry STATIC native_graphics/hooks/draw/native_indexed_geometry.cpp)
target_include_directories(qel_indexed_geometry PUBLIC ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(qel_indexed_geometry PUBLIC qel_native_bridge qel_bridge qel_native_scene qel_meshes
  qel_hook_timing kuv_core qel_build_flags)
if(WIN32)
  target_sources(qel_indexed_geometry PRIVATE native_graphics/hooks/draw/native_indexed_mesh_watch_win.cpp)
  target_link_libraries(qel_indexed_geometry PUBLIC qel_page_watch)
  target_link_libraries(qel_app PUBLIC qel_indexed_geometry)
else()
  target_sources(qel_indexed_geometry PRIVATE native_graphics/hooks/draw/native_indexed_mesh_watch_posix.cpp)
endif()

# The hooked model pass: model geometry resolution over the tracked
# buffers, the guest draw replay through the device-block overlay and the
# all-or-nothing native draw of a published model. Portable.
add_library(qel_model_pass STATIC
  native_graphics/hooks/draw/native_model_geometry.cpp
  native_graphics/hooks/draw/native_model_vertex_shaders.cpp
  native_graphics/hooks/draw/native_guest_draw_replay.cpp
  native_graphics/hooks/draw/native_replay_bind_effects.cpp
  native_graphics/hooks/draw/native_model_pass.cpp
  native_graphics/hooks/draw/native_model_pass_log.cpp
  native_graphics/hooks/draw/native_model_pass_palette.cpp
  native_graphics/hooks/draw/native_model_pass_services.cpp)
target_include_directories(qel_model_pass PUBLIC ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(qel_model_pass PUBLIC qel_scene_queue qel_static_world_readers qel_device_setters
  qel_material_activation qel_model_pass_programs qel_model_registry
  qel_buffer_hooks qel_hooks qel_native_bridge qel_bridge qel_native_scene qel_resources kuv_runtime kuv_core
  qel_build_flags)
if(WIN32)
  target_link_libraries(qel_model_pass PUBLIC qel_mesh_shaders)
  target_link_libraries(qel_app PUBLIC qel_model_pass)
endif()

# The indexed draw override's geometry stages over the geometry step and
# the registered vertex shaders. Portable.
add_library(qel_indexed_geometry_stages STATIC native_graphics/hooks/draw/native_indexed_geometry_stages.cpp)
target_include_directories(qel_indexed_geometry_stages PUBLIC ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(qel_indexed_geometry_stages PUBLIC qel_indexed_geometry qel_indexed_draw qel_model_pass
  qel_build_flags)
if(WIN32)
  target_link_libraries(qel_app PUBLIC qel_indexed_geometry_stages)
endif()

# The model render road: the guest's model render routine with the model
# publication observer and the motion blend, its palette writers and
# palette builder, and the seam where the hooked model pass is called.
# Portable.
add_library(qel_model_render_hooks STATIC
  native_graphics/hooks/draw/native_model_render_override.cpp
  native_graphics/hooks/draw/native_model_publication_observer.cpp
  native_graphics/hooks/draw/native_model_pass_seam.cpp)
target_include_directories(qel_model_render_hooks PUBLIC ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(qel_model_render_hooks PUBLIC qel_model_pass qel_hooks qel_hook_timing qel_native_bridge
  qel_bridge qel_buffer_hooks qel_render_entry_readers qel_model_registry qel_frame_loop_hooks qel_scene_hooks kuv_runtime
  kuv_core qel_build_flags)
if(WIN32)
  target_link_libraries(qel_app PUBLIC qel_model_render_hooks)
endif()
