qel_add_test(qel_resources_tests
  SOURCES
    resources/native_render_state_tests.cpp
    resources/native_sampler_translation_tests.cpp
    resources/native_viewport_tests.cpp
  LIBS qel_resources)

qel_add_test(qel_sampler_cache_tests
  SOURCES resources/native_sampler_cache_tests.cpp
  LIBS qel_sampler_cache)

qel_add_test(qel_guest_targets_tests
  SOURCES resources/native_guest_targets_tests.cpp
  LIBS qel_guest_targets)
