/*
 * Checks a sorted container that is stored as a spine of element chunks and shared between handles
 * until one of them changes. Edits go through a handle while the tests compare its contents, chunk
 * sizes and chunk addresses with what a plain sorted std::vector or a fixed list predicts. The
 * sizes show when a chunk splits or disappears, and the addresses show which chunks an edit copied
 * and which it left shared. The random test at the end combines these checks over thousands of
 * edits and holds old handles to see that later edits leave them alone.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <random>
#include <set>
#include <utility>
#include <vector>

#include "native_graphics/bridge/native_shared_vector.h"

namespace qel::native {
namespace {

using Element = std::pair<std::uint32_t, int>;
using KeyedVector = NativeSharedVector<Element, 64>;

// The container finds the key in the first field, whatever its name: `address` here, `object` in
// EntryRecord. `version` is payload, so two records with equal first fields count as one element.
struct GroupRecord {
  std::uint32_t address;
  int version;
};
struct EntryRecord {
  std::uint32_t object;
  int version;
};
using Composite = std::array<std::uint64_t, 4>;
using CompositeVector = NativeSharedVector<std::pair<Composite, std::shared_ptr<const int>>, 64>;

template <typename V>
std::vector<typename V::Chunk::value_type> Contents(const V& vector) {
  return {vector.begin(), vector.end()};
}

// A null spine and a spine without chunks both give an empty list, so a test that must tell them
// apart looks at spine() itself.
template <typename V>
std::vector<std::size_t> ChunkSizes(const V& vector) {
  std::vector<std::size_t> sizes;
  if (vector.spine()) {
    for (const auto& chunk : vector.spine()->chunks) sizes.push_back(chunk->size());
  }
  return sizes;
}

// Addresses stand for chunk identity and own nothing. They can be compared only while some handle
// keeps the old chunks alive, since a freed chunk's address may be given to a new one.
template <typename V>
std::vector<const void*> ChunkIds(const V& vector) {
  std::vector<const void*> ids;
  if (vector.spine()) {
    for (const auto& chunk : vector.spine()->chunks) ids.push_back(chunk.get());
  }
  return ids;
}

// Keys 0, 4, 8, ...: room for new keys between any two.
KeyedVector SpacedKeys(int count) {
  // Element i has key 4 * i and value i, so key 260 is element 65 and sits in chunk 1 at index 1.
  std::vector<Element> source;
  for (int i = 0; i < count; ++i) source.emplace_back(std::uint32_t(4 * i), i);
  return KeyedVector::FromVector(source);
}

// The size limit is 127 because the insert that makes 128 splits the chunk. `count` is stored
// apart from the chunks, so an edit has to keep the two in step.
void ExpectInvariants(const KeyedVector& vector) {
  if (!vector.spine()) return;
  std::uint64_t sum = 0;
  for (const auto& chunk : vector.spine()->chunks) {
    EXPECT_FALSE(chunk->empty());
    EXPECT_LE(chunk->size(), 127u);
    sum += chunk->size();
  }
  EXPECT_EQ(sum, vector.spine()->count);
  const auto contents = Contents(vector);
  // The predicate uses >= so that it catches a repeated key as well as a pair out of order.
  EXPECT_TRUE(std::adjacent_find(contents.begin(), contents.end(), [](const Element& a, const Element& b) {
                return a.first >= b.first;
              }) == contents.end());
}

TEST(NativeSharedVectorTest, AnEmptyHandleHasNothingAndDiffsAgainstEverything) {
  KeyedVector empty;
  EXPECT_EQ(empty.size(), 0u);
  EXPECT_EQ(empty.FindByKey(1), nullptr);
  EXPECT_EQ(empty.FindMutable(1), nullptr);
  EXPECT_FALSE(empty.Erase(1));
  EXPECT_EQ(empty.LowerBound(5), (KeyedVector::Position{0, 0}));
  EXPECT_EQ(empty.begin(), empty.end());
  EXPECT_EQ(empty.spine(), nullptr);

  CompositeVector none, some;
  // Inserted as 3, 1, 2 so that the visits below, 1, 2, 3, show key order and not insertion order.
  for (std::uint64_t k : {3u, 1u, 2u})
    some.InsertOrAssign({Composite{k, 0, 0, 0}, std::make_shared<const int>(int(k))});
  std::vector<std::uint64_t> visited;
  none.Diff(some, [&](const auto& e) { visited.push_back(e.first[0]); });
  EXPECT_EQ(visited, (std::vector<std::uint64_t>{1, 2, 3}));
  visited.clear();
  // An element held by just one side is a difference whichever side it is: the first call had it
  // in the argument, this one has it in the handle itself.
  some.Diff(none, [&](const auto& e) { visited.push_back(e.first[0]); });
  EXPECT_EQ(visited, (std::vector<std::uint64_t>{1, 2, 3}));
  visited.clear();
  CompositeVector copy = some;
  some.Diff(copy, [&](const auto& e) { visited.push_back(e.first[0]); });
  EXPECT_TRUE(visited.empty());
}

TEST(NativeSharedVectorTest, BuildsAndSplitsChunksAsItsUsersRelyOn) {
  struct Case {
    const char* name;
    int initial;                     // FromVector of keys 0, 4, 8, ...
    std::vector<std::uint32_t> add;  // then InsertOrAssign of these keys
    std::vector<std::size_t> chunk_sizes;
  };
  // 64 new keys below chunk 0's last key (252).
  std::vector<std::uint32_t> fill_first_chunk{2};
  // Gives 1, 5, ..., 249, which is 63 keys. With the 2 already there, 64 inserts take chunk 0 from
  // 64 elements to 128 and trigger the split.
  for (std::uint32_t k = 1; k < 252; k += 4) fill_first_chunk.push_back(k);
  const Case cases[] = {
      {"one insert into an empty handle", 0, {7}, {1}},
      {"FromVector of 130", 130, {}, {64, 64, 2}},
      {"the 128th element of a chunk splits it 64 and 64", 130, fill_first_chunk, {64, 64, 64, 2}},
      {"a key above every key goes to the last chunk", 128, {1000}, {64, 65}},
      {"a key between two chunks' last keys goes to the later chunk", 128, {253}, {64, 65}},
      {"assigning an existing key inserts nothing", 128, {252, 0}, {64, 64}},
  };
  for (const Case& c : cases) {
    KeyedVector vector = SpacedKeys(c.initial);
    std::vector<Element> expected(vector.begin(), vector.end());
    for (std::uint32_t key : c.add) {
      // The negative value tells an assignment from what SpacedKeys stored: key 252 held 63 and
      // must now hold -252.
      vector.InsertOrAssign({key, -int(key)});
      // The model does the same edit on a flat sorted vector: overwrite at an equal key, otherwise
      // insert in front of the first larger key.
      const auto at = std::lower_bound(expected.begin(), expected.end(), key,
                                       [](const Element& e, std::uint32_t k) { return e.first < k; });
      if (at != expected.end() && at->first == key) {
        at->second = -int(key);
      } else {
        expected.insert(at, {key, -int(key)});
      }
    }
    EXPECT_EQ(ChunkSizes(vector), c.chunk_sizes) << c.name;
    EXPECT_EQ(Contents(vector), expected) << c.name;
    EXPECT_EQ(vector.size(), expected.size()) << c.name;
    ExpectInvariants(vector);
  }

  // A key between chunk 0's last key (252) and chunk 1's lands at the
  // front of chunk 1.
  const KeyedVector two = SpacedKeys(128);
  // Positions are {chunk, index in chunk}. Key 252 is element 63, the last of chunk 0. 1000 is
  // above the last key, 508, so its position is one past the last chunk.
  EXPECT_EQ(two.LowerBound(253), (KeyedVector::Position{1, 0}));
  EXPECT_EQ(two.LowerBound(252), (KeyedVector::Position{0, 63}));
  EXPECT_EQ(two.LowerBound(1000), (KeyedVector::Position{2, 0}));
}

TEST(NativeSharedVectorTest, ErasingNeverMergesAndDropsEmptyChunks) {
  KeyedVector vector = SpacedKeys(130);
  // Removes the 62 keys from 4 to 248 and leaves chunk 0 with its first and last. Erase(256) then
  // takes the first element of chunk 1, which must not pull anything over from a neighbour.
  for (std::uint32_t k = 4; k < 252; k += 4) ASSERT_TRUE(vector.Erase(k)) << k;
  ASSERT_TRUE(vector.Erase(256));
  // Chunk 0 keeps keys 0 and 252, chunk 1 loses one, chunk 2 keeps two.
  EXPECT_EQ(ChunkSizes(vector), (std::vector<std::size_t>{2, 63, 2}));
  // These are the two elements of chunk 2. Once both are gone the chunk itself must leave the
  // spine, or the rule that no chunk is empty would break.
  EXPECT_TRUE(vector.Erase(516));
  EXPECT_TRUE(vector.Erase(512));
  EXPECT_EQ(ChunkSizes(vector), (std::vector<std::size_t>{2, 63}));
  EXPECT_FALSE(vector.Erase(512));
  ExpectInvariants(vector);

  KeyedVector single;
  single.InsertOrAssign({5, 1});
  EXPECT_TRUE(single.Erase(5));
  // Emptying a handle leaves a spine without chunks, a different state from the null spine of a
  // new handle. Lookups must cope with both, and the next insert has to create a first chunk
  // again.
  ASSERT_NE(single.spine(), nullptr);
  EXPECT_TRUE(single.spine()->chunks.empty());
  EXPECT_EQ(single.size(), 0u);
  EXPECT_EQ(single.FindByKey(5), nullptr);
  single.InsertOrAssign({6, 2});
  EXPECT_EQ(ChunkSizes(single), (std::vector<std::size_t>{1}));
}

TEST(NativeSharedVectorTest, KeysCompareUnsignedAndRecordsAreKeyedByTheirFirstField) {
  KeyedVector vector;
  // As signed numbers 0x80000000 and 0xFFFFFFFF would be negative and sort ahead of 0x7FFFFFFF.
  vector.InsertOrAssign({0x80000000, 1});
  vector.InsertOrAssign({0x7FFFFFFF, 2});
  vector.InsertOrAssign({0xFFFFFFFF, 3});
  EXPECT_EQ(Contents(vector), (std::vector<Element>{{0x7FFFFFFF, 2}, {0x80000000, 1}, {0xFFFFFFFF, 3}}));

  NativeSharedVector<std::shared_ptr<const GroupRecord>, 64> groups;
  NativeSharedVector<std::shared_ptr<const EntryRecord>, 64> entries;
  for (std::uint32_t address : {0x90000000u, 0x10u, 0x7FFFFFFFu}) {
    groups.InsertOrAssign(std::make_shared<const GroupRecord>(GroupRecord{address, 1}));
    entries.InsertOrAssign(std::make_shared<const EntryRecord>(EntryRecord{address, 1}));
  }
  // Same key, new object: it replaces the version 1 record, so the size stays 3 and iteration
  // finds version 2 in front.
  groups.InsertOrAssign(std::make_shared<const GroupRecord>(GroupRecord{0x10, 2}));
  std::vector<std::uint32_t> group_keys, entry_keys;
  for (const auto& g : groups) group_keys.push_back(g->address);
  for (const auto& e : entries) entry_keys.push_back(e->object);
  EXPECT_EQ(group_keys, (std::vector<std::uint32_t>{0x10, 0x7FFFFFFF, 0x90000000}));
  EXPECT_EQ(entry_keys, group_keys);
  EXPECT_EQ((*groups.begin())->version, 2);
  EXPECT_EQ(groups.size(), 3u);

  // The owner instance also takes key and value apart.
  KeyedVector owners;
  owners.InsertOrAssign(9u, 90);
  ASSERT_NE(owners.FindByKey(9), nullptr);
  EXPECT_EQ(owners.FindByKey(9)->second, 90);

  // Unkeyed: append order.
  const auto instances = NativeSharedVector<std::shared_ptr<const int>, 64>::FromVector(
      {std::make_shared<const int>(3), std::make_shared<const int>(1)});
  std::vector<int> order;
  for (const auto& p : instances) order.push_back(*p);
  EXPECT_EQ(order, (std::vector<int>{3, 1}));
}

TEST(NativeSharedVectorTest, ACopyIsASnapshotAndAChangeCopiesOnlyWhatItTouches) {
  KeyedVector original = SpacedKeys(64 * 5);
  const std::vector<Element> before = Contents(original);
  const std::vector<const void*> original_chunks = ChunkIds(original);

  KeyedVector copy = original;
  EXPECT_EQ(copy.spine(), original.spine());

  // Absent keys copy nothing.
  EXPECT_FALSE(copy.Erase(3));
  EXPECT_EQ(copy.FindMutable(3), nullptr);
  EXPECT_EQ(copy.spine(), original.spine());

  // Assignment: a new spine, one new chunk, the rest shared.
  copy.InsertOrAssign({260, -1});
  EXPECT_NE(copy.spine(), original.spine());
  std::vector<const void*> copy_chunks = ChunkIds(copy);
  ASSERT_EQ(copy_chunks.size(), original_chunks.size());
  // Key 260 is element 65, and 65 / 64 is 1, so the addresses must differ at index 1 and match
  // everywhere else.
  for (std::size_t i = 0; i < copy_chunks.size(); ++i) EXPECT_EQ(copy_chunks[i] == original_chunks[i], i != 1) << i;
  EXPECT_EQ(Contents(original), before);
  EXPECT_EQ(copy.FindByKey(260)->second, -1);
  EXPECT_EQ(original.FindByKey(260)->second, 65);

  // FindMutable of a present key makes only that chunk unique.
  KeyedVector third = copy;
  // Key 1200 is element 300, and 300 / 64 is 4. `copy` shared that chunk until now and must go on
  // reading 300.
  third.FindMutable(1200)->second = 77;
  EXPECT_EQ(copy.FindByKey(1200)->second, 300);
  const std::vector<const void*> third_chunks = ChunkIds(third);
  for (std::size_t i = 0; i < third_chunks.size(); ++i) EXPECT_EQ(third_chunks[i] == copy_chunks[i], i != 4) << i;

  // A unique handle changes in place.
  const void* const third_spine = third.spine();
  // `third` now has its own spine and its own chunk 4, so a second write there needs no copy,
  // although its other chunks are still shared with `copy`.
  third.FindMutable(1200)->second = 78;
  EXPECT_EQ(third.spine(), third_spine);
  EXPECT_EQ(ChunkIds(third), third_chunks);
}

TEST(NativeSharedVectorTest, DiffVisitsChangedElementsAndSkipsSharedChunks) {
  std::vector<CompositeVector::Chunk::value_type> source;
  // Keys 0 to 510 in steps of 2 fill four chunks, which end at 126, 254, 382 and 510. The edits
  // below fall into chunks 0, 2 and 3.
  for (std::uint64_t k = 0; k < 64 * 4; ++k) {
    source.push_back({Composite{k * 2, 0, 0, 0}, std::make_shared<const int>(int(k))});
  }
  const CompositeVector a = CompositeVector::FromVector(source);
  CompositeVector b = a;
  b.InsertOrAssign({Composite{10, 0, 0, 0}, std::make_shared<const int>(-1)});   // replaced (new object)
  b.InsertOrAssign({Composite{11, 0, 0, 0}, std::make_shared<const int>(-2)});   // added
  b.InsertOrAssign({Composite{300, 5, 0, 0}, std::make_shared<const int>(-3)});  // added, word 1 differs
  CompositeVector::Chunk::value_type same = *b.FindByKey(Composite{400, 0, 0, 0});
  b.InsertOrAssign(std::move(same));  // same object: no difference
  std::vector<Composite> visited;
  a.Diff(b, [&](const auto& e) { visited.push_back(e.first); });
  // The replaced key 10 is visited once, not once for each side. {300, 5, 0, 0} sorts after {300,
  // 0, 0, 0}, which is unchanged and so not visited.
  EXPECT_EQ(visited, (std::vector<Composite>{{10, 0, 0, 0}, {11, 0, 0, 0}, {300, 5, 0, 0}}));

  // Chunk 1 is skipped by identity; chunk 3 was copied by the same-object
  // assignment but holds no difference.
  EXPECT_EQ(ChunkIds(a)[1], ChunkIds(b)[1]);
}

TEST(NativeSharedVectorTest, RandomEditsMatchASortedVectorAndKeepOldVersionsIntact) {
  // The fixed seed repeats the same edits on each run with the same standard library, so the step
  // printed by a failure can be reached again.
  std::mt19937 random(1234);
  KeyedVector vector;
  std::vector<Element> expected;
  struct Version {
    KeyedVector handle;
    std::vector<Element> contents;
  };
  std::vector<Version> versions;
  for (int step = 0; step < 6000; ++step) {
    // With 1501 possible keys, repeats are frequent. The factor spreads them over the unsigned
    // range without wrapping: 1500 * 0x2AAAAB is 4194304500, below 2^32. From 768 upwards the
    // product is above 0x7FFFFFFF, so unsigned order is exercised too.
    const std::uint32_t key = std::uniform_int_distribution<std::uint32_t>(0, 1500)(random) * 0x2AAAAB;
    const auto at = std::lower_bound(expected.begin(), expected.end(), key,
                                     [](const Element& e, std::uint32_t k) { return e.first < k; });
    const bool present = at != expected.end() && at->first == key;
    // It also keeps the old chunks alive, so a new chunk can't reuse an address listed in
    // `before_chunks` and pass for an old one.
    const KeyedVector snapshot = vector;  // every change must copy
    const std::vector<const void*> before_chunks = ChunkIds(vector);
    // Three draws in ten erase, one writes through FindMutable and six insert or assign, so the
    // contents build up despite the erases.
    switch (std::uniform_int_distribution<int>(0, 9)(random)) {
      case 0:
      case 1:
      case 2: {
        EXPECT_EQ(vector.Erase(key), present);
        if (present) expected.erase(at);
        break;
      }
      case 3: {
        Element* found = vector.FindMutable(key);
        EXPECT_EQ(found != nullptr, present);
        if (found) {
          found->second = step;
          at->second = step;
        }
        break;
      }
      default: {
        vector.InsertOrAssign({key, step});
        if (present) {
          at->second = step;
        } else {
          expected.insert(at, {key, step});
        }
      }
    }
    ASSERT_EQ(vector.size(), expected.size()) << step;
    // At most the touched chunk and a split-off one are new.
    const std::vector<const void*> after_chunks = ChunkIds(vector);
    const std::set<const void*> old_set(before_chunks.begin(), before_chunks.end());
    // An assignment or an erase replaces one chunk at most, while an insert that splits puts two
    // new chunks in place of one.
    EXPECT_LE(std::count_if(after_chunks.begin(), after_chunks.end(), [&](const void* c) { return !old_set.count(c); }),
              2)
        << step;
    if (step % 50 == 0) ExpectInvariants(vector);
    // Steps 0, 500, ..., 5500 save twelve handles, each with the contents it must still have at
    // the end.
    if (step % 500 == 0) versions.push_back({vector, expected});
  }
  EXPECT_EQ(Contents(vector), expected);
  ExpectInvariants(vector);
  for (const Version& version : versions) {
    EXPECT_EQ(Contents(version.handle), version.contents);
    for (const Element& e : version.contents) {
      // Looking up each key checks that an old handle can still be searched, not just iterated.
      const Element* found = version.handle.FindByKey(e.first);
      ASSERT_NE(found, nullptr);
      EXPECT_EQ(found->second, e.second);
    }
  }
}

}  // namespace
}  // namespace qel::native
