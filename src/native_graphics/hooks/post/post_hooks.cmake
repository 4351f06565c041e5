# The guest's post chain drawn natively at the full frame's finish: the
# bridge's post sink and the full-frame post over the post plan.
add_library(qel_post_hooks STATIC
  native_graphics/hooks/post/native_bridge_post_sink.cpp
  native_graphics/hooks/post/native_full_frame_post.cpp
  native_graphics/hooks/post/native_post_finish_stage.cpp
  native_graphics/hooks/post/native_post_chain_observers.cpp
  native_graphics/hooks/post/native_post_chain.cpp
  native_graphics/hooks/post/post_chain_overrides.cpp)
target_include_directories(qel_post_hooks PUBLIC ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(qel_post_hooks PUBLIC qel_post_plan qel_full_scene_overrides qel_material_activation
  qel_indexed_bindings qel_native_bridge qel_bridge kuv_runtime kuv_core qel_build_flags)
if(WIN32)
  target_link_libraries(qel_post_hooks PUBLIC qel_native_surfaces)
endif()
