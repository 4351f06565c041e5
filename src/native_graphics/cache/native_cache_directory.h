#pragma once

// Where the persistent caches live, and the process-wide shader-cache
// folder. An empty folder means the persistent caches are off.

#include <filesystem>
#include <functional>
#include <optional>

namespace qel::native {

// What the folder choice asks of the system, so every branch can be driven
// with stand-ins.
struct NativeCacheDirectoryProbes {
  std::function<std::optional<std::filesystem::path>()> executable_path;
  std::function<std::optional<std::filesystem::path::string_type>()> local_app_data;
  std::function<bool(const std::filesystem::path&)> is_writable;
  std::function<std::filesystem::path()> current_directory;
};

NativeCacheDirectoryProbes SystemNativeCacheDirectoryProbes();

// "native_cache" beside the executable when writable, else under
// LOCALAPPDATA\qelvane when that is writable, else beside the executable
// anyway; with no executable path, "native_cache" in the working folder.
std::filesystem::path ChooseNativeCacheDirectory(const NativeCacheDirectoryProbes& probes);
std::filesystem::path DefaultNativeCacheDirectory();

// Creates the folder and its ancestors (left behind), then tries to create
// the probe file ".qelvane-write-test" in it.
bool IsWritableDirectory(const std::filesystem::path& folder);

void SetNativeShaderCacheDirectory(std::filesystem::path path);
// A copy, so no caller holds a reference across a change.
std::filesystem::path NativeShaderCacheDirectory();

}  // namespace qel::native
