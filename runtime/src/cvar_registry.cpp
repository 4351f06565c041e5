#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <mutex>
#include <utility>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "cvar_internal.h"
#include "kuv/cvar.h"
#include "kuv/cvar_define.h"
#include "kuv/logging.h"

namespace kuv::cvar {
namespace {

struct Record {
  FlagEntry entry;
  std::uint64_t id = 0;
  detail::Source strongest_source = detail::Source::kLive;
};

struct Subscription {
  std::string name;
  ChangeCallback callback;
};

// Created on first use, so registrations from static initialisers of any
// translation unit find it. Registrars are constructed after it and are
// therefore destroyed before it.
struct Registry {
  std::recursive_mutex mutex;
  std::map<std::string, std::unique_ptr<Record>, std::less<>> flags;
  std::map<std::uint64_t, Subscription> subscriptions;
  std::uint64_t next_flag_id = 1;
  std::uint64_t next_subscription_id = 1;
};

Registry& GetRegistry() {
  static Registry registry;
  return registry;
}

Record* FindLocked(Registry& registry, std::string_view name) {
  const auto it = registry.flags.find(name);
  return it == registry.flags.end() ? nullptr : it->second.get();
}

std::string DescribeRange(const FlagEntry& entry) {
  return fmt::format("outside the range {} to {}", entry.min.value_or(-HUGE_VAL), entry.max.value_or(HUGE_VAL));
}

std::string DescribeParseRefusal(const FlagEntry& entry) {
  switch (entry.type) {
    case kTypeInt32:
      return "not a 32-bit whole number";
    case kTypeDouble:
      return "not a finite number";
    default:
      return "not accepted by the option";
  }
}

// Why a text is refused before the parser sees it; empty when it is not.
std::string CheckLimits(const FlagEntry& entry, std::string_view value) {
  if (!entry.allowed.empty() &&
      std::find(entry.allowed.begin(), entry.allowed.end(), value) == entry.allowed.end()) {
    return fmt::format("not one of {}", fmt::join(entry.allowed, ", "));
  }
  if (!entry.min && !entry.max) return {};
  std::optional<double> number;
  if (entry.type == kTypeInt32) {
    if (const auto parsed = ParseInt32Text(value)) number = *parsed;
  } else if (entry.type == kTypeDouble) {
    number = ParseDoubleText(value);
  } else {
    return {};
  }
  if (!number) return DescribeParseRefusal(entry);
  const bool below = entry.min && !(*number >= *entry.min);
  const bool above = entry.max && !(*number <= *entry.max);
  return below || above ? DescribeRange(entry) : std::string{};
}

void NotifyChange(std::string_view name, const std::string& value) {
  std::vector<ChangeCallback> callbacks;
  {
    Registry& registry = GetRegistry();
    std::lock_guard lock(registry.mutex);
    for (const auto& [id, subscription] : registry.subscriptions) {
      if (subscription.name == name) callbacks.push_back(subscription.callback);
    }
  }
  for (const auto& callback : callbacks) callback(name, value);
}

struct ApplyResult {
  bool accepted = false;
  bool changed = false;
  std::string text;  // the value after the set
};

// Runs the parser and the option's own change action.
ApplyResult ApplyLocked(Record& record, std::string_view value) {
  const std::string before = record.entry.format();
  if (!record.entry.parse(value)) return {};
  if (record.entry.on_change) record.entry.on_change(value);
  std::string after = record.entry.format();
  const bool changed = after != before;
  return {true, changed, std::move(after)};
}

}  // namespace

std::optional<std::uint64_t> RegisterFlag(FlagEntry entry) {
  if (entry.name.empty() || !entry.parse || !entry.format) return std::nullopt;
  Registry& registry = GetRegistry();
  std::lock_guard lock(registry.mutex);
  if (registry.flags.contains(entry.name)) return std::nullopt;
  auto record = std::make_unique<Record>();
  record->id = registry.next_flag_id++;
  std::string name = entry.name;
  record->entry = std::move(entry);
  const std::uint64_t id = record->id;
  registry.flags.emplace(std::move(name), std::move(record));
  return id;
}

void UnregisterFlag(std::string_view name) noexcept {
  try {
    Registry& registry = GetRegistry();
    std::lock_guard lock(registry.mutex);
    if (const auto it = registry.flags.find(name); it != registry.flags.end()) registry.flags.erase(it);
  } catch (...) {
    // Only a failed lock can throw here; the option then stays listed.
  }
}

FlagRegistrar::FlagRegistrar(FlagRegistrar&& other) noexcept : name_(std::exchange(other.name_, {})) {}

FlagRegistrar& FlagRegistrar::operator=(FlagRegistrar&& other) noexcept {
  if (this != &other) {
    if (!name_.empty()) UnregisterFlag(name_);
    name_ = std::exchange(other.name_, {});
  }
  return *this;
}

FlagRegistrar::~FlagRegistrar() {
  if (!name_.empty()) UnregisterFlag(name_);
}

FlagRegistrar FlagRegistrar::Register(FlagEntry entry) {
  std::string name = entry.name;
  if (!RegisterFlag(std::move(entry))) return FlagRegistrar{};
  return FlagRegistrar{std::move(name)};
}

FlagRegistrar&& FlagRegistrar::allowed(std::vector<std::string> values) && {
  apply_(name_, [&values](FlagEntry& entry) { entry.allowed = std::move(values); });
  return std::move(*this);
}

FlagRegistrar&& FlagRegistrar::range(double minimum, double maximum) && {
  apply_(name_, [=](FlagEntry& entry) {
    entry.min = minimum;
    entry.max = maximum;
  });
  return std::move(*this);
}

FlagRegistrar&& FlagRegistrar::debug_only() && {
  apply_(name_, [](FlagEntry& entry) { entry.debug_only = true; });
  return std::move(*this);
}

FlagRegistrar&& FlagRegistrar::lifecycle(Lifecycle value) && {
  apply_(name_, [=](FlagEntry& entry) { entry.lifecycle = value; });
  return std::move(*this);
}

void FlagRegistrar::apply_(std::string_view name, const std::function<void(FlagEntry&)>& change) {
  Registry& registry = GetRegistry();
  std::lock_guard lock(registry.mutex);
  if (Record* record = FindLocked(registry, name)) change(record->entry);
}

std::string GetFlagByName(std::string_view name) {
  Registry& registry = GetRegistry();
  std::lock_guard lock(registry.mutex);
  const Record* record = FindLocked(registry, name);
  return record ? record->entry.format() : std::string{};
}

bool detail::SetFlagFromSource(std::string_view name, std::string_view value, Source source,
                               std::string_view label) {
  ApplyResult result;
  std::string reason;
  std::string current;
  bool known = false;
  bool doubtful_switch = false;
  {
    Registry& registry = GetRegistry();
    std::lock_guard lock(registry.mutex);
    Record* record = FindLocked(registry, name);
    known = record != nullptr;
    if (known) {
      if (source != Source::kLive && source < record->strongest_source) return true;
      reason = CheckLimits(record->entry, value);
      if (reason.empty()) {
        result = ApplyLocked(*record, value);
        if (!result.accepted) reason = DescribeParseRefusal(record->entry);
      }
      if (reason.empty() && source > record->strongest_source) record->strongest_source = source;
      if (!reason.empty()) current = record->entry.format();
      doubtful_switch = reason.empty() && record->entry.type == kTypeBool && !IsBoolSpelling(value);
    }
  }
  const auto logger = GetLogger("core");
  if (!known) {
    logger->warn("Option '{}' from {} is unknown; its value '{}' is ignored", name, label, value);
    return false;
  }
  if (!reason.empty()) {
    logger->warn("Option '{}' refused value '{}' from {}: {}; it keeps '{}'", name, value, label, reason, current);
    return false;
  }
  // The rule stands (only true, 1 and yes are true), but a text like "on"
  // was surely not meant as false.
  if (doubtful_switch) {
    logger->warn("Option '{}' took value '{}' from {} as false; a switch is true, 1, yes, false or 0", name, value,
                 label);
  }
  if (result.changed) NotifyChange(name, result.text);
  return true;
}

bool SetFlagByName(std::string_view name, std::string_view value) {
  return detail::SetFlagFromSource(name, value, detail::Source::kLive, "a setting");
}

void ResetToDefault(std::string_view name) {
  ApplyResult result;
  {
    Registry& registry = GetRegistry();
    std::lock_guard lock(registry.mutex);
    Record* record = FindLocked(registry, name);
    if (!record) return;
    record->strongest_source = detail::Source::kLive;
    result = ApplyLocked(*record, record->entry.default_value);
  }
  if (result.changed) NotifyChange(name, result.text);
}

bool HasNonDefaultValue(std::string_view name) {
  Registry& registry = GetRegistry();
  std::lock_guard lock(registry.mutex);
  const Record* record = FindLocked(registry, name);
  return record && record->entry.format() != record->entry.default_value;
}

std::vector<std::string> ListFlags() {
  Registry& registry = GetRegistry();
  std::lock_guard lock(registry.mutex);
  std::vector<const Record*> records;
  records.reserve(registry.flags.size());
  for (const auto& [name, record] : registry.flags) records.push_back(record.get());
  std::sort(records.begin(), records.end(), [](const Record* a, const Record* b) { return a->id < b->id; });
  std::vector<std::string> names;
  names.reserve(records.size());
  for (const Record* record : records) names.push_back(record->entry.name);
  return names;
}

const FlagEntry* GetFlagInfo(std::string_view name) {
  Registry& registry = GetRegistry();
  std::lock_guard lock(registry.mutex);
  const Record* record = FindLocked(registry, name);
  return record ? &record->entry : nullptr;
}

std::uint64_t RegisterChangeCallback(std::string_view name, ChangeCallback callback) {
  Registry& registry = GetRegistry();
  std::lock_guard lock(registry.mutex);
  const std::uint64_t id = registry.next_subscription_id++;
  registry.subscriptions.emplace(id, Subscription{std::string(name), std::move(callback)});
  return id;
}

void UnregisterChangeCallback(std::uint64_t id) {
  Registry& registry = GetRegistry();
  std::lock_guard lock(registry.mutex);
  registry.subscriptions.erase(id);
}

std::string EnvironmentVariableName(std::string_view flag_name) {
  std::string variable = "QELVANE_";
  for (const char c : flag_name) variable += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
  return variable;
}

void ApplyEnvironment() {
  for (const std::string& name : ListFlags()) {
    const std::string variable = EnvironmentVariableName(name);
    if (const auto value = detail::GetEnvironmentUtf8(variable)) {
      detail::SetFlagFromSource(name, *value, detail::Source::kEnvironment, fmt::format("the environment ({})", variable));
    }
  }
}

}  // namespace kuv::cvar
