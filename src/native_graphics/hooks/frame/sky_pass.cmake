# The full frame's sky pass and its guest readers: the sky model's
# hierarchy and pose, the grass maps' ring walk, the map-effect runs
# recorded in bounded lock holds. Portable.
add_library(qel_sky_pass STATIC
  native_graphics/hooks/frame/native_model_hierarchy.cpp
  native_graphics/hooks/frame/native_grass_map_rings.cpp
  native_graphics/hooks/frame/native_map_effect_draws.cpp
  native_graphics/hooks/frame/native_map_effect_list.cpp
  native_graphics/hooks/frame/native_effect_build_context.cpp
  native_graphics/hooks/frame/native_electric_wires.cpp
  native_graphics/hooks/frame/native_sky_pass.cpp)
target_include_directories(qel_sky_pass PUBLIC ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(qel_sky_pass PUBLIC qel_effect_draws qel_render_entry_readers qel_scene_hooks qel_full_frame_host qel_full_frame_hooks qel_frame_loop_hooks qel_full_frame_declines qel_bridge qel_native_bridge
  kuv_core qel_build_flags)
if(WIN32)
  target_link_libraries(qel_app PUBLIC qel_sky_pass)
endif()
