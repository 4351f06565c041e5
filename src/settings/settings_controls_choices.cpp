/*
 * Maps option texts to what a settings row shows: an entry index, a clamped number or a line of
 * text. Values that match no entry fall back to a fixed one, so hand-written option text still
 * gives a usable row.
 */
#include "settings/settings_controls_choices.h"

#include <algorithm>

#include "app_options.h"
#include "settings/settings_row_values.h"

namespace qel {

const std::array<ChoiceEntry, 2> kControllerApiEntries = {{{"SDL (default)", "sdl"}, {"XInput", "xinput"}}};

const std::array<ChoiceEntry, 4> kMenuChordEntries = {{
    {"Back + Start", "back+start"},
    {"Click both sticks (L3 + R3)", "ls+rs"},
    {"Back + RB", "back+rb"},
    {"Off (keyboard F1 only)", "off"},
}};

const std::array<ChoiceEntry, 3> kReloadPadEntries = {{
    {"Click right stick (R3)", "rs"},
    {"Click left stick (L3)", "ls"},
    {"Off", "off"},
}};

int ControllerApiEntry(std::string_view value) { return value == "xinput" ? 1 : 0; }

std::string CustomValueText(std::string_view value) {
  std::string text = "Custom (";
  text += value;
  text += ')';
  return text;
}

ChordChoice MenuChordChoice(std::string_view value) {
  const int entry = ChoiceEntryFor(kMenuChordEntries, value);
  if (entry >= 0) return {entry, {}};
  // "start+rb" matches no entry, so it gives selection 3 with the preview "Custom (start+rb)".
  return {static_cast<int>(kMenuChordEntries.size()) - 1, CustomValueText(value)};
}

int PercentRowValue(std::string_view value) {
  // Clamped in 64 bits before narrowing to int: 250 becomes 90 and -5 becomes 0.
  return static_cast<int>(std::clamp<std::int64_t>(SettingInteger(value, 0), 0, 90));
}

// The result is a printf format: 35 shows as "35%", while "Off" has no conversion and ignores the
// value.
const char* PercentRowFormat(int value) { return value == 0 ? "Off" : "%d%%"; }

std::string ConnectedControllersText(PadBackend backend, const std::vector<SettingsPad>& pads) {
  if (backend == PadBackend::kNone) return "Controllers start with the game";
  const char* name = backend == PadBackend::kXInput ? "XInput" : "SDL";
  if (pads.empty()) return std::string("None (") + name + ")";
  std::string joined;
  for (const SettingsPad& pad : pads) {
    if (!joined.empty()) joined += ", ";
    joined += pad.name;
  }
  return joined + "  (" + name + ")";
}

int MouseActionEntry(std::string_view value) {
  for (std::size_t i = 0; i < kMouseActions.size(); ++i) {
    if (value == kMouseActions[i].id) return static_cast<int>(i);
  }
  return 0;
}

}  // namespace qel
