/*
 * Resolves the cache-folder option to one path and gives that same path to the shader-cache
 * setting, the pipeline hook and the log line, so the three agree.
 */
#include "native_graphics/cache/native_cache_startup.h"

#include <string>

#include <spdlog/spdlog.h>

#include "kuv/logging.h"
#include "kuv/utf8_path.h"
#include "native_graphics/cache/native_cache_directory.h"
#include "native_graphics/cache/native_first_use_log.h"
#include "native_graphics/options/native_renderer_options.h"

namespace qel::native {

std::filesystem::path ResolveNativeCacheDirectory(std::string_view option_text,
                                                  const std::function<std::filesystem::path()>& default_directory) {
  // The comparison is case-sensitive, so "OFF" names a folder. The default callback runs only for
  // an empty text, which matters because the default choice can create folders while probing.
  if (option_text == "off") return {};
  if (option_text.empty()) return default_directory();
  return kuv::PathFromUtf8(option_text);
}

void ApplyNativeCacheDirectory(const NativePipelineCacheDirectoryHook& set_pipeline_cache_directory) {
  const std::string option_text = FLAGS_qel_native_cache_dir_storage_().Get();
  const std::filesystem::path folder =
      ResolveNativeCacheDirectory(option_text, [] { return DefaultNativeCacheDirectory(); });
  SetNativeShaderCacheDirectory(folder);
  // Calling an empty std::function would throw, so a missing hook is skipped.
  if (set_pipeline_cache_directory) set_pipeline_cache_directory(folder);
  NativeFirstUseLog::Instance().SetEnabled(FLAGS_qel_native_first_use_log_storage_());
  kuv::GetLogger("core")->info("Native persistent caches: {}",
                               folder.empty() ? std::string("off") : kuv::PathToUtf8(folder));
}

}  // namespace qel::native
