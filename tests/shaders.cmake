qel_add_test(qel_shader_bindings_tests
  SOURCES
    shaders/native_shader_bindings_tests.cpp
    shaders/native_guest_constants_tests.cpp
  LIBS qel_shader_bindings)

if(WIN32)
  qel_add_test(qel_shader_bindings_d3d11_tests
    SOURCES shaders/native_shader_bindings_d3d11_tests.cpp
    LIBS qel_shader_bindings)
endif()

qel_add_test(qel_material_activation_reuse_tests
  SOURCES shaders/native_material_activation_reuse_tests.cpp
  LIBS qel_material_activation_reuse)
