qel_add_test(qel_resources_tests
  SOURCES
    resources/native_render_state_tests.cpp
    resources/native_sampler_translation_tests.cpp
    resources/native_viewport_tests.cpp
  LIBS qel_resources)

qel_add_test(qel_native_surfaces_tests
  SOURCES
    resources/native_diagnostic_readback_tests.cpp
    resources/native_immediate_geometry_tests.cpp
    resources/native_render_surface_tests.cpp
  LIBS qel_native_surfaces kuv_core)
