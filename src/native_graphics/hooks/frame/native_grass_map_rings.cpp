/*
 * Finds the cells of a guest grass map that surround the camera and hands them to the per-cell
 * builder; separately, it computes the sort key of a map effect. Guest memory is read through the
 * window, as big-endian words. The draw builder reads constants and parameters first, derives a
 * centre cell and a ring count, fills one context and only then walks the rings. Each visit shares
 * that context, with its counters and output vector.
 */
#include "native_graphics/hooks/frame/native_grass_map_rings.h"

#include <bit>
#include <cmath>
#include <limits>
#include <stdexcept>

#include "kuv/byte_order.h"
#include "native_graphics/bridge/guest_read_window.h"
#include "native_graphics/bridge/guest_reader.h"
#include "native_graphics/bridge/guest_address_math.h"
#include "native_graphics/effects/native_effect_bucket_key.h"
#include "native_graphics/hooks/scene/native_visibility_math.h"

namespace qel::native {
namespace {

// Order matters: the values are loaded into the same positions, and the draw builder takes L from
// index 1.
constexpr std::array<std::uint32_t, 9> kGrassConstants = {0x820009A4, 0x820008CC, 0x820008D4, 0x820021E4, 0x820024A0,
                                                         0x82004FF8, 0x82009654, 0x820124CC, 0x820124D0};
constexpr std::uint32_t kBladeTypePairs = 0x82554488;
constexpr std::uint32_t kGuestWordA = 0x820088F0;
constexpr std::uint32_t kGuestWordB = 0x820088F4;
// Must not exceed the 15 entries of the per-type arrays in the cell context, which are filled up
// to this count.
constexpr std::uint32_t kBladeTypes = 15;
constexpr std::int32_t kMaxRings = 256;
constexpr std::int32_t kMaxSubCells = 256;
constexpr std::int32_t kSmallest = std::numeric_limits<std::int32_t>::min();

using Window = NativeSceneCpuWindow<GuestReader>;

std::uint32_t U32(const Window& window, std::uint32_t address, std::uint64_t offset) {
  return kuv::LoadBE32(window.Bytes(GuestOffset(address, offset), 4));
}
float F32(const Window& window, std::uint32_t address, std::uint64_t offset) {
  return std::bit_cast<float>(U32(window, address, offset));
}
std::uint8_t U8(const Window& window, std::uint32_t address, std::uint64_t offset) {
  return *window.Bytes(GuestOffset(address, offset), 1);
}

// The guest's single-precision fused multiply-add.
float Fused(float a, float b, float c) { return std::fmaf(a, b, c); }

[[noreturn]] void Fail(const char* text) { throw std::runtime_error(text); }

}  // namespace

// Truncates towards zero, so 2.9 gives 2 and -2.9 gives -2. The range checks come before the cast
// because casting NaN or an out-of-range float to an integer is undefined in C++.
std::int32_t SaturateGuestInt32(float value) {
  if (std::isnan(value) || value <= -2147483648.0f) return kSmallest;
  if (value >= 2147483648.0f) return std::numeric_limits<std::int32_t>::max();
  return static_cast<std::int32_t>(value);
}

std::array<std::uint32_t, 9> ReadGrassMapGuestConstants(const Window& window) {
  std::array<std::uint32_t, 9> constants{};
  for (std::size_t i = 0; i < constants.size(); ++i) constants[i] = U32(window, kGrassConstants[i], 0);
  return constants;
}

// Ring i adds 8 * i cells, so two rings visit 1 + 8 + 16 = 25 cells, each once. A ring count of
// zero or less visits the centre alone. Coordinates are computed in 64 bits so that a centre near
// the int32 limits cannot overflow or keep a loop from ending.
void WalkGrassMapRings(std::int32_t cx, std::int32_t cz, std::int32_t rings, NativeGrassMapCellContext& context,
                       NativeGrassCellVisit visit) {
  visit(context, cx, cz);
  for (std::int32_t i = 1; i <= rings; ++i) {
    for (std::int64_t x = std::int64_t{cx} - i; x <= std::int64_t{cx} + i; ++x) {
      visit(context, static_cast<std::int32_t>(x), static_cast<std::int32_t>(std::int64_t{cz} - i));
      visit(context, static_cast<std::int32_t>(x), static_cast<std::int32_t>(std::int64_t{cz} + i));
    }
    // The rows above already covered the corners, so z stops one short at both ends; otherwise
    // corner cells would be visited twice.
    for (std::int64_t z = std::int64_t{cz} - i + 1; z <= std::int64_t{cz} + i - 1; ++z) {
      visit(context, static_cast<std::int32_t>(std::int64_t{cx} - i), static_cast<std::int32_t>(z));
      visit(context, static_cast<std::int32_t>(std::int64_t{cx} + i), static_cast<std::int32_t>(z));
    }
  }
}

std::vector<NativeEffectDraw> BuildNativeGrassMapRingDraws(const Window& window, std::uint32_t grass_map,
                                                           std::uint32_t scene_record,
                                                           NativeGrassMapCounters* counters) {
  NativeGrassMapCounters local;
  NativeGrassMapCounters& count = counters != nullptr ? *counters : local;
  ++count.grass_maps;
  std::vector<NativeEffectDraw> draws;
  // A skipped map still counts in grass_maps, and the scene record is not read for it.
  if (U8(window, grass_map, 0x48C) == 0 || U8(window, grass_map, 0x4E0) == 0) {
    ++count.grass_skipped;
    return draws;
  }

  NativeGrassMapCellContext context;
  context.window = &window;
  context.grass_map = grass_map;
  context.constants = ReadGrassMapGuestConstants(window);
  context.camera.view = ReadGuestVisibilitySource(window.root_reader(), scene_record);
  context.camera.behind = context.camera.view.distance_scale;
  const float l = std::bit_cast<float>(context.constants[1]);
  context.camera.w = l;
  const std::uint32_t view = U32(window, scene_record, 16);
  context.eye = ReadGuestVec3(window.root_reader(), GuestOffset(view, 272));

  const float dx = F32(window, grass_map, 0x454);
  const float dz = F32(window, grass_map, 0x458);
  const float factor = F32(window, grass_map, 0x484);
  const float ox = F32(window, grass_map, 0x464);
  const float oz = F32(window, grass_map, 0x468);
  const std::int32_t s = static_cast<std::int32_t>(U32(window, grass_map, 0x4B0));

  // The reach is measured in sub-cells along each axis, and the larger one is kept so the square
  // rings cover both. A zero spacing gives infinity or NaN here, which the conversion turns into a
  // limit value.
  const std::int32_t t = SaturateGuestInt32((l / dz) * factor);
  const std::int32_t u = SaturateGuestInt32((l / dx) * factor);
  const std::int32_t radius = t > u ? t : u;
  const std::int32_t a = SaturateGuestInt32((l / dx) * (context.eye[0] - ox));
  const std::int32_t b = SaturateGuestInt32((l / dz) * (context.eye[2] - oz));

  if (s == 0) Fail("native grass map: zero sub-cell count (twllei)");
  // Adding s - 1 rounds the later division up for positive values: radius 10 with s = 4 gives span
  // 13 and 3 rings. The sum is unsigned so that it wraps instead of overflowing a signed integer.
  const std::int32_t span = static_cast<std::int32_t>(static_cast<std::uint32_t>(radius) +
                                                      static_cast<std::uint32_t>(s) - 1u);
  // The smallest int32 divided by -1 does not fit in int32, so all three dividends are checked
  // before any division.
  if (s == -1 && (span == kSmallest || a == kSmallest || b == kSmallest)) {
    Fail("native grass map: divw overflow (twlgei)");
  }
  const std::int32_t rings = span / s;
  if (rings > kMaxRings) Fail("native grass map: ring count out of range");
  if (s > kMaxSubCells) Fail("native grass map: sub-cell count out of range");
  // Division truncates towards zero, so with s = 4 the sub-cell positions -3 to 3 all give centre
  // cell 0.
  const std::int32_t cx = a / s;
  const std::int32_t cz = b / s;

  for (std::uint32_t i = 0; i < 4; ++i) context.blade_shape[i] = F32(window, grass_map, 0x474 + 4 * i);
  context.grid_width = U32(window, grass_map, 0x4B8);
  context.grid_height = U32(window, grass_map, 0x4BC);
  context.cell_table = U32(window, grass_map, 0x498);
  context.heights = U32(window, grass_map, 0x4C0);
  context.cell_word = U32(window, grass_map, 0x4A4);
  context.sub_cells = s;
  for (std::uint32_t i = 0; i < kBladeTypes; ++i) {
    context.type_scales[i] = U32(window, grass_map, 0x398 + 12 * i);
    context.type_words[i] = U32(window, grass_map, 0x29C + 16 * i);
    for (std::uint32_t w = 0; w < 4; ++w) context.type_records[i][w] = U32(window, grass_map, 0x19C + 16 * i + 4 * w);
    context.guest_pairs[i] = {U32(window, kBladeTypePairs, 8 * i), U32(window, kBladeTypePairs, 8 * i + 4)};
  }
  context.guest_words = {U32(window, kGuestWordA, 0), U32(window, kGuestWordB, 0)};
  context.block = GuestOffset(grass_map, 0x4E8);
  context.counters = &count;
  // Points at the local vector, so the context must not be used after this function returns.
  context.out = &draws;
  WalkGrassMapRings(cx, cz, rings, context);
  return draws;
}

// The value argument holds the bits of a float and matters only in mode 1; mode 2 works from the
// effect's own factor.
std::uint16_t MakeNativeMapEffectBucketKey(const Window& window, std::uint32_t scene_record,
                                           std::uint32_t map_effect, std::uint32_t value) {
  const std::uint32_t mode = U32(window, map_effect, 52);
  float depth = 0.0f;
  if (mode == 2) {
    depth = F32(window, map_effect, 56) * F32(window, kBucketKeyPriorityScale, 0);
  } else if (mode == 1) {
    const float scaled = Fused(std::bit_cast<float>(value), F32(window, scene_record, 0), F32(window, scene_record, 4));
    depth = scaled * F32(window, map_effect, 56);
  } else {
    Fail("native bucket key for an unsupported sort mode");
  }
  const float low = F32(window, kBucketKeyLow, 0);
  const float high = F32(window, kBucketKeyHigh, 0);
  if (depth < low) {
    depth = low;
  } else if (depth > high) {
    depth = high;
  }
  // Only the low 16 bits are kept, so a truncated value of -1 would become 0xFFFF.
  return static_cast<std::uint16_t>(static_cast<std::uint64_t>(TruncateBucketValue(depth)) & 0xFFFF);
}

}  // namespace qel::native
