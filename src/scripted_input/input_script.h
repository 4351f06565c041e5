#pragma once

// The scripted pad's schedule: its text form, the built-in schedule and the
// file reads with their size bound. Pure apart from the file reads; any
// thread.

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qel {

struct ScriptedPadEvent {
  std::uint32_t at_ms = 0;
  std::uint32_t hold_ms = 0;
  std::uint16_t buttons = 0;
  // Left trigger, right trigger, left X, left Y, right X, right Y.
  std::array<std::int32_t, 6> analog{};
  bool has_analog = false;
  bool operator==(const ScriptedPadEvent&) const = default;
};

enum class ScriptClock : std::int32_t { kWall = 0, kGame = 1 };

// Event lines in file order. Blank lines, comments ("#") and clock lines are
// skipped; every other line that is no event is skipped and, when `refused`
// is given, named there ("line 3 \"100 x 0010\"").
std::vector<ScriptedPadEvent> ParseScriptEvents(std::string_view text, std::vector<std::string>* refused = nullptr);
// The last valid clock line decides; wall without one.
ScriptClock ParseScriptClock(std::string_view text);
// Start at 8 s, then A every 3 s from 11 s to 56 s, 300 ms each.
std::vector<ScriptedPadEvent> BuiltInScriptSchedule();

// A script larger than this is refused as unreadable.
constexpr std::uintmax_t kMaxScriptBytes = 1u << 20;

struct ScriptFileRead {
  std::optional<std::string> text;
  // Why there is no text ("cannot be opened", "is larger than 1 MiB", ...).
  std::string failure;
};
ScriptFileRead ReadScriptFile(const std::filesystem::path& path);

// The file's last-write time as last loaded.
struct ScriptStamp {
  std::int64_t time = 0;
  bool valid = false;
};

// Replaces `events` when the file's last-write time differs from `stamp`
// and the file reads whole; the clock is not re-read.
bool ReloadScriptIfChanged(const std::filesystem::path& path, ScriptStamp& stamp,
                           std::vector<ScriptedPadEvent>& events, std::vector<std::string>* refused = nullptr);

}  // namespace qel
