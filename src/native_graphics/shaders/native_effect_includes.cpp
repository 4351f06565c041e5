#include "native_graphics/shaders/native_effect_includes.h"

#include <xxhash.h>

#include <stdexcept>
#include <string>
#include <system_error>

#include "native_graphics/cache/native_cache_files.h"
#include "native_graphics/shaders/native_effect_rewrites.h"
#include "native_graphics/shaders/native_shader_asset.h"

namespace qel::native {
namespace {

// The file a name stands for, or nothing for a name the handler refuses.
std::optional<std::filesystem::path> ResolveInclude(std::string_view name) {
  if (name == "../Common.fx") name = "Common.fx";
  // Narrow names are in the file-system code page, as the compiler gives them.
  const std::filesystem::path file{std::string(name)};
  if (file.empty()) return std::nullopt;
  // One component that names a file: no folder, root, drive or "..".
  if (file.has_root_path() || file.has_parent_path() || file.filename() != file || file == "." || file == "..") {
    return std::nullopt;
  }
  return file;
}

// The raw bytes and their digest; nothing when the file cannot be read.
struct RawInclude {
  std::vector<std::uint8_t> bytes;
  NativeContentDigest digest;
};

// One open and read (a memo hit checks every include this way): a missing,
// unreadable or oversized file, or a folder, is absent.
std::optional<RawInclude> ReadRawInclude(const std::filesystem::path& path) {
  std::optional<std::vector<std::uint8_t>> bytes = ReadWholeFile(path, kShaderAssetSizeLimit);
  if (!bytes) return std::nullopt;
  RawInclude raw{std::move(*bytes), {}};
  const XXH128_hash_t hash = XXH3_128bits(raw.bytes.data(), raw.bytes.size());
  raw.digest = {hash.low64, hash.high64};
  return raw;
}

}  // namespace

std::filesystem::path EffectIncludeDirectory(const std::filesystem::path& effect_path) {
  return effect_path.parent_path();
}

OpenedEffectInclude OpenEffectIncludeFile(const std::filesystem::path& directory, std::string_view name) noexcept {
  OpenedEffectInclude opened;
  try {
    opened.fingerprint.name = std::string(name);
    const std::optional<std::filesystem::path> file = ResolveInclude(name);
    if (!file) return opened;
    std::optional<RawInclude> raw = ReadRawInclude(directory / *file);
    if (!raw) return opened;
    opened.fingerprint.digest = raw->digest;
    // Compressed includes are expanded as they are read.
    std::vector<std::uint8_t> bytes = DecodeShaderAsset(raw->bytes);
    if (bytes.empty()) return opened;
    if (*file == std::filesystem::path("Common.fx")) {
      const std::string fixed = FixAuthoredDxt5NormalReconstruction(std::string(bytes.begin(), bytes.end()));
      bytes.assign(fixed.begin(), fixed.end());
    }
    opened.bytes = std::move(bytes);
  } catch (...) {
    opened.bytes.reset();
  }
  return opened;
}

std::optional<std::vector<std::uint8_t>> OpenEffectInclude(const std::filesystem::path& directory,
                                                           std::string_view name) noexcept {
  return OpenEffectIncludeFile(directory, name).bytes;
}

bool EffectIncludeUnchanged(const std::filesystem::path& directory,
                            const EffectIncludeFingerprint& fingerprint) noexcept {
  try {
    const std::optional<std::filesystem::path> file = ResolveInclude(fingerprint.name);
    if (!file) return !fingerprint.digest;
    const std::optional<RawInclude> raw = ReadRawInclude(directory / *file);
    return raw ? fingerprint.digest == raw->digest : !fingerprint.digest;
  } catch (...) {
    return false;
  }
}

}  // namespace qel::native
