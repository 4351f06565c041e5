// The effect list walked per view over synthetic guest memory: culling,
// hidden and bad sort modes, sequence numbers and keys, unknown classes,
// failures, the kind-11 countdown, the list's own failures.

#include <gtest/gtest.h>

#include <cstdint>
#include <thread>
#include <vector>

#include "effects/effect_guest_fixture.h"
#include "native_graphics/effects/native_effect_classes.h"
#include "native_graphics/effects/native_effect_collection.h"

namespace qel::native::test {
namespace {

// The list's pieces sit in separate parts of the arena, so poking one leaves the others alone.
constexpr std::uint32_t kHead = kEffectArena + 0x30000;
constexpr std::uint32_t kNodes = kEffectArena + 0x31000;
constexpr std::uint32_t kView = kEffectArena + 0x32000;
constexpr std::uint32_t kCamera = kEffectArena + 0x33000;
constexpr std::uint32_t kVtables = kEffectArena + 0x34000;
constexpr std::uint32_t kNoDraws = 0x8252B718;
constexpr std::uint32_t kQuadList = 0x8217C4A0;
constexpr std::uint32_t kUnknown = 0x82400000;

struct Object {
  std::uint32_t draw_function = kNoDraws;
  // Mode 0 goes to the immediate list without a key, 1 is keyed by depth times weight, 2 by
  // weight, and 3 is counted as a bad sort mode.
  std::uint32_t mode = 0;
  float weight = 0;
  float z = -10.0f;
  bool hidden = false;
};

class EffectCollection : public EffectGuestTest {
 protected:
  void SetUp() override {
    EffectGuestTest::SetUp();
    poker.F32(0x820009A4, 0.0f);      // key low, K0
    poker.F32(0x82018EB4, 65535.0f);  // key high
    poker.F32(0x82019A20, 1.0f);      // priority scale
    // Depth key -vz x W; distance factor 1.
    poker.F32(kView, -1.0f);
    poker.F32(kView + 4, 0.0f);
    poker.F32(kView + 8, 1.0f);
    poker.U32(kView + 0x10, kCamera);
    // A step of 20 bytes is one row of four floats plus one column, so this writes the diagonal of
    // a 4x4 matrix.
    for (int i = 0; i < 4; ++i) poker.F32(kCamera + 0x60 + 20 * i, 1.0f);
    // Every plane measures z: d = vz.
    for (std::uint32_t i = 0; i < 4; ++i) poker.F32(kCamera + 0x140 + 16 * i + 8, 1.0f);
    // The planes' limits: an object at z is inside while z lies between -1000 and 0, give or take
    // its extent.
    poker.F32(kCamera + 0x180, -1000.0f);
    poker.F32(kCamera + 0x184, 0.0f);
  }

  // Returns one synthetic vtable per distinct draw function, adding it on first use. Objects with
  // the same function therefore share a vtable address, which the grouping of unknown classes by
  // count relies on.
  std::uint32_t Vtable(std::uint32_t draw_function) {
    for (std::uint32_t i = 0; i < vtables_.size(); ++i) {
      if (vtables_[i] == draw_function) return kVtables + 0x20 * i;
    }
    const std::uint32_t vtable = kVtables + 0x20 * static_cast<std::uint32_t>(vtables_.size());
    vtables_.push_back(draw_function);
    poker.U32(vtable + 0x10, draw_function);
    return vtable;
  }

  // Objects at 0x1000 apart, the list linking them in order.
  void List(const std::vector<Object>& objects) {
    for (std::uint32_t i = 0; i < objects.size(); ++i) {
      const Object& o = objects[i];
      const std::uint32_t a = kEffectObject + 0x1000 * i;
      // A test may call List again, so fields poked into an earlier object, such as the box or the
      // countdown, must not carry over.
      poker.Zero(a, 0x1000);
      poker.U32(a, Vtable(o.draw_function));
      poker.U32(a + 0x34, o.mode);
      poker.F32(a + 0x38, o.weight);
      poker.U8(a + 0x40, o.hidden ? 1 : 0);
      poker.F32(a + 0x4C, 5000.0f);
      poker.F32(a + 0x120 + 8, o.z);
      poker.F32(a + 0x120 + 12, 1.0f);
      poker.F32(a + 0x160, 1.0f);
      Node(i, a);
    }
    Close(static_cast<std::uint32_t>(objects.size()));
  }
  // Writes the forward link at +0 and the object at +8. The link depends on the index alone, so
  // calling this again after List swaps the object and keeps the chain whole.
  void Node(std::uint32_t i, std::uint32_t object) {
    poker.U32(kNodes + 16 * i, kNodes + 16 * (i + 1));
    poker.U32(kNodes + 16 * i + 8, object);
  }
  // The end mark is the address just past the last node, which is also what that node's link
  // holds. With a count of 0 the first node equals the end and the walk has nothing to visit.
  void Close(std::uint32_t count) {
    poker.U32(kHead, kNodes);
    poker.U32(kHead + 0xC, kNodes + 16 * count);
  }
  static std::uint32_t At(std::uint32_t i) { return kEffectObject + 0x1000 * i; }

  NativeEffectCollection Collect(bool advances = true) {
    NativeMatrix view{};
    // The sequence is advanced in place, so a second Collect in one test goes on from where the
    // first stopped.
    return CollectNativeEffects(reader, kHead, kView, view, sequence, advances);
  }

  // Starts above zero so that numbering restarted by the collection would show.
  std::uint32_t sequence = 7;
  std::vector<std::uint32_t> vtables_;
};

TEST_F(EffectCollection, AnEmptyListCollectsNothing) {
  List({});
  const NativeEffectCollection c = Collect();
  EXPECT_EQ(c.visited, 0);
  EXPECT_TRUE(c.filed.empty() && c.immediate.empty() && c.failures.empty());
  EXPECT_EQ(sequence, 7u);
}

TEST_F(EffectCollection, ACyclicListStopsAtTheLimit) {
  List({{kNoDraws, 0, 0, -10.0f, true}});
  // The link never reaches the end mark at kNodes + 16, so just the walk's own limit can stop it.
  poker.U32(kNodes, kNodes);  // the node links to itself
  EXPECT_EQ(ErrorOf([&] { Collect(); }), "native effect list does not terminate");
  // An unreadable node breaks the walk itself and throws, unlike an unreadable object, which is
  // recorded as a failure.
  poker.U32(kHead, 0x10);
  EXPECT_EQ(ErrorOf([&] { Collect(); }), "unreadable guest shader memory");
}

TEST_F(EffectCollection, FailuresAreRecordedAndTheWalkGoesOn) {
  List({{}, {}, {}});
  Node(1, 0x10);  // its box cannot be read
  const NativeEffectCollection c = Collect();
  EXPECT_EQ(c.visited, 3);
  ASSERT_EQ(c.failures.size(), 1u);
  EXPECT_EQ(c.failures[0].object, 0x10u);
  // The class words cannot be read from this object either, so the record keeps zeros for both.
  EXPECT_EQ(c.failures[0].vtable, 0u);
  EXPECT_EQ(c.failures[0].drawFunction, 0u);
  EXPECT_EQ(c.immediate.size(), 2u);
  EXPECT_EQ(c.immediate[1].object, At(2));
}

// From 7, the first object takes 7, the unknown keyed one 8 and the last 9. The hidden, badly
// sorted and mode 0 objects take none, so the next free number is 10.
TEST_F(EffectCollection, SequencesAreTakenByKeyedObjectsOfAnyClass) {
  List({{kNoDraws, 2, 300},
        {kNoDraws, 2, 300, -10.0f, true},
        {kNoDraws, 3, 300},
        {kUnknown, 2, 300},
        {kUnknown, 0, 0},
        {kNoDraws, 2, 300}});
  const NativeEffectCollection c = Collect();
  ASSERT_EQ(c.filed.size(), 2u);
  EXPECT_EQ(c.filed[0].sequence, 7u);
  EXPECT_EQ(c.filed[1].sequence, 9u);
  EXPECT_EQ(c.filed[1].classKind, 14);
  EXPECT_EQ(sequence, 10u);
  EXPECT_EQ(c.hidden, 1);
  EXPECT_EQ(c.badSortMode, 1);
  EXPECT_EQ(c.unsupported, 2);
  ASSERT_EQ(c.unknownDrawFunctions.size(), 1u);
  ASSERT_EQ(c.unknownClasses.size(), 1u);
  // Both unknown objects share a draw function and so fold into one entry, though one is keyed and
  // the other is not.
  EXPECT_EQ(c.unknownClasses[0].count, 2u);
  EXPECT_EQ(c.unknownClasses[0].drawFunction, kUnknown);
}

TEST_F(EffectCollection, KeysBelowTheDrawnRangeAreDropped) {
  // Depth keys -vz x W with vz = -10: 255 and 256.
  List({{kNoDraws, 1, 25.5f}, {kNoDraws, 1, 25.6f}});
  const NativeEffectCollection c = Collect();
  EXPECT_EQ(c.undrawnKeys, 1);
  ASSERT_EQ(c.filed.size(), 1u);
  EXPECT_EQ(c.filed[0].bucketKey, 256);
  EXPECT_EQ(c.filed[0].object, At(1));
}

TEST_F(EffectCollection, FiledItemsGoByKeyThenSequence) {
  // Higher keys come first, so both weights of 300 precede 299, and the tie goes to the lower
  // sequence: object 1 before object 3.
  List({{kNoDraws, 2, 299}, {kNoDraws, 2, 300}, {kNoDraws, 0, 0}, {kNoDraws, 2, 300}});
  const NativeEffectCollection c = Collect();
  ASSERT_EQ(c.filed.size(), 3u);
  EXPECT_EQ(c.filed[0].object, At(1));
  EXPECT_EQ(c.filed[1].object, At(3));
  EXPECT_EQ(c.filed[2].object, At(0));
  ASSERT_EQ(c.immediate.size(), 1u);
  EXPECT_EQ(c.immediate[0].bucketKey, 0);
  EXPECT_EQ(c.immediate[0].sequence, 0u);
}

// The sphere's radius is 1 here. At z = -1001 it just touches -1000, so the box decides: with 5 it
// reaches -996 and is kept, with 0 it is culled. At -1002 the sphere culls although the box would
// reach -997.
TEST_F(EffectCollection, CullingFollowsTheSphereAndTheBox) {
  struct Row {
    float z;
    float box;
    bool culled;
  };
  // zmin - r exactly is left to the box test; a large box still crosses.
  const Row rows[] = {{-10.0f, 0, false}, {-1001.0f, 5.0f, false}, {-1001.0f, 0, true}, {-1002.0f, 5.0f, true},
                      {2.0f, 0, true}, {0.5f, 5.0f, false}};
  for (const Row& row : rows) {
    List({{kNoDraws, 0, 0, row.z}});
    // The box's three extents lie on the diagonal of rows 16 bytes long.
    for (std::uint32_t i = 0; i < 3; ++i) poker.F32(At(0) + 0x130 + 20 * i, row.box);
    const NativeEffectCollection c = Collect();
    EXPECT_EQ(c.culled, row.culled ? 1 : 0) << row.z << " " << row.box;
  }
  // Beyond the distance limit.
  List({{kNoDraws, 0, 0, -10.0f}});
  // The object is 10 away from the view, just past a limit of 9.
  poker.F32(At(0) + 0x4C, 9.0f);
  EXPECT_EQ(Collect().culled, 1);
}

TEST_F(EffectCollection, TheQuadListCountsDownOncePerAdvancingFrame) {
  List({{kQuadList, 0, 0}});
  poker.U32(At(0) + 0x264, 5);
  // Its build fails: one quad from an unreadable base.
  poker.U32(At(0) + 0x220, 1);
  NativeEffectCollection c = Collect(true);
  // The countdown is lowered even though the build fails, so a broken object still ages.
  EXPECT_EQ(Word(At(0) + 0x264), 4u);
  ASSERT_EQ(c.failures.size(), 1u);
  EXPECT_EQ(c.failures[0].drawFunction, kQuadList);
  EXPECT_EQ(c.failures[0].message, "invalid guest shader address");
  // A pass that does not advance leaves the counter at 4 and counts the object as held.
  c = Collect(false);
  EXPECT_EQ(Word(At(0) + 0x264), 4u);
  EXPECT_EQ(c.held, 1);
  // With no quads the bad base is not read, so the item is collected with an empty draw list.
  poker.U32(At(0) + 0x220, 0);
  c = Collect(true);
  EXPECT_EQ(Word(At(0) + 0x264), 3u);
  EXPECT_EQ(c.immediate.size(), 1u);
  EXPECT_TRUE(c.immediate[0].draws.empty());
}

// Two threads lowering one word: with a read and a separate exchange
// decrements would be lost.
TEST_F(EffectCollection, ConcurrentCountdownsAreAllKept) {
  constexpr std::uint32_t kWord = kEffectArena + 0x20000;
  constexpr std::uint32_t kSteps = 50000;
  // Two threads take 50000 each from 100009, leaving 9; each lost decrement would leave the word
  // one higher.
  SetWord(kWord, 2 * kSteps + 9);
  auto lower = [&] {
    for (std::uint32_t i = 0; i < kSteps; ++i) DecrementGuestCounter(reader, kWord);
  };
  std::thread other(lower);
  lower();
  // The join must come before the final read, or the other thread could still be counting.
  other.join();
  EXPECT_EQ(Word(kWord), 9u);
}

// Null, unreadable and vtable-less objects all give zeros, so a failure can be described without a
// second exception.
TEST_F(EffectCollection, ClassIdentityNeverThrows) {
  List({{kQuadList, 0, 0}});
  EXPECT_EQ(ReadGuestEffectClassIdentity(reader, At(0)).drawFunction, kQuadList);
  EXPECT_EQ(ReadGuestEffectClassIdentity(reader, 0).vtable, 0u);
  EXPECT_EQ(ReadGuestEffectClassIdentity(reader, 0x10).drawFunction, 0u);
  poker.U32(At(0), 0);
  EXPECT_EQ(ReadGuestEffectClassIdentity(reader, At(0)).drawFunction, 0u);
}

}  // namespace
}  // namespace qel::native::test
