#pragma once

#include <string_view>

namespace qel {

// Whether a name read from a disc image may become one file or folder inside
// the extraction folder: refuses empty names, "." and "..", control bytes,
// separators and the characters Windows reserves, names ending in a dot or a
// space, and the DOS device names (CON, NUL, COM1 ... with any extension, in
// any case), which would open a device instead of a file.
bool IsSafeDiscEntryName(std::string_view name);

}  // namespace qel
