qel_add_test(qel_backend_helpers_tests
  SOURCES
    backend/native_pose_interpolation_cache_tests.cpp
    backend/native_scene_helpers_tests.cpp
  LIBS qel_backend_helpers)
# The big-endian record builders for tree-image test data.
target_link_libraries(qel_backend_helpers_tests PRIVATE qelvane_guest_records)
