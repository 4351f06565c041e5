# Direct3D 12 pieces every part of the back end shares.
if(WIN32)
  add_library(qel_d3d12_common STATIC native_graphics/backend/d3d12/native_d3d12_check.cpp)
  target_include_directories(qel_d3d12_common PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(qel_d3d12_common PUBLIC qel_build_flags qel_header_libs d3d12 dxgi dxguid)
endif()
