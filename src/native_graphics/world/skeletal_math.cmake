# The guest-exact skeletal math: sine and cosine, Euler rotation rows and
# the orthonormal basis, and their vector kernels (4x4 products, four-lane
# rotations). Portable.
add_library(qel_skeletal_math STATIC
  native_graphics/world/native_skeletal_math.cpp
  native_graphics/world/native_skeletal_lanes.cpp)
target_include_directories(qel_skeletal_math PUBLIC ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(qel_skeletal_math PUBLIC qel_build_flags)
# The guest's rounding mode is the one in force: no folding that assumes
# rounding to nearest.
target_compile_options(qel_skeletal_math PRIVATE -frounding-math)
