# The guest-exact skeletal math: sine and cosine, Euler rotation rows and
# the orthonormal basis. Portable.
add_library(qel_skeletal_math STATIC
  native_graphics/world/native_skeletal_math.cpp)
target_include_directories(qel_skeletal_math PUBLIC ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(qel_skeletal_math PUBLIC qel_build_flags)
