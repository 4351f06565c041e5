/*
 * Reads the start of the executable into a fixed buffer and passes the parser only the bytes
 * received, so a short file is not padded with the buffer's zeros.
 */
#include "setup/xex_title_id.h"

#include <array>
#include <fstream>
#include <span>

#include "kuv/xex/xex2.h"

namespace qel {

std::uint32_t ReadXexTitleId(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return 0;
  std::array<std::uint8_t, kuv::xex::kXex2TitleIdReadLimit> head{};
  file.read(reinterpret_cast<char*>(head.data()), static_cast<std::streamsize>(head.size()));
  const auto read = static_cast<std::size_t>(file.gcount());
  return kuv::xex::ReadXex2TitleId(std::span<const std::uint8_t>(head.data(), read));
}

}  // namespace qel
