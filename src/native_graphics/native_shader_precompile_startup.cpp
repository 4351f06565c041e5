// The precompile's system services (the effect compiler, the compiler's
// identity, the cache counters, the thread priority) and the starter that
// bridge start-up calls. Installed during static initialisation: the
// library is linked whole.

#include "native_graphics/native_shader_precompile_startup.h"

#include <windows.h>

#include <thread>

#include <spdlog/spdlog.h>

#include "build_version.h"
#include "kuv/logging.h"
#include "native_graphics/cache/native_cache_directory.h"
#include "native_graphics/native_bridge_startup.h"
#include "native_graphics/options/native_renderer_options.h"
#include "native_graphics/shaders/native_effect_compiler.h"
#include "native_graphics/shaders/native_instanced_variant.h"
#include "native_graphics/shaders/native_shader_cache.h"

namespace qel::native {
namespace {

NativeShaderPrecompileServices SystemServices() {
  NativeShaderPrecompileServices services;
  // Every variant a draw may ask for: a vertex entry also with reversed
  // depth, and each of those instanced where the effect allows it. No
  // device: only the cache is filled.
  services.compile_entry = [](const Effect& effect, const GuestShaderEntry& entry, const std::filesystem::path& path) {
    NativeShaderKeyRecording recording;
    NativeCompiledShader plain = CompileGuestEffect(nullptr, effect, entry, path, false);
    if (entry.stage == 0) {
      InstanceGuestEffectSource(plain, effect, path, false, nullptr);
      NativeCompiledShader reversed = CompileGuestEffect(nullptr, effect, entry, path, true);
      InstanceGuestEffectSource(reversed, effect, path, true, nullptr);
    }
    return recording.Take();
  };
  services.check_cache_file = [](const NativeDigest& key) { return CheckNativeShaderCacheFile(key); };
  services.compiler_identity = [] { return NativeShaderCompilerIdentity(); };
  services.compile_count = [] { return ReadNativeShaderCacheStats().compiled; };
  services.enter_thread = [] { SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_BELOW_NORMAL); };
  return services;
}

NativeShaderPrecompiler& ProcessPrecompiler() {
  // The cache's state is made first, so that at exit it goes after the pass.
  static const bool cache_first = (ReadNativeShaderCacheStats(), true);
  (void)cache_first;
  static NativeShaderPrecompiler precompiler(SystemServices());
  return precompiler;
}

void LogOutcome(const NativeShaderPrecompileStatus& status) {
  kuv::GetLogger("core")->info("{}", ShaderPrecompileOutcomeLine(status));
}

void StartProcessShaderPrecompile(const std::filesystem::path& game_folder) {
  std::optional<NativeShaderPrecompileConfig> config =
      MakeShaderPrecompileConfig(FLAGS_qel_native_shader_precompile_storage_(), game_folder,
                                 NativeShaderCacheDirectory(), BuildVersionFull(), std::thread::hardware_concurrency());
  if (!config) return;
  config->on_complete = &LogOutcome;
  kuv::GetLogger("core")->info("{}", ShaderPrecompileStartLine(*config));
  ProcessPrecompiler().Start(std::move(*config));
}

const bool kInstalled = [] {
  SetNativeShaderPrecompileStarter(&StartProcessShaderPrecompile);
  return true;
}();

}  // namespace

NativeShaderPrecompileStatus ShaderPrecompileStatus() { return ProcessPrecompiler().Status(); }

void StopShaderPrecompile() { ProcessPrecompiler().Stop(); }

}  // namespace qel::native
