/*
 * The system splits the line; each piece is then converted in two passes, one to measure and one
 * to write.
 */
#include "command_line_win.h"

#include <windows.h>

#include <shellapi.h>

namespace qel {

std::vector<std::string> Utf8CommandLineArguments(const wchar_t* command_line) {
  int count = 0;
  LPWSTR* wide = CommandLineToArgvW(command_line, &count);
  std::vector<std::string> arguments;
  if (!wide) return arguments;
  arguments.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    // The length counts the ending null: "abc" gives 4 and a string of 3; a failed conversion (0)
    // leaves an empty argument.
    const int length = WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, nullptr, 0, nullptr, nullptr);
    std::string argument(static_cast<std::size_t>(length > 0 ? length - 1 : 0), '\0');
    if (length > 1) WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, argument.data(), length, nullptr, nullptr);
    arguments.push_back(std::move(argument));
  }
  LocalFree(wide);
  return arguments;
}

}  // namespace qel
