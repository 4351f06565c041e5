# The guest's effect objects rebuilt on the CPU: draw records and bucket
# keys, the build context, point readers, particle chains, ribbon and quad
# geometry and the per-class builders. Guest memory only through the
# bridge's reader. Portable.
add_library(qel_effects STATIC
  native_graphics/effects/native_effect_bucket_key.cpp
  native_graphics/effects/native_effect_build_context.cpp
  native_graphics/effects/native_effect_geometry.cpp
  native_graphics/effects/native_effect_readers.cpp
  native_graphics/effects/native_effect_chains.cpp
  native_graphics/effects/native_effect_class_draws.cpp
  native_graphics/effects/native_effect_collection.cpp
  native_graphics/effects/native_electric_wires.cpp
  native_graphics/effects/native_grass_map_cell.cpp)
target_include_directories(qel_effects PUBLIC ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(qel_effects PUBLIC qel_bridge qel_skeletal_math qel_build_flags)
