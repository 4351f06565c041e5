#include "setup/disc_entry_name.h"

#include <array>
#include <cstddef>

#include <fmt/format.h>

namespace qel {
namespace {

constexpr std::string_view kReservedCharacters = "/\\:*?\"<>|";

char AsciiUpper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (AsciiUpper(a[i]) != AsciiUpper(b[i])) return false;
  }
  return true;
}

// Disc names become file names byte for byte as Latin-1, so the superscript
// digits 0xB9, 0xB2 and 0xB3 are the ones Windows also takes as port numbers.
bool IsPortDigit(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return (byte >= '0' && byte <= '9') || byte == 0xB9 || byte == 0xB2 || byte == 0xB3;
}

// The device a name opens; empty for none.
std::string_view DeviceName(std::string_view name) {
  // Windows ignores everything from the first dot, and spaces before it.
  std::string_view stem = name.substr(0, name.find('.'));
  while (!stem.empty() && stem.back() == ' ') stem.remove_suffix(1);

  static constexpr std::array<std::string_view, 6> kDevices = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
  for (const std::string_view device : kDevices) {
    if (EqualsIgnoringCase(stem, device)) return stem;
  }
  if (stem.size() == 4 && IsPortDigit(stem[3])) {
    const std::string_view prefix = stem.substr(0, 3);
    if (EqualsIgnoringCase(prefix, "COM") || EqualsIgnoringCase(prefix, "LPT")) return stem;
  }
  return {};
}

}  // namespace

std::string DiscEntryNameProblem(std::string_view name) {
  if (name.empty()) return "it has no name";
  if (name == "." || name == "..") return fmt::format("its name \"{}\" stands for a folder", name);
  for (const char c : name) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) return fmt::format("its name holds the control byte 0x{:02X}", byte);
    if (kReservedCharacters.find(c) != std::string_view::npos) {
      return fmt::format("its name holds \"{}\", which a file name cannot", c);
    }
  }
  if (name.back() == '.') return "its name ends in a dot, which Windows drops";
  if (name.back() == ' ') return "its name ends in a space, which Windows drops";
  if (const std::string_view device = DeviceName(name); !device.empty()) {
    return fmt::format("its name opens the device {} on Windows", device);
  }
  return {};
}

std::string FoldDiscNameCase(std::string_view name) {
  std::string folded(name);
  for (char& c : folded) {
    const auto byte = static_cast<unsigned char>(c);
    // Latin-1's upper-case letters, less the multiplication sign.
    if ((byte >= 'A' && byte <= 'Z') || (byte >= 0xC0 && byte <= 0xDE && byte != 0xD7)) {
      c = static_cast<char>(byte + 0x20);
    }
  }
  return folded;
}

}  // namespace qel
