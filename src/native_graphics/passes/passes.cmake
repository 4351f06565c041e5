# The full frame's models: the frame plan over its host and the pass camera
# in material constants, the passes' base draw state. No guest address.
# Portable.
add_library(qel_native_passes STATIC
  native_graphics/passes/native_frame_plan.cpp
  native_graphics/passes/native_full_frame_model_frame.cpp
  native_graphics/scene/native_full_frame_pass_state.cpp
  native_graphics/passes/native_motion_vectors.cpp
  native_graphics/scene/native_pass_camera.cpp
  native_graphics/passes/native_transparent_items.cpp
  native_graphics/passes/native_model_frame_caches.cpp
  native_graphics/passes/native_full_frame_model_rows.cpp)
target_include_directories(qel_native_passes PUBLIC ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(qel_native_passes PUBLIC kuv_core qel_material_state qel_motion_vectors qel_build_flags)

# The GPU pass timings of the full frame over the bridge's scene back end.
# Portable.
add_library(qel_gpu_pass_scopes STATIC native_graphics/passes/native_gpu_pass_scopes.cpp)
target_include_directories(qel_gpu_pass_scopes PUBLIC ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(qel_gpu_pass_scopes PUBLIC qel_native_bridge qel_resources qel_frame_stats kuv_core qel_build_flags)

# The full frame's static world pass over an environment that reads the
# guest and the bridge. Portable.
add_library(qel_full_frame_static_world STATIC native_graphics/passes/native_full_frame_static_world_pass.cpp)
target_include_directories(qel_full_frame_static_world PUBLIC ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(qel_full_frame_static_world PUBLIC qel_native_scene qel_native_passes kuv_core qel_build_flags)

# The bounded walks of the guest's object lists: the models pass's gather
# order, the sky pass's world-list census. Portable.
add_library(qel_guest_list_walks STATIC native_graphics/passes/guest_list_walks.cpp)
target_include_directories(qel_guest_list_walks PUBLIC ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(qel_guest_list_walks PUBLIC qel_bridge qel_coverage_census kuv_core qel_build_flags)

# The full frame's models, effects and transparent passes and the models
# pass's source memo, over environments that draw through the bridge.
# Portable.
add_library(qel_full_frame_effect_passes STATIC native_graphics/passes/native_full_frame_effect_passes.cpp
  native_graphics/passes/native_model_source_memo.cpp
  native_graphics/passes/native_full_frame_models_pass.cpp)
target_include_directories(qel_full_frame_effect_passes PUBLIC ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(qel_full_frame_effect_passes PUBLIC qel_effects qel_native_passes qel_native_model_batches
  qel_guest_list_walks kuv_core qel_build_flags)

# The models frame's gathering, rows and object constants over the render
# registry's snapshot. Portable.
add_library(qel_native_models_frame STATIC
  native_graphics/passes/native_model_visibility.cpp
  native_graphics/passes/native_model_gather.cpp
  native_graphics/passes/native_model_draw_rows.cpp
  native_graphics/passes/native_model_object_constants.cpp
  native_graphics/passes/native_model_item_states.cpp)
target_include_directories(qel_native_models_frame PUBLIC ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(qel_native_models_frame PUBLIC qel_material_state kuv_core qel_build_flags)
target_link_libraries(qel_native_passes PUBLIC qel_native_models_frame)

# The models frame builder, its rows, posing and batches and their
# recording through the scene back end. Portable.
add_library(qel_native_model_batches STATIC native_graphics/passes/native_model_batches.cpp
  native_graphics/passes/native_model_rows.cpp
  native_graphics/passes/native_model_recording.cpp
  native_graphics/passes/native_full_frame_models.cpp)
target_include_directories(qel_native_model_batches PUBLIC ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(qel_native_model_batches PUBLIC qel_native_scene qel_native_passes qel_model_registry kuv_core qel_build_flags)
