#include "kuv/ui/binds.h"

#include <algorithm>
#include <array>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "kuv/cvar.h"
#include "kuv/cvar_define.h"
#include "kuv/ui/virtual_key.h"

// The runtime's own overlay binds. Defined here rather than by RegisterBind
// so that the configuration file, read before the overlays exist, can set them.
KUV_DEFINE_string(bind_debug_overlay, "F3", "Keys", "Toggle debug overlay");
KUV_DEFINE_string(bind_console, "Backtick", "Keys", "Toggle console overlay");
KUV_DEFINE_string(bind_settings, "F4", "Keys", "Toggle settings overlay");
KUV_DEFINE_string(bind_achievements, "F7", "Keys", "Toggle achievements overlay");

namespace kuv::ui {
namespace {

struct KeyName {
  int code;
  std::string_view name;
};

// The first name of a code is the one VirtualKeyToString gives; later ones
// are aliases that ParseVirtualKey accepts too. Letters, digits, F-keys and
// the numeric keypad are computed.
constexpr std::array kNamedKeys = {
    KeyName{vk::kBackspace, "Backspace"},
    KeyName{vk::kTab, "Tab"},
    KeyName{vk::kReturn, "Return"},
    KeyName{vk::kReturn, "Enter"},
    KeyName{vk::kShift, "Shift"},
    KeyName{vk::kControl, "Control"},
    KeyName{vk::kControl, "Ctrl"},
    KeyName{vk::kAlt, "Alt"},
    KeyName{vk::kPause, "Pause"},
    KeyName{vk::kCapsLock, "CapsLock"},
    KeyName{vk::kEscape, "Escape"},
    KeyName{vk::kEscape, "Esc"},
    KeyName{vk::kSpace, "Space"},
    KeyName{vk::kPageUp, "PageUp"},
    KeyName{vk::kPageDown, "PageDown"},
    KeyName{vk::kEnd, "End"},
    KeyName{vk::kHome, "Home"},
    KeyName{vk::kLeft, "Left"},
    KeyName{vk::kUp, "Up"},
    KeyName{vk::kRight, "Right"},
    KeyName{vk::kDown, "Down"},
    KeyName{vk::kPrintScreen, "PrintScreen"},
    KeyName{vk::kInsert, "Insert"},
    KeyName{vk::kDelete, "Delete"},
    KeyName{vk::kLeftWindows, "LeftWindows"},
    KeyName{vk::kRightWindows, "RightWindows"},
    KeyName{vk::kApps, "Apps"},
    KeyName{vk::kMultiply, "Multiply"},
    KeyName{vk::kAdd, "Add"},
    KeyName{vk::kSubtract, "Subtract"},
    KeyName{vk::kDecimal, "Decimal"},
    KeyName{vk::kDivide, "Divide"},
    KeyName{vk::kNumLock, "NumLock"},
    KeyName{vk::kScrollLock, "ScrollLock"},
    KeyName{vk::kSemicolon, "Semicolon"},
    KeyName{vk::kEquals, "Equals"},
    KeyName{vk::kComma, "Comma"},
    KeyName{vk::kMinus, "Minus"},
    KeyName{vk::kPeriod, "Period"},
    KeyName{vk::kSlash, "Slash"},
    KeyName{vk::kBacktick, "Backtick"},
    KeyName{vk::kBacktick, "Grave"},
    KeyName{vk::kBacktick, "`"},
    KeyName{vk::kLeftBracket, "LeftBracket"},
    KeyName{vk::kBackslash, "Backslash"},
    KeyName{vk::kRightBracket, "RightBracket"},
    KeyName{vk::kApostrophe, "Apostrophe"},
};

constexpr std::string_view kNumpadPrefix = "Numpad";

char AsciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return AsciiLower(x) == AsciiLower(y); });
}

std::optional<int> ParseSmallDecimal(std::string_view text) {
  if (text.empty() || text.size() > 2) return std::nullopt;
  int value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  // No leading zeros: "F01" is not a key.
  if (text.size() == 2 && text[0] == '0') return std::nullopt;
  return value;
}

// Appending rather than prepending keeps GCC 12's -Wrestrict quiet.
std::string NumberedName(std::string_view prefix, int number) {
  std::string name(prefix);
  name += std::to_string(number);
  return name;
}

std::string_view Trim(std::string_view text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t");
  return text.substr(first, last - first + 1);
}

struct Modifiers {
  bool shift = false;
  bool ctrl = false;
  bool alt = false;
};

// One alternative of a binding: modifiers joined to the key name by '+'.
// Nullopt when a modifier word or the key name is unknown.
std::optional<std::pair<Modifiers, int>> ParseAlternative(std::string_view text) {
  Modifiers modifiers;
  for (;;) {
    const auto plus = text.find('+');
    if (plus == std::string_view::npos) break;
    const std::string_view word = Trim(text.substr(0, plus));
    if (EqualsIgnoreCase(word, "Shift")) {
      modifiers.shift = true;
    } else if (EqualsIgnoreCase(word, "Ctrl") || EqualsIgnoreCase(word, "Control")) {
      modifiers.ctrl = true;
    } else if (EqualsIgnoreCase(word, "Alt")) {
      modifiers.alt = true;
    } else {
      return std::nullopt;
    }
    text.remove_prefix(plus + 1);
  }
  const int code = ParseVirtualKey(Trim(text));
  if (code == 0) return std::nullopt;
  return std::pair{modifiers, code};
}

bool BindingMatches(std::string_view value, const KeyEvent& e) {
  while (!value.empty()) {
    const auto comma = value.find(',');
    const std::string_view item = Trim(value.substr(0, comma));
    value = comma == std::string_view::npos ? std::string_view{} : value.substr(comma + 1);
    if (item.empty()) continue;
    const auto parsed = ParseAlternative(item);
    if (!parsed) continue;
    const auto& [modifiers, code] = *parsed;
    if (code == e.virtual_key && modifiers.shift == e.shift && modifiers.ctrl == e.ctrl && modifiers.alt == e.alt) {
      return true;
    }
  }
  return false;
}

struct Bind {
  std::string name;
  std::shared_ptr<const std::function<void()>> action;
  bool owns_option = false;
};

struct BindRegistry {
  std::mutex mutex;
  std::vector<Bind> binds;
};

BindRegistry& Registry() {
  static BindRegistry registry;
  return registry;
}

// A string option made at run time: its value lives as long as any of the
// entry's callables.
bool RegisterBindOption(std::string_view name, std::string_view default_key, std::string_view description) {
  auto value = std::make_shared<cvar::StringValue>(default_key);
  cvar::FlagEntry entry;
  entry.name = name;
  entry.type = cvar::kTypeString;
  entry.category = "Keys";
  entry.description = description;
  entry.parse = [value](std::string_view text) {
    value->Set(text);
    return true;
  };
  entry.format = [value] { return value->Get(); };
  entry.on_change = [](std::string_view) {};
  entry.default_value = default_key;
  return cvar::RegisterFlag(std::move(entry)).has_value();
}

}  // namespace

void RegisterBind(std::string_view name, std::string_view default_key, std::string_view description,
                  std::function<void()> action) {
  const bool created = cvar::GetFlagInfo(name) == nullptr && RegisterBindOption(name, default_key, description);
  auto shared_action = std::make_shared<const std::function<void()>>(std::move(action));
  BindRegistry& registry = Registry();
  std::lock_guard lock(registry.mutex);
  const auto existing =
      std::find_if(registry.binds.begin(), registry.binds.end(), [&](const Bind& bind) { return bind.name == name; });
  if (existing != registry.binds.end()) {
    existing->action = std::move(shared_action);
    existing->owns_option = existing->owns_option || created;
    return;
  }
  registry.binds.push_back({std::string(name), std::move(shared_action), created});
}

void UnregisterBind(std::string_view name) {
  bool owned = false;
  {
    BindRegistry& registry = Registry();
    std::lock_guard lock(registry.mutex);
    const auto it =
        std::find_if(registry.binds.begin(), registry.binds.end(), [&](const Bind& bind) { return bind.name == name; });
    if (it == registry.binds.end()) return;
    owned = it->owns_option;
    registry.binds.erase(it);
  }
  if (owned) cvar::UnregisterFlag(name);
}

bool ProcessKeyEvent(KeyEvent& e) {
  if (e.handled || e.virtual_key == 0) return false;
  std::vector<Bind> binds;
  {
    BindRegistry& registry = Registry();
    std::lock_guard lock(registry.mutex);
    binds = registry.binds;
  }
  for (const Bind& bind : binds) {
    if (!BindingMatches(cvar::GetFlagByName(bind.name), e)) continue;
    e.handled = true;
    if (!e.repeat && bind.action && *bind.action) (*bind.action)();
    return true;
  }
  return false;
}

std::string VirtualKeyToString(int virtual_key) {
  if ((virtual_key >= '0' && virtual_key <= '9') || (virtual_key >= 'A' && virtual_key <= 'Z')) {
    return std::string(1, static_cast<char>(virtual_key));
  }
  if (virtual_key >= vk::kF1 && virtual_key <= vk::kF24) return NumberedName("F", virtual_key - vk::kF1 + 1);
  if (virtual_key >= vk::kNumpad0 && virtual_key <= vk::kNumpad0 + 9) {
    return NumberedName(kNumpadPrefix, virtual_key - vk::kNumpad0);
  }
  for (const KeyName& key : kNamedKeys) {
    if (key.code == virtual_key) return std::string(key.name);
  }
  return {};
}

int ParseVirtualKey(std::string_view name) {
  if (name.size() == 1) {
    const char c = name[0];
    if (c >= '0' && c <= '9') return c;
    if (c >= 'a' && c <= 'z') return c - 'a' + 'A';
    if (c >= 'A' && c <= 'Z') return c;
  }
  if (name.size() >= 2 && AsciiLower(name[0]) == 'f') {
    const auto number = ParseSmallDecimal(name.substr(1));
    if (number && *number >= 1 && *number <= 24) return vk::F(*number);
  }
  if (name.size() > kNumpadPrefix.size() && EqualsIgnoreCase(name.substr(0, kNumpadPrefix.size()), kNumpadPrefix)) {
    const auto digit = ParseSmallDecimal(name.substr(kNumpadPrefix.size()));
    if (digit && *digit <= 9) return vk::kNumpad0 + *digit;
  }
  for (const KeyName& key : kNamedKeys) {
    if (EqualsIgnoreCase(key.name, name)) return key.code;
  }
  return 0;
}

}  // namespace kuv::ui
