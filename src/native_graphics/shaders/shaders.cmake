# Guest effect records (portable) and their compilation (Windows: the
# Direct3D shader compiler).
add_library(qel_shader_records INTERFACE)
target_include_directories(qel_shader_records INTERFACE ${PROJECT_SOURCE_DIR}/src)

# Shader files and images as read from disk: DDS decoding, the effect
# container and its compressed form. Portable.
add_library(qel_shader_assets STATIC
  native_graphics/shaders/native_dds_texture.cpp
  native_graphics/shaders/native_effect_container.cpp
  native_graphics/shaders/native_shader_asset.cpp
  native_graphics/shaders/native_shader_asset_reader.cpp
  native_graphics/shaders/native_ui_shader_sources.cpp)
if(WIN32)
  target_sources(qel_shader_assets PRIVATE native_graphics/shaders/native_shader_file_win.cpp)
else()
  target_sources(qel_shader_assets PRIVATE native_graphics/shaders/native_shader_file_posix.cpp)
endif()
target_include_directories(qel_shader_assets PUBLIC ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(qel_shader_assets PUBLIC qel_shader_records qel_build_flags)

if(WIN32)
  add_library(qel_shaders STATIC
    native_graphics/shaders/native_effect_compiler.cpp)
  target_include_directories(qel_shaders PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(qel_shaders PUBLIC qel_shader_records qel_build_flags d3d11 d3dcompiler dxguid)
endif()
