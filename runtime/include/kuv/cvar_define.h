#pragma once

// Defining options: typed storage, the standard callables of each type and
// the registrar. Each option unit defines its options in one translation
// unit, in registration order:
//
//   KUV_DEFINE_int32(qel_fps_cap, 0, "QELVANE", "Frame rate cap (0 = off)",
//                    .range(0, 480));
//
// and readers elsewhere declare the accessor with KUV_DECLARE_int32.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "kuv/cvar.h"

namespace kuv::cvar {

// The standard text rules of each type.
bool ParseBoolText(std::string_view text);  // "true", "1", "yes"; anything else is false
// "true", "1", "yes", "false" or "0": a text that is surely meant as a switch.
bool IsBoolSpelling(std::string_view text);
// An optional "-" and decimal digits, nothing before or after them.
std::optional<std::int32_t> ParseInt32Text(std::string_view text);
// strtod's forms to the end of the text; infinity and NaN are refused.
std::optional<double> ParseDoubleText(std::string_view text);
std::string FormatBool(bool value);
std::string FormatInt32(std::int32_t value);
std::string FormatDouble(double value);  // "%f"

// A string option's value. Readers on any thread copy the current text
// while another thread sets a new one: each set publishes a new immutable
// string, so a reader never sees one being modified. Whether it is empty is
// kept beside it, so that hot paths test an option without copying it.
class StringValue final {
 public:
  explicit StringValue(std::string_view initial);
  StringValue(const StringValue&) = delete;
  StringValue& operator=(const StringValue&) = delete;

  std::string Get() const { return *Snapshot(); }
  std::shared_ptr<const std::string> Snapshot() const { return value_.load(std::memory_order_acquire); }
  void Set(std::string_view text);
  StringValue& operator=(std::string_view text) {
    Set(text);
    return *this;
  }

  operator std::string() const { return Get(); }
  bool empty() const { return empty_.load(std::memory_order_acquire); }
  bool operator==(std::string_view text) const { return *Snapshot() == text; }

 private:
  std::atomic<std::shared_ptr<const std::string>> value_;
  std::atomic<bool> empty_;
  // Sets one after the other, so that empty_ follows the last one.
  std::mutex set_mutex_;
};

// Entries with the standard callables bound to an accessor. The callables
// name the accessor directly and capture nothing.
template <bool& (*Storage)()>
FlagEntry MakeBoolEntry(std::string_view name, std::string_view category, std::string_view help) {
  FlagEntry entry;
  entry.name = name;
  entry.type = kTypeBool;
  entry.category = category;
  entry.description = help;
  entry.parse = [](std::string_view text) {
    Storage() = ParseBoolText(text);
    return true;
  };
  entry.format = [] { return FormatBool(Storage()); };
  entry.on_change = [](std::string_view) {};
  entry.default_value = FormatBool(Storage());
  return entry;
}

template <std::int32_t& (*Storage)()>
FlagEntry MakeInt32Entry(std::string_view name, std::string_view category, std::string_view help) {
  FlagEntry entry;
  entry.name = name;
  entry.type = kTypeInt32;
  entry.category = category;
  entry.description = help;
  entry.parse = [](std::string_view text) {
    const auto value = ParseInt32Text(text);
    if (value) Storage() = *value;
    return value.has_value();
  };
  entry.format = [] { return FormatInt32(Storage()); };
  entry.on_change = [](std::string_view) {};
  entry.default_value = FormatInt32(Storage());
  return entry;
}

template <double& (*Storage)()>
FlagEntry MakeDoubleEntry(std::string_view name, std::string_view category, std::string_view help) {
  FlagEntry entry;
  entry.name = name;
  entry.type = kTypeDouble;
  entry.category = category;
  entry.description = help;
  entry.parse = [](std::string_view text) {
    const auto value = ParseDoubleText(text);
    if (value) Storage() = *value;
    return value.has_value();
  };
  entry.format = [] { return FormatDouble(Storage()); };
  entry.on_change = [](std::string_view) {};
  entry.default_value = FormatDouble(Storage());
  return entry;
}

// Touching the accessor here creates the string before its registrar, so
// the string outlives the registration at exit.
template <StringValue& (*Storage)()>
FlagEntry MakeStringEntry(std::string_view name, std::string_view category, std::string_view help) {
  FlagEntry entry;
  entry.name = name;
  entry.type = kTypeString;
  entry.category = category;
  entry.description = help;
  entry.parse = [](std::string_view text) {
    Storage().Set(text);
    return true;
  };
  entry.format = [] { return Storage().Get(); };
  entry.on_change = [](std::string_view) {};
  entry.default_value = Storage().Get();
  return entry;
}

}  // namespace kuv::cvar

#define KUV_DECLARE_bool(name) bool& FLAGS_##name##_storage_()
#define KUV_DECLARE_int32(name) std::int32_t& FLAGS_##name##_storage_()
#define KUV_DECLARE_double(name) double& FLAGS_##name##_storage_()
#define KUV_DECLARE_string(name) ::kuv::cvar::StringValue& FLAGS_##name##_storage_()

// Plain statics are constant-initialised, so they hold their default before
// any initialiser runs.
#define KUV_DEFINE_SCALAR_(cpp_type, maker, name, default_value, category, help, ...)              \
  namespace kuv_flag_storage_ {                                                                   \
  constinit cpp_type name = default_value;                                                        \
  }                                                                                               \
  cpp_type& FLAGS_##name##_storage_() { return kuv_flag_storage_::name; }                         \
  namespace {                                                                                     \
  ::kuv::cvar::FlagRegistrar kuv_registrar_##name##_ =                                            \
      ::kuv::cvar::FlagRegistrar::Register(::kuv::cvar::maker<&FLAGS_##name##_storage_>(          \
          #name, category, help)) __VA_ARGS__;                                                    \
  }

// An option kept in a given object instead (a member of a block that a hot
// path tests with one load): `storage` is a constant-initialised lvalue
// that holds the default.
#define KUV_DEFINE_SCALAR_IN_(cpp_type, maker, name, storage, category, help, ...)               \
  cpp_type& FLAGS_##name##_storage_() { return storage; }                                       \
  namespace {                                                                                   \
  ::kuv::cvar::FlagRegistrar kuv_registrar_##name##_ =                                          \
      ::kuv::cvar::FlagRegistrar::Register(::kuv::cvar::maker<&FLAGS_##name##_storage_>(        \
          #name, category, help)) __VA_ARGS__;                                                  \
  }
#define KUV_DEFINE_bool_IN(name, storage, category, help, ...) \
  KUV_DEFINE_SCALAR_IN_(bool, MakeBoolEntry, name, storage, category, help, __VA_ARGS__)
#define KUV_DEFINE_int32_IN(name, storage, category, help, ...) \
  KUV_DEFINE_SCALAR_IN_(std::int32_t, MakeInt32Entry, name, storage, category, help, __VA_ARGS__)

#define KUV_DEFINE_bool(name, default_value, category, help, ...) \
  KUV_DEFINE_SCALAR_(bool, MakeBoolEntry, name, default_value, category, help, __VA_ARGS__)
#define KUV_DEFINE_int32(name, default_value, category, help, ...) \
  KUV_DEFINE_SCALAR_(std::int32_t, MakeInt32Entry, name, default_value, category, help, __VA_ARGS__)
#define KUV_DEFINE_double(name, default_value, category, help, ...) \
  KUV_DEFINE_SCALAR_(double, MakeDoubleEntry, name, default_value, category, help, __VA_ARGS__)

#define KUV_DEFINE_string(name, default_value, category, help, ...)                              \
  ::kuv::cvar::StringValue& FLAGS_##name##_storage_() {                                          \
    static ::kuv::cvar::StringValue value{default_value};                                        \
    return value;                                                                                \
  }                                                                                              \
  namespace {                                                                                    \
  ::kuv::cvar::FlagRegistrar kuv_registrar_##name##_ =                                           \
      ::kuv::cvar::FlagRegistrar::Register(::kuv::cvar::MakeStringEntry<&FLAGS_##name##_storage_>( \
          #name, category, help)) __VA_ARGS__;                                                   \
  }
