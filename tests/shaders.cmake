qel_add_test(qel_shader_assets_tests
  SOURCES
    shaders/native_dds_texture_tests.cpp
    shaders/native_shader_asset_tests.cpp
    shaders/native_ui_shader_sources_tests.cpp
  LIBS qel_shader_assets)

if(WIN32)
  # Wine's HLSL compiler and a Direct3D 11 device: one device for the suite.
  qel_add_test(qel_shader_d3d11_tests
    SOURCES
      shaders/native_ui_shader_sources_d3d11_tests.cpp
    LIBS qel_shaders qel_shader_assets)
endif()
