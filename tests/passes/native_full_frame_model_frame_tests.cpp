/*
 * These tests pin down when the frame, draw state and grouped draw types release the shared
 * references they hold. Tracked builds references that add a tag to a shared list when their last
 * holder goes, and each test fills an object, ends or overwrites it, then reads the list. The list
 * has to be declared before the objects under test, because the releases write into it by
 * reference.
 */
#include "native_graphics/passes/native_full_frame_model_frame.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>


namespace qel::native {
namespace {

using Released = std::vector<std::string>;

// A reference that notes `tag` in `released` when its last holder lets go.
template <class T>
std::shared_ptr<const T> Tracked(Released& released, std::string tag) {
  // A shared_ptr built from null with a deleter still owns a control block, so the deleter runs
  // when the count reaches zero. The aliasing constructor below shares that block while pointing
  // at null, so no T is ever built. The result compares equal to null but has a use_count of 1,
  // hence the tests check counts rather than pointers.
  const std::shared_ptr<void> owner(nullptr, [&released, tag](void*) { released.push_back(tag); });
  return std::shared_ptr<const T>(owner, nullptr);
}

// Both parameters may name the same object, which turns the assignment into a self-move.
void MoveOnto(NativeFullFrameModelGroupedDraw& to, NativeFullFrameModelGroupedDraw& from) { to = std::move(from); }

// A frame lets go of its entries' references first, then its attachments',
// then its materials', then the rest.
TEST(NativeFullFrameModelFrameTest, AFrameReleasesItsEntriesAttachmentsAndMaterialsFirst) {
  // Declared outside the inner scope so that it is still alive when the frame's destruction writes
  // to it.
  Released released;
  {
    NativeFullFrameModelFrame frame;
    // The lists are filled in roughly the opposite order to the expected release, so filling order
    // cannot be mistaken for release order.
    frame.instances.push_back(Tracked<NativeSceneInstance>(released, "instance"));
    NativeFullFrameModelItem item;
    item.snapshot = Tracked<NativeSceneSnapshot>(released, "item");
    frame.items.push_back(std::move(item));
    frame.records.emplace_back().material = Tracked<NativeSceneMaterial>(released, "record");
    frame.materials.push_back({1, Tracked<NativeSceneMaterial>(released, "material")});
    frame.attachments.push_back({2, Tracked<NativeRenderEntry>(released, "attachment"), nullptr});
    frame.entries.push_back({3, Tracked<NativeRenderEntry>(released, "entry.registry"),
                             Tracked<NativeModelLayout>(released, "entry.layout")});
    // Moving references into the lists must not drop a last holder, otherwise a tag would already
    // be here.
    ASSERT_TRUE(released.empty());
  }
  // Seven tags are one per reference, with the entry holding two. This must be an ASSERT, since
  // the begin() + 4 below needs at least four elements.
  ASSERT_EQ(released.size(), 7u);
  EXPECT_EQ(std::vector<std::string>(released.begin(), released.begin() + 4),
            (std::vector<std::string>{"entry.layout", "entry.registry", "attachment", "material"}));
  // The last three tags may come in any order, so each is only searched for behind the first four.
  for (const char* rest : {"record", "item", "instance"}) {
    EXPECT_NE(std::find(released.begin() + 4, released.end(), rest), released.end()) << rest;
  }
}

// A draw state starts at identity with nothing held and a map of 8 buckets
// at a load factor of 1, and lets go of what it holds.
TEST(NativeFullFrameModelFrameTest, ADrawStateStartsAtIdentityWithEverythingEmpty) {
  const NativeCameraMatrix identity = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  Released released;
  {
    NativeFullFrameModelDrawState state;
    EXPECT_EQ(state.world, identity);
    EXPECT_EQ(state.view, identity);
    EXPECT_EQ(state.projection, identity);
    EXPECT_TRUE(state.name.empty());
    EXPECT_TRUE(state.constant_slots.empty());
    // A standard library may round a requested bucket count up, so this is a lower bound and not
    // an equality.
    EXPECT_GE(state.constant_slots.bucket_count(), 8u);
    EXPECT_EQ(state.constant_slots.max_load_factor(), 1.0f);
    EXPECT_TRUE(state.constants.empty());
    EXPECT_TRUE(state.textures.empty());
    // A count of 0 shows that nothing is owned, which a null check could not tell apart from a
    // tracked reference.
    EXPECT_EQ(state.program.use_count(), 0);
    EXPECT_EQ(state.material.use_count(), 0);
    state.material = Tracked<NativeSceneMaterial>(released, "material");
    state.constant_slots.emplace("g_mWorld", 4);
  }
  EXPECT_EQ(released, Released{"material"});
}

// Moving a grouped draw carries its references, lists and scalars; moved
// onto itself it keeps them all.
TEST(NativeFullFrameModelFrameTest, AGroupedDrawMovesEverythingAndKeepsItselfOnASelfMove) {
  Released released;
  NativeFullFrameModelGroupedDraw source;
  source.instance = Tracked<NativeSceneInstance>(released, "instance");
  source.program = Tracked<NativeSceneMaterialProgram>(released, "program");
  source.material = Tracked<NativeSceneMaterial>(released, "material");
  source.draws = {1, 2};
  source.worlds.resize(2);
  source.palette.resize(3);
  source.constants.resize(1);
  source.objects = {0x82001000};
  source.first = 4;
  source.count = 5;
  source.sequence = 6;
  source.bucket = 7;
  source.blended = 1;

  // Done before the real move, while source is still full. A plain member-wise self-move could
  // leave the vectors empty.
  MoveOnto(source, source);
  EXPECT_EQ(source.instance.use_count(), 1);
  EXPECT_EQ(source.material.use_count(), 1);
  EXPECT_EQ(source.draws.size(), 2u);
  EXPECT_EQ(source.palette.size(), 3u);
  EXPECT_EQ(source.count, 5u);
  EXPECT_EQ(source.bucket, 7u);

  NativeFullFrameModelGroupedDraw target;
  // Gives target something to lose: the move must release it at once, making it the only tag so
  // far.
  target.material = Tracked<NativeSceneMaterial>(released, "old material");
  MoveOnto(target, source);
  EXPECT_EQ(released, Released{"old material"});
  // Zero here and one in target show that ownership was handed over and not copied.
  EXPECT_EQ(source.instance.use_count(), 0);
  EXPECT_EQ(source.program.use_count(), 0);
  EXPECT_EQ(source.material.use_count(), 0);
  EXPECT_EQ(target.instance.use_count(), 1);
  EXPECT_EQ(target.material.use_count(), 1);
  EXPECT_EQ(target.draws, (std::vector<std::uint32_t>{1, 2}));
  EXPECT_EQ(target.worlds.size(), 2u);
  EXPECT_EQ(target.palette.size(), 3u);
  EXPECT_EQ(target.constants.size(), 1u);
  EXPECT_EQ(target.objects, (std::vector<std::uint32_t>{0x82001000}));
  EXPECT_EQ(target.first, 4u);
  EXPECT_EQ(target.count, 5u);
  EXPECT_EQ(target.sequence, 6u);
  EXPECT_EQ(target.bucket, 7u);
  EXPECT_EQ(target.blended, 1u);
  // Assigning an empty draw drops the three moved references, so the list grows from 1 tag to 4.
  target = NativeFullFrameModelGroupedDraw{};
  EXPECT_EQ(released.size(), 4u) << "the three references let go";
}

}  // namespace
}  // namespace qel::native
