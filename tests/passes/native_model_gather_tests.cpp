/*
 * Checks how a registry snapshot is turned into the lists of model items to draw. The Gather
 * helper puts entries through GatherNativeFullFrameModels with a fixed frustum; the result holds
 * opaque items in draw order, sorted items by falling key, the gathered entries, a counter for
 * each way out and, on request, decline records. The other tests cover the key function alone, the
 * entries kept by their previous bounds and the collection of broken objects, which apply the same
 * visibility and key rules.
 */
#include "native_graphics/passes/native_model_gather.h"

#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "passes/native_models_frame_fixture.h"

namespace qel::native {
namespace {

using namespace models_test;
using Entries = std::vector<std::shared_ptr<NativeRenderEntry>>;

// The snapshot ends with this call while the result refers to entries by pointer, so a test must
// hold its own shared pointers for as long as it reads them.
NativeFullFrameModelGather Gather(const Entries& entries, std::vector<std::uint32_t> order = {},
                                  std::uint32_t limit = 0xFFFFFFFF, bool declines = true,
                                  NativeModelKeyDepth depth = {1.0f, 0.0f}, NativeModelInterpolation interp = {}) {
  const NativeRenderRegistrySnapshot snapshot = Snapshot(entries);
  return GatherNativeFullFrameModels(snapshot, Frustum(), depth, {order, limit}, declines, interp);
}

std::vector<std::uint32_t> Objects(const std::vector<NativeFullFrameModelGatherItem>& items) {
  std::vector<std::uint32_t> out;
  for (const auto& item : items) out.push_back(item.entry->object);
  return out;
}
std::vector<std::uint32_t> Objects(const std::vector<const NativeRenderEntry*>& entries) {
  std::vector<std::uint32_t> out;
  for (const auto* e : entries) out.push_back(e->object);
  return out;
}

struct KeyCase {
  const char* what;
  std::uint32_t mode;
  float key_scale;
  float distance;
  NativeModelKeyDepth depth;
  std::uint16_t key;
  bool usable;
};

TEST(NativeModelGatherTest, DepthKeys) {
  // Mode 2 cuts scale * 65536 to a whole number: 1/256 gives 256, 0.0038 gives 249, and 1 would
  // give 65536 and is held at 65535. Mode 1 takes the distance times the first depth value plus
  // the second: 10 * 100 + 24 = 1024. Negative and NaN results become key 0, which is unusable
  // like 249.
  const KeyCase cases[] = {
      {"mode 2 at 1/256 is key 256", 2, 0.00390625f, 5, {}, 256, true},
      {"mode 2 smaller is bucket zero", 2, 0.0038f, 5, {}, 249, false},
      {"mode 2 at scale 1 clamps", 2, 1.0f, 5, {}, 0xFFFF, true},
      {"mode 1 fused factor", 1, 1.0f, 10, {100.0f, 24.0f}, 1024, true},
      {"negative mode-1 factor is bucket zero", 1, 1.0f, 10, {-100.0f, 0.0f}, 0, false},
      {"NaN factor is bucket zero", 1, 1.0f, std::numeric_limits<float>::quiet_NaN(), {1, 0}, 0, false},
  };
  for (const KeyCase& c : cases) {
    SCOPED_TRACE(c.what);
    const NativeModelKey key = MakeNativeFullFrameModelKey(c.mode, c.key_scale, c.distance, c.depth);
    EXPECT_EQ(key.key, c.key);
    EXPECT_EQ(key.usable, c.usable);
  }
  // Modes other than 1 and 2 have no key, so a caller has to set opaque and unknown modes aside
  // before asking for one.
  EXPECT_THROW(MakeNativeFullFrameModelKey(0, 1, 1, {}), std::runtime_error);
  EXPECT_THROW(MakeNativeFullFrameModelKey(3, 1, 1, {}), std::runtime_error);
}

TEST(NativeModelGatherTest, DrawOrderFirstPositionsThenUnlistedThenPastTheLimit) {
  const Entries entries = {Entry(1, 0, 0, 10), Entry(2, 0, 0, 10), Entry(3, 0, 0, 10), Entry(4, 0, 0, 10),
                           Entry(5, 0, 0, 10)};
  // 4 is listed twice (first at 0); 2 is listed only past the limit.
  const auto gather = Gather(entries, {4, 3, 4, 2}, 2);
  EXPECT_EQ(Objects(gather.opaque), (std::vector<std::uint32_t>{4, 3, 1, 5, 2}));
  EXPECT_EQ(Objects(gather.gathered), (std::vector<std::uint32_t>{4, 3, 1, 5, 2}));
  // Entry 2 is listed, though too late to count, so it is not among the unlisted.
  EXPECT_EQ(gather.unlisted, 2u);
  EXPECT_EQ(gather.entries, 5u);
}

TEST(NativeModelGatherTest, EqualKeysKeepTheirOrderLargestKeyFirst) {
  Entries entries;
  // 40 sorted entries (past the insertion sort's 32) of two keys.
  for (std::uint32_t i = 0; i < 40; ++i) {
    auto e = Entry(100 + i, 0, 0, 10, 2);
    // Even entries get key 256 and odd ones 512, so equal keys are spread through the input and an
    // unstable sort would show.
    e->key_scale = i % 2 == 0 ? 0.00390625f : 0.0078125f;
    entries.push_back(e);
  }
  // Added last, yet expected first among the gathered: opaque entries come before the sorted ones.
  entries.push_back(Entry(7, 0, 0, 10, 0));
  const auto gather = Gather(entries);
  ASSERT_EQ(gather.sortedItems.size(), 40u);
  std::vector<std::uint32_t> expected;
  for (std::uint32_t i = 1; i < 40; i += 2) expected.push_back(100 + i);
  for (std::uint32_t i = 0; i < 40; i += 2) expected.push_back(100 + i);
  EXPECT_EQ(Objects(gather.sortedItems), expected);
  expected.insert(expected.begin(), 7);
  EXPECT_EQ(Objects(gather.gathered), expected);
  EXPECT_EQ(gather.sortedItems.front().key, 512);
  EXPECT_EQ(gather.sortedItems.front().sorted, 1);
  EXPECT_EQ(gather.sortedCount, 40u);
  EXPECT_EQ(gather.opaqueCount, 1u);
}

TEST(NativeModelGatherTest, CountersAndDeclines) {
  NativeGuestClassInfo sky{0x8200284C, "clSky", {0x2, 0, 0, 0, 0, 0x1}};
  NativeGuestClassInfo thing{0x82007178, "clSampleObject", {0x201}};
  auto other = Entry(1, 0, 0, 10);
  other->class_info = &sky;
  auto hidden = Entry(2, 0, 0, 10);
  hidden->guest_flag_64 = true;
  auto mode5 = Entry(3, 0, 0, 10, 5);
  mode5->class_info = &thing;
  // A float kept as its bits in a guest word: a draw distance of 5 for an entry at depth 10.
  auto too_far = Entry(4, 0, 0, 10);
  too_far->guest_word_76 = Bits(5.0f);
  auto behind = Entry(5, 0, 0, -10);
  auto no_model = Entry(6, 0, 0, 10);
  no_model->models.clear();
  auto no_pose = Entry(7, 0, 0, 10);
  // Three poses do not fit the entry's model, so the entry is turned away and not drawn with part
  // of them.
  no_pose->poses = Poses(3);
  // A usable model with two unusable attachments: one item, two declines.
  auto attached = Entry(8, 0, 0, 10);
  // The first attachment has no model, the second has one pose for a layout of two, and the third
  // is usable. A bad attachment must not take its entry's own model with it.
  attached->attachments.push_back({0, Layout(1), 0, Poses(1)});
  attached->attachments.push_back({0x99, Layout(2), 0, Poses(1)});
  attached->attachments.push_back({0x9A, Layout(1), 0, Poses(1)});
  auto bucket_zero = Entry(9, 0, 0, 10, 2);
  bucket_zero->key_scale = 0.001f;
  auto parts = Entry(10, 0, 0, 10);
  // An instanced part makes one item for each pose, here three. The second part's layout has no
  // instanced draws, so its three poses make none.
  parts->instanced_parts.push_back({0x77, Layout(0, 1), Poses(3)});
  parts->instanced_parts.push_back({0x78, Layout(0, 0), Poses(3)});
  const Entries entries = {other, hidden, mode5, too_far, behind, no_model, no_pose, attached, bucket_zero, parts};
  // The counters must come out the same whether or not declines are recorded; the flag governs the
  // list alone.
  for (const bool record : {true, false}) {
    SCOPED_TRACE(record);
    const auto g = Gather(entries, {}, 0, record);
    EXPECT_EQ(g.entries, 10u);
    EXPECT_EQ(g.otherPass, 1u);
    EXPECT_EQ(g.hidden, 1u);
    EXPECT_EQ(g.unknownMode, 1u);
    EXPECT_EQ(g.culledDistance, 1u);
    EXPECT_EQ(g.culledSphere, 1u);
    EXPECT_EQ(g.noModel, 1u);
    EXPECT_EQ(g.noPose, 1u);
    EXPECT_EQ(g.noAttachment, 2u);
    EXPECT_EQ(g.attachmentItems, 1u);
    EXPECT_EQ(g.bucketZero, 1u);
    EXPECT_EQ(g.noInstanced, 1u);
    EXPECT_EQ(g.instances, 3u);
    // 8: own and one attachment; 10: own and three instances.
    EXPECT_EQ(Objects(g.opaque), (std::vector<std::uint32_t>{8, 8, 10, 10, 10, 10}));
    // The index is the place in the entry's attachment list, not among the usable ones: two were
    // skipped, so the drawn one is 2.
    EXPECT_EQ(g.opaque[1].attachment, 2u);
    EXPECT_EQ(g.opaque[5].part, 0u);
    EXPECT_EQ(g.opaque[5].instance, 2u);
    if (!record) {
      EXPECT_TRUE(g.declines.empty());
      continue;
    }
    std::vector<std::string> reasons;
    for (const NativeModelDecline& d : g.declines) reasons.push_back(d.reason);
    // Declines follow the order of the entries. Other-pass, hidden and culled entries are counted
    // but leave no record, so the list starts with entry 3.
    EXPECT_EQ(reasons, (std::vector<std::string>{"models_unknown_mode", "models_no_model", "models_no_pose",
                                                 "models_no_attachment", "models_no_attachment", "bucket_zero",
                                                 "models_no_instanced"}));
    EXPECT_EQ(g.declines[0].guestVtable, 0x82007178u);
    EXPECT_STREQ(g.declines[0].className, "clSampleObject");
    EXPECT_EQ(g.declines[5].kind, NativeModelDeclineKind::BucketZero);
    // An entry without class info is recorded with vtable 0 and a null name, so a reader of the
    // list must allow for both.
    EXPECT_EQ(g.declines[1].guestVtable, 0u);
    EXPECT_EQ(g.declines[1].className, nullptr);
  }
}

TEST(NativeModelGatherTest, AnInterpolatedEntryHasItemsButIsNotGathered) {
  auto entering = Entry(1, 0, 0, -10);
  // Made just for its transform: the entry is behind the camera now and was in front of it before.
  auto previous = Entry(1, 0, 0, 10);
  entering->previous_transform = {true, 4, previous->transform, previous->transform_word};
  // The 4 matches the one in previous_transform and the fraction lies below 1, so the previous
  // bounds count. With 5, as further down, the previous transform is stale and the entry is culled
  // by its current sphere.
  const auto g = Gather({entering}, {}, 0, true, {1, 0}, {4, 0.5f, 1});
  EXPECT_EQ(g.interpolated, 1u);
  EXPECT_EQ(g.opaque.size(), 1u);
  EXPECT_TRUE(g.gathered.empty());
  // The depth is taken from the current transform, even though the previous one let the entry in.
  EXPECT_FLOAT_EQ(g.opaque[0].viewDepth, -10.0f);
  const auto stale = Gather({entering}, {}, 0, true, {1, 0}, {5, 0.5f, 1});
  EXPECT_EQ(stale.culledSphere, 1u);
}

// The entries kept only by their previous bounds, each once with its item
// count, its current verdict and where its previous bounds stand; none
// without an interpolated gathering.
TEST(NativeModelGatherTest, TheEntriesKeptByTheirPreviousBoundsAreFoundOnceEach) {
  auto entering = Entry(1, 0, 0, -10);
  const auto previous = Entry(1, 2, 1, 6);
  entering->previous_transform = {true, 4, previous->transform, previous->transform_word};
  entering->attachments.push_back({0x900, Layout(1), 0, Poses(1)});
  auto seen = Entry(2, 0, 0, 10);
  // It has the same previous transform but is visible now, so it must not be reported as kept by
  // its previous bounds.
  seen->previous_transform = entering->previous_transform;
  struct Case {
    const char* name;
    NativeModelInterpolation interpolation;
    std::size_t kept;
  };
  for (const Case& c : {Case{"interpolated", {4, 0.5f, 1}, 1}, Case{"other tick", {5, 0.5f, 1}, 0},
                        Case{"fraction 1", {4, 1.0f, 1}, 0}, Case{"off", {4, 0.5f, 0}, 0}}) {
    SCOPED_TRACE(c.name);
    const auto g = Gather({seen, entering}, {}, 0, true, {1, 0}, c.interpolation);
    const auto kept = FindNativeModelsKeptByPreviousBounds(g, Frustum());
    ASSERT_EQ(kept.size(), c.kept);
    if (c.kept == 0) continue;
    EXPECT_EQ(kept[0].entry, entering.get());
    // The entry's own model and its attachment are two items, but the entry is reported once.
    EXPECT_EQ(kept[0].items, 2u);
    EXPECT_EQ(kept[0].current, NativeModelVisibilityCode::OutsideSphere);
    EXPECT_FLOAT_EQ(kept[0].previousView[0], 2.0f);
    EXPECT_FLOAT_EQ(kept[0].previousView[1], 1.0f);
    EXPECT_FLOAT_EQ(kept[0].previousView[2], 6.0f);
  }
}

TEST(NativeModelGatherTest, LevelsOfDetailByClassMode) {
  NativeGuestClassInfo two{0x1, "two", {0x200}};
  NativeGuestClassInfo one{0x2, "one", {0x100}};
  auto make = [](const NativeGuestClassInfo* info) {
    auto e = Entry(1, 0, 0, 10);
    e->class_info = info;
    // At distance 10 the words 5 and 8 are passed and 20 is not, so the largest k is 1. Class two
    // takes 1 + 1 = 2, class one takes 1, and an entry without a class stays at level 0.
    e->lod_words = {Bits(5.0f), Bits(8.0f), Bits(20.0f)};
    // These follow the model the entry already has, so there are four levels to choose from.
    for (int i = 0; i < 3; ++i) e->models.push_back({0x2000u + i, Layout(1)});
    return e;
  };
  EXPECT_EQ(Gather({make(&two)}).opaque.at(0).lod, 2u);  // 1 + largest k with t[k] < 10
  EXPECT_EQ(Gather({make(&one)}).opaque.at(0).lod, 1u);  // largest k >= 1
  EXPECT_EQ(Gather({make(nullptr)}).opaque.at(0).lod, 0u);
}

TEST(NativeModelGatherTest, CollectedObjectsAreTheVisibleBrokenObjects) {
  NativeGuestClassInfo broken{0x820077D8, "clBrokenObject", {0x2}};
  auto a = Entry(1, 0, 0, 10);
  a->class_info = &broken;
  auto b = Entry(2, 0, 0, -10);
  b->class_info = &broken;
  auto c = Entry(3, 0, 0, 10);
  auto d = Entry(4, 0, 0, 10, 2);
  d->class_info = &broken;
  // Visible and of the right class, but a mode 2 scale of 0.001 gives key 65, so it is left out;
  // `keyed` shows that a sorted entry with a usable key is kept.
  d->key_scale = 0.001f;
  auto keyed = Entry(5, 0, 0, 10, 2);
  keyed->class_info = &broken;
  const NativeRenderRegistrySnapshot snapshot = Snapshot({a, b, c, d, keyed});
  const auto kept = CollectNativeFullFrameModelObjects(snapshot, Frustum(), {1, 0});
  EXPECT_EQ(Objects(kept), (std::vector<std::uint32_t>{1, 5}));
}

}  // namespace
}  // namespace qel::native
