#include "native_graphics/shaders/native_effect_includes.h"

#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <system_error>

#include "native_graphics/shaders/native_effect_rewrites.h"

namespace qel::native {
namespace {

constexpr std::uint64_t kIncludeFileLimit = 16u * 1024u * 1024u;

// Stands in for the shader asset loader (same contract, without the
// compressed form) until it lands beside this.
std::vector<std::uint8_t> ReadIncludeFile(const std::filesystem::path& path) {
  std::error_code error;
  if (!std::filesystem::is_regular_file(path, error)) throw std::runtime_error("cannot open " + path.string());
  const std::uintmax_t size = std::filesystem::file_size(path, error);
  if (error || size > kIncludeFileLimit) throw std::runtime_error("invalid shader file size: " + path.string());
  std::ifstream file(path, std::ios::binary);
  if (!file) throw std::runtime_error("cannot open " + path.string());
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
  if (size > 0 && !file.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(size))) {
    throw std::runtime_error("cannot read " + path.string());
  }
  return bytes;
}

}  // namespace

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
    std::vector<std::uint8_t> bytes = ReadIncludeFile(directory / file);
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
