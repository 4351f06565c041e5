/*
 * Reads a whole shader file through a stream, measuring it by seeking to the end and checking the
 * limit before allocating.
 */
#include <fstream>
#include <stdexcept>
#include <string>

#include "native_graphics/shaders/native_shader_asset.h"

namespace qel::native {

std::vector<std::uint8_t> ReadShaderFileBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in.is_open()) throw std::runtime_error("cannot open " + path.string());
  in.seekg(0, std::ios::end);
  const std::streamoff size = in.tellg();
  // `tellg` returns -1 after a failed seek, which is caught here before the cast to an unsigned
  // size.
  if (!in || size < 0 || static_cast<std::uint64_t>(size) > kShaderAssetSizeLimit) {
    throw std::runtime_error("invalid shader file size: " + path.string());
  }
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
  in.seekg(0, std::ios::beg);
  if (size > 0) in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(size));
  // Catches a file that shrank after it was measured. An empty one skips the read and passes with
  // a count of 0.
  if (!in || in.gcount() != static_cast<std::streamsize>(size)) throw std::runtime_error("cannot read " + path.string());
  return bytes;
}

}  // namespace qel::native
