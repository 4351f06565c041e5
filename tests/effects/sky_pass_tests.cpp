// The sky pass over a synthetic guest world: the world list and the
// map-effect list read with their bounds, the sky kept at its place in the
// list, sorted grass maps filed, unsupported members logged once.

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bridge/guest_memory_fixture.h"
#include "guest_records_render_registry.h"
#include "kuv/cvar.h"
#include "native_graphics/bridge/guest_read_window.h"
#include "native_graphics/diagnostics/native_coverage_census.h"
#include "native_graphics/hooks/frame/frame_loop_seams.h"
#include "native_graphics/hooks/frame/native_map_effect_list.h"
#include "native_graphics/hooks/frame/native_sky_pass.h"
#include "native_graphics/hooks/frame/sky_object_overrides.h"
#include "native_graphics/passes/native_full_frame_models_shared.h"
#include "test_support/log_capture.h"

namespace qel::native::test {
namespace {

using demo::GuestPoker;

// Runs the sky pass against hand-written guest memory: an owner's world list naming the map-effect
// manager and the effects manager, and the first manager's own list of effect objects. World and
// Effects write the two lists through Chain, the pass walks them in Record, and the tests read the
// result from the log, the census, the shared model state or a drawing callback. The current sky
// is set apart from the lists, so a listed sky is drawn only when it is also the current one.
constexpr std::uint32_t kArena = 0x00400000;
constexpr std::uint32_t kOwner = kArena;
constexpr std::uint32_t kWorldLinks = kArena + 0x100;
constexpr std::uint32_t kManager = kArena + 0x1000;
constexpr std::uint32_t kEffects = kArena + 0x1100;
constexpr std::uint32_t kLinks = kArena + 0x2000;
constexpr std::uint32_t kObjects = kArena + 0x10000;
constexpr std::uint32_t kVtables = kArena + 0x30000;
constexpr std::uint32_t kBuildingVtable = 0x820026BC;

// Records which of the host's slots the pass used.
class SkyTestHost final : public NativeFrameHost {
 public:
  NativeFrameInputs BeginFrame() override { return {}; }
  std::vector<std::uint32_t> CollectViews() override { return {}; }
  std::uint32_t SetupView(std::uint32_t) override { return 0; }
  bool BeginView(NativeFrameContext&) override { return true; }
  void RunPass(std::uint64_t, NativeFramePass&, NativeFrameContext&) override {}
  void ViewOverlays(NativeFrameContext&) override {}
  void MotionVectors(NativeFrameContext&) override {}
  void EndView(NativeFrameContext&) override {}
  void AfterViews(NativeFrameInputs&) override {}
  bool Finish(NativeFrameContext&) override { return true; }
  void HudPhases(NativeFrameContext&) override {}
  void EndScene(const NativeFrameInputs&, bool) override {}
  void Unimplemented(const char* name) override { unimplemented.emplace_back(name); }
  std::vector<std::string> unimplemented;
};

class SkyPassTest : public GuestMemoryTest {
 protected:
  void SetUp() override {
    GuestMemoryTest::SetUp();
    Commit(kArena, 0x40000, kReadWrite);
    // The guest vtables the members name; each fifth word names it back.
    Commit(0x82002000, 0x1000, kReadWrite);
    Commit(0x82012000, 0x1000, kReadWrite);
    Commit(0x82018000, 0x2000, kReadWrite);
    Commit(0x82000000, 0x1000, kReadWrite);
    for (const std::uint32_t vtable : {kGuestSkyVtable, kGuestGrassMapVtable, kBuildingVtable}) {
      // The word at +16 differs from the vtable only in its low bit: 0x820026BC | 1 = 0x820026BD,
      // the slot 4 value that the unsupported-member log line shows.
      poker.U32(vtable + 16, vtable | 1);
    }
    ThisThreadRenderView().scene = std::make_shared<int>(0);
    context_.host = &host_;
    context_.renderer = 0x82088200;
    context_.owner = kOwner;
    context_.scene_record = kArena + 0x3000;
  }
  void TearDown() override {
    // The view's scene and the current sky do not belong to the fixture and would carry over into
    // the next test.
    ThisThreadRenderView().scene.reset();
    CurrentGuestSkyObject().store(0);
    GuestMemoryTest::TearDown();
  }
  // The world list: the manager, then the effects manager when asked.
  void World(bool manager, bool effects_first = false) {
    std::vector<std::uint32_t> members;
    if (effects_first) members.push_back(kEffects);
    if (manager) members.push_back(kManager);
    if (!effects_first) members.push_back(kEffects);
    // Both vtables are written even when the manager is left out: membership comes from the list,
    // not from the object being in memory.
    poker.U32(kManager, kGuestMapEffectManagerVtable);
    poker.U32(kEffects, kGuestEffectManagerVtable);
    Chain(kOwner + 44, kOwner + 56, kWorldLinks, members);
  }
  // Links from `first` to the sentinel, each naming one member.
  void Chain(std::uint32_t first_word, std::uint32_t sentinel_word, std::uint32_t links,
             const std::vector<std::uint32_t>& members) {
    // The sentinel is the slot right after the last link: two members put links at +0 and +16 and
    // the sentinel at +32, so the last link's next word names it. In an empty list the first word
    // names the sentinel and the walk stops at once.
    const std::uint32_t sentinel = links + 16 * static_cast<std::uint32_t>(members.size());
    poker.U32(sentinel_word, sentinel);
    poker.U32(first_word, members.empty() ? sentinel : links);
    for (std::size_t i = 0; i < members.size(); ++i) {
      const std::uint32_t link = links + 16 * static_cast<std::uint32_t>(i);
      poker.U32(link, link + 16);
      poker.U32(link + 8, members[i]);
    }
  }
  // Map effects of the given vtables and modes, in list order.
  std::vector<std::uint32_t> Effects(const std::vector<std::pair<std::uint32_t, std::uint32_t>>& kinds) {
    std::vector<std::uint32_t> objects;
    for (std::size_t i = 0; i < kinds.size(); ++i) {
      // Objects are 0x800 apart. Only the vtable and the mode at +52 are written, so flag bytes
      // set earlier in the same test stay set.
      const std::uint32_t object = kObjects + 0x800 * static_cast<std::uint32_t>(i);
      poker.U32(object, kinds[i].first);
      poker.U32(object + 52, kinds[i].second);
      objects.push_back(object);
    }
    Chain(kManager + 48, kManager + 60, kLinks, objects);
    return objects;
  }
  std::unique_ptr<NativeFramePass> Pass() { return CreateNativeFullFrameSkyPass(reader, shared_); }

  GuestPoker poker{memory.virtual_membase()};
  std::shared_ptr<NativeFullFrameModelsShared> shared_ = std::make_shared<NativeFullFrameModelsShared>();
  SkyTestHost host_;
  NativeFrameContext context_;
};

TEST_F(SkyPassTest, WorldMembersByVtableWithinTheirBound) {
  World(true);
  const NativeSceneCpuWindow<GuestReader> window(reader, kOwner, 64);
  EXPECT_EQ(FindGuestWorldMember(window, kOwner, kGuestMapEffectManagerVtable), kManager);
  EXPECT_EQ(GuestWorldMemberIndex(window, kOwner, kGuestMapEffectManagerVtable), 0u);
  EXPECT_EQ(GuestWorldMemberIndex(window, kOwner, kGuestEffectManagerVtable), 1u);
  // An absent class gives 0 as an address but kNoGuestWorldMember as an index, because 0 is a
  // valid index.
  EXPECT_EQ(FindGuestWorldMember(window, kOwner, 0x82000001), 0u);
  EXPECT_EQ(GuestWorldMemberIndex(window, kOwner, 0x82000001), kNoGuestWorldMember);
  // 4,096 links end at the sentinel; one more does not.
  for (const std::uint32_t count : {4096u, 4097u}) {
    // 4,096 links of 16 bytes take 0x10000 bytes from kWorldLinks and overwrite the manager at
    // kArena + 0x1000, so this has to come after the lookups above. The null members match no
    // class, so the walk runs to the sentinel or to the bound.
    Chain(kOwner + 44, kOwner + 56, kWorldLinks, std::vector<std::uint32_t>(count, 0));
    EXPECT_EQ(ErrorOf([&] { FindGuestWorldMember(window, kOwner, kGuestMapEffectManagerVtable); }),
              count == 4096 ? "" : "native world list does not terminate")
        << count;
  }
}

TEST_F(SkyPassTest, TheMapEffectListWithItsCap) {
  poker.U32(kManager, kGuestMapEffectManagerVtable);
  Chain(kManager + 48, kManager + 60, kLinks, {kObjects, kObjects + 0x800});
  poker.U32(kObjects, kVtables);
  poker.U32(kObjects + 52, 2);
  poker.U32(kObjects + 0x800, kVtables);
  poker.U8(kObjects + 0x800 + 65, 1);
  poker.U32(kVtables + 16, 0x12345678);
  const NativeSceneCpuWindow<GuestReader> window(reader, kManager, 64);
  // The cap equals the length, so both members are read. A cap of 1 on the same list throws below
  // instead of returning the first member alone.
  const std::vector<NativeMapEffectMember> members = ReadNativeMapEffectList(window, kManager, 2);
  ASSERT_EQ(members.size(), 2u);
  EXPECT_EQ(members[0].mode, 2u);
  EXPECT_EQ(members[0].slot4, 0x12345678u);
  EXPECT_EQ(members[0].kind, NativeMapEffectKind::Other);
  EXPECT_EQ(members[1].disabled, 1);
  EXPECT_EQ(ErrorOf([&] { ReadNativeMapEffectList(window, kManager, 1); }),
            "native map-effect list does not terminate");
  poker.U32(kManager, kGuestEffectManagerVtable);
  EXPECT_EQ(ErrorOf([&] { ReadNativeMapEffectList(window, kManager, 2); }), "not a clMapEffectManager");
  EXPECT_STREQ(NativeGuestMapEffectClassName(kBuildingVtable), "clBuilding");
  EXPECT_STREQ(NativeGuestMapEffectClassName(0x82000004), "class");
}

TEST_F(SkyPassTest, TheSkyIsDrawnAtItsPlaceInTheList) {
  struct Case {
    const char* name;
    bool manager;
    int sky_at;  // -1: no current sky in the list
    std::size_t sky_draws;
  };
  // Both listed objects are skies, so a count of 1 means that only the current one was drawn.
  // Without a manager no effect list is reached, and the pass draws the current sky on its own.
  const std::vector<Case> cases = {
      {"sky first", true, 0, 1},
      {"sky last", true, 1, 1},
      {"no current sky in the list", true, -1, 0},
      {"no manager", false, -1, 1},
  };
  for (const Case& c : cases) {
    World(c.manager);
    const std::vector<std::uint32_t> objects =
        Effects({{kGuestSkyVtable, 0}, {kGuestSkyVtable, 0}});
    // With a manager and sky_at at -1, the current sky is an address that no link names. Without a
    // manager it is the first object, which the pass then draws directly.
    CurrentGuestSkyObject().store(c.sky_at < 0 ? (c.manager ? kArena + 0x3F000 : kObjects) : objects[c.sky_at]);
    std::vector<std::uint32_t> drawn;
    std::unique_ptr<NativeFramePass> pass = CreateNativeFullFrameSkyPass(
        reader, shared_, [&drawn](NativeFrameContext&, std::uint32_t sky) { drawn.push_back(sky); });
    EXPECT_STREQ(pass->Name(), "sky");
    pass->Record(context_);
    EXPECT_EQ(drawn.size(), c.sky_draws) << c.name;
  }
}

TEST_F(SkyPassTest, UnsupportedMembersAreLoggedOnceAndSortedGrassIsFiled) {
  World(true);
  const std::vector<std::uint32_t> objects = Effects(
      {{kBuildingVtable, 0}, {kGuestGrassMapVtable, 2}, {kBuildingVtable, 0}, {kGuestGrassMapVtable, 0}});
  // The sorted grass map's key: priority 100 (undrawn); the immediate one
  // disabled.
  poker.F32(0x82019A20, 1.0f);
  poker.F32(0x820009A4, 0.0f);
  poker.F32(0x82018EB4, 65535.0f);
  poker.F32(objects[1] + 56, 100.0f);
  poker.U8(objects[3] + 64, 1);
  qel::test::LogCapture log;
  std::unique_ptr<NativeFramePass> pass = Pass();
  // Two buildings and two records give four occasions to log the same class and mode; a single
  // line is expected.
  pass->Record(context_);
  pass->Record(context_);
  EXPECT_EQ(log.Count("Native full frame map effects: unsupported clBuilding 0x820026bc mode 0 (slot 4 0x820026bd); "
                      "not drawn"),
            1u)
      << log.Text();
  EXPECT_TRUE(log.Contains("Native full frame map effects: walks=1 manager=0x401000 members=4 ")) << log.Text();
  EXPECT_TRUE(log.Contains(" filed=1 undrawn_keys=1 map_first=true (total filed=0 draws=0)")) << log.Text();
  // The sorted map is counted although its undrawn key leaves no item to draw. The count is 1
  // after two records, so it covers the latest walk and does not add up.
  EXPECT_EQ(shared_->map_effect_count, 1u);
  EXPECT_TRUE(shared_->map_effect_items.empty());
}

// What the census noted this frame under `reason` in `state`.
std::uint64_t Noted(const char* reason, NativeCoverageState state) {
  NativeCoverageTracker& tracker = NativeCoverageTrackerInstance();
  std::lock_guard lock(tracker.mutex);
  std::uint64_t count = 0;
  for (const auto& [key, observation] : tracker.frame) {
    if (key.reason == reason && key.state == state) count += observation.count;
  }
  return count;
}

TEST_F(SkyPassTest, TheCensusNotesEachMemberAndTheWorldList) {
  ASSERT_TRUE(kuv::cvar::SetFlagByName("qel_native_coverage_census", "true"));
  struct Case {
    const char* name;
    bool manager;
  };
  for (const Case c : {Case{"with the manager", true}, Case{"without one", false}}) {
    ResetNativeCoverage(NativeCoverageTrackerInstance());
    World(c.manager);
    // The current sky, another clSky, a disabled building, buildings in
    // modes 1 and 7, a sorted grass map whose key is undrawn.
    const std::vector<std::uint32_t> objects =
        Effects({{kGuestSkyVtable, 0}, {kGuestSkyVtable, 0}, {kBuildingVtable, 0}, {kBuildingVtable, 1},
                 {kBuildingVtable, 7}, {kGuestGrassMapVtable, 2}});
    poker.U8(objects[2] + 65, 1);
    poker.F32(0x82019A20, 1.0f);
    poker.F32(0x820009A4, 0.0f);
    poker.F32(0x82018EB4, 65535.0f);
    poker.F32(objects[5] + 56, 100.0f);
    CurrentGuestSkyObject().store(objects[0]);
    std::unique_ptr<NativeFramePass> pass =
        CreateNativeFullFrameSkyPass(reader, shared_, [](NativeFrameContext&, std::uint32_t) {});
    pass->Record(context_);
    // The world list's members: the manager (a pass's) and the effects
    // manager, or the effects manager alone.
    EXPECT_EQ(Noted("world_list", NativeCoverageState::Covered), c.manager ? 2u : 1u) << c.name;
    EXPECT_EQ(Noted("sky", NativeCoverageState::Covered), 1u) << c.name;
    // Without a manager the effect list is not walked, so its members go unnoted. The current sky
    // is still noted once, because the pass draws it directly.
    EXPECT_EQ(Noted("sky_not_current", NativeCoverageState::Uncovered), c.manager ? 1u : 0u) << c.name;
    // The one building in mode 0 is the disabled one, and a disabled member does not count as
    // uncovered.
    EXPECT_EQ(Noted("map_effect_unsupported_mode0", NativeCoverageState::Uncovered), 0u) << c.name;
    EXPECT_EQ(Noted("map_effect_unsupported_mode1", NativeCoverageState::Uncovered), c.manager ? 1u : 0u) << c.name;
    EXPECT_EQ(Noted("map_effect_unsupported_mode_other", NativeCoverageState::Uncovered), c.manager ? 1u : 0u)
        << c.name;
    EXPECT_EQ(Noted("grass_not_filed", NativeCoverageState::Parity), c.manager ? 1u : 0u) << c.name;
  }
  // Off: nothing noted.
  ASSERT_TRUE(kuv::cvar::SetFlagByName("qel_native_coverage_census", "false"));
  CurrentGuestSkyObject().store(0);
  // Drops what the loop above noted; with those counts left in place, the zeros below could not
  // show that this record noted nothing.
  ResetNativeCoverage(NativeCoverageTrackerInstance());
  World(true);
  Effects({{kGuestSkyVtable, 0}});
  Pass()->Record(context_);
  EXPECT_EQ(Noted("world_list", NativeCoverageState::Covered), 0u);
  EXPECT_EQ(Noted("sky", NativeCoverageState::Covered), 0u);
}

TEST_F(SkyPassTest, EffectsManagerFirstClearsTheMapFirstFlag) {
  World(true, true);
  Effects({});
  std::unique_ptr<NativeFramePass> pass = Pass();
  pass->Record(context_);
  EXPECT_FALSE(shared_->map_effects_first);
}

TEST_F(SkyPassTest, RandomObjectWordsNeverCrash) {
  std::mt19937 random(65);
  // Words that lead a walk astray: list and object addresses that can form cycles, vtables where
  // objects belong, an unaligned 2, and addresses near the 32-bit end, where 0xFFFFFFF8 + 16 wraps
  // to 8.
  const std::uint32_t near[] = {0, kManager, kLinks, kLinks + 16, kObjects, kGuestSkyVtable, kGuestGrassMapVtable,
                                kGuestElectricWireVtable, 0xFFFFFFF8u, 0xFFFFFFC0u, 2};
  std::unique_ptr<NativeFramePass> pass = Pass();
  for (int round = 0; round < 200; ++round) {
    // The lists are rebuilt in each round, while object words other than the vtable and the mode
    // keep the values of earlier rounds.
    World(true);
    Effects({{kGuestGrassMapVtable, 0}, {kGuestSkyVtable, 0}, {kGuestElectricWireVtable, 0}});
    // 0x40 bytes are four slots of 16: the three links and the sentinel. Each word is replaced, so
    // next pointers can loop or leave the committed memory.
    for (std::uint32_t offset = 0; offset < 0x40; offset += 4) {
      const std::uint32_t word = random() % 3 == 0 ? near[random() % std::size(near)] : random();
      poker.U32(kLinks + offset, word);
    }
    // 0x1800 bytes cover the three objects of 0x800. About one word in four changes, so an object
    // often keeps its class and gets past the vtable check.
    for (std::uint32_t offset = 0; offset < 0x1800; offset += 4) {
      if (random() % 4 != 0) continue;
      poker.U32(kObjects + offset, random() % 2 == 0 ? near[random() % std::size(near)] : random());
    }
    CurrentGuestSkyObject().store(kObjects + 0x800);
    // There is no result to compare: an exception that left Record would fail the test, so the
    // pass has to deal with bad words itself.
    pass->Record(context_);
  }
}

}  // namespace
}  // namespace qel::native::test
