# The full frame's models, effects and transparent passes over the
# program's bridge. Portable.
add_library(qel_full_frame_effects STATIC native_graphics/hooks/frame/native_full_frame_effects.cpp
  native_graphics/hooks/frame/native_full_frame_models_environment.cpp
  native_graphics/hooks/frame/native_full_frame_material_intern.cpp
  native_graphics/hooks/frame/native_full_frame_model_capture.cpp)
target_include_directories(qel_full_frame_effects PUBLIC ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(qel_full_frame_effects PUBLIC qel_full_frame_effect_passes qel_scene_queue qel_sky_pass qel_effect_draws
  qel_full_frame_host qel_frame_loop_hooks qel_full_frame_declines qel_coverage_census qel_post_plan "$<LINK_LIBRARY:WHOLE_ARCHIVE,qel_guest_state_hash>" qel_bridge qel_native_bridge
  kuv_core qel_build_flags)
if(WIN32)
  target_link_libraries(qel_app PUBLIC qel_full_frame_effects)
endif()
