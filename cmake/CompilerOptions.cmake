# Flags shared by every target of our own. Floating point stays exact:
# no contraction into fused multiply-adds and no fast-math.
add_library(qel_build_flags INTERFACE)
target_compile_options(qel_build_flags INTERFACE
  -march=haswell -ffp-contract=off -fno-fast-math
  -Wall -Wextra -Wpedantic -Werror
  -Wno-missing-field-initializers)
# GCC 12's straight-line vectoriser drops the rounding of a double to single
# precision and back in the lanes it packs. The guest's arithmetic depends
# on that rounding wherever it is written, so the pass is off everywhere.
target_compile_options(qel_build_flags INTERFACE $<$<CXX_COMPILER_ID:GNU>:-fno-tree-slp-vectorize>)
target_compile_definitions(qel_build_flags INTERFACE
  SPDLOG_COMPILED_LIB SPDLOG_FMT_EXTERNAL XXH_INLINE_ALL TOML_HEADER_ONLY=1)

if(QELVANE_SANITIZE)
  # Line tables are all a sanitizer report needs; full debug information
  # made the tree 14 GB, more than a shared disk can be counted on to hold.
  target_compile_options(qel_build_flags INTERFACE
    -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer
    -g1 -gz)
  # Each sanitized test links the whole library stack; compressed, a tree
  # fits on a small disk.
  target_link_options(qel_build_flags INTERFACE -fsanitize=address,undefined -no-pie -Wl,--compress-debug-sections=zlib)
endif()

# With the fuzz targets every library carries the coverage hooks beside the
# sanitizers, so one build serves the tests and the targets; only the
# targets link libFuzzer's main (cmake/Fuzzing.cmake), and the sanitizer
# runtime answers the hooks elsewhere. Clang ignores the GCC-only target
# pragma of the processor check (natively the check never refuses).
if(QELVANE_FUZZ)
  target_compile_options(qel_build_flags INTERFACE
    -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer
    -Wno-unknown-pragmas)
  target_link_options(qel_build_flags INTERFACE -fsanitize=address,undefined)
endif()

if(WIN32)
  # WIDL_EXPLICIT_AGGREGATE_RETURNS: without it MinGW's Direct3D headers call
  # methods that return a struct (GetCPUDescriptorHandleForHeapStart, GetDesc)
  # with the wrong convention and get a wrong value back.
  target_compile_definitions(qel_build_flags INTERFACE
    UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX _WIN32_WINNT=0x0A00 WIDL_EXPLICIT_AGGREGATE_RETURNS)
  # One self-contained executable each: no MinGW run-time DLLs to ship.
  target_link_options(qel_build_flags INTERFACE -static -static-libgcc -static-libstdc++)
endif()

# Links libraries as whole archives: option units register themselves from
# static initialisers, and nothing references them by symbol.
function(qel_link_whole_archives target)
  foreach(lib IN LISTS ARGN)
    # An interface library has no archive to take whole.
    if(TARGET ${lib})
      get_target_property(type ${lib} TYPE)
      if(type STREQUAL "INTERFACE_LIBRARY")
        target_link_libraries(${target} PRIVATE ${lib})
        continue()
      endif()
    endif()
    target_link_libraries(${target} PRIVATE "$<LINK_LIBRARY:WHOLE_ARCHIVE,${lib}>")
  endforeach()
endfunction()
