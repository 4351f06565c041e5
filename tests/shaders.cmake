qel_add_test(qel_shader_core_tests
  SOURCES
    shaders/fake_shader_compiler.cpp
    shaders/native_effect_bytecode_tests.cpp
    shaders/native_effect_rewrites_tests.cpp
    shaders/native_instanced_source_tests.cpp
    shaders/native_shader_cache_tests.cpp
  LIBS qel_shader_core)

if(WIN32)
  qel_add_test(qel_effect_compiler_tests
    SOURCES shaders/native_effect_compiler_win_tests.cpp
    LIBS qel_shaders)
endif()
