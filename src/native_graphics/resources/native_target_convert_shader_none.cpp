/*
 * Supplies a default converting-shader compiler that throws std::runtime_error when called, so
 * fetching it succeeds and the refusal comes only with an attempt to compile.
 */
#include <stdexcept>

#include "native_graphics/resources/native_target_convert_shader.h"

namespace qel::native {

const NativeConvertShaderCompiler& DefaultConvertShaderCompiler() {
  static const NativeConvertShaderCompiler compiler = [](std::string_view, const char*,
                                                         const char*) -> std::vector<std::uint8_t> {
    throw std::runtime_error("native target conversion shader failed: no shader compiler on this platform");
  };
  return compiler;
}

}  // namespace qel::native
