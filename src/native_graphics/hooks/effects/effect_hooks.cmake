# The effect overrides: the map-effect list walk with its census, and the
# guards of the routines that count effect state down as they draw.
# Portable.
add_library(qel_effect_hooks STATIC
  native_graphics/hooks/effects/map_effect_census.cpp
  native_graphics/hooks/effects/map_effect_list_override.cpp
  native_graphics/hooks/effects/effect_counter_guards.cpp)
target_include_directories(qel_effect_hooks PUBLIC ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(qel_effect_hooks PUBLIC qel_hooks qel_scene_hooks qel_sky_pass qel_hook_timing qel_bridge
  kuv_runtime kuv_core qel_build_flags)
if(WIN32)
  target_link_libraries(qel_app PUBLIC qel_effect_hooks)
endif()
