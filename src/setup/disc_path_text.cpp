/*
 * Turns the disc's 8-bit names into paths and message text by way of UTF-8, and paths into message
 * text.
 */
#include "setup/disc_path_text.h"

#include <fmt/format.h>

#include "kuv/utf8_path.h"

namespace qel {

namespace {

// Bytes from 0x80 up take two UTF-8 bytes: 0xE9 gives 0xC0 | 0x03 = 0xC3, then 0x80 | 0x29 = 0xA9.
void AppendLatin1(std::string& utf8, unsigned char byte) {
  if (byte < 0x80) {
    utf8.push_back(static_cast<char>(byte));
  } else {
    utf8.push_back(static_cast<char>(0xC0 | (byte >> 6)));
    utf8.push_back(static_cast<char>(0x80 | (byte & 0x3F)));
  }
}

}  // namespace

std::filesystem::path PathFromDiscText(std::string_view text) {
  std::string utf8;
  utf8.reserve(text.size());
  for (const char c : text) AppendLatin1(utf8, static_cast<unsigned char>(c));
  return kuv::PathFromUtf8(utf8);
}

std::string ShownDiscText(std::string_view text) {
  std::string shown;
  shown.reserve(text.size());
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) {
      shown += fmt::format("\\x{:02X}", byte);
    } else {
      AppendLatin1(shown, byte);
    }
  }
  return shown;
}

std::string PathText(const std::filesystem::path& path) {
  // On Windows string() throws when the code page lacks a character of the path.
  try {
    return path.string();
  } catch (const std::exception&) {
    return kuv::PathToUtf8(path);
  }
}

}  // namespace qel
