# Guest effect records (portable) and their compilation: the shader cache,
# the source rewrites and the compile flow are portable behind the compiler
# seam; the Direct3D shader compiler, blobs, reflection and device shader
# objects are Windows.
add_library(qel_shader_records INTERFACE)
target_include_directories(qel_shader_records INTERFACE ${PROJECT_SOURCE_DIR}/src)

add_library(qel_shader_core STATIC
  native_graphics/shaders/native_effect_bytecode.cpp
  native_graphics/shaders/native_effect_includes.cpp
  native_graphics/shaders/native_effect_rewrites.cpp
  native_graphics/shaders/native_hlsl_scanner.cpp
  native_graphics/shaders/native_instanced_source.cpp
  native_graphics/shaders/native_preprocess_memo.cpp
  native_graphics/shaders/native_shader_cache.cpp
  native_graphics/shaders/native_shader_cache_file.cpp
  native_graphics/shaders/native_shader_compiler_identity.cpp
  native_graphics/shaders/native_shader_compiler_seam.cpp)
if(WIN32)
  target_sources(qel_shader_core PRIVATE native_graphics/shaders/native_d3d_shader_compiler.cpp)
  target_link_libraries(qel_shader_core PUBLIC d3dcompiler)
else()
  target_sources(qel_shader_core PRIVATE native_graphics/shaders/native_shader_compiler_none.cpp)
endif()
target_include_directories(qel_shader_core PUBLIC ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(qel_shader_core PUBLIC qel_shader_records qel_shader_assets qel_cache qel_header_libs
  qel_build_flags)

# Shader files and images as read from disk: DDS decoding, the effect
# container and its compressed form. Portable.
add_library(qel_shader_assets STATIC
  native_graphics/shaders/native_dds_texture.cpp
  native_graphics/shaders/native_effect_container.cpp
  native_graphics/shaders/native_shader_asset.cpp
  native_graphics/shaders/native_shader_asset_reader.cpp
  native_graphics/shaders/native_shader_file.cpp
  native_graphics/shaders/native_ui_shader_sources.cpp)
target_include_directories(qel_shader_assets PUBLIC ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(qel_shader_assets PUBLIC qel_shader_records qel_cache qel_build_flags)

# The start-up precompile pass; the compiler and the cache come in through
# its services. Portable.
add_library(qel_shader_precompile STATIC
  native_graphics/shaders/native_shader_precompiler.cpp)
target_include_directories(qel_shader_precompile PUBLIC ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(qel_shader_precompile PUBLIC qel_shader_assets qel_cache qel_backend_interface kuv_core
  qel_build_flags)

if(WIN32)
  add_library(qel_shaders STATIC
    native_graphics/shaders/native_effect_compiler.cpp
    native_graphics/shaders/native_instanced_variant.cpp
    native_graphics/shaders/native_shader_blob.cpp)
  target_include_directories(qel_shaders PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(qel_shaders PUBLIC qel_shader_core qel_build_flags d3d11 d3dcompiler dxguid)
endif()
