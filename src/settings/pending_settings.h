#pragma once

// Setting changes of the settings dialog that wait for a restart, and the
// one operation every page change goes through. UI thread only: the store
// has no lock.

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qel {

struct SettingEntry {
  SettingEntry(std::string name_in, std::string value_in) : name(std::move(name_in)), value(std::move(value_in)) {}
  SettingEntry(const char* name_in, const char* value_in) : name(name_in), value(value_in) {}
  std::string name;
  std::string value;  // the option's text form, as the registry parses it
};

// Options changed together under one key.
using SettingGroup = std::vector<SettingEntry>;

// Group key to group, in byte-wise key order. Keys in use: an option's own
// name, and "window_size", "qel_aspect", "scene_backend", "render_size".
using PendingSettingsStore = std::map<std::string, SettingGroup, std::less<>>;

// From an option name to its current text.
using SettingReader = std::function<std::string(std::string_view)>;

// The process-wide store; lives until exit, survives the dialog.
PendingSettingsStore& PendingSettings();

// The registry's live value (kuv::cvar::GetFlagByName); empty when unknown.
std::string LiveSettingValue(std::string_view name);

// What a page shows: the live value, replaced by every pending entry of the
// name in key and entry order (the last match wins).
std::string ReadSettingValue(std::string_view name);

// Stage or apply. No entry needs a restart: every entry is set at once, in
// order (a refusal is not reported) and remembered as the user's change for
// saving. Otherwise the group is stored under `key` (replacing the old one),
// or the key is removed when every value equals the live one. An empty
// group does nothing.
void StageSettingGroup(const std::string& key, SettingGroup group);
// A page's single-option change: the option's name is the key.
void StageSetting(std::string_view name, std::string_view value);

// The key is stored and some entry differs from reader(entry name).
bool HasPendingSettingChange(std::string_view key, const SettingReader& reader = LiveSettingValue);
// Stored groups with at least one entry different from the reader's value.
int CountPendingSettingChanges(const SettingReader& reader = LiveSettingValue);
// Forgets every pending group; values applied at once stay.
void DiscardPendingSettings();

// The badge of a row with a restart key: "RESTART PENDING" filled while a
// differing value waits under the key, else "RESTART" outlined.
struct RestartBadge {
  const char* text;
  bool filled;
};
RestartBadge RestartBadgeFor(std::string_view key);

// One (name, value) per pending option, sorted by name; a later group (by
// key) wins for a name in two groups. The store is unchanged.
std::vector<std::pair<std::string, std::string>> FlattenPendingSettings();

// The option's registered default as text; empty when not registered.
std::string DefaultSettingText(std::string_view name);
// Stages or applies the registered default; nothing for an unknown name.
void ResetSettingToDefault(std::string_view name);

// Sets the option now and remembers it as the user's change; false when the
// registry refused the text.
bool ApplySettingNow(std::string_view name, std::string_view value);

// Display mode 1: borderless full screen; any other: windowed. Sets
// qel_display_mode and fullscreen at once; the window follows them.
void ApplyDisplayMode(int mode);

// Options the dialog set at once since start, name to the value it left.
// Saving writes these (their values then) with the pending ones; options
// from the command line that the user never touched stay out of the file.
const std::map<std::string, std::string, std::less<>>& SettingsAppliedByUser();
void ForgetSettingsAppliedByUserForTest();

}  // namespace qel
