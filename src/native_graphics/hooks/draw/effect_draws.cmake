# The full frame's effect draws: technique activation over the model-pass
# programs, the immediate vertices recorded through the recorded-state
# memory (or on the guest path's context), and the run of draws with its
# carried activation. Portable.
add_library(qel_effect_draws STATIC
  native_graphics/hooks/draw/native_effect_draw.cpp
  native_graphics/hooks/draw/native_full_frame_effect_activation.cpp
  native_graphics/hooks/draw/native_recorded_effect_draw.cpp
  native_graphics/hooks/draw/native_effect_draws.cpp)
target_include_directories(qel_effect_draws PUBLIC ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(qel_effect_draws PUBLIC qel_indexed_bindings qel_model_pass_programs qel_model_pass
  qel_material_activation qel_full_frame_host qel_native_passes qel_utility_draw qel_native_bridge qel_hook_timing qel_meshes
  qel_resources kuv_core qel_build_flags)
if(WIN32)
  target_link_libraries(qel_app PUBLIC qel_effect_draws)
endif()
