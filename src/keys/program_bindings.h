#pragma once

#include <array>

namespace qel {

// A key binding of the program: the option that holds its key, the key it
// has by default and its description.
struct ProgramBinding {
  const char* name;
  const char* default_key;
  const char* description;
};

enum class ProgramBindingId { kSettings, kFps, kConsole };

// The options exist from start-up on, so that the command line and the
// configuration file can set them before the bindings are registered.
const ProgramBinding& GetProgramBinding(ProgramBindingId id);

}  // namespace qel
