#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace kuv {

// Option values and SDL's texts are UTF-8; a narrow path would go through
// the ANSI code page on Windows and lose characters outside it.
inline std::filesystem::path PathFromUtf8(std::string_view text) {
  return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

inline std::string PathToUtf8(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

}  // namespace kuv
