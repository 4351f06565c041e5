/*
 * Turns the text of a pad script into timed events and a clock choice, and reads that text from
 * disk. Lines are cut into tokens, which are views into the caller's text, and both parsers walk
 * the lines with ForEachLine. An event line is taken whole or not at all. ReloadScriptIfChanged
 * compares the file's write time with a stamp and replaces the events only after a complete read,
 * so a failed read leaves the old schedule in place.
 */
#include "scripted_input/input_script.h"

#include <algorithm>
#include <charconv>
#include <fstream>
#include <system_error>

namespace qel {
namespace {

// Time, hold and buttons, plus six analog values.
constexpr std::size_t kMaxLineTokens = 9;

// The carriage return counts as blank, so files with Windows line ends parse the same.
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

// Up to kMaxLineTokens + 1 tokens: one more than any valid line has, so
// that a line with extra tokens is recognised without keeping them all.
std::size_t SplitTokens(std::string_view line, std::array<std::string_view, kMaxLineTokens + 1>& tokens) {
  std::size_t count = 0;
  std::size_t i = 0;
  while (i < line.size() && count < tokens.size()) {
    while (i < line.size() && IsBlank(line[i])) ++i;
    // Only blanks were left: they give no empty token. ParseMilliseconds calls front() on its
    // token and relies on this.
    if (i == line.size()) break;
    const std::size_t start = i;
    while (i < line.size() && !IsBlank(line[i])) ++i;
    tokens[count++] = line.substr(start, i - start);
  }
  return count;
}

// The whole token as a number of the given base within [low, high]; a
// leading '+' or anything but digits (and '-' for signed) refuses it.
template <typename T>
std::optional<T> ParseWhole(std::string_view token, int base, T low, T high) {
  if (token.empty()) return std::nullopt;
  // 64 bits hold negative input as well as 0xFFFFFFFF, so the range test sees the true number
  // before it is narrowed.
  std::int64_t value = 0;
  const char* end = token.data() + token.size();
  const auto [ptr, error] = std::from_chars(token.data(), end, value, base);
  // Leftover text refuses the token: "12x" stops at the x.
  if (error != std::errc{} || ptr != end) return std::nullopt;
  if (value < static_cast<std::int64_t>(low) || value > static_cast<std::int64_t>(high)) return std::nullopt;
  return static_cast<T>(value);
}

std::optional<std::uint32_t> ParseMilliseconds(std::string_view token) {
  // Without this, "-0" would pass as 0.
  if (token.front() == '-') return std::nullopt;
  return ParseWhole<std::uint32_t>(token, 10, 0, 0xFFFFFFFFu);
}

std::optional<std::uint16_t> ParseButtons(std::string_view token) {
  // Hexadecimal with or without the prefix: "0x1000" and "1000" both give 4096. A bare "0x" is not
  // cut and then fails at the x. The sign is tested after the cut, so that "0x-0" does not pass as
  // 0.
  if (token.size() > 2 && token[0] == '0' && (token[1] == 'x' || token[1] == 'X')) token.remove_prefix(2);
  if (token.empty() || token.front() == '-') return std::nullopt;
  return ParseWhole<std::uint16_t>(token, 16, 0, 0xFFFF);
}

std::optional<ScriptedPadEvent> ParseEventLine(const std::array<std::string_view, kMaxLineTokens + 1>& tokens,
                                               std::size_t count) {
  // A comment behind an event is not cut off: its words count as tokens and get the line refused.
  if (count != 3 && count != 9) return std::nullopt;
  const auto at = ParseMilliseconds(tokens[0]);
  const auto hold = ParseMilliseconds(tokens[1]);
  const auto buttons = ParseButtons(tokens[2]);
  if (!at || !hold || !buttons) return std::nullopt;
  ScriptedPadEvent event{.at_ms = *at, .hold_ms = *hold, .buttons = *buttons};
  if (count == 9) {
    for (std::size_t i = 0; i < 6; ++i) {
      const bool trigger = i < 2;
      // Values 0 and 1 are the triggers, 2 to 5 the stick axes; one bad value refuses the whole
      // line.
      const auto value = ParseWhole<std::int32_t>(tokens[3 + i], 10, trigger ? 0 : -32768, trigger ? 255 : 32767);
      if (!value) return std::nullopt;
      event.analog[i] = *value;
    }
    event.has_analog = true;
  }
  return event;
}

template <typename Visit>
void ForEachLine(std::string_view text, Visit visit) {
  std::array<std::string_view, kMaxLineTokens + 1> tokens;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    // The array is reused, so entries from count on may still hold an earlier line's tokens:
    // visitors must look at count first. They take the array by reference, because it is filled
    // while the arguments are evaluated.
    visit(tokens, SplitTokens(line, tokens));
    // The last line needs no newline, and a newline at the very end does not add an empty line.
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
}

std::optional<std::int64_t> LastWriteTime(const std::filesystem::path& path) {
  std::error_code error;
  if (!std::filesystem::is_regular_file(path, error) || error) return std::nullopt;
  const auto time = std::filesystem::last_write_time(path, error);
  if (error) return std::nullopt;
  return static_cast<std::int64_t>(time.time_since_epoch().count());
}

}  // namespace

std::vector<ScriptedPadEvent> ParseScriptEvents(std::string_view text, std::vector<std::string>* refused) {
  std::vector<ScriptedPadEvent> events;
  std::size_t number = 0;
  ForEachLine(text, [&](const auto& tokens, std::size_t count) {
    // Blank and comment lines count too, so the reported number matches the one in an editor.
    ++number;
    if (const auto event = ParseEventLine(tokens, count)) {
      events.push_back(*event);
      return;
    }
    // A line starting with the word clock is quiet even when its clock name is unknown.
    const bool quiet = count == 0 || tokens[0].starts_with('#') || tokens[0] == "clock";
    if (refused == nullptr || quiet) return;
    std::string line;
    for (std::size_t i = 0; i < std::min(count, kMaxLineTokens); ++i) {
      if (i > 0) line += ' ';
      line += tokens[i];
    }
    if (count > kMaxLineTokens) line += " ...";
    refused->push_back("line " + std::to_string(number) + " \"" + line + "\"");
  });
  return events;
}

ScriptClock ParseScriptClock(std::string_view text) {
  ScriptClock clock = ScriptClock::kWall;
  ForEachLine(text, [&](const auto& tokens, std::size_t count) {
    if (count != 2 || tokens[0] != "clock") return;
    if (tokens[1] == "wall") clock = ScriptClock::kWall;
    if (tokens[1] == "game") clock = ScriptClock::kGame;
  });
  return clock;
}

std::vector<ScriptedPadEvent> BuiltInScriptSchedule() {
  std::vector<ScriptedPadEvent> events{{.at_ms = 8000, .hold_ms = 300, .buttons = 0x0010}};
  // (56000 - 11000) / 3000 + 1 = 16 presses, so 17 events with the first.
  for (std::uint32_t at = 11000; at <= 56000; at += 3000) {
    events.push_back({.at_ms = at, .hold_ms = 300, .buttons = 0x1000});
  }
  return events;
}

ScriptFileRead ReadScriptFile(const std::filesystem::path& path) {
  std::error_code error;
  if (!std::filesystem::is_regular_file(path, error)) return {std::nullopt, "cannot be opened"};
  const std::uintmax_t size = std::filesystem::file_size(path, error);
  if (error) return {std::nullopt, "cannot be opened"};
  if (size > kMaxScriptBytes) return {std::nullopt, "is larger than 1 MiB"};
  std::ifstream stream(path, std::ios::binary);
  if (!stream) return {std::nullopt, "cannot be opened"};
  // The file may grow while it is read: the bound holds for what is read.
  std::string text;
  text.reserve(static_cast<std::size_t>(size));
  std::array<char, 64 * 1024> chunk;
  while (stream) {
    stream.read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
    // The last read comes up short and sets the fail state; gcount still tells how many bytes
    // arrived, so they are kept.
    text.append(chunk.data(), static_cast<std::size_t>(stream.gcount()));
    if (text.size() > kMaxScriptBytes) return {std::nullopt, "is larger than 1 MiB"};
  }
  // End of file also ends the loop, so the fail state alone is no error. An empty file gives an
  // empty text, not a failure.
  if (stream.bad()) return {std::nullopt, "cannot be read"};
  return {std::move(text), {}};
}

bool ReloadScriptIfChanged(const std::filesystem::path& path, ScriptStamp& stamp,
                           std::vector<ScriptedPadEvent>& events, std::vector<std::string>* refused) {
  // Taken before the read: if the file is written in between, the stored time is the older one and
  // the next check loads it again.
  const auto time = LastWriteTime(path);
  if (!time) return false;
  if (stamp.valid && stamp.time == *time) return false;
  const ScriptFileRead read = ReadScriptFile(path);
  // The stamp stays as it was, so the next check tries again.
  if (!read.text) return false;
  events = ParseScriptEvents(*read.text, refused);
  stamp = {*time, true};
  return true;
}

}  // namespace qel
