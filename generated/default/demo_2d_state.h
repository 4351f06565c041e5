#pragma once

// The device state the demo's 2D routines (movie, HUD, quad list) set for
// their draws and give back after, as the title's 2D helpers do: the
// viewport, depth test and culling off, their own blend and write enables.

#include <cstdint>

#include "qelvane_pch.h"

namespace qel::demo {

// One device setter call: r3 the device, r4 the word.
void SetDeviceWord(PPCContext& ctx, std::uint8_t* base, std::uint32_t setter, std::uint32_t device, std::uint32_t value,
                   std::uint32_t call);

// One immediate draw of `count` vertices at `vertices`.
void DrawImmediate(PPCContext& ctx, std::uint8_t* base, std::uint32_t device, std::uint32_t primitive,
                   std::uint32_t count, std::uint32_t vertices, std::uint32_t stride, std::uint32_t call);

// The declaration kept in `word`: on first use the element list `list` is
// initialised into `record` and the word names it.
std::uint32_t DemoDeclarationOnce(PPCContext& ctx, std::uint8_t* base, std::uint32_t device, std::uint32_t word,
                                  std::uint32_t record, std::uint32_t list, std::uint32_t call);

// The words the 2D state replaced.
struct Demo2dState {
  std::uint32_t device = 0;
  std::uint32_t saved_viewport = 0;
  std::uint32_t depth_control = 0;
  std::uint32_t raster_control = 0;
  std::uint32_t blend_control = 0;
  std::uint32_t write_enables = 0;
};

// The return address of each guest call, as the caller's code places it.
struct Demo2dStateCalls {
  std::uint32_t viewport = 0;
  std::uint32_t depth = 0;
  std::uint32_t raster = 0;
  std::uint32_t blend = 0;
  std::uint32_t write_enables = 0;
};

// Copies the device's viewport words to `saved_viewport` (a guest record of
// the caller's) and sets `viewport`; then depth test and culling off,
// `blend` and `write_enables`.
Demo2dState SetDemo2dState(PPCContext& ctx, std::uint8_t* base, std::uint32_t device, std::uint32_t saved_viewport,
                           std::uint32_t viewport, std::uint32_t blend, std::uint32_t write_enables,
                           const Demo2dStateCalls& calls);
// Gives the words back in the reverse order, the viewport last.
void RestoreDemo2dState(PPCContext& ctx, std::uint8_t* base, const Demo2dState& state, const Demo2dStateCalls& calls);

}  // namespace qel::demo
