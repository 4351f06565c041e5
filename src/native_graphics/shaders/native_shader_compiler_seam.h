#pragma once

// The narrow seam between effect compilation and the Direct3D shader
// compiler: preprocess and compile with the macros and includes of one
// call. Windows installs d3dcompiler_47; tests install a fake.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "native_graphics/shaders/native_effect_includes.h"
#include "native_graphics/shaders/native_shader_macro.h"

namespace qel::native {

struct NativeShaderCompileOutput {
  bool succeeded = false;
  std::vector<std::uint8_t> bytecode;
  // As the compiler returned it, terminating NUL included; empty for none.
  std::string messages;
};

struct NativePreprocessOutput {
  // As returned (trailing NULs included), or nothing.
  std::optional<std::string> text;
  // Every include name this preprocessing asked for, in order, with what
  // it found: the preprocess memo checks them before it reuses the text.
  std::vector<EffectIncludeFingerprint> includes;
};

// One call's compiler state: the source name, the macro table and one
// include handler serving every preprocessing and compile of the call.
class NativeShaderCompilerSession {
 public:
  virtual ~NativeShaderCompilerSession() = default;
  virtual NativePreprocessOutput Preprocess(const std::string& source) = 0;
  virtual NativeShaderCompileOutput Compile(const std::string& source, const std::string& entry,
                                            const std::string& target) = 0;
};

class NativeShaderCompiler {
 public:
  virtual ~NativeShaderCompiler() = default;
  virtual std::unique_ptr<NativeShaderCompilerSession> Begin(const std::string& source_name,
                                                             const std::filesystem::path& include_directory,
                                                             std::span<const NativeShaderMacro> macros) = 0;
};

// The installed compiler; throws "no shader compiler" when there is none
// (a native build outside tests).
NativeShaderCompiler& ActiveNativeShaderCompiler();
// Null restores the system's compiler; either way the preprocess memo is
// emptied, as its texts came from the compiler before. Not thread-safe:
// tests set it before compiling.
void SetNativeShaderCompilerForTesting(NativeShaderCompiler* compiler);
// The system's compiler, or null in a native build.
NativeShaderCompiler* SystemNativeShaderCompiler();

}  // namespace qel::native
