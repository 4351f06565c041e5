#pragma once

#include <string>
#include <string_view>

namespace qel {

// Why a name read from a disc image cannot become one file or folder of
// that name inside the extraction folder; empty when it can. Refused:
// empty names, "." and "..", control bytes, separators and the characters
// Windows reserves, names ending in a dot or a space (Windows drops those),
// and the DOS device names (CON, NUL, COM1 ... with any extension, in any
// case), which would open a device instead of a file.
std::string DiscEntryNameProblem(std::string_view name);
inline bool IsSafeDiscEntryName(std::string_view name) { return DiscEntryNameProblem(name).empty(); }

// The name as a file system that ignores letter case compares it: ASCII
// and Latin-1 letters folded to lower case (disc names become file names
// byte for byte as Latin-1).
std::string FoldDiscNameCase(std::string_view name);

}  // namespace qel
