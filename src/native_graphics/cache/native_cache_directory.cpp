/*
 * Chooses a folder for the persistent caches by asking replaceable probes about the system, and
 * keeps the process-wide shader-cache folder behind a mutex. The chooser returns a path and stores
 * nothing, so a caller must pass the result to the setter before the getter can return it. Until
 * then the getter yields an empty path.
 */
#include "native_graphics/cache/native_cache_directory.h"

#include <mutex>
#include <system_error>
#include <utility>

#include "native_graphics/cache/native_cache_platform.h"

namespace qel::native {
namespace {

constexpr char kCacheFolderName[] = "native_cache";
constexpr char kProbeFileName[] = ".qelvane-write-test";
// The 260-character buffer the variable is read into, terminator included.
constexpr std::size_t kMaxLocalAppDataLength = 259;

struct ShaderCacheDirectorySetting {
  std::mutex mutex;
  std::filesystem::path path;
};

ShaderCacheDirectorySetting& ShaderCacheSetting() {
  static ShaderCacheDirectorySetting setting;
  return setting;
}

// With the error_code overload a failure gives an empty path instead of an exception, and the
// caller then ends up with the relative path "native_cache".
std::filesystem::path CurrentDirectoryOrEmpty() {
  std::error_code ignored;
  return std::filesystem::current_path(ignored);
}

}  // namespace

NativeCacheDirectoryProbes SystemNativeCacheDirectoryProbes() {
  return NativeCacheDirectoryProbes{
      .executable_path = [] { return NativeExecutablePath(); },
      .local_app_data = [] { return NativeEnvironmentText("LOCALAPPDATA"); },
      .is_writable = [](const std::filesystem::path& folder) { return IsWritableDirectory(folder); },
      .current_directory = [] { return CurrentDirectoryOrEmpty(); },
  };
}

// The order matters because the system's writability probe creates the folder it tests: the
// per-user folder is tried only after the one beside the executable has failed. For an executable
// /opt/app/game the first candidate is /opt/app/native_cache.
std::filesystem::path ChooseNativeCacheDirectory(const NativeCacheDirectoryProbes& probes) {
  const std::optional<std::filesystem::path> executable = probes.executable_path();
  if (!executable) return probes.current_directory() / kCacheFolderName;
  const std::filesystem::path beside_executable = executable->parent_path() / kCacheFolderName;
  if (probes.is_writable(beside_executable)) return beside_executable;
  const auto local_app_data = probes.local_app_data();
  // A text of 259 characters is still used; one of 260 is treated like an unset variable.
  if (local_app_data && !local_app_data->empty() && local_app_data->size() <= kMaxLocalAppDataLength) {
    const std::filesystem::path per_user = std::filesystem::path(*local_app_data) / "qelvane" / kCacheFolderName;
    if (probes.is_writable(per_user)) return per_user;
  }
  // Saving then fails and every lookup misses, which is all a cache may do.
  return beside_executable;
}

std::filesystem::path DefaultNativeCacheDirectory() {
  return ChooseNativeCacheDirectory(SystemNativeCacheDirectoryProbes());
}

bool IsWritableDirectory(const std::filesystem::path& folder) {
  // The error can be ignored because a folder that could not be created also makes the probe file
  // fail.
  std::error_code ignored;
  std::filesystem::create_directories(folder, ignored);
  return CanCreateProbeFile(folder / kProbeFileName);
}

void SetNativeShaderCacheDirectory(std::filesystem::path path) {
  ShaderCacheDirectorySetting& setting = ShaderCacheSetting();
  std::lock_guard lock(setting.mutex);
  setting.path = std::move(path);
}

std::filesystem::path NativeShaderCacheDirectory() {
  ShaderCacheDirectorySetting& setting = ShaderCacheSetting();
  std::lock_guard lock(setting.mutex);
  // The copy is made before the lock is released, so a concurrent setter cannot change the path
  // halfway through.
  return setting.path;
}

}  // namespace qel::native
