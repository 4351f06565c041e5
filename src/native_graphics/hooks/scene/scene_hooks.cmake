# The scene overrides: the guest's list link and unlink, the static walk's
# structure events and world producer, the scene source routines, mirrored
# into the scene models; and the step's publications. Portable.
add_library(qel_scene_hooks STATIC
  native_graphics/hooks/scene/membership_overrides.cpp
  native_graphics/hooks/scene/scene_overrides.cpp
  native_graphics/hooks/scene/scene_source_overrides.cpp
  native_graphics/hooks/scene/scene_source_store.cpp
  native_graphics/hooks/scene/static_walk_overrides.cpp
  native_graphics/hooks/scene/scene_mirror.cpp
  native_graphics/hooks/scene/bucket_dispatch.cpp
  native_graphics/hooks/scene/native_visibility_math.cpp
  native_graphics/hooks/scene/native_scene_queue_registry.cpp
  native_graphics/hooks/scene/scene_walk_thread.cpp
  native_graphics/hooks/scene/visibility_gather.cpp
  native_graphics/hooks/scene/scene_tree_traversal.cpp
  native_graphics/hooks/scene/world_dispatch.cpp
  native_graphics/hooks/scene/native_pass_gates.cpp
  native_graphics/hooks/scene/scene_walk_frame.cpp
  native_graphics/hooks/scene/render_object_overrides.cpp
  native_graphics/hooks/scene/camera_overrides.cpp)
target_include_directories(qel_scene_hooks PUBLIC ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(qel_scene_hooks PUBLIC qel_effects qel_native_scene qel_hooks qel_hook_timing qel_native_bridge qel_bridge
  qel_build_flags)
if(WIN32)
  target_link_libraries(qel_app PUBLIC qel_scene_hooks)
endif()

# The static world pass's readers: a sampler slot through the device-block
# overlay, a group material's binding lists, a group's bind effects against
# them, and a walk list of the published static-walk table. Portable.
add_library(qel_static_world_readers STATIC
  native_graphics/hooks/scene/native_overlay_sampler_state.cpp
  native_graphics/hooks/scene/native_static_world_bind_effects.cpp
  native_graphics/hooks/scene/native_static_group_material_bindings.cpp
  native_graphics/hooks/scene/native_static_walk_list_lookup.cpp)
target_include_directories(qel_static_world_readers PUBLIC ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(qel_static_world_readers PUBLIC qel_material_activation qel_native_scene qel_bridge
  qel_build_flags)

# The hooked static world pass in published group order and its per-group
# cache (key, miss reasons, constant checks, store and ageing). Portable.
add_library(qel_static_world_cache STATIC native_graphics/hooks/scene/native_static_world_cache.cpp
  native_graphics/hooks/scene/native_static_world_hooked_pass.cpp)
target_include_directories(qel_static_world_cache PUBLIC ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(qel_static_world_cache PUBLIC qel_scene_queue qel_native_passes qel_scene_hooks
  qel_material_activation qel_bridge qel_build_flags)

# The hooked static world pass's program services: the thread's published
# scene and queues, the queue's published-instance road, the handoff replay.
add_library(qel_static_world_pass_services STATIC native_graphics/hooks/scene/native_static_world_pass_services.cpp)
target_include_directories(qel_static_world_pass_services PUBLIC ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(qel_static_world_pass_services PUBLIC qel_static_world_cache qel_model_pass qel_scene_queue
  qel_scene_hooks qel_native_bridge qel_bridge qel_build_flags)
if(WIN32)
  target_link_libraries(qel_app PUBLIC qel_static_world_pass_services)
endif()
