# kuv_xex: the XEX2 container reader and writer. Portable.
add_library(kuv_xex STATIC src/xex/xex2.cpp)
target_include_directories(kuv_xex PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include)
target_link_libraries(kuv_xex PUBLIC kuv_core)
