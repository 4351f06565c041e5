# The native scene's models. The retained scene: materials and their
# interning, the store of retained objects, snapshots and publications,
# observation and group population, and the recording of snapshots onto a
# back end. The guest-facing mirror: list membership and scene sources, and
# in the guest bridge's layer (bridge/scene/) what reads guest records
# through the guest reader: the static walk state and tree images, producer
# records, the source readers and static walk plans, the tree image reader
# and route lookup, the scene tree build, the static world draws with their
# pass constants, and the geometry lookups over the write hub. Portable.
add_library(qel_native_scene STATIC
  native_graphics/scene/native_scene_material.cpp
  native_graphics/scene/native_retained_scene_store.cpp
  native_graphics/scene/native_scene_draw_pack.cpp
  native_graphics/scene/native_scene_publication.cpp
  native_graphics/scene/native_scene_observation.cpp
  native_graphics/scene/native_scene_recording.cpp
  native_graphics/scene/address_prefilter.cpp
  native_graphics/scene/native_scene_membership.cpp
  native_graphics/bridge/scene/native_static_walk_state.cpp
  native_graphics/bridge/scene/native_scene_tree_image.cpp
  native_graphics/bridge/scene/native_producer_records.cpp
  native_graphics/bridge/scene/native_animation_producers.cpp
  native_graphics/scene/native_scene_sources.cpp
  native_graphics/bridge/scene/native_scene_source_readers.cpp
  native_graphics/bridge/scene/native_static_walk_plans.cpp
  native_graphics/scene/native_scene_sources_group_table.cpp
  native_graphics/bridge/scene/native_tree_image_reader.cpp
  native_graphics/scene/native_source_clusters.cpp
  native_graphics/bridge/scene/native_scene_tree_build.cpp
  native_graphics/bridge/scene/native_pass_constants.cpp
  native_graphics/bridge/scene/native_static_world_draw.cpp
  native_graphics/bridge/scene/native_geometry_lookups.cpp
  native_graphics/bridge/scene/native_geometry_binding.cpp
  native_graphics/scene/native_camera_interpolation.cpp
  native_graphics/scene/native_static_walk_table.cpp
  native_graphics/scene/native_static_world_changes.cpp
  native_graphics/scene/native_ui_canvas_scale.cpp)
target_include_directories(qel_native_scene PUBLIC ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(qel_native_scene PUBLIC qel_draw_services qel_native_passes qel_meshes qel_backend_interface qel_bridge "$<LINK_LIBRARY:WHOLE_ARCHIVE,qel_bridge_core>" kuv_core
  qel_build_flags)
