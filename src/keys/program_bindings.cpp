/*
 * Defines the program's key options and the table that describes them, both from the same
 * constants so that defaults and descriptions agree.
 */
#include "keys/program_bindings.h"

#include <cstddef>

#include "kuv/cvar_define.h"

namespace {

constexpr qel::ProgramBinding kSettings{"bind_qel_settings", "F1", "QELVANE settings"};
constexpr qel::ProgramBinding kFps{"bind_qel_fps", "F2", "Toggle performance overlay"};
constexpr qel::ProgramBinding kConsole{"bind_qel_console", "Backtick", "QELVANE console (docs/console.md)"};

}  // namespace

KUV_DEFINE_string(bind_qel_settings, kSettings.default_key, "Keys", kSettings.description);
KUV_DEFINE_string(bind_qel_fps, kFps.default_key, "Keys", kFps.description);
KUV_DEFINE_string(bind_qel_console, kConsole.default_key, "Keys", kConsole.description);

namespace qel {

const ProgramBinding& GetProgramBinding(ProgramBindingId id) {
  // The enum value is the index, so the order must match ProgramBindingId: kFps is 1 and gives
  // "bind_qel_fps".
  static constexpr std::array<ProgramBinding, 3> kBindings = {kSettings, kFps, kConsole};
  return kBindings[static_cast<std::size_t>(id)];
}

}  // namespace qel
