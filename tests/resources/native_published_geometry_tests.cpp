/*
 * These tests drive the store functions for published native meshes and the table that holds the
 * entries. A fixture fills a table with one live entry and one replaced entry under the same
 * owner, then each test stores a new mesh and checks the return value, the entry's mesh and the
 * counters. The verified store also consults the table's revision store, so its tests vary the
 * enabled flag, the held revision, the holder and the pending writes. The last tests cover the
 * process-wide default table and the return of geometry to owners when a table is destroyed.
 */
#include "native_graphics/resources/native_published_geometry.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace qel::native {
namespace {

class RecordingOwner final : public NativePublishedGeometryOwner {
 public:
  // Moving the pointer into the list keeps each returned mesh alive and preserves the order of the
  // calls, which the table destruction test compares.
  void ReleasePublishedGeometry(std::uint32_t key, std::shared_ptr<const NativeRetainedDraw> mesh) noexcept override {
    released.emplace_back(key, std::move(mesh));
  }
  std::vector<std::pair<std::uint32_t, std::shared_ptr<const NativeRetainedDraw>>> released;
};

std::shared_ptr<const NativeRetainedDraw> Mesh(std::uint32_t index_count) {
  return std::make_shared<const NativeRetainedDraw>(nullptr, nullptr, nullptr, nullptr, 16, 0, index_count, 0);
}

constexpr std::uint32_t kKey = 0x82031800;
constexpr NativeGeometryRevision kRevision{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20};

struct Fixture {
  Fixture() {
    NativePublishedGeometryEntry entry;
    entry.owner = owner;
    entry.mesh = Mesh(3);
    entry.range_start = 0x1000;
    entry.range_length = 0x100;
    // The entry is copied in, so the replaced entry made from it below shares its owner, mesh and
    // range and differs only in the flag. A refusal at kKey + 4 therefore comes from that flag.
    table.entries.emplace(kKey, entry);
    NativePublishedGeometryEntry replaced = entry;
    replaced.replaced = true;
    table.entries.emplace(kKey + 4, replaced);
    table.revisions.SetEnabled(true);
    table.revisions.Hold(kKey, kRevision, owner.get());
    table.revisions.Hold(kKey + 4, kRevision, owner.get());
  }
  // The initialisers run before the constructor body, so the owner exists when the entries are
  // filled. Members are destroyed in reverse order, so the table goes before its owners.
  std::shared_ptr<RecordingOwner> owner = std::make_shared<RecordingOwner>();
  std::shared_ptr<RecordingOwner> stranger = std::make_shared<RecordingOwner>();
  NativePublishedGeometryTable table;
};

TEST(PublishedNativeMeshTest, BothStoresRefuseAMissingReplacedOrForeignEntry) {
  struct Case {
    const char* title;
    std::uint32_t key;
    bool foreign;
  };
  const Case cases[] = {{"no entry", kKey + 8, false}, {"replaced", kKey + 4, false}, {"other owner", kKey, true}};
  for (const Case& c : cases) {
    // Each case gets a new fixture, so the counter starts at zero and must reach exactly 2: one
    // refusal from the plain store and one from the verified store.
    Fixture f;
    const NativePublishedGeometryOwner* owner = c.foreign ? f.stranger.get() : f.owner.get();
    const auto before = f.table.entries.count(c.key) ? f.table.entries.at(c.key).mesh : nullptr;
    EXPECT_FALSE(StorePublishedNativeMesh(f.table, c.key, owner, Mesh(6))) << c.title;
    EXPECT_FALSE(StorePublishedNativeMeshVerified(f.table, c.key, owner, kRevision, Mesh(6))) << c.title;
    if (before) {
      EXPECT_EQ(f.table.entries.at(c.key).mesh, before) << c.title;
    }
    EXPECT_EQ(f.table.counters.refusals, 2u) << c.title;
  }
}

TEST(PublishedNativeMeshTest, ThePlainStoreKeepsTheMeshInItsOwnersEntry) {
  Fixture f;
  const auto mesh = Mesh(6);
  EXPECT_TRUE(StorePublishedNativeMesh(f.table, kKey, f.owner.get(), mesh));
  EXPECT_EQ(f.table.entries.at(kKey).mesh, mesh);
  EXPECT_EQ(f.table.counters.stores, 1u);
}

TEST(PublishedNativeMeshTest, TheVerifiedStoreAsksTheRevisionStore) {
  struct Case {
    const char* title;
    bool enabled;
    NativeGeometryRevision revision;
    bool held_by_stranger;
    std::uint32_t write_address;
    std::uint32_t write_length;
    bool stored;
  };
  NativeGeometryRevision other = kRevision;
  // kRevision lists only 20 values, so index 23 lies beyond them. The two revisions agree in every
  // listed value, and a comparison that stopped there would wrongly accept this one.
  other[23] = 1;
  // The entry covers 0x1000 up to but not including 0x1100. A write of 1 byte at 0x10FF hits its
  // last byte, and 0xF00 + 0x101 = 0x1001 covers its first. 0xF00 + 0x100 = 0x1000 only touches
  // the start and must pass. 0xFFFFFF00 + 0x100 is 2^32, which becomes 0 in 32 bits, so the end of
  // a write needs wider arithmetic or an equivalent check.
  const Case cases[] = {
      {"current", true, kRevision, false, 0, 0, true},
      {"store disabled", false, kRevision, false, 0, 0, false},
      {"another revision", true, other, false, 0, 0, false},
      {"held for another owner", true, kRevision, true, 0, 0, false},
      {"a write inside the range", true, kRevision, false, 0x10FF, 1, false},
      {"a write over the range's start", true, kRevision, false, 0xF00, 0x101, false},
      {"a write just before the range", true, kRevision, false, 0xF00, 0x100, true},
      {"a write just after the range", true, kRevision, false, 0x1100, 0x10, true},
      {"a write up to 2^32", true, kRevision, false, 0xFFFFFF00, 0x100, true},
  };
  for (const Case& c : cases) {
    Fixture f;
    f.table.revisions.SetEnabled(c.enabled);
    // This second Hold for the same key must take over from the fixture's, since the verified
    // store is then refused to the entry's own owner.
    if (c.held_by_stranger) f.table.revisions.Hold(kKey, kRevision, f.stranger.get());
    if (c.write_length != 0) f.table.revisions.AddPendingWrite(c.write_address, c.write_length);
    const auto before = f.table.entries.at(kKey).mesh;
    const auto mesh = Mesh(6);
    EXPECT_EQ(StorePublishedNativeMeshVerified(f.table, kKey, f.owner.get(), c.revision, mesh), c.stored) << c.title;
    EXPECT_EQ(f.table.entries.at(kKey).mesh, c.stored ? mesh : before) << c.title;
    EXPECT_EQ(f.table.counters.verified_stores, c.stored ? 1u : 0u) << c.title;
  }
}

TEST(PublishedNativeMeshTest, ClearedPendingWritesAndAForgottenKeyAreSeenByTheNextStore) {
  Fixture f;
  // The first 4 bytes of the range are pending, which blocks the store until the writes are
  // cleared. Forgetting the key then blocks it again, although the entry itself is still in the
  // table.
  f.table.revisions.AddPendingWrite(0x1000, 4);
  EXPECT_FALSE(StorePublishedNativeMeshVerified(f.table, kKey, f.owner.get(), kRevision, Mesh(6)));
  f.table.revisions.ClearPendingWrites();
  EXPECT_TRUE(StorePublishedNativeMeshVerified(f.table, kKey, f.owner.get(), kRevision, Mesh(6)));
  f.table.revisions.Forget(kKey);
  EXPECT_FALSE(StorePublishedNativeMeshVerified(f.table, kKey, f.owner.get(), kRevision, Mesh(6)));
}

TEST(PublishedNativeGeometryTableTest, TheDefaultIsOneEmptyTableForTheProcess) {
  const NativePublishedGeometryTable& table = DefaultNativePublishedGeometryTable();
  EXPECT_EQ(&table, &DefaultNativePublishedGeometryTable());
  EXPECT_TRUE(table.entries.empty());
  EXPECT_EQ(table.counters.stores + table.counters.verified_stores + table.counters.refusals, 0u);
  // Working on a copy leaves the shared table empty, which the last check confirms.
  NativePublishedGeometryTable copy = table;
  // The default's revision store is off: nothing verifies against it.
  NativePublishedGeometryEntry entry;
  entry.owner = std::make_shared<RecordingOwner>();
  copy.entries.emplace(kKey, entry);
  copy.revisions.Hold(kKey, kRevision, entry.owner.get());
  EXPECT_FALSE(StorePublishedNativeMeshVerified(copy, kKey, entry.owner.get(), kRevision, Mesh(6)));
  EXPECT_TRUE(DefaultNativePublishedGeometryTable().entries.empty());
}

TEST(PublishedNativeGeometryTableTest, ATableHandsEveryEntrysGeometryBackToItsOwnerWhenItGoes) {
  const auto owner = std::make_shared<RecordingOwner>();
  const auto first = Mesh(3);
  const auto second = Mesh(6);
  {
    // The inner scope destroys the table while the owner is still held outside. Entries are
    // inserted with kKey + 4 first, yet kKey must be released first, so the order follows the
    // keys. The replaced entry is handed back too, and the entry without an owner adds no release.
    NativePublishedGeometryTable table;
    table.entries[kKey + 4] = {false, owner, second, 0, 0};
    table.entries[kKey] = {true, owner, first, 0, 0};
    table.entries[kKey + 8] = {};
  }
  ASSERT_EQ(owner->released.size(), 2u);
  EXPECT_EQ(owner->released[0].first, kKey);
  EXPECT_EQ(owner->released[0].second, first);
  EXPECT_EQ(owner->released[1].first, kKey + 4);
  EXPECT_EQ(owner->released[1].second, second);
}

}  // namespace
}  // namespace qel::native
