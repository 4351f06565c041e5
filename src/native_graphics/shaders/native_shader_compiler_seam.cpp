/*
 * Chooses the shader compiler in use: the override if one is set, else the system's, else an
 * exception.
 */
#include "native_graphics/shaders/native_shader_compiler_seam.h"

#include <stdexcept>

#include "native_graphics/shaders/native_preprocess_memo.h"

namespace qel::native {
namespace {

// Returned by reference so the setter can assign through it. The pointer is not owned; the
// compiler must outlive its use.
NativeShaderCompiler*& Override() {
  static NativeShaderCompiler* compiler = nullptr;
  return compiler;
}

}  // namespace

NativeShaderCompiler& ActiveNativeShaderCompiler() {
  if (NativeShaderCompiler* compiler = Override()) return *compiler;
  if (NativeShaderCompiler* compiler = SystemNativeShaderCompiler()) return *compiler;
  throw std::runtime_error("no shader compiler");
}

void SetNativeShaderCompilerForTesting(NativeShaderCompiler* compiler) {
  Override() = compiler;
  SharedNativePreprocessMemo().Clear();
}

}  // namespace qel::native
