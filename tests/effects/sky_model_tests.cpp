// The sky object turned into one view's draws: the object checks, the
// layout decode with its limits and its reuse between views, the buffer
// and pose checks, and the pass records' overrides in one running state.

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "bridge/guest_memory_fixture.h"
#include "guest_records.h"
#include "guest_records_render_registry.h"
#include "native_graphics/bridge/native_tracked_model_buffers.h"
#include "native_graphics/hooks/frame/native_sky_instances.h"
#include "native_graphics/hooks/frame/native_sky_model.h"

namespace qel::native::test {
namespace {

using demo::GuestPoker;

// Builds one view's sky draws from a synthetic sky object and checks the outcome's status, reason
// and draws. Setup writes a sky that can be drawn as it stands: one pose, one node, one bone and a
// model of one batch with two passes, its buffers published. Tests then change that memory or the
// buffers and build again. The hierarchy and layout caches belong to the fixture, so a second
// build in a test sees what the first one left, and their counters tell reuse from a new decode.
constexpr std::uint32_t kArena = 0x00400000;
constexpr std::uint32_t kSky = kArena;
constexpr std::uint32_t kPoses = kArena + 0x400;
constexpr std::uint32_t kBones = kArena + 0x600;
constexpr std::uint32_t kNodes = kArena + 0x800;
constexpr std::uint32_t kPairs = kArena + 0xC00;
constexpr std::uint32_t kModel = kArena + 0x1000;
constexpr std::uint32_t kData = kArena + 0x50000;

class SkyModelTest : public GuestMemoryTest {
 protected:
  void SetUp() override {
    GuestMemoryTest::SetUp();
    Commit(kArena, 0x60000, kReadWrite);
    poker.U32(kSky, kGuestSkyVtable);
    poker.Matrix(kSky + kSkyWorldOffset, demo::kIdentityMatrix);
    demo::WritePoseVector(poker, kSky + kSkyPoseVectorOffset, kPoses, 1);
    poker.Matrix(kPoses, demo::kIdentityMatrix);
    demo::WriteModelNode(poker, kNodes, 0, 0, demo::kIdentityMatrix, demo::kIdentityMatrix);
    poker.U32(kBones, kNodes);
    demo::WriteModelNodeHeader(poker, kSky + kSkyHierarchyOffset, kNodes, 1, kBones, 1, false);
    Model(1);
    inputs.camera_row = {5, 6, 7, 1};
    inputs.buffers.buffers = &buffers;
  }

  // One mesh of `batches` batches, each with its buffers published.
  void Model(std::uint32_t batches) {
    image = demo::WriteRenderModel(poker, kSky + kSkyModelOffset, kModel, 1, batches);
    for (std::uint32_t b = 0; b < batches; ++b) Publish(image.batches + demo::kModelBatchSize * b);
  }
  void Publish(std::uint32_t batch) {
    // The keys are addresses inside the batch itself, +4 for its vertices and +84 for its indices;
    // Remove takes the same ones.
    buffers.Register(batch + 4, NativeModelBufferKind::kVertex, kData, 32, 3, std::nullopt);
    buffers.Register(batch + 84, NativeModelBufferKind::kIndex, kData + 0x100, 2, 36, std::nullopt);
  }
  NativeSkyOutcome Build() { return BuildNativeSkyOutcome(reader, kSky, inputs, hierarchy, layouts); }

  GuestPoker poker{memory.virtual_membase()};
  NativeWriteSubscriptions buffers;
  demo::RenderModelImage image;
  NativeSkyViewInputs inputs;
  NativeModelHierarchyCache hierarchy;
  NativeSkyLayoutCache layouts;
};

TEST_F(SkyModelTest, OneDrawPerMeshBatchAndPassFollowingTheCamera) {
  const NativeSkyOutcome outcome = Build();
  ASSERT_EQ(outcome.status, NativeSkyStatus::kDraw) << outcome.reason;
  // One mesh with one batch and two passes gives 2 draws, in pass order.
  ASSERT_EQ(outcome.draws.size(), 2u);
  EXPECT_EQ(outcome.draws[0].pass, image.passes);
  EXPECT_EQ(outcome.draws[1].pass, image.passes + demo::kModelPassSize);
  EXPECT_EQ(outcome.draws[0].layout->batch, image.batches);
  EXPECT_TRUE(outcome.palette.empty());
  // The sky's world matrix in guest memory is the identity, so the 5 and the 7 can only come from
  // camera_row.
  EXPECT_EQ(outcome.pose.root[12], 5.0f);
  EXPECT_EQ(outcome.pose.root[14], 7.0f);
  EXPECT_EQ(layouts.layout_decodes, 1u);
  EXPECT_EQ(hierarchy.builds(), 1u);

  // A stable sky decodes nothing again; reuse off decodes every view.
  EXPECT_EQ(Build().status, NativeSkyStatus::kDraw);
  EXPECT_EQ(layouts.layout_decodes, 1u);
  inputs.reuse_off = true;
  EXPECT_EQ(Build().status, NativeSkyStatus::kDraw);
  EXPECT_EQ(layouts.layout_decodes, 2u);
}

TEST_F(SkyModelTest, ObjectChecksEndTheViewSilently) {
  struct Case {
    const char* name;
    std::uint32_t offset;
    std::uint32_t value;
    NativeSkyStatus status;
  };
  const Case cases[] = {
      {"another class", 0, 0x82002850, NativeSkyStatus::kNotSky},
      {"released", kSkyReleasedOffset, 1, NativeSkyStatus::kReleased},
      {"hidden +64", kSkyHiddenOffset, 1, NativeSkyStatus::kHidden},
      {"hidden +65 alone", kSkyHiddenOffset + 1, 1, NativeSkyStatus::kHidden},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The vtable and all three flag bytes are put back first; a flag left by the previous case
    // could end the view with the wrong status.
    poker.U32(kSky, kGuestSkyVtable);
    for (const std::uint32_t flag : {kSkyReleasedOffset, kSkyHiddenOffset, kSkyHiddenOffset + 1}) {
      poker.U8(kSky + flag, 0);
    }
    // Offset 0 is the vtable and takes a whole word. The flags are single bytes: a word written at
    // +64 would also cover +65.
    if (c.offset == 0) {
      poker.U32(kSky, c.value);
    } else {
      poker.U8(kSky + c.offset, static_cast<std::uint8_t>(c.value));
    }
    const NativeSkyOutcome outcome = Build();
    EXPECT_EQ(outcome.status, c.status);
    EXPECT_TRUE(outcome.draws.empty());
  }
}

TEST_F(SkyModelTest, LayoutLimitsDeclineTheSky) {
  struct Case {
    const char* name;
    std::uint32_t batches;
    std::uint32_t offset;  // into the first batch, or 0x1000 + into the material
    std::uint32_t value;
    bool drawn;
  };
  // Both sides of each upper limit are tried. The batch-count cases write a stride of 32, which is
  // within bounds, so the count alone decides; offset 0 in the last case is the batch's material
  // pointer.
  const Case cases[] = {
      {"1,024 batches", 1024, 60, 32, true},
      {"1,025 batches", 1025, 60, 32, false},
      {"stride 2,048", 1, 60, 2048, true},
      {"stride 2,052", 1, 60, 2052, false},
      {"stride 0", 1, 60, 0, false},
      {"64 passes", 1, 0x1000 + 24, 64, true},
      {"65 passes", 1, 0x1000 + 24, 65, false},
      {"no material", 1, 0, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Without this the layout cached for the previous case could be used for the new one, and the
    // limit would go unchecked.
    layouts = {};
    Model(c.batches);
    if (c.offset >= 0x1000) {
      // The pass records in memory of their own, without overrides.
      poker.U32(image.material + 16, kData + 0x1000);
      poker.U32(image.material + (c.offset - 0x1000), c.value);
    } else {
      poker.U32(image.batches + c.offset, c.value);
    }
    const NativeSkyOutcome outcome = Build();
    if (c.drawn) {
      EXPECT_EQ(outcome.status, NativeSkyStatus::kDraw) << outcome.reason;
    } else {
      EXPECT_EQ(outcome.status, NativeSkyStatus::kDeclined);
      EXPECT_EQ(outcome.reason, "sky decode failed");
    }
  }
}

TEST_F(SkyModelTest, IndexCountsAreWholeTriangles) {
  // Batch +140 holds the index count: 7 / 3 = 2 whole triangles, so 2 * 3 = 6 indices are drawn
  // and the seventh is left out.
  poker.U32(image.batches + 140, 7);
  const NativeSkyOutcome outcome = Build();
  ASSERT_EQ(outcome.status, NativeSkyStatus::kDraw) << outcome.reason;
  EXPECT_EQ(outcome.draws[0].layout->triangle_index_count, 6u);
}

TEST_F(SkyModelTest, AChangedPoseLengthIsDecodedAgain) {
  ASSERT_EQ(Build().status, NativeSkyStatus::kDraw);
  demo::WritePoseVector(poker, kSky + kSkyPoseVectorOffset, kPoses, 2);
  const NativeSkyOutcome outcome = Build();
  // The cached layout is tied to the pose count, so 2 poses instead of 1 force a decode. It
  // happens, and is counted, before the pose check declines the view.
  EXPECT_EQ(layouts.layout_decodes, 2u);
  EXPECT_EQ(layouts.pose_count, 2u);
  // One bone in the hierarchy against two poses.
  EXPECT_EQ(outcome.status, NativeSkyStatus::kDeclined);
  EXPECT_EQ(outcome.reason, "pose vector size differs from the bone table");
}

TEST_F(SkyModelTest, UnpublishedBuffersDecline) {
  buffers.Remove(image.batches + 84);
  const NativeSkyOutcome outcome = Build();
  EXPECT_EQ(outcome.status, NativeSkyStatus::kDeclined);
  EXPECT_EQ(outcome.reason, "sky buffers unpublished");
  // Publishing it again replaces the cached layout.
  Publish(image.batches);
  EXPECT_EQ(Build().status, NativeSkyStatus::kDraw);
  EXPECT_EQ(layouts.layout_decodes, 2u);
}

TEST_F(SkyModelTest, AnEarlierPassesOverridesStayInLaterDraws) {
  poker.U32(kPairs, 44);
  poker.U32(kPairs + 4, 1);
  // Only the first pass gets the pair of state 44 and value 1: +96 points to its pairs and +104
  // counts them.
  poker.U32(image.passes + 96, kPairs);
  poker.U32(image.passes + 104, 1);
  NativeMaterialState expected = inputs.pass_state.state;
  expected.DecodeNativeMaterialStateOverride(44, 1);
  // If the override left the state as it was, the comparisons below would hold even when it was
  // not applied.
  ASSERT_FALSE(expected == inputs.pass_state.state);
  const NativeSkyOutcome outcome = Build();
  ASSERT_EQ(outcome.status, NativeSkyStatus::kDraw) << outcome.reason;
  ASSERT_EQ(outcome.draws.size(), 2u);
  EXPECT_TRUE(outcome.draws[0].render_state.state == expected);
  // The second pass has no pairs, so it can have this state only by carrying it over from the
  // first.
  EXPECT_TRUE(outcome.draws[1].render_state.state == expected);
}

TEST_F(SkyModelTest, DrawFlagsComeFromTheSecondStateWord) {
  NativeMaterialState state;
  state.depth_stencil_control = 0x76;
  // 0x76 has bits 1 and 2 set and a 7 in bits 4 to 6. The 7 ends up at bit 32 and the two bits as
  // 0x101; bit 3, alone in 0x08 below, adds nothing.
  EXPECT_EQ(NativeSkyDrawFlags(state), 0x0000000700000101ull);
  state.depth_stencil_control = 0x08;
  EXPECT_EQ(NativeSkyDrawFlags(state), 0u);
}

TEST(SkyMaterialSweep, EveryTwoHundredFiftySixthStepDropsEntriesIdleForMore) {
  NativeSkyInstanceState state;
  // The sweep advances this count itself, so starting from 510 makes the two calls below steps 511
  // and 512, and 512 is a multiple of 256.
  state.uses = 510;
  state.materials[0].last_use = 256;
  state.materials[1].last_use = 255;
  // Step 511: not a sweep step.
  EXPECT_FALSE(SweepNativeSkyMaterials(state));
  EXPECT_EQ(state.materials.size(), 2u);
  // Step 512: 256 steps idle survive, 257 do not.
  EXPECT_TRUE(SweepNativeSkyMaterials(state));
  EXPECT_EQ(state.materials.count(0), 1u);
  EXPECT_EQ(state.materials.count(1), 0u);
  EXPECT_EQ(state.sweeps, 1u);
}

}  // namespace
}  // namespace qel::native::test
