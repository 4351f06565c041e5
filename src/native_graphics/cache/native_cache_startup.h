#pragma once

// The renderer start-up step that picks the persistent-cache folder from
// `qel_native_cache_dir` and switches the first-use log.

#include <filesystem>
#include <functional>
#include <string_view>

namespace qel::native {

// "off" (exactly) gives an empty folder, the caches off; an empty text the
// default folder; any other text is a UTF-8 path.
std::filesystem::path ResolveNativeCacheDirectory(std::string_view option_text,
                                                  const std::function<std::filesystem::path()>& default_directory);

// Receives the resolved folder for the Direct3D 12 pipeline manifest
// (SetNativeD3D12PipelineCacheDirectory); may be empty when no such back end
// is built.
using NativePipelineCacheDirectoryHook = std::function<void(std::filesystem::path)>;

// Once per process, before a Direct3D 12 back end is first built: sets the
// shader-cache folder, hands the same folder to the pipeline hook, sets the
// first-use log's enabled flag and logs the choice. Never fails.
void ApplyNativeCacheDirectory(const NativePipelineCacheDirectoryHook& set_pipeline_cache_directory);

}  // namespace qel::native
