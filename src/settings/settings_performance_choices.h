#pragma once

// What the Performance page shows and writes, apart from drawing. Portable.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace qel {

struct FrameRateEntry {
  const char* label;
  bool unlocked;
  std::int32_t cap;
};
extern const std::array<FrameRateEntry, 6> kFrameRateEntries;

// The entry for the live unlock switch and cap; -1 when none fits.
int FrameRateEntryFor(bool unlocked, std::int64_t cap);
// The closed box's text when no entry fits: "Custom (unlocked, cap 100)".
std::string FrameRateCustomText(bool unlocked, std::int64_t cap);
// Entries 1..5 (unlocked) can be chosen only on Direct3D 12.
std::uint32_t FrameRateDisabledEntries(bool d3d12);
const char* FrameRateHelp(bool d3d12);
const char* LowLatencyHelp(bool d3d12);
// Whether the live scene back end is Direct3D 12.
bool SceneBackendIsD3d12(std::string_view backend);

// VSync is on unless the value is exactly "false".
bool VsyncOn(std::string_view value);

// CPU priority 0..2, 2 for an empty value.
int CpuPriorityEntry(std::string_view value);

// Performance overlay: 0 off; on: detail d gives 1 + clamp(d, 0, 2); an
// empty detail gives 2.
int PerfOverlayEntry(bool show_fps, std::string_view detail);

// Frame pacing: on 0 ("Even"), off 1.
int FramePacingEntry(bool before_present);

}  // namespace qel
