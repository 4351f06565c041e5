#pragma once

// The application's own options, the key and mouse binding tables and the
// operations that correct or reset the bindings.

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>

#include "kuv/cvar_define.h"

KUV_DECLARE_string(qel_game_path);
KUV_DECLARE_string(qel_display_mode);
KUV_DECLARE_int32(qel_fps_cap);
KUV_DECLARE_bool(qel_show_settings);
KUV_DECLARE_bool(settings);
KUV_DECLARE_bool(qel_setup_done);
KUV_DECLARE_string(qel_aspect);
KUV_DECLARE_string(qel_hud_safe_area);
KUV_DECLARE_bool(qel_show_fps);
KUV_DECLARE_bool(qel_frametime_log);
KUV_DECLARE_bool(qel_native_memory_log);
KUV_DECLARE_bool(qel_trace_input);
KUV_DECLARE_bool(qel_rumble);
KUV_DECLARE_int32(qel_frame_pacer_spin_us);
KUV_DECLARE_bool(qel_menu_pause);
KUV_DECLARE_bool(qel_menu_mute_audio);
KUV_DECLARE_bool(qel_menu_pause_audio_engine);
KUV_DECLARE_string(qel_menu_pad_chord);
KUV_DECLARE_int32(qel_pad_left_deadzone);
KUV_DECLARE_int32(qel_pad_right_deadzone);
KUV_DECLARE_int32(qel_pad_trigger_threshold);
KUV_DECLARE_string(qel_pad_remap_p1);
KUV_DECLARE_string(qel_pad_remap_p2);
KUV_DECLARE_double(qel_menu_scale);
KUV_DECLARE_int32(qel_perf_overlay_detail);
KUV_DECLARE_bool(qel_frame_pacer_before_present);
KUV_DECLARE_string(kbm_move_forward);
KUV_DECLARE_string(kbm_move_back);
KUV_DECLARE_string(kbm_strafe_left);
KUV_DECLARE_string(kbm_strafe_right);
KUV_DECLARE_string(kbm_fire);
KUV_DECLARE_string(kbm_zoom);
KUV_DECLARE_string(kbm_jump);
KUV_DECLARE_string(kbm_next_weapon);
KUV_DECLARE_string(kbm_vehicle);
KUV_DECLARE_string(kbm_pad_x);
KUV_DECLARE_string(kbm_cancel);
KUV_DECLARE_string(kbm_lstick_press);
KUV_DECLARE_string(kbm_rstick_press);
KUV_DECLARE_string(kbm_menu_up);
KUV_DECLARE_string(kbm_menu_down);
KUV_DECLARE_string(kbm_menu_left);
KUV_DECLARE_string(kbm_menu_right);
KUV_DECLARE_string(kbm_start);
KUV_DECLARE_string(kbm_back);
KUV_DECLARE_string(kbm_reload);
KUV_DECLARE_string(qel_mouse_left);
KUV_DECLARE_string(qel_mouse_right);
KUV_DECLARE_string(qel_mouse_middle);

namespace qel {

// One key or mouse binding: the option that holds it, what the settings
// dialog calls it, the group it is listed under and its default value
// (a key for the keyboard rows, an action id for the mouse rows).
struct KeyBindingRow {
  const char* option;
  const char* label;
  const char* group;
  const char* default_key;
};

// A mouse button bound to `id` counts as the input of key row `key_row`
// (-1: none).
struct MouseActionRow {
  const char* id;
  const char* label;
  std::int32_t key_row;
};

extern const std::array<KeyBindingRow, 20> kKeyBindings;
extern const std::array<KeyBindingRow, 3> kMouseBindings;
extern const std::array<MouseActionRow, 13> kMouseActions;

// Switches the runtime's own keyboard-and-mouse emulation off and gives a
// mouse option that names no action its default action.
void ApplyInputStartupDefaults();

// Points `hid_mappings_file` at "gamecontrollerdb.txt" beside the program
// when the option is at its default and that file exists.
void SelectControllerDatabase();
void SelectControllerDatabaseIn(const std::optional<std::filesystem::path>& base_folder);

// Every key and mouse binding back to its default.
void ResetKeyBindings();

}  // namespace qel
