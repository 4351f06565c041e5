if(WIN32)
  qel_add_benchmark(effect_compile_bench
    SOURCES effect_compile_bench.cpp
    LIBS qel_shaders)
endif()
qel_add_benchmark(shader_constants_bench
  SOURCES shader_constants_bench.cpp
  LIBS qel_shader_bindings)
