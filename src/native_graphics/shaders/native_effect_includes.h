#pragma once

// What the effect include handler hands the compiler for one include name:
// bare file names in the effect's folder only; the guest's "../Common.fx"
// means the folder's own Common.fx, which gets the DXT5 fix-up. Portable;
// the compiler's ID3DInclude wraps it.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qel::native {

// XXH3-128 of a file's bytes as they lie on disk, before any decoding.
struct NativeContentDigest {
  std::uint64_t low = 0;
  std::uint64_t high = 0;
  bool operator==(const NativeContentDigest&) const = default;
};

// What one include name found: the digest of the file it read, or nothing
// for a refused name or a file that could not be read. Whatever the
// handler answers follows from this, so an equal fingerprint means an
// equal answer.
struct EffectIncludeFingerprint {
  std::string name;  // as the compiler asked for it
  std::optional<NativeContentDigest> digest;
  bool operator==(const EffectIncludeFingerprint&) const = default;
};

struct OpenedEffectInclude {
  // Nothing for a name with a directory part, an absolute name, a file that
  // cannot be read or is over 16 MiB, or a Common.fx the fix-up refuses.
  std::optional<std::vector<std::uint8_t>> bytes;
  EffectIncludeFingerprint fingerprint;
};

// Never throws.
OpenedEffectInclude OpenEffectIncludeFile(const std::filesystem::path& directory, std::string_view name) noexcept;
std::optional<std::vector<std::uint8_t>> OpenEffectInclude(const std::filesystem::path& directory,
                                                           std::string_view name) noexcept;
// Whether the name would find what it found when the fingerprint was
// taken; reads the file again, without decoding it.
bool EffectIncludeUnchanged(const std::filesystem::path& directory,
                            const EffectIncludeFingerprint& fingerprint) noexcept;

// The effect's folder: the path without its last component and the
// separators before it.
std::filesystem::path EffectIncludeDirectory(const std::filesystem::path& effect_path);

}  // namespace qel::native
