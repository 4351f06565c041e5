qel_add_test(qel_shader_core_tests
  SOURCES
    shaders/fake_shader_compiler.cpp
    shaders/native_effect_bytecode_tests.cpp
    shaders/native_effect_rewrites_tests.cpp
    shaders/native_instanced_source_tests.cpp
    shaders/native_preprocess_memo_tests.cpp
    shaders/native_shader_cache_tests.cpp
  LIBS qel_shader_core)

if(WIN32)
  qel_add_test(qel_effect_compiler_tests
    SOURCES shaders/native_effect_compiler_win_tests.cpp
    LIBS qel_shaders)
endif()

qel_add_test(qel_shader_assets_tests
  SOURCES
    shaders/native_dds_texture_tests.cpp
    shaders/native_shader_asset_tests.cpp
    shaders/native_ui_shader_sources_tests.cpp
  LIBS qel_shader_assets)

qel_add_test(qel_shader_precompile_tests
  SOURCES
    shaders/demo_shader_folder_tests.cpp
    shaders/native_shader_precompiler_tests.cpp
  LIBS qel_shader_precompile qel_shader_core)
# The demo title's Shader folder, as the build writes it.
add_dependencies(qel_shader_precompile_tests qelvane_demo_game)
# Relative to the tests' working folder, so no clone's path is compiled in.
target_compile_definitions(qel_shader_precompile_tests PRIVATE QELVANE_DEMO_SHADER_DIR="../game/Shader")

if(WIN32)
  # Wine's HLSL compiler and a Direct3D 11 device: one device for the suite.
  qel_add_test(qel_shader_d3d11_tests
    SOURCES
      shaders/native_ui_shader_sources_d3d11_tests.cpp
      shaders/demo_utility_effects_d3d11_tests.cpp
    LIBS qel_shaders)
  target_link_libraries(qel_shader_d3d11_tests PRIVATE qelvane_guest_records)
endif()
# The container writer beside the demo title's.
target_link_libraries(qel_shader_assets_tests PRIVATE qelvane_guest_records)
target_link_libraries(qel_shader_precompile_tests PRIVATE qelvane_guest_records)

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

