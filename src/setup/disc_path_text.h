#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace qel {

// Disc names are 8-bit text: each byte becomes the Latin-1 character of that
// value, so ASCII names stay as they are and no byte can turn into a
// separator through a code page. "/" separates folders.
std::filesystem::path PathFromDiscText(std::string_view text);

// Disc text as messages show it: as PathFromDiscText reads it, UTF-8, with
// control bytes as "\xNN".
std::string ShownDiscText(std::string_view text);

// A path as messages show it: its narrow text in the file-system code page
// (UTF-8 where that cannot hold it).
std::string PathText(const std::filesystem::path& path);

}  // namespace qel
