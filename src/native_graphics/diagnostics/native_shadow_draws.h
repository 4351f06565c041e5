#pragma once

// The shadow frame's files, as text: the draws file of one side (a header
// line, then one JSON line per draw the draw-list tap recorded), the JSON
// quoting, the one-line summary of a draw's blend and raster state and the
// frame file's line; and the two capture controls on the tap. Pure, except
// the capture controls; the thread that runs the shadow frame.

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "native_graphics/backend/native_draw_list_recorder.h"

namespace qel::native {

// A JSON string literal of the text. Well-formed UTF-8 is copied; every
// byte of an ill-formed sequence is written as \u00XX, so each line parses.
std::string QuoteJsonString(std::string_view text);

// A float as the draws files write it: the shortest text that reads back as
// the same single-precision value, plain or exponent form, whichever is
// shorter (plain on a tie); "nan", "inf", "-inf" as strings.
std::string EncodeShadowFloat(float value);

std::string EncodeShadowDraw(const NativeDrawListRecorder::Entry& entry);
// The header line and one line per entry, each ended by a line feed.
std::string EncodeShadowDraws(std::string_view side, std::uint64_t frame,
                              std::span<const NativeDrawListRecorder::Entry> entries);

// "blend=... mask=... depth=... raster=..." of the six state words, or
// "undecodable" when the native renderer does not support the state.
std::string DescribeBlendRasterState(const std::array<std::uint32_t, 6>& words);

// The frame file's 27 values in their order. The texts go in unchanged and
// must already be JSON (quoted strings, numbers, null, or the elements of
// the two lists).
struct NativeShadowFrameLine {
  std::uint64_t frame = 0;
  std::uint32_t owner = 0;
  std::uint32_t renderer = 0;
  std::uint32_t views = 0;
  std::uint32_t serial = 0;
  std::uint64_t motion_tick = 0;
  std::string motion_fraction;
  std::uint32_t motion_steps = 0;
  bool unlocked = false;
  bool interpolate = false;
  bool tick_frame = false;
  std::string native_image;
  std::string native_draws;
  std::uint64_t native_count = 0;
  std::string guest_image;
  std::string guest_draws;
  std::uint64_t guest_count = 0;
  std::string guest_error;
  std::uint64_t tone_holds = 0;
  std::uint64_t lifetime_holds = 0;
  std::uint32_t restored_words = 0;
  std::string restored;
  std::uint64_t samplers_restored = 0;
  std::string scene_native;
  std::string scene_guest;
  std::string scene_error;
  std::string excluded;
};
std::string EncodeShadowFrameLine(const NativeShadowFrameLine& line);

// The tap's current draw state back to empty and its saved states dropped;
// label, entries and capture stay.
void ResetDrawListCapture(NativeDrawListRecorder& tap);
// Starts a capture on the calling thread: the label, no entries, an empty
// draw state.
void BeginDrawListCapture(NativeDrawListRecorder& tap, std::string label);

}  // namespace qel::native
