#pragma once

// The settings screen's shared ImGui pieces: section heading, sidebar
// entry, settings row and choice box. UI thread, inside an ImGui window of
// the current frame; no state of their own beyond the row context.

#include <cstdint>
#include <span>
#include <string>

#include "ui_style/ui_font_selection.h"

namespace qel {

// What the rows of one frame share with the dialog.
struct SettingsRowContext {
  UiScalePair scale;
  // The next row's control takes keyboard focus, then this clears.
  bool focus_first_row = false;
  // Help of the row holding keyboard or pad focus; the footer shows it.
  std::string footer_hint;
};

// `wanted` (one icon glyph, UTF-8) when the current font has it, else
// `fallback`: the icon font the program ships lacks some newer glyphs.
const char* IconOr(const char* wanted, const char* fallback);

// The title in the accent colour at heading size, a one-pixel rule to the
// right edge, then 6 x scale of space.
void DrawSectionHeading(const char* title, UiScalePair scale);

// A full-width selectable of `height` with the icon and label drawn over
// it; a bar on the left edge marks the selected one. True when clicked.
bool DrawSidebarItem(const char* id, const char* icon, const char* label, bool selected, float height, float scale);

// Every row is BeginSettingRow, one control, EndSettingRow. Begin draws the
// label and, with a restart key, the restart badge of that key; the control
// column starts at 42 % of the row or after a long label, and the control
// fills it. End shows `help` (may be null) as the hover tooltip, and puts it
// in the footer hint while the control has keyboard or pad focus.
void BeginSettingRow(SettingsRowContext& rows, const char* label, const char* restart_key);
void EndSettingRow(SettingsRowContext& rows, const char* help);

// A choice box with one entry per label; bit i of `disabled` greys entry i
// (entries past bit 63 are enabled). Shows `preview` when given, else the
// selected label (empty for an out-of-range selection). True only when the
// user picked an entry other than the one selected before.
bool SettingCombo(const char* id, int& selection, std::span<const char* const> labels, std::uint64_t disabled = 0,
                  const char* preview = nullptr);

}  // namespace qel
