#pragma once

// The narrow seam between effect compilation and the Direct3D shader
// compiler: preprocess and compile with the fixed macros and includes of
// one call. Windows installs d3dcompiler_47; tests install a fake.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace qel::native {

struct NativeShaderCompileOutput {
  bool succeeded = false;
  std::vector<std::uint8_t> bytecode;
  // As the compiler returned it, terminating NUL included; empty for none.
  std::string messages;
};

// One call's compiler state: the source name, the macro table and one
// include handler serving every preprocessing and compile of the call.
class NativeShaderCompilerSession {
 public:
  virtual ~NativeShaderCompilerSession() = default;
  // The preprocessed text as returned (trailing NULs included), or nothing.
  virtual std::optional<std::string> Preprocess(const std::string& source) = 0;
  virtual NativeShaderCompileOutput Compile(const std::string& source, const std::string& entry,
                                            const std::string& target) = 0;
};

class NativeShaderCompiler {
 public:
  virtual ~NativeShaderCompiler() = default;
  virtual std::unique_ptr<NativeShaderCompilerSession> Begin(const std::string& source_name,
                                                             const std::filesystem::path& include_directory) = 0;
};

// The installed compiler; throws "no shader compiler" when there is none
// (a native build outside tests).
NativeShaderCompiler& ActiveNativeShaderCompiler();
// Null restores the system's compiler. Not thread-safe: tests set it
// before compiling.
void SetNativeShaderCompilerForTesting(NativeShaderCompiler* compiler);
// The system's compiler, or null in a native build.
NativeShaderCompiler* SystemNativeShaderCompiler();

}  // namespace qel::native
