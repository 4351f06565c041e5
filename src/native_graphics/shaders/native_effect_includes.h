#pragma once

// What the effect include handler hands the compiler for one include name:
// bare file names in the effect's folder only; the guest's "../Common.fx"
// means the folder's own Common.fx, which gets the DXT5 fix-up. Portable;
// the compiler's ID3DInclude wraps it.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

namespace qel::native {

// Nothing for a name with a directory part, an absolute name, a file that
// cannot be read or is over 16 MiB, or a Common.fx the fix-up refuses.
// Never throws.
std::optional<std::vector<std::uint8_t>> OpenEffectInclude(const std::filesystem::path& directory,
                                                           std::string_view name) noexcept;

// The effect's folder: the path without its last component and the
// separators before it.
std::filesystem::path EffectIncludeDirectory(const std::filesystem::path& effect_path);

}  // namespace qel::native
