// A grass map's cells walked ring by ring around the camera in the guest's
// order, the guest's conversions and division traps, the cell test and
// the map effects' sort key, over synthetic guest memory.

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <utility>
#include <vector>

#include "bridge/guest_memory_fixture.h"
#include "guest_records_map_effects.h"
#include "guest_records_render_registry.h"
#include "native_graphics/bridge/guest_read_window.h"
#include "native_graphics/hooks/frame/native_grass_map_rings.h"

namespace qel::native::test {
namespace {

using demo::GuestPoker;

// Each structure gets its own 0x1000 bytes of one committed arena. The four addresses after them
// are fixed places in the guest's constant data, which the code under test reads directly, so
// SetUp has to commit those pages and fill them.
constexpr std::uint32_t kArena = 0x00400000;
constexpr std::uint32_t kGrassMap = kArena;
constexpr std::uint32_t kScene = kArena + 0x1000;
constexpr std::uint32_t kView = kArena + 0x2000;
constexpr std::uint32_t kMapEffect = kArena + 0x3000;
constexpr std::uint32_t kConstantL = 0x820008CC;
constexpr std::uint32_t kKeyLow = 0x820009A4;
constexpr std::uint32_t kKeyHigh = 0x82018EB4;
constexpr std::uint32_t kPriorityScale = 0x82019A20;

// The visitor's signature leaves no room for a test's own data, so visits collect in a global.
// Clear it before each walk whose order is compared, or earlier visits stay in front.
std::vector<std::pair<std::int32_t, std::int32_t>> g_visits;
// Stands in for the cell builder: it logs the coordinates and does the cell counting itself. The
// context's counters pointer must be set.
void Note(NativeGrassMapCellContext& context, std::int32_t x, std::int32_t z) {
  g_visits.emplace_back(x, z);
  ++context.counters->grass_cells;
}

// Prepares one enabled grass map with a scene and view in guest memory. Tests vary it with Set or
// direct pokes, then run the whole path from guest words to the walked cells through Build.
class GrassMapTest : public GuestMemoryTest {
 protected:
  void SetUp() override {
    GuestMemoryTest::SetUp();
    Commit(kArena, 0x10000, kReadWrite);
    // 0x82001000 is the fixture's.
    Commit(0x82000000, 0x1000, kReadWrite);
    // Runs up to 0x82020000 and so covers kKeyHigh and kPriorityScale; kConstantL and kKeyLow are
    // in the first page. The page between the two commits is left out because the base fixture
    // owns it.
    Commit(0x82002000, 0x1E000, kReadWrite);
    Commit(0x82554000, 0x1000, kReadWrite);
    poker.F32(kConstantL, 1.0f);
    poker.F32(kKeyLow, 0.0f);
    poker.F32(kKeyHigh, 65535.0f);
    poker.F32(kPriorityScale, 1.0f);
    // The view: identity matrix, wide planes.
    poker.U32(kScene + 16, kView);
    // A step of 20 bytes is one row of four floats plus one column, so this writes the diagonal of
    // the 4 by 4 matrix at +96.
    for (std::uint32_t i = 0; i < 4; ++i) poker.F32(kView + 96 + 20 * i, 1.0f);
    poker.F32(kView + 384, -1000.0f);
    poker.F32(kView + 388, 1000.0f);
    // One cell a world unit, drawn out to `radius` cells.
    poker.U8(kGrassMap + 0x48C, 1);
    // Both this byte and the one at 0x48C must be non-zero, or the map is skipped before a single
    // cell is walked.
    poker.U8(kGrassMap + 0x4E0, 1);
    poker.F32(kGrassMap + 0x454, 1.0f);
    poker.F32(kGrassMap + 0x458, 1.0f);
    Set(1, 1, 0.5f);
  }
  // Rewrites the ring radius, sub-cell count and camera position together, so table-driven cases
  // leave nothing behind for the next one. The camera's z stays at 0.5.
  void Set(float radius, std::int32_t sub_cells, float camera_x) {
    poker.F32(kGrassMap + 0x484, radius);
    // Stored as the same 32 bits, so -1 reaches the guest word as 0xFFFFFFFF and is read back
    // there as a signed count.
    poker.U32(kGrassMap + 0x4B0, static_cast<std::uint32_t>(sub_cells));
    poker.F32(kView + 272, camera_x);
    poker.F32(kView + 280, 0.5f);
  }
  // Returns the text of the error thrown, or an empty string when the build completes. The
  // counters belong to the caller, so what was counted before a throw can still be checked. The
  // draws are discarded.
  std::string Build(NativeGrassMapCounters& counters) {
    const NativeSceneCpuWindow<GuestReader> window(reader, kGrassMap, 0x600);
    return ErrorOf([&] { BuildNativeGrassMapRingDraws(window, kGrassMap, kScene, &counters); });
  }

  GuestPoker poker{memory.virtual_membase()};
};

// Pins the order, not just the set, of visits. For radius 1 the walk takes the centre, then for x
// from -1 to 1 the pair z = -1 and z = 1, and last the sides (-1, 0) and (1, 0). The corners
// belong to the first pass, so no cell comes twice.
TEST(GrassMapRings, VisitTheCentreThenEachRingInTheGuestsOrder) {
  NativeGrassMapCounters counters;
  NativeGrassMapCellContext context;
  context.counters = &counters;
  g_visits.clear();
  // Radius 0 visits the centre alone, and the centre need not be the origin.
  WalkGrassMapRings(5, 7, 0, context, &Note);
  EXPECT_EQ(g_visits, (std::vector<std::pair<std::int32_t, std::int32_t>>{{5, 7}}));
  g_visits.clear();
  WalkGrassMapRings(0, 0, 1, context, &Note);
  EXPECT_EQ(g_visits, (std::vector<std::pair<std::int32_t, std::int32_t>>{
                          {0, 0}, {-1, -1}, {-1, 1}, {0, -1}, {0, 1}, {1, -1}, {1, 1}, {-1, 0}, {1, 0}}));
  g_visits.clear();
  // Note adds to the same counters in every walk, so they are cleared before the one walk whose
  // total is checked.
  counters = {};
  WalkGrassMapRings(0, 0, 256, context, &Note);
  // Rings 0 to 256 fill a square of 2 * 256 + 1 = 513 cells a side.
  EXPECT_EQ(counters.grass_cells, 513u * 513u);
}

// A plain C++ cast of NaN or an out-of-range float to int32 is undefined, so the conversion must
// settle these cases before casting. NaN goes to the minimum, too large values stop at the nearer
// limit, and the rest truncate toward zero: 2.9 gives 2 and -0.5 gives 0.
TEST(GrassMapRings, GuestConversionsSaturate) {
  EXPECT_EQ(SaturateGuestInt32(std::numeric_limits<float>::quiet_NaN()), std::numeric_limits<std::int32_t>::min());
  EXPECT_EQ(SaturateGuestInt32(3.0e9f), std::numeric_limits<std::int32_t>::max());
  EXPECT_EQ(SaturateGuestInt32(-3.0e9f), std::numeric_limits<std::int32_t>::min());
  EXPECT_EQ(SaturateGuestInt32(-0.5f), 0);
  EXPECT_EQ(SaturateGuestInt32(2.9f), 2);
}

// The last accepted and first refused value sit side by side: 256 and 257 for both rings and
// sub-cells. A successful case walks (2 * radius + 1) squared cells, so 1 gives 9. In the last
// case -3.0e9 saturates to the smallest int32, and dividing that by -1 would need 2147483648, one
// more than int32 holds.
TEST_F(GrassMapTest, RingAndSubCellLimitsAndTraps) {
  struct Case {
    const char* name;
    float radius;
    std::int32_t sub_cells;
    float camera_x;
    const char* error;
    std::uint32_t cells;
  };
  const std::vector<Case> cases = {
      {"radius 0, one sub-cell", 0, 1, 0.5f, "", 1},
      {"one ring", 1, 1, 0.5f, "", 9},
      {"256 rings", 256, 1, 0.5f, "", 513 * 513},
      {"257 rings", 257, 1, 0.5f, "native grass map: ring count out of range", 0},
      {"no sub-cells", 1, 0, 0.5f, "native grass map: zero sub-cell count (twllei)", 0},
      {"256 sub-cells", 1, 256, 0.5f, "", 9},
      {"257 sub-cells", 1, 257, 0.5f, "native grass map: sub-cell count out of range", 0},
      {"minus one sub-cell, camera at the smallest cell", 1, -1, -3.0e9f, "native grass map: divw overflow (twlgei)",
       0},
  };
  for (const Case& c : cases) {
    Set(c.radius, c.sub_cells, c.camera_x);
    NativeGrassMapCounters counters;
    EXPECT_EQ(Build(counters), c.error) << c.name;
    // The map is counted even when the build is refused, while the cell count of 0 in the failing
    // rows shows that the limits are checked before the walk begins.
    EXPECT_EQ(counters.grass_maps, 1u) << c.name;
    EXPECT_EQ(counters.grass_cells, c.cells) << c.name;
  }
}

TEST_F(GrassMapTest, DisabledOrEmptyMapsAreSkipped) {
  for (const std::uint32_t flag : {0x48Cu, 0x4E0u}) {
    // Both flags are set again in each pass, so the byte cleared by the pass before cannot cause
    // this skip.
    poker.U8(kGrassMap + 0x48C, 1);
    poker.U8(kGrassMap + 0x4E0, 1);
    poker.U8(kGrassMap + flag, 0);
    NativeGrassMapCounters counters;
    EXPECT_EQ(Build(counters), "");
    EXPECT_EQ(counters.grass_maps, 1u);
    EXPECT_EQ(counters.grass_skipped, 1u);
    EXPECT_EQ(counters.grass_cells, 0u);
  }
}

TEST_F(GrassMapTest, ACameraLeftOfTheOriginTruncatesTowardZero) {
  g_visits.clear();
  Set(0, 1, -0.5f);
  NativeGrassMapCounters counters;
  EXPECT_EQ(Build(counters), "");
  EXPECT_EQ(counters.grass_cells, 1u);
}

TEST_F(GrassMapTest, SortKeysOfMapEffects) {
  // This window covers just the effect's 0x100 bytes. Mode 1 also needs two floats at kScene,
  // which lies outside it, so those reads must work beyond the window's range.
  const NativeSceneCpuWindow<GuestReader> window(reader, kMapEffect, 0x100);
  // Mode 2 uses the float at +56 as the key itself, truncated to an integer and held between the
  // limits poked at kKeyLow and kKeyHigh: 255.9 gives 255, 1.0e9 stops at 65535 and NaN ends at 0.
  poker.U32(kMapEffect + 52, 2);
  poker.F32(kMapEffect + 56, 300.0f);
  EXPECT_EQ(MakeNativeMapEffectBucketKey(window, kScene, kMapEffect, 0), 300);
  poker.F32(kMapEffect + 56, 255.9f);
  EXPECT_EQ(MakeNativeMapEffectBucketKey(window, kScene, kMapEffect, 0), 255);
  poker.F32(kMapEffect + 56, std::numeric_limits<float>::quiet_NaN());
  EXPECT_EQ(MakeNativeMapEffectBucketKey(window, kScene, kMapEffect, 0), 0);
  poker.F32(kMapEffect + 56, 1.0e9f);
  EXPECT_EQ(MakeNativeMapEffectBucketKey(window, kScene, kMapEffect, 0), 65535);
  // Mode 1: (value x A + B) x factor.
  poker.U32(kMapEffect + 52, 1);
  poker.F32(kMapEffect + 56, 2.0f);
  poker.F32(kScene, 10.0f);
  poker.F32(kScene + 4, 5.0f);
  // The last argument is the value, passed as float bits, and the field at +56 is the factor: (3 x
  // 10 + 5) x 2 = 70. Swapping the two roles would give (2 x 10 + 5) x 3 = 75.
  EXPECT_EQ(MakeNativeMapEffectBucketKey(window, kScene, kMapEffect, std::bit_cast<std::uint32_t>(3.0f)), 70);
  poker.U32(kMapEffect + 52, 3);
  EXPECT_EQ(ErrorOf([&] { MakeNativeMapEffectBucketKey(window, kScene, kMapEffect, 0); }),
            "native bucket key for an unsupported sort mode");
}

// The sphere test compares a signed distance to each boundary with the radius, so a sphere that
// merely touches the frustum is kept. The matrix is the identity, which makes z the depth.
TEST(GrassMapCells, SpheresAgainstTheViewFrustum) {
  NativeGrassCamera camera;
  camera.view.matrix = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  camera.view.near_distance = 1.0f;
  camera.view.far_distance = 100.0f;
  camera.w = 1.0f;
  camera.behind = 1.0f;
  // Side planes: x < depth and y < depth.
  camera.view.planes[8] = 1.0f;
  camera.view.planes[10] = -1.0f;
  camera.view.planes[17] = 1.0f;
  camera.view.planes[18] = -1.0f;
  EXPECT_TRUE(SphereInNativeViewFrustum(camera, 0, 0, 10, 1, 1));
  EXPECT_FALSE(SphereInNativeViewFrustum(camera, 0, 0, 200, 1, 1));
  EXPECT_FALSE(SphereInNativeViewFrustum(camera, 0, 0, -0.5f, 0.1f, 0.1f));
  // The first side plane evaluates to x - z = 20 - 10 = 10, well beyond the radius of 1. With x =
  // 10 in the last check it gives 0: the centre is on the plane, so the sphere is in view.
  EXPECT_FALSE(SphereInNativeViewFrustum(camera, 20, 0, 10, 1, 1));
  EXPECT_FALSE(SphereInNativeViewFrustum(camera, 0, 20, 10, 1, 1));
  EXPECT_TRUE(SphereInNativeViewFrustum(camera, 10, 0, 10, 1, 1));
}

}  // namespace
}  // namespace qel::native::test

namespace qel::native::test {
namespace {

// The demo title's mode-0 grass map, seen from the origin: of its walk's
// nine cells five lie outside its grid, three are empty and one holds a
// blade, drawn as one quad list of its two crossed quads in the type's
// colour, the one facing the camera 0.8 wide and 0.5 high at (4.5, -2, 5).
TEST_F(GrassMapTest, TheDemoTitlesGrassMapDrawsOneBladeInView) {
  Commit(0x82088000, 0x4000, kReadWrite);
  demo::WriteDemoGrassCells(poker);
  poker.F32(demo::kGuestGrassBladeHeights, demo::kDemoGrassBladeHeight);
  poker.F32(demo::kGuestGrassBladeHeights + 4, demo::kDemoGrassBladeHeight);
  // SetUp leaves the camera at 0.5 on both axes; the expected cell counts are for a camera at the
  // origin.
  poker.F32(kView + 272, 0.0f);
  poker.F32(kView + 280, 0.0f);
  const NativeSceneCpuWindow<GuestReader> window(reader, demo::kDemoGrassMapAddress, 0x600);
  NativeGrassMapCounters counters;
  std::vector<NativeEffectDraw> draws;
  EXPECT_EQ(ErrorOf([&] {
              draws = BuildNativeGrassMapRingDraws(window, demo::kDemoGrassMapAddress, kScene, &counters);
            }),
            "");
  // The nine cells are one ring around the camera, and the outcomes add up to them: 5 outside, 3
  // empty and the one that draws.
  EXPECT_EQ(counters.grass_cells, 9u);
  EXPECT_EQ(counters.grass_outside, 5u);
  EXPECT_EQ(counters.grass_empty, 3u);
  EXPECT_EQ(counters.blades_drawn, 1u);
  ASSERT_EQ(draws.size(), 1u);
  const NativeEffectDraw& draw = draws[0];
  EXPECT_EQ(draw.layout, 1);
  EXPECT_EQ(draw.techniqueSlot, 4);
  EXPECT_EQ(draw.techniqueOwner, demo::kDemoGrassMapAddress + demo::kGrassDrawObjectOffset);
  ASSERT_EQ(draw.ribbonVertices.size(), 8u);
  // Centre x 4.5 plus and minus half the 0.8 width gives 4.9 and 4.1, and the base at -2 plus the
  // height 0.5 gives -1.5. The corners run top right, top left, bottom left, bottom right, and z
  // stays 5 because this quad faces the camera.
  const float expected[4][3] = {{4.9f, -1.5f, 5.0f}, {4.1f, -1.5f, 5.0f}, {4.1f, -2.0f, 5.0f}, {4.9f, -2.0f, 5.0f}};
  for (std::size_t i = 0; i < 4; ++i) {
    const NativeEffectRibbonVertex& v = draw.ribbonVertices[i];
    EXPECT_NEAR(v.x, expected[i][0], 1e-3f) << i;
    EXPECT_NEAR(v.y, expected[i][1], 1e-3f) << i;
    EXPECT_NEAR(v.z, expected[i][2], 1e-3f) << i;
    // Colours are compared exactly, since they are expected to arrive unchanged from the type's
    // record; the positions are computed and get a tolerance.
    EXPECT_EQ(v.r, demo::kDemoGrassColour[0]);
    EXPECT_EQ(v.g, demo::kDemoGrassColour[1]);
    EXPECT_EQ(v.b, demo::kDemoGrassColour[2]);
    EXPECT_EQ(v.a, 1.0f) << i;
  }
}

}  // namespace
}  // namespace qel::native::test
