# The tracked model registry, the batch worlds and bone palettes and the
# pose interpolator on synthetic layouts and poses; the model hooks' pool
# list and state block on synthetic guest memory.
qel_add_test(qel_model_registry_tests
  SOURCES world/native_tracked_model_registry_tests.cpp world/native_model_palette_tests.cpp
    world/native_model_pose_interpolator_tests.cpp
  LIBS qel_model_registry)
qel_add_test(qel_model_hook_services_tests
  SOURCES hooks/model_hook_services_tests.cpp
  LIBS qel_model_hook_services)
target_link_libraries(qel_model_hook_services_tests PRIVATE qelvane_guest_records)
