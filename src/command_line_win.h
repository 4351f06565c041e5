#pragma once

#include <string>
#include <vector>

namespace qel {

// Splits a wide command line the way the system does and converts each
// argument to UTF-8; the program path comes first.
std::vector<std::string> Utf8CommandLineArguments(const wchar_t* command_line);

}  // namespace qel
