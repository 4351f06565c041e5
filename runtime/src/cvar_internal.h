#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kuv::cvar::detail {

// Where a value comes from. A start-up source does not override a value
// that a stronger one gave: the command line beats the environment, and
// both beat the configuration file. Later changes (settings, console) always
// apply.
enum class Source : int {
  kLive = 0,
  kConfigFile = 1,
  kEnvironment = 2,
  kCommandLine = 3,
};

// SetFlagByName with the source of the text; `label` names it in refusal
// messages ("the command line", "qelvane.toml", ...).
bool SetFlagFromSource(std::string_view name, std::string_view value, Source source, std::string_view label);

// The variable's value as UTF-8, or none when it is not set.
std::optional<std::string> GetEnvironmentUtf8(const std::string& variable);

}  // namespace kuv::cvar::detail
