# The tracked model registry with its pose publication, the batch worlds and
# bone palettes, and the per-model pose interpolator. Portable.
add_library(qel_model_registry STATIC
  native_graphics/world/native_tracked_model_registry.cpp
  native_graphics/world/native_model_palette.cpp
  native_graphics/world/native_model_pose_interpolator.cpp
  native_graphics/world/native_model_motion_map.cpp
  native_graphics/world/native_model_publications.cpp)
target_include_directories(qel_model_registry PUBLIC ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(qel_model_registry PUBLIC "$<LINK_LIBRARY:WHOLE_ARCHIVE,qel_bridge_core>" kuv_core
  qel_build_flags)
