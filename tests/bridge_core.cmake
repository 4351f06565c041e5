qel_add_test(qel_bridge_core_tests
  SOURCES
    bridge_core/guest_context_tests.cpp
    bridge_core/guest_trap_tests.cpp
    bridge_core/native_shared_vector_tests.cpp
    bridge_core/native_transform_tests.cpp
    bridge_core/native_guest_classes_tests.cpp
  LIBS qel_bridge_core)
