// One grass-map cell over synthetic guest memory: the cell's outcomes, the
// blade geometry, offsets, per-type draws with the guest's texture
// coordinates, and the two guest traps the builder reports.

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <optional>
#include <vector>

#include "effects/effect_guest_fixture.h"
#include "native_graphics/bridge/guest_read_window.h"
#include "native_graphics/effects/native_grass_map_cell.h"

namespace qel::native::test {
namespace {

// Guest addresses inside the one arena, spaced so the tables never overlap: the largest, 64
// vertices of 36 bytes at kVertexBuffer, takes 0x900 bytes and ends well before kDeclaration. Keep
// that spacing when a table grows, or one poke will change another table.
constexpr std::uint32_t kMap = kEffectArena;
constexpr std::uint32_t kCells = kEffectArena + 0x1000;
constexpr std::uint32_t kHeights = kEffectArena + 0x1100;
constexpr std::uint32_t kBlades = kEffectArena + 0x1200;
constexpr std::uint32_t kVertexBuffer = kEffectArena + 0x2000;
constexpr std::uint32_t kDeclaration = kEffectArena + 0x3000;

// The context holds guest floats as raw 32-bit words, so values go in as bit patterns; a numeric
// conversion would turn 0.5 into 0.
std::uint32_t Bits(float f) { return std::bit_cast<std::uint32_t>(f); }

// Sets up a 2 by 2 grid that BuildNativeGrassMapCell can run on as it stands, except that no
// blades are written: a test adds them with Blade. The context points at the fixture's counters
// and draws, so results add up over the builds of one test.
class GrassMapCell : public EffectGuestTest {
 protected:
  void SetUp() override {
    EffectGuestTest::SetUp();
    // Sub-cells 0.5 apart, two a side; cells a unit apart from z = -20.
    poker.F32(kMap + 0x454, 0.5f);
    poker.F32(kMap + 0x458, 0.5f);
    poker.F32(kMap + 0x484, 1000.0f);
    poker.F32(kMap + 0x468, -20.0f);
    // Cell (0, 0) record 0, (1, 0) empty, (0, 1) record 1, (1, 1) record 0.
    const std::uint32_t cells[4] = {0, 0x80000000u, 1, 0};
    // Index is x + 2 * z, so cell (0, 1) reads entry 2 and gets record 1. The top bit in entry 1
    // is what makes (1, 0) count as empty.
    for (std::uint32_t i = 0; i < 4; ++i) poker.U32(kCells + 4 * i, cells[i]);
    poker.F32(kHeights + 4, 2.0f);
    poker.F32(kHeights + 12, 2.0f);
    for (std::uint32_t i = 0; i < 64; ++i) {
      // The two texture coordinates carry the vertex's own index, i and i + 0.5, so a test can
      // tell from a drawn vertex which guest vertex it was read from.
      poker.F32(kVertexBuffer + 36 * i + 12, static_cast<float>(i));
      poker.F32(kVertexBuffer + 36 * i + 16, i + 0.5f);
    }
    // The builder reports a trap when this word is zero and a blade has to be drawn, so the
    // default must be non-zero.
    poker.U32(kMap + 0x4E8 + 0x3C, kDeclaration);
    poker.U32(kMap + 0x4E8 + 0x40, 1);

    const float c[9] = {0.0f, 1.0f, 0.5f, 1.0f, 0.5f, 1.0f, 1.0f, 0.25f, 1.0f};
    for (int i = 0; i < 9; ++i) context.constants[i] = Bits(c[i]);
    // Tests go on poking memory after this point and expect the builder to see the new bytes, so
    // the window has to read guest memory live, not from a copy taken here.
    window.emplace(reader, kEffectArena, kEffectArenaSize);
    context.window = &*window;
    context.grass_map = kMap;
    context.camera.view.matrix = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    // The side planes lie four values apart from index 8, and these are their third components.
    // With the rest left alone, a cell at z = -20 is on the inner side of all four.
    for (int i : {10, 14, 18, 22}) context.camera.view.planes[i] = 1.0f;
    context.camera.view.near_distance = -1000.0f;
    context.camera.view.far_distance = 0.0f;
    context.camera.behind = 1.0f;
    context.camera.w = 1.0f;
    context.blade_shape = {1.0f, 1.0f, 0.5f, 0.5f};
    context.grid_width = 2;
    context.grid_height = 2;
    context.cell_table = kCells;
    context.heights = kHeights;
    context.cell_word = kBlades;
    // Two sub-cells a side give four entries of four bytes, which is the 16-byte record stride
    // Blade uses. Change both together.
    context.sub_cells = 2;
    context.type_records[0] = {Bits(0.2f), Bits(0.4f), Bits(0.6f), Bits(0.5f)};
    context.type_words[0] = 0x7000;
    // Despite its name this entry holds the guest address of the vertex buffer that supplies the
    // type's texture coordinates.
    context.type_scales[0] = kVertexBuffer;
    context.guest_pairs[0] = {Bits(1.0f), Bits(3.0f)};
    context.guest_words = {4, 0};
    context.block = kMap + 0x4E8;
    context.counters = &counters;
    context.out = &draws;
  }

  // Sub-cell `i` of cell record `record`.
  void Blade(std::uint32_t record, std::uint32_t i, std::uint8_t type_level, std::uint8_t offsets,
             std::int16_t height = 0) {
    const std::uint32_t entry = kBlades + 16 * record + 4 * i;
    // High nibble is the type counted from 1, low nibble the level: 0x13 is the first type, index
    // 0 in the context's tables, at level 3.
    poker.U8(entry, type_level);
    poker.U8(entry + 1, offsets);
    // The height is stored high byte first. Going through uint16_t before the shift keeps a
    // negative value's bit pattern: -2 becomes 0xFFFE and is written as 0xFF, 0xFE.
    poker.U8(entry + 2, static_cast<std::uint8_t>(static_cast<std::uint16_t>(height) >> 8));
    poker.U8(entry + 3, static_cast<std::uint8_t>(height));
  }

  // Optional because the window needs the reader and arena to be ready, so it can be made only in
  // SetUp.
  std::optional<NativeSceneCpuWindow<GuestReader>> window;
  NativeGrassMapCounters counters;
  std::vector<NativeEffectDraw> draws;
  NativeGrassMapCellContext context;
};

TEST_F(GrassMapCell, EachCellEndsInOneOutcome) {
  std::vector<std::pair<std::int32_t, std::int32_t>> visited;
  context.visited = &visited;
  // Valid coordinates are 0 and 1 on both axes, so x = -1 and z = 2 fall outside, one on either
  // side of the range.
  BuildNativeGrassMapCell(context, -1, 0);
  BuildNativeGrassMapCell(context, 0, 2);
  BuildNativeGrassMapCell(context, 1, 0);
  EXPECT_EQ(counters.grass_cells, 3u);
  EXPECT_EQ(counters.grass_outside, 2u);
  EXPECT_EQ(counters.grass_empty, 1u);
  // Moves the cell's z from -20 to 50, out of the view's -1000 to 0 depth range, so a cell that
  // has a record is now culled.
  poker.F32(kMap + 0x468, 50.0f);  // behind the near side
  BuildNativeGrassMapCell(context, 0, 0);
  EXPECT_EQ(counters.grass_culled, 1u);
  EXPECT_EQ(counters.blades, 0u);
  // All four calls are logged, the two outside the grid included, so a cell is noted whatever its
  // outcome.
  EXPECT_EQ(visited.size(), 4u);
  EXPECT_EQ(visited[1], (std::pair<std::int32_t, std::int32_t>{0, 2}));
  EXPECT_TRUE(draws.empty());
}

TEST_F(GrassMapCell, ALevelZeroBladeStandsInTheAxisPlanes) {
  Blade(0, 0, 0x10, 0x00);
  Blade(0, 1, 0x05, 0x00);  // a type byte below 16 is no blade
  BuildNativeGrassMapCell(context, 0, 0);
  EXPECT_EQ(counters.blades, 1u);
  EXPECT_EQ(counters.blades_drawn, 1u);
  ASSERT_EQ(draws.size(), 1u);
  const NativeEffectDraw& draw = draws[0];
  EXPECT_EQ(draw.layout, 1);
  EXPECT_EQ(draw.techniqueSlot, 4);
  EXPECT_EQ(draw.techniqueOwner, kMap + 0x4E8);
  EXPECT_EQ(draw.texture, 0x7000u);
  EXPECT_EQ(draw.depthWriteOverride, 1);
  // Two crossed quads of four vertices: 0 to 3 stand in the plane x = 0, 4 to 7 in the plane z =
  // -20, which is where sub-cell 0 of cell (0, 0) lies.
  ASSERT_EQ(draw.ribbonVertices.size(), 8u);
  // M = 1: top 1, c = 0.5, a = 0.
  for (int i = 0; i < 4; ++i) EXPECT_EQ(draw.ribbonVertices[i].x, 0.0f) << i;
  for (int i = 4; i < 8; ++i) EXPECT_EQ(draw.ribbonVertices[i].z, -20.0f) << i;
  EXPECT_EQ(draw.ribbonVertices[0].z, -20.5f);
  EXPECT_EQ(draw.ribbonVertices[0].y, 1.0f);
  EXPECT_EQ(draw.ribbonVertices[2].y, 0.0f);
  EXPECT_EQ(draw.ribbonVertices[5].x, 0.5f);
  EXPECT_EQ(draw.ribbonVertices[3].g, 0.4f);
  EXPECT_EQ(draw.ribbonVertices[3].a, 0.5f);
  // Vertex 7 of the draw takes guest vertex 7's coordinates, 7 and 7.5 as poked in SetUp.
  EXPECT_EQ(draw.ribbonVertices[7].u, 7.0f);
  EXPECT_EQ(draw.ribbonVertices[7].v, 7.5f);
}

TEST_F(GrassMapCell, OffsetsReachEightBeforeAndSevenAfter) {
  Blade(0, 0, 0x10, 0x87);  // x -8, z 7
  BuildNativeGrassMapCell(context, 0, 0);
  ASSERT_EQ(draws.size(), 1u);
  // Both nibbles are signed four-bit numbers, x in the high one. At 0.5 a step, 8 reads as -8 and
  // gives -4, and 7 gives 3.5 past the cell's z of -20.
  EXPECT_EQ(draws[0].ribbonVertices[0].x, -4.0f);
  EXPECT_EQ(draws[0].ribbonVertices[4].z, -20.0f + 3.5f);
}

TEST_F(GrassMapCell, OneTypeGivesOneDrawOfEightVerticesABlade) {
  for (std::uint32_t i = 0; i < 4; ++i) Blade(0, i, 0x13, 0x00);
  // Cell (1, 1) is table entry 3, which also names record 0, so it shows the blades written there:
  // four sub-cells of eight vertices make 32.
  BuildNativeGrassMapCell(context, 1, 1);
  ASSERT_EQ(draws.size(), 1u);
  EXPECT_EQ(draws[0].ribbonVertices.size(), 32u);
  EXPECT_EQ(counters.grass_draws, 1u);
  // Level 3 sways: the first quad leaves the x = bx plane.
  EXPECT_NE(draws[0].ribbonVertices[0].x, draws[0].ribbonVertices[1].x);
}

TEST_F(GrassMapCell, TheGuestTrapsAreReported) {
  // No declaration: a cell without drawn blades still passes.
  poker.U32(kMap + 0x4E8 + 0x3C, 0);
  // Record 0 has no blade yet, so the zero declaration is not reported; the same call fails once a
  // blade is there to draw.
  BuildNativeGrassMapCell(context, 0, 0);
  Blade(0, 0, 0x10, 0x00);
  EXPECT_EQ(ErrorOf([&] { BuildNativeGrassMapCell(context, 0, 0); }),
            "native grass map: Utility declaration missing (8218D440 traps)");
  poker.U32(kMap + 0x4E8 + 0x3C, kDeclaration);
  // A second word of 1 in place of 0 is enough to provoke the vertex-count report. The declaration
  // is put back first, so that its own report cannot hide this one.
  context.guest_words = {4, 1};
  EXPECT_EQ(ErrorOf([&] { BuildNativeGrassMapCell(context, 0, 0); }),
            "native grass map: quad list vertex count differs from 8218D3F0's");
  context.guest_words = {4, 0};
  BuildNativeGrassMapCell(context, 0, 0);
  EXPECT_TRUE(context.declaration_verified);
  // Verified once: a later missing declaration goes unread.
  poker.U32(kMap + 0x4E8 + 0x3C, 0);
  BuildNativeGrassMapCell(context, 0, 0);
  // One draw from each of the two builds that succeed after the traps; the two failed builds added
  // none.
  EXPECT_EQ(draws.size(), 2u);
}

}  // namespace
}  // namespace qel::native::test
