/*
 * Builds one sagging strip for each wire record that is enabled, near enough and inside the view.
 * BuildNativeElectricWireDraws reads the shared constants, the camera and the record range, then
 * fills one sag table used by all records. Each record passes the enable, distance and frustum
 * tests in that order, and a rejected one is counted under the first test it fails. Survivors
 * become ten points, which BuildNativeEffectWireStrip widens through the common line strip builder
 * and reduces to position and packed colour.
 */
#include "native_graphics/effects/native_electric_wires.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <stdexcept>

#include "kuv/byte_order.h"
#include "native_graphics/bridge/guest_read_window.h"
#include "native_graphics/bridge/guest_reader.h"
#include "native_graphics/effects/native_effect_fused.h"
#include "native_graphics/bridge/guest_address_math.h"
#include "native_graphics/world/native_skeletal_math.h"

namespace qel::native {
namespace {

constexpr std::uint32_t kWireConstants = 0x82002710;
constexpr std::uint32_t kRecordBytes = 96;
// An exclusive bound one record past the largest accepted range: 4,096 records are 393,216 bytes
// and pass, while 4,097 reach the limit.
constexpr std::uint32_t kRangeLimit = 96 * 4097;
constexpr int kWirePoints = 10;

float FloatAt(const std::uint8_t* bytes) { return std::bit_cast<float>(kuv::LoadBE32(bytes)); }

NativeEffectVector3 VectorAt(const std::uint8_t* bytes) {
  return {FloatAt(bytes), FloatAt(bytes + 4), FloatAt(bytes + 8)};
}

// (p, 1) x V over the first three columns.
NativeEffectVector3 ToView(const float* v, const NativeEffectVector3& p) {
  NativeEffectVector3 out;
  // Points are row vectors, so the translation sits in elements 12 to 14. The brackets fix the
  // order of the float additions.
  for (int c = 0; c < 3; ++c) out[c] = ((p[0] * v[c] + p[1] * v[4 + c]) + p[2] * v[8 + c]) + v[12 + c];
  return out;
}

// The y square is rounded to float first, then z and x are added in fused steps; another order may
// differ in the last bit.
float SquaredLength(const NativeEffectVector3& p) { return EffectFma(p[0], p[0], EffectFma(p[2], p[2], p[1] * p[1])); }

struct WireView {
  float matrix[16];
  float planes[4][4];
  float zmin;
  float zmax;
};

WireView ReadWireView(const NativeSceneCpuWindow<GuestReader>& window, std::uint32_t camera) {
  WireView view;
  const std::uint8_t* matrix = window.Bytes(GuestOffset(camera, 0x60), 64);
  // The result is dropped on purpose: the call covers the address of the block's last byte, 103
  // past its start, while the next line computes only the start.
  GuestOffset(camera, 0x120 + 103);
  const std::uint8_t* block = window.Bytes(GuestOffset(camera, 0x120), 104);
  for (int i = 0; i < 16; ++i) view.matrix[i] = FloatAt(matrix + 4 * i);
  for (int p = 0; p < 4; ++p) {
    for (int c = 0; c < 4; ++c) view.planes[p][c] = FloatAt(block + 0x20 + 16 * p + 4 * c);
  }
  view.zmin = FloatAt(block + 0x60);
  view.zmax = FloatAt(block + 0x64);
  return view;
}

// A sphere test in view space. Planes 0 and 1 are tested on x and z, planes 2 and 3 on y and z,
// and a positive side is outside. The comparisons are strict, so a sphere just touching a boundary
// is kept; with zmin 1 and radius 2 it is dropped only below z = -1.
bool Outside(const WireView& view, const NativeEffectVector3& c, float r) {
  if (c[2] < view.zmin - r || c[2] > view.zmax + r) return true;
  for (int p = 0; p < 4; ++p) {
    const float side = p < 2 ? c[0] * view.planes[p][0] : c[1] * view.planes[p][1];
    if (side + c[2] * view.planes[p][2] > r) return true;
  }
  return false;
}

}  // namespace

float NativeWireSine(float x) { return static_cast<float>(NativeGuestSine(static_cast<double>(x))); }

std::array<float, 4> ReadElectricWireGuestConstants(const NativeSceneCpuWindow<GuestReader>& window) {
  const std::uint8_t* bytes = window.Bytes(kWireConstants, 16);
  return {FloatAt(bytes), FloatAt(bytes + 4), FloatAt(bytes + 8), FloatAt(bytes + 12)};
}

std::vector<NativeEffectWireVertex> BuildNativeEffectWireStrip(std::span<const NativeEffectVector3> points,
                                                               std::uint32_t colour, float width,
                                                               const NativeEffectVector3& eye,
                                                               const NativeEffectConstants& constants) {
  std::vector<NativeEffectLinePoint> line;
  line.reserve(std::min(points.size(), kNativeEffectRibbonLimit));
  for (std::size_t i = 0; i < points.size() && i < kNativeEffectRibbonLimit; ++i) {
    // The zero v, like the zero colour passed below, is a filler the line builder needs; neither
    // reaches the wire vertices.
    line.push_back({points[i][0], points[i][1], points[i][2], 0.0f});
  }
  const std::vector<NativeEffectRibbonVertex> strip =
      BuildNativeEffectLineStrip(line, {0, 0, 0, 0}, width, eye, constants);
  std::vector<NativeEffectWireVertex> out;
  out.reserve(strip.size());
  for (const NativeEffectRibbonVertex& v : strip) out.push_back({v.x, v.y, v.z, colour});
  return out;
}

std::vector<NativeEffectDraw> BuildNativeElectricWireDraws(const NativeSceneCpuWindow<GuestReader>& window,
                                                           std::uint32_t wire, std::uint32_t camera,
                                                           const NativeEffectBuildContext& context,
                                                           NativeElectricWireCounters* counters) {
  NativeElectricWireCounters ignored;
  // Lets the loop count unconditionally. The caller's counters are added to, never reset, so they
  // can run over several wires and must start at zero.
  NativeElectricWireCounters& count = counters != nullptr ? *counters : ignored;
  const auto [limit, fraction, sag_step, width] = ReadElectricWireGuestConstants(window);
  const WireView view = ReadWireView(window, camera);
  const std::uint32_t first = kuv::LoadBE32(window.Bytes(GuestOffset(wire, 0x184), 4));
  const std::uint32_t end = kuv::LoadBE32(window.Bytes(GuestOffset(wire, 0x188), 4));
  // The reversed test comes first because the unsigned subtraction would otherwise wrap.
  if (end < first || (end - first) % kRecordBytes != 0 || end - first >= kRangeLimit) {
    throw std::runtime_error("invalid native electric wire records");
  }
  const float phase_offset = FloatAt(window.Bytes(GuestOffset(wire, 0x190), 4));
  std::array<float, kWirePoints> sag;
  float angle = context.K(0);
  for (int i = 0; i < kWirePoints; ++i) {
    sag[i] = NativeWireSine(angle);
    // The angle grows by repeated addition, so its rounding accumulates; i * sag_step could give
    // slightly different values.
    angle = angle + sag_step;
  }
  std::vector<NativeEffectDraw> draws;
  // An empty range still reads the constants, camera and phase first, so a failure there is
  // reported even for a wire without records.
  if (first == end) return draws;
  const std::uint8_t* records = window.Bytes(first, end - first);
  for (std::uint32_t offset = 0; offset < end - first; offset += kRecordBytes) {
    const std::uint8_t* record = records + offset;
    ++count.wire_records;
    if (record[0x58] == 0) {
      ++count.disabled;
      continue;
    }
    const NativeEffectVector3 a = VectorAt(record + 0x20);
    const NativeEffectVector3 b = VectorAt(record + 0x30);
    // Both ends must lie beyond the limit, so a long wire with one end near the camera stays. The
    // limit is already squared, which spares a square root.
    if (SquaredLength(ToView(view.matrix, a)) > limit && SquaredLength(ToView(view.matrix, b)) > limit) {
      ++count.distant;
      continue;
    }
    if (Outside(view, ToView(view.matrix, VectorAt(record + 0x40)), FloatAt(record + 0x50))) {
      ++count.culled;
      continue;
    }
    const float sway = NativeWireSine(FloatAt(record + 0x54) + phase_offset) * context.K(2);
    // Point i starts from a plus i steps of d, so the tenth point has taken nine steps and meets b
    // only if the fraction is 1/9.
    const NativeEffectVector3 d = {fraction * (b[0] - a[0]), fraction * (b[1] - a[1]), fraction * (b[2] - a[2])};
    std::array<NativeEffectVector3, kWirePoints> points;
    NativeEffectVector3 base = a;
    for (int i = 0; i < kWirePoints; ++i) {
      // Sag lowers y, and sway moves x and z equally in proportion to it: sag 0.5 with sway 0.2
      // shifts the point by (0.1, -0.5, 0.1). Where sag is zero the point does not swing. The
      // offset never enters base, so it does not build up along the wire.
      points[i] = {base[0] + sway * sag[i], base[1] - sag[i], base[2] + sway * sag[i]};
      for (int c = 0; c < 3; ++c) base[c] = base[c] + d[c];
    }
    std::vector<NativeEffectWireVertex> strip =
        BuildNativeEffectWireStrip(points, kNativeWireColour, width, context.eye, context.constants);
    if (strip.empty()) continue;
    NativeEffectDraw draw;
    // The layout has to match the element type stored below, here the wire vertex of position and
    // packed colour.
    draw.layout = 3;
    draw.techniqueSlot = 3;
    draw.techniqueOwner = context.techniqueOwner;
    draw.depthWriteOverride = 1;
    draw.depthWrite = 1;
    draw.elements = std::move(strip);
    draws.push_back(std::move(draw));
    ++count.strips;
  }
  return draws;
}

}  // namespace qel::native
