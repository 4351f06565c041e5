/*
 * Hands the menu two captureless callbacks that forward flag reads and writes, by name, to
 * kuv::cvar.
 */
#include "kuv/cvar.h"
#include "menu/menu_pause.h"

namespace qel {

MenuOptionAccess RegistryMenuOptions() {
  return {
      [](std::string_view name) { return kuv::cvar::GetFlagByName(name); },
      [](std::string_view name, std::string_view value) { kuv::cvar::SetFlagByName(name, value); },
  };
}

}  // namespace qel
