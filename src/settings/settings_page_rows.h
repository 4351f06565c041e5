#pragma once

// Row kinds the settings pages share, on the dialog's widgets. UI thread.

#include <cstdint>
#include <span>

#include "settings/settings_widgets.h"

namespace qel {

// Font Awesome glyphs of the interface font, as UTF-8.
inline constexpr const char* kWarningIcon = "\xef\x81\xb1";  // U+F071
inline constexpr const char* kResetIcon = "\xef\x8b\xaa";    // U+F2EA

// A row holding one choice box; true when the user picked another entry.
bool ChoiceRow(SettingsRowContext& rows, const char* label, const char* restart_key, int& selection,
               std::span<const char* const> labels, const char* help, std::uint64_t disabled = 0,
               const char* preview = nullptr);

// A checkbox of the staged value, staged on a toggle; the option's name is
// its restart key when it needs a restart. True when toggled.
bool CheckboxRow(SettingsRowContext& rows, const char* label, const char* option, const char* help);

// An integer slider 0..90 of the live value, written at once; 0 shows "Off".
void PercentRow(SettingsRowContext& rows, const char* label, const char* option, const char* help);

// A row of buttons, the selected one in the accent colour; true when a
// click changed the selection.
bool SegmentedChoice(const char* id, int& selection, std::span<const char* const> labels, float ui_scale);

// The Controls page's three-column editor table: what is bound, what it is
// bound to, its buttons; widths are stretch weights. True when the table is
// open (the caller ends it with ImGui::EndTable).
struct EditorTableColumn {
  const char* name;
  float weight;
};
bool BeginEditorTable(const char* id, std::span<const EditorTableColumn, 3> columns);
// Whether the mouse is over the table row whose first cell began at `top`,
// up to the last item drawn; also over disabled cells, which report no hover
// of their own.
bool EditorRowHovered(float top);

// A dimmed paragraph in the body font, wrapped at the right edge.
void DimmedBodyText(UiScalePair scale, const char* text);
// A wrapped line in the body font and the warning colour, after the icon.
void WarningBodyText(UiScalePair scale, const char* text);

}  // namespace qel
