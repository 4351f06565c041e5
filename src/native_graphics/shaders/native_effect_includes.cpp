#include "native_graphics/shaders/native_effect_includes.h"

#include <stdexcept>
#include <string>
#include <system_error>

#include "native_graphics/shaders/native_effect_rewrites.h"
#include "native_graphics/shaders/native_shader_asset.h"

namespace qel::native {

std::filesystem::path EffectIncludeDirectory(const std::filesystem::path& effect_path) {
  return effect_path.parent_path();
}

std::optional<std::vector<std::uint8_t>> OpenEffectInclude(const std::filesystem::path& directory,
                                                           std::string_view name) noexcept {
  try {
    if (name == "../Common.fx") name = "Common.fx";
    // Narrow names are in the file-system code page, as the compiler gives them.
    const std::filesystem::path file{std::string(name)};
    if (file.empty()) return std::nullopt;
    // One component that names a file: no folder, root, drive or "..".
    if (file.has_root_path() || file.has_parent_path() || file.filename() != file || file == "." || file == "..") {
      return std::nullopt;
    }
    // Compressed includes are expanded as they are read.
    std::vector<std::uint8_t> bytes = ReadShaderAssetFile(directory / file);
    if (bytes.empty()) return std::nullopt;
    if (file == std::filesystem::path("Common.fx")) {
      const std::string fixed = FixAuthoredDxt5NormalReconstruction(std::string(bytes.begin(), bytes.end()));
      bytes.assign(fixed.begin(), fixed.end());
    }
    return bytes;
  } catch (...) {
    return std::nullopt;
  }
}

}  // namespace qel::native
