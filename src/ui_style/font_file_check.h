#pragma once

// A first check of font bytes before ImGui's rasteriser, which trusts the
// data's offsets, parses them. Portable: no ImGui.

#include <cstdint>
#include <span>

namespace qel {

// True for a single TrueType or OpenType (CFF) font whose table directory
// lies within the data.
bool IsSfntFontData(std::span<const std::uint8_t> data);

}  // namespace qel
