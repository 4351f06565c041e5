#include <algorithm>
#include <string>
#include <string_view>

#include "app_options.h"
#include "kuv/cvar.h"
#include "program_base_folder.h"
#include "settings/pending_settings.h"
#include "utf8_path.h"

namespace qel {

const std::array<KeyBindingRow, 20> kKeyBindings = {{
    {"kbm_move_forward", "Move forward", "Movement", "W"},
    {"kbm_move_back", "Move back", "Movement", "S"},
    {"kbm_strafe_left", "Strafe left", "Movement", "A"},
    {"kbm_strafe_right", "Strafe right", "Movement", "D"},
    {"kbm_fire", "Fire", "Combat", "X"},
    {"kbm_zoom", "Weapon zoom", "Combat", "Z"},
    {"kbm_jump", "Jump / roll, menu confirm", "Combat", "Space"},
    {"kbm_next_weapon", "Next weapon", "Combat", "Q"},
    {"kbm_vehicle", "Enter vehicle (pad Y)", "Combat", "E"},
    {"kbm_pad_x", "Pad X", "Combat", "R"},
    {"kbm_cancel", "Menu cancel (pad B)", "Combat", "Backspace"},
    {"kbm_lstick_press", "Left stick press", "Combat", "F"},
    {"kbm_rstick_press", "Right stick press", "Combat", "C"},
    {"kbm_menu_up", "Menu up", "Menus", "Up"},
    {"kbm_menu_down", "Menu down", "Menus", "Down"},
    {"kbm_menu_left", "Menu left", "Menus", "Left"},
    {"kbm_menu_right", "Menu right", "Menus", "Right"},
    {"kbm_start", "Start (title screen, pause)", "System", "Return"},
    {"kbm_back", "Back (retire)", "System", "Tab"},
    {"kbm_reload", "Reload (manual reload, not in original game)", "Optional", "G"},
}};

const std::array<KeyBindingRow, 3> kMouseBindings = {{
    {"qel_mouse_left", "Left button", "Mouse", "fire"},
    {"qel_mouse_right", "Right button", "Mouse", "zoom"},
    {"qel_mouse_middle", "Middle button", "Mouse", "next_weapon"},
}};

// Movement and menu-direction rows (0 to 3, 13 to 16) have no action.
const std::array<MouseActionRow, 13> kMouseActions = {{
    {"none", "Unbound", -1},
    {"fire", "Fire", 4},
    {"zoom", "Weapon zoom", 5},
    {"jump", "Jump / roll, menu confirm", 6},
    {"next_weapon", "Next weapon", 7},
    {"vehicle", "Enter vehicle (pad Y)", 8},
    {"pad_x", "Pad X", 9},
    {"cancel", "Menu cancel (pad B)", 10},
    {"lstick_press", "Left stick press", 11},
    {"rstick_press", "Right stick press", 12},
    {"start", "Start (title screen, pause)", 17},
    {"back", "Back (retire)", 18},
    {"reload", "Reload (manual reload, not in original game)", 19},
}};

namespace {

bool IsMouseAction(std::string_view value) {
  return std::any_of(kMouseActions.begin(), kMouseActions.end(),
                     [value](const MouseActionRow& action) { return value == action.id; });
}

}  // namespace

// The registry's answers are ignored throughout: a refused value or a
// missing option leaves that option as it was.
void ApplyInputStartupDefaults() {
  // The program merges keyboard and mouse input itself.
  kuv::cvar::SetFlagByName("mnk_mode", "false");
  kuv::cvar::SetFlagByName("mnk_mouse", "false");
  for (const KeyBindingRow& row : kMouseBindings) {
    if (!IsMouseAction(kuv::cvar::GetFlagByName(row.option))) {
      kuv::cvar::SetFlagByName(row.option, row.default_key);
    }
  }
}

void SelectControllerDatabaseIn(const std::optional<std::filesystem::path>& base_folder) {
  // A configured database always stands, wherever it was set.
  if (kuv::cvar::HasNonDefaultValue("hid_mappings_file")) return;
  if (!base_folder) return;
  const std::filesystem::path database = *base_folder / "gamecontrollerdb.txt";
  // Throws for anything but a missing file; a folder of that name is not taken.
  if (std::filesystem::is_regular_file(std::filesystem::status(database))) {
    kuv::cvar::SetFlagByName("hid_mappings_file", PathToUtf8(database));
  }
}

void SelectControllerDatabase() { SelectControllerDatabaseIn(ProgramBaseFolder()); }

void ResetKeyBindings() {
  // As the user's change: the settings' save then drops the saved bindings.
  for (const KeyBindingRow& row : kKeyBindings) ApplySettingNow(row.option, row.default_key);
  ApplySettingNow("qel_mouse_left", "fire");
  ApplySettingNow("qel_mouse_right", "zoom");
  ApplySettingNow("qel_mouse_middle", "next_weapon");
}

}  // namespace qel
