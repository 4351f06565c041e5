// The static-group eligibility test, its cached re-check and the handoff
// records on the demo's material and device.

#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

#include "guest_records_queue_variant.h"
#include "material_activation_test_world.h"
#include "native_graphics/hooks/draw/native_static_group_eligibility.h"

namespace qel::native::material_test {
namespace {

// Passed as the stack top unless a case names another; with it the unchanged demo material
// evaluates to 0.
constexpr std::uint32_t kStackTop = 0x7FF00000;

// Builds on the demo's material and device in guest memory. The tests change single words there
// and compare the reason code that comes back, where 0 means eligible.
class StaticGroupEligibilityTest : public MaterialActivationWorld {
 public:
  // Six indices, a stride of 32 and the material's own vertex shader as the source: the geometry
  // that passes, from which the cases depart one field at a time.
  NativeGroupGeometry Geometry() {
    return {kScratch, kScratch + 64, kScratch + 128, 32, 6, kMaterial, kDemoMaterialVertexShader};
  }
  // The material's one texture item twice, in a list of its own.
  void BindTwice() {
    constexpr std::uint32_t kTwice = kScratch + 0x400;
    for (std::uint32_t copy = 0; copy < 2; ++copy) {
      // An item is 28 bytes, seven words, so the second copy starts at kTwice + 28.
      for (std::uint32_t word = 0; word < 28; word += 4) {
        SetWord(kTwice + 28 * copy + word, Word(kDemoMaterialTextureItemsAddress + word));
      }
    }
    // The material names its texture items by an address at +72 and a count at +80. Both are
    // redirected here, and the demo's own list stays as it was.
    SetWord(kMaterial + 72, kTwice);
    SetWord(kMaterial + 80, 2);
  }
  // A null out is allowed and is the default; tests that look at the recorded reads or flags pass
  // a result of their own.
  std::uint32_t Evaluate(const NativeGroupGeometry& geometry, std::uint32_t device = kDevice,
                         std::uint32_t stack_top = kStackTop, NativeStaticGroupEligibility* out = nullptr) {
    return EvaluateNativeStaticGroupEligibility(GuestReader(base()), device, stack_top, geometry, out);
  }
};

TEST_F(StaticGroupEligibilityTest, TheDemoMaterialIsEligibleAndGeometryIsChecked) {
  ASSERT_EQ(Evaluate(Geometry()), 0u);
  struct Case {
    const char* name;
    std::function<void(NativeGroupGeometry&)> change;
    std::uint32_t reason;
  };
  // The limits are tried from both sides where that matters: stride 2048 passes and 2052, four
  // bytes more, is refused. All the refusals here share reason 1.
  const std::vector<Case> cases = {
      {"index count 6, stride 2048", [](NativeGroupGeometry& g) { g.stride = 2048; }, 0},
      {"index count 7", [](NativeGroupGeometry& g) { g.index_count = 7; }, 1},
      {"index count 0", [](NativeGroupGeometry& g) { g.index_count = 0; }, 1},
      {"stride 2052", [](NativeGroupGeometry& g) { g.stride = 2052; }, 1},
      {"stride 6", [](NativeGroupGeometry& g) { g.stride = 6; }, 1},
      {"no declaration", [](NativeGroupGeometry& g) { g.declaration = 0; }, 1},
      {"vertex source differs", [](NativeGroupGeometry& g) { g.vertex_shader_source += 4; }, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh copy for each case, so that one change cannot carry over into the next.
    NativeGroupGeometry geometry = Geometry();
    c.change(geometry);
    EXPECT_EQ(Evaluate(geometry), c.reason);
  }
}

TEST_F(StaticGroupEligibilityTest, DeviceStackRetirementAndStackReads) {
  // A device address 8 bytes off is refused with the same reason as a stack top below 4096, which
  // has no whole page under it.
  EXPECT_EQ(Evaluate(Geometry(), kDevice + 8), 3u);
  EXPECT_EQ(Evaluate(Geometry(), kDevice, 4095), 3u);
  // Constants of the material inside the page below the stack top.
  EXPECT_EQ(Evaluate(Geometry(), kDevice, kDemoMaterialWvpAddress + 16), 5u);

  // The device words changed from here on are put back at the end of the test.
  const std::vector<std::uint8_t> start = Snapshot();
  // Without a retirement queue word, one nonzero resource word is enough to refuse the group.
  SetWord(kDevice + 0x2A1C, 0);
  SetWord(kDevice + 0x2F9C, kScratch + 256);
  EXPECT_EQ(Evaluate(Geometry()), 4u);
  // With every resource word and texture slot 0 the queue is never needed.
  for (const std::uint32_t offset : {0x2F9Cu, 0x2F84u, 0x3084u, 0x3080u}) SetWord(kDevice + offset, 0);
  // Sixteen texture slots, one word each, from +0x2FF0 through +0x302C.
  for (std::uint32_t slot = 0; slot < 16; ++slot) SetWord(kDevice + 0x2FF0 + 4 * slot, 0);
  // The queue word is still 0 here; the group passes because nothing is left to retire.
  EXPECT_EQ(Evaluate(Geometry()), 0u);
  Restore(start);
}

TEST_F(StaticGroupEligibilityTest, ACachedResultFailsOnceAPointerWordNamesAReadRange) {
  NativeStaticGroupEligibility result;
  ASSERT_EQ(Evaluate(Geometry(), kDevice, kStackTop, &result), 0u);
  const GuestReader reader(base());
  EXPECT_EQ(result.retirement_word, kDevice + 0x2A1C);
  ASSERT_FALSE(result.reads.empty());
  EXPECT_TRUE(result.StillHolds(reader, kStackTop));
  // The stack top is an argument of the re-check, so a result found under one stack top can fail
  // under another.
  EXPECT_FALSE(result.StillHolds(reader, 4095));
  const std::vector<std::uint8_t> start = Snapshot();
  // The pointer lands 8 bytes before the first read range and not on its start, so the re-check
  // has to look at more than equal addresses.
  SetWord(kDevice + 0x2F9C, result.reads.front().address - 8);
  EXPECT_FALSE(result.StillHolds(reader, kStackTop));
  Restore(start);
  // The same result object holds again once memory is back: a failed re-check leaves no mark on
  // it.
  EXPECT_TRUE(result.StillHolds(reader, kStackTop));
}

// The demo material's activation record changed one way at a time: a
// texture slot bound twice replaces the first binding's texture (eligible,
// the replacement noted, once the device has a retirement queue); a shader
// default landing on a sampler word the
// test read refuses the group (6); two setters storing one device word are
// no conflict.
TEST_F(StaticGroupEligibilityTest, TwiceBoundTexturesDefaultsOverSamplerReadsAndSetterPairs) {
  // The same scratch address that BindTwice uses. No case needs both lists, and memory is restored
  // between cases.
  constexpr std::uint32_t kItems = kScratch + 0x400;
  const struct {
    const char* name;
    std::function<void(StaticGroupEligibilityTest&)> change;
    std::uint32_t reason;
    std::uint8_t texture_replaced;
  } cases[] = {
      {"as the demo leaves it", [](StaticGroupEligibilityTest&) {}, 0, 0},
      {"a texture bound twice without a retirement queue", [](StaticGroupEligibilityTest& t) { t.BindTwice(); }, 4,
       0},
      {"a texture bound twice",
       [](StaticGroupEligibilityTest& t) {
         t.BindTwice();
         // The one difference from the case before: a nonzero queue word turns reason 4 into an
         // eligible group with the replacement noted.
         t.SetWord(kDevice + 0x2A1C, kScratch + 0x800);
       },
       0, 1},
      {"a default over a sampler read",
       // The vertex shader's copy run moved to device + 1024, slot 0's
       // fetch words.
       [](StaticGroupEligibilityTest& t) { t.SetWord(kDemoVertexDefaultsAddress + 0x2C, 2); }, 6, 0},
      {"two setters on one word",
       [](StaticGroupEligibilityTest& t) {
         // The list's first setter, two words, goes in front of a full copy of the list, so that
         // one setter appears twice.
         for (std::uint32_t word = 0; word < 2; ++word) {
           t.SetWord(kItems + 4 * word, t.Word(kDemoMaterialStateItemsAddress + 4 * word));
         }
         for (std::uint32_t word = 0; word < 2 * kDemoMaterialStateCount; ++word) {
           t.SetWord(kItems + 8 + 4 * word, t.Word(kDemoMaterialStateItemsAddress + 4 * word));
         }
         // The state list's address is at +96 and its count at +104; the count grows by one for
         // the doubled setter.
         t.SetWord(kMaterial + 96, kItems);
         t.SetWord(kMaterial + 104, kDemoMaterialStateCount + 1);
       },
       0, 0},
  };
  const std::vector<std::uint8_t> start = Snapshot();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.change(*this);
    NativeStaticGroupEligibility result;
    EXPECT_EQ(Evaluate(Geometry(), kDevice, kStackTop, &result), c.reason);
    // The replacement flag is compared for eligible results only; a refused case checks just its
    // reason.
    if (c.reason == 0) {
      EXPECT_EQ(result.texture_replaced, c.texture_replaced);
    }
    Restore(start);
  }
}

// The demo's third queue group as its preload publishes it (group 1's
// geometry record and the queue groups' material): the static groups'
// vertex shader as its source. While the frame's pass points the material
// at the variant chain the activation would bind another vertex object,
// and the group is refused for its geometry (reason 1).
TEST_F(StaticGroupEligibilityTest, TheDemoTitlesVariantQueueGroupIsRefusedWhileItsPassSwapsTheVertexShader) {
  // Writes the demo's queue records into the same guest memory the eligibility test reads.
  const demo::GuestPoker poker(base());
  demo::WriteDemoSceneQueueGeometryRecords(poker);
  demo::WriteDemoQueueWorlds(poker);
  demo::WriteDemoQueueGeometry(poker);
  demo::WriteDemoQueueShaderChains(poker);
  demo::WriteDemoVariantQueue(poker);
  demo::WriteDemoVariantGroupBlock(poker);
  const std::uint32_t geometry = demo::kSceneQueueGeometry[demo::kVariantGeometryGroup];
  // The source named here is the static groups' vertex shader. It stays the same in all three
  // cases; what changes is the chain the material points at.
  const NativeGroupGeometry published{geometry + 4,
                                      geometry + demo::kGeometryIndexBuffer,
                                      demo::kDemoMeshDeclarationAddress,
                                      demo::kGuestMeshVertexStride,
                                      6,
                                      demo::DemoQueueGroupMaterial(0),
                                      demo::kDemoStaticVertexShader};
  struct Case {
    const char* name;
    bool variant;
    std::uint32_t reason;
  };
  // The cases run in order on the same memory. The third shows that the refusal ends as soon as
  // the chain is pointed back.
  const Case cases[] = {{"the block's own chain", false, 0}, {"the pass's variant chain", true, 1},
                        {"the chain pointed back", false, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    demo::PointDemoVariantMaterial(poker, c.variant);
    EXPECT_EQ(Evaluate(published), c.reason);
  }
}

TEST_F(StaticGroupEligibilityTest, RandomMaterialShaderAndDeviceWordsNeverCrash) {
  // A fixed seed gives the same sequence of words on every run, so a failing round can be
  // repeated.
  std::mt19937 random(55);
  const std::vector<std::uint8_t> start = Snapshot();
  for (int round = 0; round < 300; ++round) {
    for (int i = 0; i < 8; ++i) {
      // About one value in four is a word address in the first 256 bytes of scratch, so that some
      // pointers lead to mapped memory; the rest are arbitrary.
      const std::uint32_t value = random() % 4 == 0 ? kScratch + (random() % 64) * 4 : random();
      switch (random() % 3) {
        case 0: SetWord(kMaterial + 4 * (random() % 28), value); break;
        case 1: SetWord(kDevice + 4 * (random() % (13520 / 4)), value); break;
        default: SetWord(kDemoMaterialVertexShader + 4 * (random() % 256), value); break;
      }
    }
    NativeStaticGroupEligibility result;
    try {
      // The re-check runs only on an eligible result, and its answer is ignored: not crashing is
      // the point.
      if (Evaluate(Geometry(), kDevice, kStackTop, &result) == 0) result.StillHolds(GuestReader(base()), kStackTop);
    } catch (const std::exception&) {
      // A decline of the caller's.
    }
    // Damage builds up over ten rounds, up to 80 changed words, before the start state returns.
    if (round % 10 == 9) Restore(start);
  }
  Restore(start);
}

TEST(StaticWorldHandoffTest, AppliedIdsDeviceWordsAndDirtyMasks) {
  NativeMaterialState state;
  const std::vector<NativeMaterialStateOverride> first = {{60, 1}, {64, 0}};
  const std::vector<NativeMaterialStateOverride> second = {{60, 0}};
  const std::vector<NativeStateSetterList> lists = {first, second};
  const NativeStaticWorldHandoff handoff = BuildNativeStaticWorldHandoff(state, lists);
  // Id 60 is set by both lists and counts at its last place: 60, 64, then 60 again leaves 64
  // before 60.
  EXPECT_EQ(handoff.applied_ids, (std::vector<std::uint32_t>{64, 60}));
  // Each pair of records is compared once; a device word written by several setters must end up as
  // one record.
  for (std::size_t i = 0; i < handoff.device_words.size(); ++i) {
    for (std::size_t j = i + 1; j < handoff.device_words.size(); ++j) {
      EXPECT_NE(handoff.device_words[i].offset, handoff.device_words[j].offset);
    }
    EXPECT_NE(handoff.device_words[i].offset, 16u);
    EXPECT_NE(handoff.device_words[i].offset, 20u);
  }
  EXPECT_EQ(handoff.state, state);
  // The second value of id 60 is the one its words keep.
  NativeMaterialState only;
  const std::vector<NativeMaterialStateOverride> last = {{64, 0}, {60, 0}};
  const std::vector<NativeStateSetterList> last_lists = {last};
  // One list with just the final values gives the same device words as the two lists with the
  // overridden value.
  EXPECT_EQ(BuildNativeStaticWorldHandoff(only, last_lists).device_words, handoff.device_words);

  NativeMaterialState scissor;
  const std::vector<NativeMaterialStateOverride> callback = {{200, 1}};
  const std::vector<NativeStateSetterList> callback_lists = {callback};
  try {
    // ADD_FAILURE is reached only if nothing is thrown, and the catch below then checks the exact
    // text.
    BuildNativeStaticWorldHandoff(scissor, callback_lists);
    ADD_FAILURE();
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "native static world handoff has a scissor state callback");
  }
}

TEST(StaticWorldHandoffTest, BeginTwiceThrowsAndChangesNothing) {
  NativeGeometryHandoff geometry;
  BeginNativeGeometryHandoff(geometry, {1, 2, 3, 4, 6, 5, 7});
  try {
    BeginNativeGeometryHandoff(geometry, {9, 9, 9, 9, 9, 9, 9});
    ADD_FAILURE();
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "native geometry handoff already pending");
  }
  // Still the first call's value and not the 9 of the refused one.
  EXPECT_EQ(geometry.geometry.vertex_buffer, 1u);
  NativeMaterialHandoff material;
  BeginNativeMaterialHandoff(material);
  EXPECT_THROW(BeginNativeMaterialHandoff(material), std::runtime_error);
  // The pending mark stays at 1 after the refused second call; it does not count calls.
  EXPECT_EQ(material.activation_pending, 1u);
}

}  // namespace
}  // namespace qel::native::material_test
