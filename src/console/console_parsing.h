#pragma once

// The console's text side: lines into commands, commands into words, the
// argument check with its messages, durations and 'at' lines. Pure string
// work; nothing here throws for bad input.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "console/console_types.h"

namespace qel::console {

// Simulation ticks per second.
inline constexpr double kTicksPerSecond = 60.0;

bool IsSpace(char c);
std::string_view TrimSpace(std::string_view text);
std::string LowerAscii(std::string_view text);
bool LessIgnoringCase(std::string_view a, std::string_view b);
bool EqualsIgnoringCase(std::string_view a, std::string_view b);

// Commands at ';' outside quotes, comments ('#', "//" at a word start) cut
// off; quotes and escapes stay in the commands.
std::vector<std::string> SplitCommands(std::string_view text);
// Words at whitespace; a quoted word loses its quotes and takes escapes.
std::vector<std::string> SplitWords(std::string_view command);
// SplitCommands of every line of a script.
std::vector<std::string> SplitScriptLines(std::string_view text);
// The words after the first, joined by single spaces.
std::string JoinArgs(const std::vector<std::string>& words);

struct AtLine {
  std::uint64_t time = 0;
  std::string command;
};
std::optional<AtLine> ParseAt(const std::vector<std::string>& words);

// Empty when the arguments are accepted, else the message.
std::string CheckArguments(const Command& command, const std::vector<std::string>& args);
std::string UsageText(const Command& command);
std::optional<bool> ParseOnOff(std::string_view text);
std::optional<std::uint64_t> ParseDuration(std::string_view text);
std::string FormatLimit(double x);

}  // namespace qel::console
