# Small routines of the model, motion-vector and frame-time code: the pose
# interpolation cache (world/), the motion continuity test with its
# reprojection steps (post/), the reuse switch, the frame-time histogram
# buckets and the tree-image word reader (backend/). Portable.
add_library(qel_backend_helpers STATIC
  native_graphics/backend/native_reuse_switch.cpp
  native_graphics/world/native_pose_interpolation_cache.cpp
  native_graphics/post/native_motion_reprojection.cpp
  native_graphics/post/native_motion_continuity.cpp
  native_graphics/post/native_post_chain_recorder.cpp
  native_graphics/backend/native_frame_time_histogram.cpp)
target_include_directories(qel_backend_helpers PUBLIC ${PROJECT_SOURCE_DIR}/src)
# Whole, as everywhere else: the application links the bridge core whole
# for its trap handler, and one link may not name it both ways.
target_link_libraries(qel_backend_helpers PUBLIC "$<LINK_LIBRARY:WHOLE_ARCHIVE,qel_bridge_core>" kuv_core
  qel_build_flags)
