#include "setup/disc_path_text.h"

#include "kuv/utf8_path.h"

namespace qel {

std::filesystem::path PathFromDiscText(std::string_view text) {
  std::u8string utf8;
  utf8.reserve(text.size());
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x80) {
      utf8.push_back(static_cast<char8_t>(byte));
    } else {
      utf8.push_back(static_cast<char8_t>(0xC0 | (byte >> 6)));
      utf8.push_back(static_cast<char8_t>(0x80 | (byte & 0x3F)));
    }
  }
  return std::filesystem::path(utf8);
}

std::string PathText(const std::filesystem::path& path) {
  try {
    return path.string();
  } catch (const std::exception&) {
    return kuv::PathToUtf8(path);
  }
}

}  // namespace qel
