/*
 * Decides whether a delay-load notification must be refused: only for the lookup of an export in
 * d3d11.dll while the scene back end's name starts with d3d12.
 */
#include "native_graphics/presentation/native_delay_load_guard.h"

#include <cctype>

namespace qel::native {
namespace {

// Only text is lowered, so expected must be given in lower case.
bool EqualsIgnoringCase(std::string_view text, std::string_view expected) {
  if (text.size() != expected.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(text[i])) != static_cast<unsigned char>(expected[i])) return false;
  }
  return true;
}

}  // namespace

bool DelayLoadGuardRefuses(std::uint32_t notification, const char* module_name, std::string_view scene_backend) {
  if (notification != kDelayLoadNotePreGetProcAddress || !module_name) return false;
  if (!EqualsIgnoringCase(module_name, "d3d11.dll")) return false;
  return scene_backend.starts_with("d3d12");
}

}  // namespace qel::native
