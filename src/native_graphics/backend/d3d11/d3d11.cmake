# The Direct3D 11 back end and its recorder, and the Direct3D 11 state
# objects of the translated guest render state. Windows only.
if(WIN32)
  add_library(qel_resources_d3d11 STATIC native_graphics/backend/d3d11/native_render_state_d3d11.cpp)
  target_include_directories(qel_resources_d3d11 PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(qel_resources_d3d11 PUBLIC qel_resources qel_build_flags d3d11)

  add_library(qel_d3d11_backend STATIC
    native_graphics/backend/d3d11/native_d3d11_backend.cpp
    native_graphics/backend/d3d11/native_d3d11_check.cpp
    native_graphics/backend/d3d11/native_d3d11_creation.cpp
    native_graphics/backend/d3d11/native_d3d11_format_block.cpp
    native_graphics/backend/d3d11/native_d3d11_presentation.cpp
    native_graphics/backend/d3d11/native_d3d11_readback.cpp
    native_graphics/backend/d3d11/native_d3d11_recorder.cpp
    native_graphics/backend/d3d11/native_d3d11_resources.cpp
    native_graphics/backend/d3d11/native_d3d11_shared_surface.cpp
    native_graphics/backend/d3d11/native_d3d11_sharing.cpp)
  target_include_directories(qel_d3d11_backend PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(qel_d3d11_backend PUBLIC
    qel_backend_interface qel_resources qel_resources_d3d11 qel_build_flags qel_header_libs
    d3d11 dxgi d3dcompiler dxguid)
endif()
