# What the guest's utility draws need natively: the shader-pair
# classification, the movie planes and registers, the declaration read and
# the generated index patterns. Portable.
add_library(qel_utility_draw STATIC
  native_graphics/hooks/draw/native_utility_shaders.cpp
  native_graphics/hooks/draw/native_utility_pair_cache.cpp
  native_graphics/hooks/draw/native_xui_batch_audit.cpp
  native_graphics/hooks/draw/native_movie_register_block.cpp
  native_graphics/hooks/draw/native_movie_planes.cpp
  native_graphics/hooks/draw/native_declaration_words.cpp
  native_graphics/hooks/draw/native_index_patterns.cpp
  native_graphics/hooks/draw/native_draw_contract_report.cpp
  native_graphics/materials/native_ui_draw_layouts.cpp
  native_graphics/materials/native_utility_declaration.cpp)
target_include_directories(qel_utility_draw PUBLIC ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(qel_utility_draw PUBLIC qel_shader_bindings qel_meshes qel_draw_services qel_bridge qel_build_flags)

# Host forms of the utility draw and the device routines its state flush
# reaches, for the host window's guest bodies. Portable.
add_library(qel_utility_draw_body STATIC native_graphics/hooks/draw/native_utility_draw_body.cpp)
target_include_directories(qel_utility_draw_body PUBLIC ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(qel_utility_draw_body PUBLIC qel_bridge kuv_runtime kuv_memory kuv_core qel_build_flags)
target_link_libraries(qel_material_activation PUBLIC qel_utility_draw_body)

# The utility draw override (0x821FD8F8): its locks, the pair
# classification and the path order, then the guest body. Portable.
# The XUI brush and font paths record through the indexed draws' recorded-draw
# binding; its direct route is Windows only.
add_library(qel_utility_draw_override STATIC native_graphics/hooks/draw/utility_draw_override.cpp
  native_graphics/hooks/draw/native_utility_draw_steps.cpp
  native_graphics/hooks/draw/native_xui_brush_draw.cpp
  native_graphics/hooks/draw/native_font_draw.cpp
  native_graphics/hooks/draw/native_post_pass.cpp
  native_graphics/hooks/draw/native_utility3d_draw.cpp
  native_graphics/hooks/draw/native_utility2d_draw.cpp
  native_graphics/hooks/draw/native_immediate_coverage.cpp
  native_graphics/hooks/draw/native_movie_upload.cpp
  native_graphics/hooks/draw/native_movie_draw.cpp
  native_graphics/hooks/draw/native_post_diagnostics.cpp)
target_include_directories(qel_utility_draw_override PUBLIC ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(qel_utility_draw_override PUBLIC qel_utility_draw qel_utility_draw_body qel_indexed_bindings
  qel_full_scene_overrides qel_hooks qel_hook_timing qel_native_bridge qel_bridge qel_shader_assets qel_backend_helpers qel_model_pass qel_fence_hooks qel_indexed_draw kuv_runtime
  kuv_core qel_build_flags)

if(WIN32)
  target_sources(qel_utility_draw_override PRIVATE native_graphics/hooks/draw/native_utility_direct_draws_win.cpp
    native_graphics/hooks/draw/native_post_diagnostics_win.cpp)
  target_link_libraries(qel_utility_draw_override PUBLIC qel_native_surfaces qel_shaders d3d11)
  target_link_libraries(qel_app PUBLIC qel_utility_draw_override)
else()
  target_sources(qel_utility_draw_override PRIVATE native_graphics/hooks/draw/native_utility_direct_draws_none.cpp
    native_graphics/hooks/draw/native_post_diagnostics_none.cpp)
endif()
