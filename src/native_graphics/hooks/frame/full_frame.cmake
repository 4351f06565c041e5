# The full frame's guest side: the clSky overrides, the sky object's
# render-state list and the restore of captured guest words. Portable.
add_library(qel_full_frame_hooks STATIC
  native_graphics/hooks/frame/sky_object_overrides.cpp
  native_graphics/hooks/frame/native_sky_pass_state.cpp
  native_graphics/hooks/frame/guest_word_restore.cpp
  native_graphics/hooks/frame/native_shadow_snapshot.cpp
  native_graphics/hooks/frame/full_frame_static_routes.cpp
  native_graphics/hooks/frame/full_frame_static_census.cpp)
target_include_directories(qel_full_frame_hooks PUBLIC ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(qel_full_frame_hooks PUBLIC qel_hooks qel_material_activation qel_coverage_census qel_bridge
  qel_guest_list_walks kuv_runtime kuv_core qel_build_flags)
if(WIN32)
  target_link_libraries(qel_app PUBLIC qel_full_frame_hooks)
endif()
