/*
 * Exercises the live model of scene sources and the readers that take its values out of guest
 * memory. The first tests register owners, give them parts, transforms and visibility, and use the
 * change count, the group table and the publication to tell a real change from a repeated value.
 * The last of them reads publications back through a group table. The reader tests write source
 * records into a SourceWorld at fixed offsets, so those offsets and the ones the readers load have
 * to agree. Refusals are compared by exact message, which makes the wording part of the tested
 * behaviour.
 */
#include "native_graphics/scene/native_scene_sources.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "native_graphics/bridge/scene/native_scene_source_readers.h"
#include "native_graphics/scene/native_scene_sources_group_table.h"
#include "scene/scene_guest_memory.h"

namespace qel::native::scene_test {
namespace {

// Fields not set here keep their defaults, so a part built twice with the same arguments compares
// equal to the one the model stored.
NativeScenePart Part(std::uint32_t key, std::uint32_t lod = 0, std::uint32_t group = 0) {
  NativeScenePart part;
  part.key = key;
  part.lod = lod;
  part.group = group;
  return part;
}

// Gives the message of the refusal, so a test can go on to inspect the model after the throw.
std::string SetPartsError(NativeSceneSources& sources, std::uint32_t source, const std::vector<NativeScenePart>& parts) {
  return ErrorOf([&] { sources.SetOwnerParts(source, parts); });
}

TEST(NativeSceneSourcesTest, RefusedPartsLeaveTheModelAsItWas) {
  struct Case {
    const char* name;
    std::vector<NativeScenePart> parts;
    const char* error;
  };
  // In lod_3 the first part is acceptable and the second is not, so a model that applied parts one
  // by one would be caught half changed. Key 0 is refused with the same text as a repeated key.
  // Key 0x900 is valid in itself but belongs to owner 0x20 in the setup below.
  const std::vector<Case> cases = {
      {"lod_3", {Part(0x100), Part(0x11C, 3)}, "invalid native static LOD"},
      {"key_0", {Part(0)}, "duplicate native scene source part"},
      {"key_twice", {Part(0x100), Part(0x100, 1)}, "duplicate native scene source part"},
      {"another_owners_key", {Part(0x900)}, "native scene part has two live owners"},
  };
  // A fresh model for each case keeps one refusal from hiding what an earlier one left behind.
  for (const Case& c : cases) {
    NativeSceneSources sources;
    sources.RegisterOwner(0x10, 0);
    sources.RegisterOwner(0x20, 0);
    ASSERT_TRUE(sources.SetOwnerParts(0x10, std::vector<NativeScenePart>{Part(0x200, 0, 0x5000)}));
    ASSERT_TRUE(sources.SetOwnerParts(0x20, std::vector<NativeScenePart>{Part(0x900)}));
    // Read after the setup, whose own calls may count as changes; from here on a refused call must
    // leave the number alone.
    const std::uint64_t changes = sources.change_count();
    EXPECT_EQ(SetPartsError(sources, 0x10, c.parts), c.error) << c.name;
    EXPECT_EQ(sources.change_count(), changes) << c.name;
    // The old part, the other owner's claim on 0x900 and the group entry are checked separately,
    // because a refusal that came too late could have damaged one of them and not the rest.
    EXPECT_EQ(sources.Lookup(0x10).parts->all, std::vector<NativeScenePart>{Part(0x200, 0, 0x5000)}) << c.name;
    EXPECT_EQ(sources.sources().FindByKey(0x900)->second.owner, 0x20u) << c.name;
    EXPECT_NE(sources.groups().FindByKey(0x5000), nullptr) << c.name;
  }
}

TEST(NativeSceneSourcesTest, ARegisteredAgainSourceForgetsItsPartsAndGetsANewSerial) {
  NativeSceneSources sources;
  const std::uint64_t first = sources.RegisterOwner(0x10, 0);
  sources.SetOwnerParts(0x10, std::vector<NativeScenePart>{Part(0x100, 0, 0x5000), Part(0x11C, 1, 0x5000)});
  EXPECT_EQ(sources.part_count(), 2u);
  EXPECT_EQ(sources.group_count(), 1u);
  // The same key is registered without being forgotten first. The larger serial lets a holder of
  // the old one see that the key now stands for another registration, even though the key itself
  // is equal.
  const std::uint64_t second = sources.RegisterOwner(0x10, 1);
  EXPECT_GT(second, first);
  EXPECT_EQ(sources.part_count(), 0u);
  EXPECT_EQ(sources.group_count(), 0u);
  EXPECT_EQ(sources.Lookup(0x10).kind, 1u);
  // Zero is not accepted as an owner key, and the refusal is a throw rather than a returned value.
  EXPECT_THROW(sources.RegisterOwner(0, 0), std::runtime_error);
}

TEST(NativeSceneSourcesTest, GroupsLiveWhileAPartRefersToThem) {
  NativeSceneSources sources;
  sources.RegisterOwner(0x10, 0);
  // Group 0x6000 is referred to by part 0x11C alone, so dropping that part below must take the
  // group with it.
  sources.SetOwnerParts(0x10, std::vector<NativeScenePart>{Part(0x100, 0, 0x5000), Part(0x11C, 1, 0x6000)});
  const std::uint64_t revision = sources.groups().FindByKey(0x5000)->second.revision;
  sources.SetOwnerParts(0x10, std::vector<NativeScenePart>{Part(0x100, 0, 0x5000)});
  EXPECT_EQ(sources.groups().FindByKey(0x6000), nullptr);
  // Part 0x100 is the same before and after, yet the revision of its group still rises when the
  // owner's part list is replaced by a different one.
  EXPECT_GT(sources.groups().FindByKey(0x5000)->second.revision, revision);
  EXPECT_TRUE(sources.ForgetOwner(0x10));
  EXPECT_EQ(sources.group_count(), 0u);
  // The owner is already gone, so a second call reports false instead of throwing.
  EXPECT_FALSE(sources.ForgetOwner(0x10));
}

TEST(NativeSceneSourcesTest, UnchangedValuesKeepThePublication) {
  NativeSceneSources sources;
  sources.RegisterOwner(0x10, 0);
  const std::vector<NativeScenePart> parts = {Part(0x100), Part(0x11C, 1)};
  sources.SetOwnerParts(0x10, parts);
  NativeSourceTransform transform{};
  transform[12] = 7;
  NativeSourceVisibility visibility;
  // Starts at positive zero so that the later negative zero has other bits but an equal value. A
  // bytewise comparison would see a change there and publish again.
  visibility.radius = 0.0f;
  sources.SetOwnerTransform(0x10, transform);
  sources.SetOwnerVisibility(0x10, visibility);
  auto publication = sources.Publish();
  const std::uint64_t changes = sources.change_count();
  sources.SetOwnerParts(0x10, parts);
  sources.SetOwnerTransform(0x10, transform);
  visibility.radius = -0.0f;  // equal as a float
  sources.SetOwnerVisibility(0x10, visibility);
  // Setting equal values must hand back the very same publication, not an equal copy, since users
  // can then detect "nothing changed" by comparing handles.
  EXPECT_EQ(sources.Publish(), publication);
  EXPECT_EQ(sources.change_count(), changes);
  visibility.radius = std::numeric_limits<float>::quiet_NaN();  // never equal
  // NaN differs even from itself, so this counts as a change and forces a new publication with a
  // new identifier.
  sources.SetOwnerVisibility(0x10, visibility);
  auto next = sources.Publish();
  EXPECT_NE(next, publication);
  EXPECT_NE(next->identifier, publication->identifier);
  const auto lookup = sources.Lookup(0x10);
  ASSERT_TRUE(lookup.found);
  // The two parts were given in one list; the lookup has sorted them by level, 0x100 under 0 and
  // 0x11C under 1.
  EXPECT_EQ(lookup.lods[0].size(), 1u);
  EXPECT_EQ(lookup.lods[1].size(), 1u);
  EXPECT_FALSE(sources.Lookup(0x20).found);
}

TEST(NativeSceneSourcesTest, ThePublicationAnswersAsTheRetainedScenesGroupTable) {
  NativeSceneSources sources;
  const std::uint64_t serial = sources.RegisterOwner(0x10, 0);
  NativeScenePart with_descriptor = Part(0x11C, 0, 0x5000);
  with_descriptor.descriptor_id = 9;
  // The higher key is given first, so the order seen later comes from the table and not from this
  // list.
  sources.SetOwnerParts(0x10, std::vector<NativeScenePart>{with_descriptor, Part(0x100, 1, 0x5000)});
  NativeSceneSourcesGroupTable table(sources.Publish());
  EXPECT_FALSE(table.GroupIdentity(0x6000).has_value());
  ASSERT_TRUE(table.GroupIdentity(0x5000).has_value());
  struct Seen {
    std::uint32_t key;
    std::uint32_t lod;
    bool world;
  };
  std::vector<Seen> seen;
  // Shared by both tables, so it checks the owner and serial on each visit. A failed ASSERT
  // returns from this lambda and not from the test, which is why the size of seen is checked again
  // after the walk.
  auto collect = [&](const NativeScenePopulationPart& part) {
    ASSERT_NE(part.source, nullptr);
    EXPECT_EQ(part.source->owner, 0x10u);
    EXPECT_EQ(part.source->owner_serial, serial);
    seen.push_back({part.key, part.source->lod, part.world != nullptr});
  };
  table.ForEachPart(0x5000, collect);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].key, 0x100u);  // key order
  EXPECT_FALSE(seen[0].world);     // no transform yet
  sources.SetOwnerTransform(0x10, NativeSourceTransform{});
  seen.clear();
  // A second table is built on a new publication, because the transform was set after the first
  // one was published.
  NativeSceneSourcesGroupTable moved(sources.Publish());
  moved.ForEachPart(0x5000, collect);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_TRUE(seen[0].world);
  EXPECT_TRUE(seen[1].world);
  // The second part in key order is 0x11C, which was given at level 0, so levels follow the part
  // and not its position.
  EXPECT_EQ(seen[1].lod, 0u);
}

// A source record as the readers find it.
constexpr std::uint32_t kSource = kGuestBase + 0x1000;
// The areas are far enough apart for the largest cases: 4097 parameter entries take 49164 bytes,
// which from +0x3000 end at +0xF00C, below the instances at +0x10000.
constexpr std::uint32_t kInstances = kGuestBase + 0x10000;
constexpr std::uint32_t kDescriptor = kGuestBase + 0x2000;
constexpr std::uint32_t kParameters = kGuestBase + 0x3000;

class SourceWorld : public SceneGuestMemory {
 public:
  // Writes three level records whatever the count is, so the count word alone decides how many are
  // read. Instances are laid end to end: with two of 28 bytes each, the levels start at 0, 56 and
  // 112 bytes past kInstances. Distances become 0, 10 and 20, and the descriptor word is cleared,
  // so a test that wants a descriptor has to set it after this call.
  void Lods(std::uint32_t count, std::uint32_t instances_each = 2) {
    SetWord(kSource + 404, count);
    std::uint32_t instance = kInstances;
    for (std::uint32_t lod = 0; lod < 3; ++lod) {
      const std::uint32_t record = kSource + 408 + 44 * lod;
      SetWord(record + 4, instance);
      instance += instances_each * 28;
      SetWord(record + 8, instance);
      SetWord(record + 28, 0);
      SetFloat(record + 40, 10.0f * static_cast<float>(lod));
    }
  }
  // Takes a length in bytes and not in instances, so that a test can describe a vector that ends
  // inside an instance.
  void Vector(std::uint32_t lod, std::uint64_t bytes) {
    SetWord(kSource + 408 + 44 * lod + 4, kInstances);
    SetWord(kSource + 408 + 44 * lod + 8, static_cast<std::uint32_t>(kInstances + bytes));
  }
  // An instance's parameter list of `entries` 12-byte entries.
  void Parameters(std::uint32_t instance, std::uint32_t entries) {
    SetWord(instance + 16, kParameters);
    SetWord(instance + 20, kParameters + entries * 12);
  }
};

TEST(SceneSourceReadersTest, LodCountsOneThreeAndFour) {
  SourceWorld world;
  world.Lods(1);
  EXPECT_EQ(ReadStaticWorldParts(world.reader, kSource).size(), 2u);
  NativeSourceVisibility one = ReadSourceVisibility(world.reader, kSource, true);
  EXPECT_EQ(one.lod_count, 1u);
  // With one level there is nothing to switch to, so the threshold stays 0.
  EXPECT_EQ(one.lod_distances[0], 0.0f);
  world.Lods(3);
  const auto parts = ReadStaticWorldParts(world.reader, kSource);
  ASSERT_EQ(parts.size(), 6u);
  EXPECT_EQ(parts[4].lod, 2u);
  EXPECT_EQ(parts[5].index, 1u);
  // Parts come level by level, two to a level, so the sixth is instance 1 of level 2. Its index
  // counts within the level while its key is the instance's own address.
  EXPECT_EQ(parts[5].key, kInstances + 5 * 28);
  NativeSourceVisibility three = ReadSourceVisibility(world.reader, kSource, true);
  EXPECT_EQ(three.lod_distances[0], 10.0f);  // +492
  EXPECT_EQ(three.lod_distances[1], 20.0f);  // +536
  world.SetWord(kSource + 404, 4);
  EXPECT_EQ(ErrorOf([&] { ReadStaticWorldParts(world.reader, kSource); }), "invalid static world LOD count");
  EXPECT_EQ(ErrorOf([&] { ReadSourceVisibility(world.reader, kSource, true); }), "invalid native visibility LOD count");
}

TEST(SceneSourceReadersTest, InstanceVectorsUpTo8192Instances) {
  SourceWorld world;
  world.Lods(1);
  struct Case {
    std::uint64_t bytes;
    const char* error;
  };
  // 229376 is 8192 * 28, the longest vector accepted; 229404 is one instance more; 30 is not a
  // multiple of 28.
  for (const Case c : {Case{229376, ""}, Case{229404, "invalid static world instance vector"},
                       Case{30, "invalid static world instance vector"}}) {
    world.Vector(0, c.bytes);
    std::vector<NativeScenePart> parts;
    EXPECT_EQ(ErrorOf([&] { parts = ReadStaticWorldParts(world.reader, kSource); }), c.error) << c.bytes;
    if (*c.error == 0) {
      EXPECT_EQ(parts.size(), 8192u);
    }
  }
  // The fixed reader takes its vector from +400 and +404, the latter being the level count for the
  // other reader. Here the end lies 28 bytes before the begin.
  world.SetWord(kSource + 400, kInstances + 28);
  world.SetWord(kSource + 404, kInstances);
  EXPECT_EQ(ErrorOf([&] { ReadFixedStaticParts(world.reader, kSource); }), "invalid fixed static instance vector");
}

TEST(SceneSourceReadersTest, VertexParameterListLimits) {
  SourceWorld world;
  constexpr std::uint32_t kObject = kGuestBase + 0x80000;
  struct Case {
    std::uint32_t entries;
    std::uint32_t first_register;
    std::uint32_t count;
    const char* error;
  };
  // A register range may end at 256 but not past it: 250 + 6 passes and 250 + 7 does not. First
  // register 257 is refused even with a count of 0, so an empty range does not excuse a bad start.
  // An empty list is valid and yields no entries.
  for (const Case c : {Case{0, 0, 0, ""}, Case{4096, 0, 1, ""},
                       Case{4097, 0, 1, "invalid per-instance vertex parameter list"},
                       Case{1, 250, 6, ""}, Case{1, 250, 7, "invalid instance register range"},
                       Case{1, 257, 0, "invalid instance register range"}}) {
    world.Parameters(kObject, c.entries);
    for (std::uint32_t i = 0; i < c.entries; ++i) {
      world.SetWord(kParameters + i * 12 + 4, c.first_register);
      world.SetWord(kParameters + i * 12 + 8, c.count);
    }
    std::vector<NativeInstanceVertexParameter> out;
    EXPECT_EQ(ErrorOf([&] { ReadNativeInstanceVertexParameters(world.reader, kObject, out); }), c.error)
        << c.entries << " " << c.count;
    if (*c.error == 0) {
      EXPECT_EQ(out.size(), c.entries);
    }
  }
  // Five bytes is not a whole number of 12-byte entries.
  world.SetWord(kObject + 20, kParameters + 5);
  std::vector<NativeInstanceVertexParameter> out;
  EXPECT_EQ(ErrorOf([&] { ReadNativeInstanceVertexParameters(world.reader, kObject, out); }),
            "invalid per-instance vertex parameter list");
  // The list's begin word would be at 0xFFFFFFF0 + 16, which wraps to 0 in 32 bits, so the address
  // has to be refused before it is read.
  EXPECT_EQ(ErrorOf([&] { ReadNativeInstanceVertexParameters(world.reader, 0xFFFFFFF0, out); }),
            "guest shader reference overflow");
}

TEST(SceneSourceReadersTest, AnInstanceGetsARegisterFromOneFourRegisterEntryOfItsDescriptor) {
  SourceWorld world;
  world.Lods(1, 1);
  // Set after Lods, which clears this word.
  world.SetWord(kSource + 408 + 28, kDescriptor);
  world.SetWord(kDescriptor + 4, 77);
  struct Case {
    std::uint32_t entries;
    std::uint32_t count;
    std::uint32_t identifier;
    bool present;
  };
  // Just the first case gives a register. Two matching entries are as useless as none, and a range
  // of three registers or another identifier does not match; in these cases the part is still
  // returned, without a register.
  for (const Case c : {Case{1, 4, 77, true}, Case{2, 4, 77, false}, Case{1, 3, 77, false}, Case{1, 4, 76, false},
                       Case{0, 4, 77, false}}) {
    world.Parameters(kInstances, c.entries);
    for (std::uint32_t i = 0; i < c.entries; ++i) {
      world.SetWord(kParameters + i * 12, c.identifier);
      world.SetWord(kParameters + i * 12 + 4, 12);
      world.SetWord(kParameters + i * 12 + 8, c.count);
    }
    const auto parts = ReadStaticWorldParts(world.reader, kSource);
    ASSERT_EQ(parts.size(), 1u);
    EXPECT_EQ(parts[0].descriptor_id, 77u);
    EXPECT_EQ(parts[0].vertex_register.has_value(), c.present) << c.entries << " " << c.count;
    if (c.present) {
      EXPECT_EQ(*parts[0].vertex_register, 12u);
    }
  }
}

TEST(SceneSourceReadersTest, TheTransformIsTransposedInGuestByteOrder) {
  SourceWorld world;
  // Each word holds its own index, so a moved element shows where it came from. Words 0, 5, 10 and
  // 15 would look right without a transpose, hence the checks on 1 and 4.
  for (std::uint32_t i = 0; i < 16; ++i) world.SetWord(kSource + 224 + i * 4, i);
  const NativeSourceTransform transform = ReadSourceTransform(world.reader, kSource);
  EXPECT_EQ(kuv::LoadBE32(&transform[1 * 4]), 4u);  // element (0, 1) came from (1, 0)
  EXPECT_EQ(kuv::LoadBE32(&transform[4 * 4]), 1u);
  EXPECT_EQ(kuv::LoadBE32(&transform[15 * 4]), 15u);
  // 0xFFFFFF20 + 224 wraps to 0, so the matrix address itself overflows.
  EXPECT_EQ(ErrorOf([&] { ReadSourceTransform(world.reader, 0xFFFFFF20); }), "guest shader reference overflow");
}

}  // namespace
}  // namespace qel::native::scene_test
