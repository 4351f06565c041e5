#pragma once

// What the Controls, Audio and Advanced pages show and write, apart from
// drawing. Portable.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "settings/settings_pad_navigator.h"

namespace qel {

struct ChoiceEntry {
  const char* label;
  const char* value;
};

// Controller API: "xinput" 1, else 0.
extern const std::array<ChoiceEntry, 2> kControllerApiEntries;
int ControllerApiEntry(std::string_view value);

// A choice matched by its exact value; -1 when none matches.
template <std::size_t N>
int ChoiceEntryFor(const std::array<ChoiceEntry, N>& entries, std::string_view value) {
  for (std::size_t i = 0; i < N; ++i) {
    if (value == entries[i].value) return static_cast<int>(i);
  }
  return -1;
}
// "Custom (" + value + ")".
std::string CustomValueText(std::string_view value);

// The menu chord; an unknown value highlights the last ("Off") entry while
// the closed box names it.
extern const std::array<ChoiceEntry, 4> kMenuChordEntries;
struct ChordChoice {
  int selection = 0;
  std::string preview;  // empty: the entry's label
};
ChordChoice MenuChordChoice(std::string_view value);

// The reload button; an unknown value selects nothing.
extern const std::array<ChoiceEntry, 3> kReloadPadEntries;

// Percent rows: the live value clamped to 0..90, 0 when empty; 0 shows "Off".
int PercentRowValue(std::string_view value);
const char* PercentRowFormat(int value);

// The "Connected" line: the joined pad names and the back end.
std::string ConnectedControllersText(PadBackend backend, const std::vector<SettingsPad>& pads);

// Mouse rows: the action whose value matches exactly, else 0 ("Unbound").
int MouseActionEntry(std::string_view value);

}  // namespace qel
