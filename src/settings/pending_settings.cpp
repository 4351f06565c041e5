/*
 * Routes a changed setting either straight to the option registry or into a store of groups
 * waiting for a restart, and reads both back. Staging decides the route for a whole group; reads
 * lay the waiting values over the live ones, so a page shows what the user chose before it takes
 * effect. A second map remembers what was applied at once, and flattening the waiting groups gives
 * plain name and value pairs.
 */
#include "settings/pending_settings.h"

#include <algorithm>

#include "kuv/cvar.h"
#include "settings/setting_requires_restart.h"

namespace qel {
namespace {

// Allocated once and never freed, so references handed out stay valid through process exit.
std::map<std::string, std::string, std::less<>>& AppliedStore() {
  static auto* applied = new std::map<std::string, std::string, std::less<>>();
  return *applied;
}

// One differing entry is enough; an empty group never differs.
bool GroupDiffers(const SettingGroup& group, const SettingReader& reader) {
  return std::any_of(group.begin(), group.end(),
                     [&](const SettingEntry& entry) { return entry.value != reader(entry.name); });
}

}  // namespace

PendingSettingsStore& PendingSettings() {
  // Never destroyed: a dialog closed from an exit handler may still read it.
  static auto* store = new PendingSettingsStore();
  return *store;
}

std::string LiveSettingValue(std::string_view name) { return kuv::cvar::GetFlagByName(name); }

std::string ReadSettingValue(std::string_view name) {
  std::string result = LiveSettingValue(name);
  for (const auto& [key, group] : PendingSettings()) {
    for (const SettingEntry& entry : group) {
      if (entry.name == name) result = entry.value;
    }
  }
  return result;
}

void StageSettingGroup(const std::string& key, SettingGroup group) {
  if (group.empty()) return;
  // One restart option holds back its whole group, so options that belong together never take
  // effect half now and half later.
  const bool needs_restart = std::any_of(group.begin(), group.end(),
                                         [](const SettingEntry& entry) { return SettingRequiresRestart(entry.name); });
  if (!needs_restart) {
    for (const SettingEntry& entry : group) {
      ApplySettingNow(entry.name, entry.value);
    }
    return;
  }
  // Choosing the live value again cancels the change. With window_width live at 1280, staging 1920
  // stores the group; staging 1280 afterwards removes it, so no restart is announced for nothing.
  if (!GroupDiffers(group, LiveSettingValue)) {
    PendingSettings().erase(key);
    return;
  }
  PendingSettings()[key] = std::move(group);
}

void StageSetting(std::string_view name, std::string_view value) {
  StageSettingGroup(std::string(name), {SettingEntry(std::string(name), std::string(value))});
}

// The find comes first because indexing the store would insert an empty group for an unknown key.
bool HasPendingSettingChange(std::string_view key, const SettingReader& reader) {
  const auto found = PendingSettings().find(key);
  return found != PendingSettings().end() && GroupDiffers(found->second, reader);
}

int CountPendingSettingChanges(const SettingReader& reader) {
  int count = 0;
  for (const auto& [key, group] : PendingSettings()) {
    if (GroupDiffers(group, reader)) ++count;
  }
  return count;
}

RestartBadge RestartBadgeFor(std::string_view key) {
  if (HasPendingSettingChange(key)) return {"RESTART PENDING", true};
  return {"RESTART", false};
}

void DiscardPendingSettings() { PendingSettings().clear(); }

std::vector<std::pair<std::string, std::string>> FlattenPendingSettings() {
  // Assignment overwrites, so the last group visited wins. If qel_aspect and window_size both held
  // window_width, the value from window_size would remain, as "w" sorts after "q".
  std::map<std::string, std::string> flat;
  for (const auto& [key, group] : PendingSettings()) {
    for (const SettingEntry& entry : group) flat[entry.name] = entry.value;
  }
  return {flat.begin(), flat.end()};
}

std::string DefaultSettingText(std::string_view name) {
  const kuv::cvar::FlagEntry* entry = kuv::cvar::GetFlagInfo(name);
  return entry != nullptr ? entry->default_value : std::string();
}

void ResetSettingToDefault(std::string_view name) {
  // An unknown name also yields an empty default text, which must not be staged as if it were a
  // value.
  if (kuv::cvar::GetFlagInfo(name) == nullptr) return;
  StageSetting(name, DefaultSettingText(name));
}

bool ApplySettingNow(std::string_view name, std::string_view value) {
  if (!kuv::cvar::SetFlagByName(name, value)) return false;
  // Remembers the text read back from the registry, not the text passed in, and only after the
  // registry accepted it.
  AppliedStore().insert_or_assign(std::string(name), LiveSettingValue(name));
  return true;
}

void ApplyDisplayMode(int mode) {
  const bool borderless = mode == 1;
  ApplySettingNow("qel_display_mode", borderless ? "borderless" : "windowed");
  ApplySettingNow("fullscreen", borderless ? "true" : "false");
}

const std::map<std::string, std::string, std::less<>>& SettingsAppliedByUser() { return AppliedStore(); }

void ForgetSettingsAppliedByUserForTest() { AppliedStore().clear(); }

}  // namespace qel
