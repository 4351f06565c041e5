# The device recorder. It builds on the back-end object (qel_d3d12_backend);
# the back end reaches it only through the factory that
# qel_d3d12_backend_entry installs, so the two libraries form no cycle.
if(WIN32)
  add_library(qel_d3d12_recorder STATIC native_graphics/backend/d3d12/native_d3d12_recorder.cpp)
  target_include_directories(qel_d3d12_recorder PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(qel_d3d12_recorder PUBLIC qel_d3d12_backend qel_d3d12_device qel_d3d12_common
    qel_backend_interface qel_header_libs d3d12)
endif()
