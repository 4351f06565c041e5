# The retained native scene: materials and their interning, the store of
# retained objects, snapshots and publications, observation and group
# population, and the recording of snapshots onto a back end. Knows no
# guest address. Portable.
add_library(qel_native_scene STATIC
  native_graphics/materials/native_guest_rect_scale.cpp
  native_graphics/scene/native_scene_material.cpp
  native_graphics/scene/native_retained_scene_store.cpp
  native_graphics/scene/native_scene_publication.cpp
  native_graphics/scene/native_scene_observation.cpp
  native_graphics/scene/native_scene_recording.cpp)
target_include_directories(qel_native_scene PUBLIC ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(qel_native_scene PUBLIC qel_meshes qel_backend_interface kuv_core qel_build_flags)
