# Persistent cache files (SHA-256 keys, bounded reads, atomic writes, the
# cache-file cursor, the cache folder) and the first-use log. Portable; the
# system calls sit in one file per platform.
add_library(qel_cache STATIC
  native_graphics/cache/native_cache_directory.cpp
  native_graphics/cache/native_cache_files.cpp
  native_graphics/cache/native_cache_key.cpp
  native_graphics/cache/native_cache_reader.cpp
  native_graphics/cache/native_cache_startup.cpp
  native_graphics/cache/native_first_use_log.cpp
  native_graphics/cache/native_sha256.cpp
  native_graphics/cache/native_sha256_portable.cpp
  native_graphics/cache/native_sha256_x86.cpp)
if(WIN32)
  target_sources(qel_cache PRIVATE
    native_graphics/cache/native_cache_platform_win.cpp
    native_graphics/cache/native_module_version_win.cpp
    native_graphics/cache/native_read_whole_file_win.cpp)
else()
  target_sources(qel_cache PRIVATE
    native_graphics/cache/native_cache_platform_posix.cpp
    native_graphics/cache/native_module_version_posix.cpp
    native_graphics/cache/native_read_whole_file_posix.cpp)
endif()
target_include_directories(qel_cache PUBLIC ${PROJECT_SOURCE_DIR}/src)
# The start-up step reads renderer options.
target_link_libraries(qel_cache PUBLIC "$<LINK_LIBRARY:WHOLE_ARCHIVE,qel_renderer_options>" kuv_core qel_build_flags)
