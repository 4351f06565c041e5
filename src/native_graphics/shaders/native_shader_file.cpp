#include <stdexcept>
#include <string>
#include <system_error>

#include "native_graphics/cache/native_cache_files.h"
#include "native_graphics/shaders/native_shader_asset.h"

namespace qel::native {

// The cache's bounded whole-file read (full sharing: the title's tools or
// an editor may hold the file open), with the asset loader's three texts.
std::vector<std::uint8_t> ReadShaderFileBytes(const std::filesystem::path& path) {
  std::error_code error;
  const std::uintmax_t size = std::filesystem::file_size(path, error);
  if (error) throw std::runtime_error("cannot open " + path.string());
  if (size > kShaderAssetSizeLimit) throw std::runtime_error("invalid shader file size: " + path.string());
  std::optional<std::vector<std::uint8_t>> bytes = ReadWholeFile(path, kShaderAssetSizeLimit);
  if (!bytes) throw std::runtime_error("cannot read " + path.string());
  return std::move(*bytes);
}

}  // namespace qel::native
