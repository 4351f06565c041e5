# The native scene's models: list membership, the static walk state and
# tree images, producer records, scene sources and static walk plans. They
# read guest records only through the guest reader. Portable.
add_library(qel_native_scene STATIC
  native_graphics/scene/address_prefilter.cpp
  native_graphics/scene/native_scene_membership.cpp
  native_graphics/scene/native_static_walk_state.cpp
  native_graphics/scene/native_scene_tree_image.cpp
  native_graphics/scene/native_producer_records.cpp
  native_graphics/scene/native_scene_sources.cpp
  native_graphics/scene/native_scene_source_readers.cpp
  native_graphics/scene/native_static_walk_plans.cpp)
target_include_directories(qel_native_scene PUBLIC ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(qel_native_scene PUBLIC qel_bridge qel_build_flags)
