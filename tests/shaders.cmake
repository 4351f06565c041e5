qel_add_test(qel_shader_assets_tests
  SOURCES
    shaders/native_dds_texture_tests.cpp
    shaders/native_shader_asset_tests.cpp
  LIBS qel_shader_assets)
