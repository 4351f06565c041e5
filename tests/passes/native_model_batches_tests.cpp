/*
 * Checks how model draw references are grouped into batches. Two draws can share a batch when
 * their descriptors match, by address or by value. Unsorted lists may bring draws of different
 * items together, while sorted lists keep items apart, and a pinned draw stands alone and parts
 * its neighbours.
 */
#include "native_graphics/passes/native_model_batches.h"

#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <vector>

#include "native_graphics/scene/native_scene_object.h"

namespace qel::native {
namespace {

NativeModelBatchDescriptor Descriptor(float view0 = 1.0f, std::uint8_t variant = 0) {
  NativeModelBatchDescriptor d;
  d.projection = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  d.view = d.projection;
  d.view[0] = view0;
  d.pipelineVariant = variant;
  return d;
}

NativeModelDrawReference Ref(std::uint32_t item, const NativeModelBatchDescriptor& d, std::uint32_t slot = 0,
                             std::uint8_t pinned = 0) {
  NativeModelDrawReference r;
  r.item = item;
  // Keeps only a pointer, so the descriptor must outlive the reference. The tests pass named
  // locals for this reason.
  r.descriptor = &d;
  r.instance = std::make_shared<const NativeSceneInstance>();
  r.slot = slot;
  r.pinned = pinned;
  return r;
}

std::vector<std::size_t> Sizes(const std::vector<NativeFullFrameModelBatch>& batches) {
  std::vector<std::size_t> out;
  for (const auto& b : batches) out.push_back(static_cast<std::size_t>(b.instances.size()));
  return out;
}

TEST(NativeModelBatchesTest, DescriptorMatching) {
  const auto a = Descriptor();
  EXPECT_TRUE(NativeModelDescriptorsMatch(a, Descriptor()));
  EXPECT_FALSE(NativeModelDescriptorsMatch(a, Descriptor(2.0f)));
  EXPECT_FALSE(NativeModelDescriptorsMatch(a, Descriptor(1.0f, 1)));
  auto zero = Descriptor(0.0f), negative_zero = Descriptor(-0.0f);
  // Values are compared as floats and not as bytes, since 0.0 and -0.0 differ in their sign bit.
  EXPECT_TRUE(NativeModelDescriptorsMatch(zero, negative_zero));
  const auto nan = Descriptor(std::numeric_limits<float>::quiet_NaN());
  EXPECT_TRUE(NativeModelDescriptorsMatch(nan, nan));  // the same object
  // NaN never equals itself, so two separate descriptors holding it cannot match. The line above
  // passes only because both arguments are one object.
  EXPECT_FALSE(NativeModelDescriptorsMatch(nan, Descriptor(std::numeric_limits<float>::quiet_NaN())));
  auto vp = Descriptor(), other_vp = Descriptor();
  vp.viewProjectionValid = other_vp.viewProjectionValid = 1;
  other_vp.viewProjection[3] = 5;
  EXPECT_FALSE(NativeModelDescriptorsMatch(vp, other_vp));
  EXPECT_FALSE(NativeModelDescriptorsMatch(vp, a));
  auto moved = Descriptor();
  moved.viewport[2] = 640;
  // The viewport takes no part in matching.
  EXPECT_TRUE(NativeModelDescriptorsMatch(a, moved));
}

TEST(NativeModelBatchesTest, EqualDescriptorsOfTwoRowsBatchANaNViewAndABlendedDrawSplit) {
  const auto a = Descriptor(), b = Descriptor(), nan = Descriptor(std::numeric_limits<float>::quiet_NaN());
  const auto blended = Descriptor(3.0f);
  std::vector<NativeFullFrameModelBatch> batches;
  const std::vector<NativeModelDrawReference> rows = {Ref(0, a), Ref(1, b), Ref(2, nan), Ref(2, nan)};
  // The result counts the four draws, not the two batches. Rows 0 and 1 match by value, and the
  // two NaN rows match because they point to one descriptor.
  EXPECT_EQ(BatchNativeModelDraws(rows, false, batches), 4u);
  EXPECT_EQ(Sizes(batches), (std::vector<std::size_t>{2, 2}));
  batches.clear();
  // The middle draw is pinned. The outer two share a descriptor and a slot but must not join
  // across it, as that would change the drawing order around it.
  const std::vector<NativeModelDrawReference> split = {Ref(0, a), Ref(1, blended, 0, 1), Ref(2, a)};
  BatchNativeModelDraws(split, false, batches);
  EXPECT_EQ(Sizes(batches), (std::vector<std::size_t>{1, 1, 1}));
}

TEST(NativeModelBatchesTest, SortedItemsNeverShareAndKeepTheirKeys) {
  const auto a = Descriptor();
  std::vector<NativeModelDrawReference> refs = {Ref(0, a), Ref(0, a), Ref(1, a)};
  refs[0].key = refs[1].key = 900;
  refs[2].key = 300;
  std::vector<NativeFullFrameModelBatch> batches;
  BatchNativeModelDraws(refs, true, batches);
  // The third draw has the same descriptor but another item, so it gets its own batch. The batch
  // with key 900 stays ahead of the one made from key 300, as in the input.
  ASSERT_EQ(Sizes(batches), (std::vector<std::size_t>{2, 1}));
  EXPECT_EQ(batches[0].key, 900);
  EXPECT_EQ(batches[1].item, 1u);
  EXPECT_EQ(batches[1].sorted, 1);
}

TEST(NativeModelBatchesTest, TheOpaqueListBringsEqualSlotsTogether) {
  const auto a = Descriptor();
  const std::vector<NativeModelDrawReference> refs = {Ref(0, a, 2), Ref(1, a, 1), Ref(2, a, 2)};
  std::vector<NativeFullFrameModelBatch> batches;
  BatchNativeModelDraws(refs, false, batches);
  // Slots 2, 1 and 2 still end in one batch, so a change of slot does not split draws whose
  // descriptors match.
  EXPECT_EQ(Sizes(batches), (std::vector<std::size_t>{3}));
  EXPECT_EQ(batches[0].instances.size(), 3u);
}

}  // namespace
}  // namespace qel::native
