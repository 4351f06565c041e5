/*
 * Turns one grid cell of a grass map into draws, reading cell indices, heights, blade entries and
 * texture coordinates as big-endian data through the context's window. BuildNativeGrassMapCell
 * rejects the cell by bounds, by the top bit of its index and by a bounding sphere, then walks its
 * sub-cells and hands each entry with a non-zero type to BuildBlade. BuildBlade appends vertices
 * to one list per type, held only for this call. EmitType runs after the whole walk and moves each
 * non-empty list into a draw. Counters, output and the declaration_verified flag live in the
 * context and carry over from cell to cell.
 */
#include "native_graphics/effects/native_grass_map_cell.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <stdexcept>

#include "kuv/byte_order.h"
#include "native_graphics/bridge/guest_read_window.h"
#include "native_graphics/bridge/guest_reader.h"
#include "native_graphics/effects/native_effect_fused.h"
#include "native_graphics/effects/native_electric_wires.h"
#include "native_graphics/bridge/guest_address_math.h"
#include "native_graphics/world/native_skeletal_math.h"

namespace qel::native {
namespace {

using Window = NativeSceneCpuWindow<GuestReader>;

// Types come from a four-bit field, where 0 means no blade. The context's per-type arrays hold 15
// entries indexed by t - 1, while the local lists have 16 slots so that t indexes them directly.
constexpr int kBladeTypes = 15;
constexpr std::uint32_t kBladeVertices = 8;
constexpr std::uint32_t kVertexBytes = 36;

float F32(const Window& window, std::uint32_t address, std::uint64_t offset) {
  return std::bit_cast<float>(kuv::LoadBE32(window.Bytes(GuestOffset(address, offset), 4)));
}
std::uint32_t U32(const Window& window, std::uint32_t address, std::uint64_t offset) {
  return kuv::LoadBE32(window.Bytes(GuestOffset(address, offset), 4));
}
float AsFloat(std::uint32_t word) { return std::bit_cast<float>(word); }

struct TypeVertices {
  std::vector<NativeEffectRibbonVertex> vertices;
  std::uint32_t quads = 0;
};

struct Shape {
  float c[9];
  float size_x, size_z, range;
};

// The blade of one sub-cell entry at (xs, zs): culled, faded or appended
// to its type's vertices.
void BuildBlade(NativeGrassMapCellContext& context, const Shape& k, const std::uint8_t* entry, float xs, float zs,
                std::array<TypeVertices, kBladeTypes + 1>& types) {
  NativeGrassMapCounters& count = *context.counters;
  // Byte 0 holds the type above the level: 0x3A is type 3, level 10. Callers must pass only
  // entries of 16 or more, otherwise t - 1 below would index before the arrays.
  const int t = entry[0] >> 4;
  const float level = static_cast<float>(entry[0] & 0xF);
  const float ox = static_cast<float>(static_cast<std::int8_t>(entry[1]) >> 4);
  // Both halves of byte 1 are signed, -8 to 7. The low half is moved up first so that the right
  // shift extends its sign: 0x2F gives ox = 2 and oz = -1.
  const float oz = static_cast<float>(static_cast<std::int8_t>(static_cast<std::uint8_t>(entry[1] << 4)) >> 4);
  const float h16 = static_cast<float>(static_cast<std::int16_t>(kuv::LoadBE16(entry + 2)));
  const float low = AsFloat(context.guest_pairs[t - 1][0]);
  const float high = AsFloat(context.guest_pairs[t - 1][1]);

  const float bx = EffectFma(k.c[6], k.size_x * ox, xs);
  const float bz = EffectFma(oz * k.size_z, k.c[6], zs);
  const float base_y = h16 * k.c[6];
  // The blade's height: low plus level steps of c[5] times the span between the type's two values,
  // so level 0 gives exactly low.
  const float m = EffectFma(k.c[5], (high - low) * level, low);
  const float centre_y = k.c[2] * m + base_y;
  const float radius = k.c[2] * m * k.c[8];
  if (!SphereInNativeViewFrustum(context.camera, bx, centre_y, bz, radius, k.range)) {
    ++count.blades_culled;
    return;
  }
  const float dx = bx - context.eye[0], dy = base_y - context.eye[1], dz = bz - context.eye[2];
  const float d2 = EffectFma(dz, dz, EffectFma(dx, dx, dy * dy));
  const float distance = d2 == k.c[0] ? d2 : std::sqrt(d2);
  // Rises linearly with distance, from 0 at range * c[4]. If range is 100, c[3] 0.25 and c[4]
  // 0.75, a blade 85 away gets (85 - 75) / 25 = 0.4. Nearer blades get a negative value, which the
  // min in alpha caps at c[1].
  const float fade = -EffectFma(k.range, k.c[4], -distance) / (k.range * k.c[3]);
  if (fade > k.c[1]) {
    ++count.blades_faded;
    return;
  }
  ++count.blades_drawn;
  const float angle = level * k.c[7];
  const float s = angle == 0 ? angle : NativeWireSine(angle);
  const float c = angle == 0 ? 1.0f : static_cast<float>(NativeGuestCosine(static_cast<double>(angle)));
  const float a = k.c[2] * (s * m);
  const float b = k.c[2] * (c * m);
  const float top = base_y + m;
  const std::array<std::uint32_t, 4>& colour = context.type_records[t - 1];
  const float alpha = std::min(k.c[1], k.c[1] - fade) * AsFloat(colour[3]);
  // The first four corners extend along (a, b) and the last four along (b, -a), which is
  // perpendicular, so the two quads cross at the blade's centre. Each quad lists its two top
  // corners before its two base corners.
  const float xs8[8] = {bx - a, bx + a, bx + a, bx - a, bx - b, bx + b, bx + b, bx - b};
  const float ys8[8] = {top, top, base_y, base_y, top, top, base_y, base_y};
  const float zs8[8] = {bz - b, bz + b, bz + b, bz - b, bz + a, bz - a, bz - a, bz + a};
  TypeVertices& out = types[t];
  for (std::uint32_t i = 0; i < kBladeVertices; ++i) {
    // The two zeros are u and v, which EmitType fills in later.
    out.vertices.push_back({xs8[i], ys8[i], zs8[i], 0.0f, 0.0f, AsFloat(colour[0]), AsFloat(colour[1]),
                            AsFloat(colour[2]), alpha});
  }
  out.quads += 2;
}

void EmitType(NativeGrassMapCellContext& context, int t, TypeVertices& type) {
  const Window& window = *context.window;
  // A blade adds 8 vertices and 2 quads, so the check holds only if the two guest words agree with
  // that. With words 4 and 0, three blades give 6 * 4 + 0 = 24 vertices.
  const std::uint64_t expected = std::uint64_t{type.quads} * context.guest_words[0] + context.guest_words[1];
  if (type.vertices.size() != expected) {
    throw std::runtime_error("native grass map: quad list vertex count differs from 8218D3F0's");
  }
  // The flag is set only after the check passes, so the guest words are read until one cell
  // succeeds and not again for this context.
  if (!context.declaration_verified) {
    const std::uint32_t declaration = U32(window, context.block, 0x3C);
    if (declaration == 0 || U32(window, context.block, 0x40) == U32(window, declaration, 4)) {
      throw std::runtime_error("native grass map: Utility declaration missing (8218D440 traps)");
    }
    context.declaration_verified = true;
  }
  const std::uint32_t buffer = context.type_scales[t - 1];
  // Vertex i takes its u and v from vertex i of the type's guest buffer, at bytes 12 and 16 of 36.
  // The corner order in BuildBlade therefore decides which coordinates a corner receives.
  const std::uint8_t* guest = window.Bytes(buffer, std::uint64_t{kVertexBytes} * type.vertices.size());
  for (std::size_t i = 0; i < type.vertices.size(); ++i) {
    type.vertices[i].u = AsFloat(kuv::LoadBE32(guest + kVertexBytes * i + 12));
    type.vertices[i].v = AsFloat(kuv::LoadBE32(guest + kVertexBytes * i + 16));
  }
  NativeEffectDraw draw;
  draw.layout = 1;
  draw.techniqueSlot = 4;
  draw.techniqueOwner = context.block;
  draw.texture = context.type_words[t - 1];
  draw.blend = 0;
  draw.depthWriteOverride = 1;
  draw.depthWrite = 0;
  draw.ribbonVertices = std::move(type.vertices);
  context.out->push_back(std::move(draw));
  ++context.counters->grass_draws;
}

}  // namespace

bool SphereInNativeViewFrustum(const NativeGrassCamera& camera, float x, float y, float z, float r, float r2) {
  const std::array<float, 16>& v = camera.view.matrix;
  const std::array<float, 24>& block = camera.view.planes;
  const float w = camera.w;
  const float depth = EffectFma(x, v[2], EffectFma(w, v[14], EffectFma(y, v[6], z * v[10])));
  // r2 limits how far behind the camera a centre may lie, with negative depth scaled by the behind
  // factor. It is separate from r, which widens the near and far limits.
  if (r2 < -depth * camera.behind || depth < camera.view.near_distance - r ||
      depth > camera.view.far_distance + r) {
    return false;
  }
  const float vx = EffectFma(w, v[12], EffectFma(y, v[4], EffectFma(x, v[0], z * v[8])));
  if (r < EffectFma(depth, block[10], vx * block[8]) || r < EffectFma(depth, block[14], vx * block[12])) return false;
  const float vy = EffectFma(x, v[1], EffectFma(w, v[13], EffectFma(y, v[5], z * v[9])));
  if (r < EffectFma(depth, block[18], vy * block[17]) || r < EffectFma(depth, block[22], vy * block[21])) return false;
  return true;
}

void BuildNativeGrassMapCell(NativeGrassMapCellContext& context, std::int32_t x, std::int32_t y) {
  NativeGrassMapCounters& count = *context.counters;
  ++count.grass_cells;
  if (context.visited != nullptr) context.visited->emplace_back(x, y);
  if (x < 0 || y < 0 || static_cast<std::uint32_t>(x) >= context.grid_width ||
      static_cast<std::uint32_t>(y) >= context.grid_height) {
    ++count.grass_outside;
    return;
  }
  const Window& window = *context.window;
  // Row-major index, widened to 64 bits before the multiplication so that a large grid cannot wrap
  // it.
  const std::uint64_t cell = std::uint64_t{static_cast<std::uint32_t>(x)} +
                             std::uint64_t{static_cast<std::uint32_t>(y)} * context.grid_width;
  const std::uint32_t index = U32(window, context.cell_table, 4 * cell);
  if ((index & 0x80000000u) != 0) {
    ++count.grass_empty;
    return;
  }
  Shape k;
  for (int i = 0; i < 9; ++i) k.c[i] = AsFloat(context.constants[i]);
  const std::uint32_t grass_map = context.grass_map;
  k.size_x = F32(window, grass_map, 0x454);
  k.size_z = F32(window, grass_map, 0x458);
  k.range = F32(window, grass_map, 0x484);
  const float origin_x = F32(window, grass_map, 0x464);
  const float origin_z = F32(window, grass_map, 0x468);
  const auto [pitch_x, pitch_z, half_x, half_z] = context.blade_shape;

  const float base = F32(window, context.heights, 8ull * index);
  const float top = F32(window, context.heights, 8ull * index + 4);
  // With c[2] at 0.5, heights 2 and 6 give g = 2 and a centre at 4. The radius is then the half
  // diagonal of the cell's box.
  const float g = (top - base) * k.c[2];
  const float cx = EffectFma(static_cast<float>(x), pitch_x, half_x) + origin_x;
  const float cy = g + base;
  const float cz = EffectFma(static_cast<float>(y), pitch_z, half_z) + origin_z;
  const float radius = std::sqrt(EffectFma(g, g, EffectFma(half_z, half_z, half_x * half_x)));
  if (!SphereInNativeViewFrustum(context.camera, cx, cy, cz, radius, radius + k.range)) {
    ++count.grass_culled;
    return;
  }
  const std::int32_t w = context.sub_cells;
  if (w < 1) return;
  const std::uint64_t per_cell = std::uint64_t(w) * std::uint64_t(w);
  // Each index owns per_cell consecutive four-byte entries: index 3 with 4 sub-cells a side starts
  // 4 * 3 * 16 = 192 bytes in.
  const std::uint8_t* entries =
      window.Bytes(GuestOffset(context.cell_word, 4 * std::uint64_t{index} * per_cell), 4 * per_cell);
  std::array<TypeVertices, kBladeTypes + 1> types;
  float zs = EffectFma(static_cast<float>(std::int64_t{y} * w), k.size_z, origin_z);
  const float row_x = EffectFma(static_cast<float>(x), static_cast<float>(w) * k.size_x, origin_x);
  for (std::int32_t row = 0; row < w; ++row) {
    float xs = row_x;
    for (std::int32_t column = 0; column < w; ++column) {
      const std::uint8_t* entry = entries + 4 * (std::uint64_t(row) * w + column);
      if (entry[0] >= 16) {
        ++count.blades;
        BuildBlade(context, k, entry, xs, zs, types);
      }
      // Positions advance by repeated addition, so rounding accumulates along the row. Computing
      // them from the column number could change the low bits.
      xs = xs + k.size_x;
    }
    zs = zs + k.size_z;
  }
  for (int t = 1; t <= kBladeTypes; ++t) {
    if (!types[t].vertices.empty()) EmitType(context, t, types[t]);
  }
}

}  // namespace qel::native
