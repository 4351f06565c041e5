/*
 * Reads a file into memory with a single read, refusing one larger than the caller's limit; a
 * failure, a thrown one included, comes back as nullopt.
 */
#include <fstream>

#include "native_graphics/cache/native_cache_files.h"

namespace qel::native {

std::optional<std::vector<std::uint8_t>> ReadWholeFile(const std::filesystem::path& path,
                                                       std::uint64_t maximum_bytes) noexcept {
  try {
    std::ifstream in(path, std::ios::binary);
    if (!in.is_open()) return std::nullopt;
    in.seekg(0, std::ios::end);
    const std::streamoff size = in.tellg();
    if (!in || size < 0 || static_cast<std::uint64_t>(size) > maximum_bytes) return std::nullopt;
    in.seekg(0, std::ios::beg);
    if (!in) return std::nullopt;
    std::vector<std::uint8_t> bytes;
    // An empty file is a success with an empty vector, distinct from nullopt.
    if (size == 0) return bytes;
    bytes.resize(static_cast<std::size_t>(size));
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(size));
    if (!in || in.gcount() != static_cast<std::streamsize>(size)) return std::nullopt;
    return bytes;
  } catch (...) {
    return std::nullopt;
  }
}

}  // namespace qel::native
