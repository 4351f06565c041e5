# The FSR arithmetic (portable) and the upscaler, which records through the
# Direct3D 12 back end's raw access.
add_library(qel_fsr_math STATIC native_graphics/upscaler/native_fsr.cpp)
target_include_directories(qel_fsr_math PUBLIC ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(qel_fsr_math PUBLIC qel_build_flags)
target_sources(qel_fsr_math PRIVATE native_graphics/upscaler/native_ffx_formats.cpp)

if(WIN32)
  add_library(qel_fsr_upscaler STATIC
    native_graphics/upscaler/native_fsr_upscaler.cpp
    native_graphics/upscaler/native_ffx_resource_d3d12.cpp)
  target_include_directories(qel_fsr_upscaler PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(qel_fsr_upscaler PUBLIC qel_fsr_math qel_fidelityfx qel_backend_interface qel_build_flags)
endif()

# Arming and the scene resolve: portable, against the resolve's sources and
# an upscaler port.
add_library(qel_fsr_scene_resolve STATIC native_graphics/upscaler/native_fsr_scene_resolve.cpp)
target_include_directories(qel_fsr_scene_resolve PUBLIC ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(qel_fsr_scene_resolve PUBLIC qel_fsr_math qel_fidelityfx qel_backend_interface kuv_core
  qel_build_flags)
