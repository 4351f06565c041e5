/*
 * Fixed string literals; the full text repeats the other two, so change them together.
 */
#include "build_version.h"

namespace qel {

const char* BuildVersion() { return "0.3.0-beta"; }
const char* BuildCommit() { return "7a1c0d2"; }
const char* BuildVersionFull() { return "0.3.0-beta+7a1c0d2"; }

}  // namespace qel
