#pragma once

// The guest records of the utility and indexed draws, as big-endian bytes:
// the two "Utility" vertex declarations (12-byte elements {u16 stream, u16
// offset, u32 type, u8 method, u8 usage, u8 usage index, u8 pad}), a XUI
// vertex register block (c0..c11, with the arithmetic bias at c255), a
// movie register block (c0..c9, 160 bytes), a font pair's constants and a
// per-instance vertex parameter list.

#include <array>
#include <cstdint>
#include <vector>

#include "guest_records.h"

namespace qel::demo {

inline constexpr std::uint32_t kUtilityThreeFloats = 0x002A23B9;
inline constexpr std::uint32_t kUtilityTwoFloats = 0x002C23A5;
inline constexpr std::uint32_t kUtilityPackedColour = 0x00182886;

struct GuestDeclarationElement {
  std::uint16_t stream = 0;
  std::uint16_t offset = 0;
  std::uint32_t type = 0;
  std::uint8_t method = 0;
  std::uint8_t usage = 0;
  std::uint8_t usage_index = 0;
};

inline std::vector<std::uint8_t> GuestDeclarationBytes(const std::vector<GuestDeclarationElement>& elements) {
  BigEndianWriter out;
  for (const GuestDeclarationElement& e : elements) {
    out.U16(e.stream).U16(e.offset).U32(e.type).U8(e.method).U8(e.usage).U8(e.usage_index).U8(0);
  }
  return out.Take();
}

// Position (three floats) and colour; 24 bytes.
inline std::vector<GuestDeclarationElement> UntexturedUtilityElements() {
  return {{0, 0, kUtilityThreeFloats, 0, 0, 0}, {0, 8, kUtilityPackedColour, 0, 10, 0}};
}
// Position, texture coordinate and colour; 36 bytes.
inline std::vector<GuestDeclarationElement> TexturedUtilityElements() {
  return {{0, 0, kUtilityTwoFloats, 0, 0, 0}, {0, 8, kUtilityTwoFloats, 0, 5, 0}, {0, 16, kUtilityPackedColour, 0, 10, 0}};
}

using GuestRegister = std::array<float, 4>;

inline std::vector<std::uint8_t> GuestRegisterBytes(const std::vector<GuestRegister>& registers) {
  BigEndianWriter out;
  for (const GuestRegister& r : registers) out.F32(r[0]).F32(r[1]).F32(r[2]).F32(r[3]);
  return out.Take();
}

// A 2D transform (c0..c3) that maps canvas pixels to device coordinates
// through an orthographic projection (c4..c7) of a viewport of width x
// height pixels, the 1280 x 720 canvas unless the surface is larger.
inline std::vector<GuestRegister> CanvasTransformAndProjection(float width = 1280.0f, float height = 720.0f) {
  return {{1, 0, 0, 0},
          {0, 1, 0, 0},
          {0, 0, 1, 0},
          {0, 0, 0, 1},
          {2.0f / width, 0, 0, -1},
          {0, -2.0f / height, 0, 1},
          {0, 0, 1, 0},
          {0, 0, 0, 1}};
}

// c0..c11 of the XUI vertex shader: transform, projection, parameters (x:
// projected depth), texture offset and rows.
inline std::vector<std::uint8_t> XuiRegisterBlock(float depth = 0.0f, float width = 1280.0f, float height = 720.0f) {
  std::vector<GuestRegister> registers = CanvasTransformAndProjection(width, height);
  registers.push_back({depth, 0, 0, 0});
  registers.push_back({0, 0, 0, 0});
  registers.push_back({1, 0, 0, 0});
  registers.push_back({0, 1, 0, 0});
  return GuestRegisterBytes(registers);
}
// c255: the arithmetic bias in x.
inline std::vector<std::uint8_t> XuiBiasRegister(float bias) { return GuestRegisterBytes({{bias, 0, 0, 0}}); }

// c0..c9 of the movie vertex shader; 160 bytes.
inline std::vector<std::uint8_t> MovieRegisterBlock(float depth = 0.0f) {
  std::vector<GuestRegister> registers = CanvasTransformAndProjection();
  registers.push_back({depth, 0, 0, 0});
  registers.push_back({0, 0, 0, 0});
  return GuestRegisterBytes(registers);
}

// A font draw's "Scale" and "Offset" constants (x, y in the first two).
struct GuestFontConstants {
  std::vector<std::uint8_t> scale;
  std::vector<std::uint8_t> offset;
};
inline GuestFontConstants FontConstants(float sx, float sy, float ox, float oy) {
  return {GuestRegisterBytes({{sx, sy, 0, 0}}), GuestRegisterBytes({{ox, oy, 0, 0}})};
}

// Vertices of the utility draws: 8-byte (x, y) for XUI, 16-byte (x, y, u, v)
// for movies.
inline std::vector<std::uint8_t> GuestPoints(const std::vector<std::array<float, 2>>& points, bool with_uv) {
  BigEndianWriter out;
  for (const auto& p : points) {
    out.F32(p[0]).F32(p[1]);
    if (with_uv) out.F32(0).F32(0);
  }
  return out.Take();
}

struct GuestInstanceParameter {
  std::uint32_t source = 0;
  std::uint32_t first_register = 0;
  std::uint32_t count = 0;
};

// An instance's list header (begin at +16, end at +20) at `header`, its
// entries from `entries` on.
inline void WriteInstanceParameterList(std::uint8_t* base, std::uint32_t header, std::uint32_t entries,
                                       const std::vector<GuestInstanceParameter>& list) {
  const auto bytes = static_cast<std::uint32_t>(12 * list.size());
  GuestRecordWriter(base, header, 24).Seek(16).U32(entries).U32(entries + bytes);
  if (list.empty()) return;
  BigEndianWriter out = GuestRecordWriter(base, entries, bytes);
  for (const GuestInstanceParameter& p : list) out.U32(p.source).U32(p.first_register).U32(p.count);
}

}  // namespace qel::demo
