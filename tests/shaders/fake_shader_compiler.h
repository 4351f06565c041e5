#pragma once

// A stand-in for the Direct3D shader compiler: expands #include lines
// through the effect include handler, fails on "#error", and "compiles" an
// entry that the text defines into bytes naming target, entry and source.

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>

#include "native_graphics/shaders/native_effect_includes.h"
#include "native_graphics/shaders/native_shader_compiler_seam.h"

namespace qel::native::testing {

class FakeShaderCompiler final : public NativeShaderCompiler {
 public:
  std::atomic<int> compiles{0};
  std::atomic<int> preprocesses{0};
  // Called inside every compile, before it answers.
  std::function<void()> during_compile;
  std::string last_compiled_source;
  std::mutex mutex;

  std::unique_ptr<NativeShaderCompilerSession> Begin(const std::string& source_name,
                                                     const std::filesystem::path& include_directory,
                                                     std::span<const NativeShaderMacro> macros) override;
};

// Installs a fake for one test and restores the system compiler after it.
class ScopedFakeCompiler final {
 public:
  ScopedFakeCompiler() { SetNativeShaderCompilerForTesting(&fake); }
  ~ScopedFakeCompiler() { SetNativeShaderCompilerForTesting(nullptr); }
  FakeShaderCompiler fake;
};

}  // namespace qel::native::testing
