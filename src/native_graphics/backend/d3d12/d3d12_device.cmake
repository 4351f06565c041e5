# The device object's decisions that need no Direct3D: tested natively too.
add_library(qel_d3d12_device_plan STATIC native_graphics/backend/d3d12/native_d3d12_device_plan.cpp)
target_include_directories(qel_d3d12_device_plan PUBLIC ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(qel_d3d12_device_plan PUBLIC qel_build_flags qel_header_libs)

# Device, queue, frame fences and the root signature.
if(WIN32)
  add_library(qel_d3d12_device STATIC
    native_graphics/backend/d3d12/native_d3d12_device.cpp
    native_graphics/backend/d3d12/native_d3d12_root_signature.cpp)
  target_include_directories(qel_d3d12_device PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(qel_d3d12_device PUBLIC qel_d3d12_device_plan qel_d3d12_heaps qel_d3d12_common qel_header_libs
    d3d12 dxgi d3dcompiler dxguid)
endif()
