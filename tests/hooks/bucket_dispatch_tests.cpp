/*
 * Checks how an object gets its sort key and bucket, and whether the native insert or the guest
 * routine links it in. The first three tests call the classify, key and truncate functions
 * directly, while most later ones enter through RunAt at kGuestBucketInsertAddress and then read
 * counters, guest call counts and guest memory. The path taken depends on shared switches, the
 * dispatch and audit flags and the frame-active state, so these and the view and object words must
 * be set before the call. The last test calls the native functions directly with random words.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <stdexcept>

#include "native_graphics/bridge/guest_reader.h"
#include "native_graphics/hooks/scene/bucket_dispatch.h"
#include "native_graphics/effects/native_effect_bucket_key.h"
#include "scene_walk_test_world.h"

namespace qel::native::scene_walk_test {
namespace {

using BucketDispatchTest = SceneWalkTest;

// A non-zero hidden value gives class 0 whatever the mode. Otherwise mode 0 gives 1, modes 1 and 2
// share class 2, and 3 and above give 3.
TEST_F(BucketDispatchTest, ClassifiesHiddenAndSortModes) {
  struct Row {
    std::uint32_t mode;
    std::uint16_t hidden;
    std::uint32_t expected;
  };
  // The 0x100 row has a zero low byte, so a check that read just that byte would miss the hidden
  // state.
  const Row rows[] = {{0, 0, 1}, {1, 0, 2}, {2, 0, 2}, {3, 0, 3}, {7, 0, 3}, {1, 1, 0}, {0, 0x100, 0}};
  const GuestReader reader(base());
  for (const Row& row : rows) {
    MakeBucketObject(Object(0), row.mode, 1.0f, row.hidden);
    EXPECT_EQ(ClassifyNativeBucketObject(reader, Object(0)), row.expected) << row.mode << " " << row.hidden;
  }
}

// Mode 2 keys come from the weight alone, mode 1 keys from view depth times weight. The bounds
// apply before the fraction is dropped: -5 is raised to 3.5 and becomes 3, and 90000 is lowered to
// 1000.7 and becomes 1000.
TEST_F(BucketDispatchTest, KeysFollowModeClampAndTruncation) {
  struct Row {
    std::uint32_t mode;
    float weight;
    float low;
    float high;
    std::uint16_t expected;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const Row rows[] = {{2, 300.0f, 0.0f, 65535.0f, 300},  {2, 255.9f, 0.0f, 65535.0f, 255},
                      {2, -5.0f, 3.5f, 65535.0f, 3},     {2, 90000.0f, 0.0f, 1000.7f, 1000},
                      {2, nan, 0.0f, 65535.0f, 0},       {1, 2.0f, 0.0f, 65535.0f, 62}};
  const GuestReader reader(base());
  MakeBucketView(3.0f, 1.0f, 10.0f);  // (3 x 10 + 1) x 2 = 62
  for (const Row& row : rows) {
    MakeBucketObject(Object(0), row.mode, row.weight);
    SetFloat(demo::kBucketKeyLow, row.low);
    SetFloat(demo::kBucketKeyHigh, row.high);
    // The depth argument 10.0f repeats the depth given to MakeBucketView, so this key and the full
    // key below must agree in the mode 1 row.
    EXPECT_EQ(MakeNativeEffectBucketKey(reader, kView, Object(0), 10.0f), row.expected) << row.weight;
    const std::uint64_t key = MakeNativeBucketKey(reader, kView, Object(0));
    // The 64-bit key holds the 16-bit sort key twice, in bits 0-15 and 16-31, with the raw word of
    // the view's depth above them.
    EXPECT_EQ(key & 0xFFFF, row.expected);
    EXPECT_EQ((key >> 16) & 0xFFFF, row.expected);
    EXPECT_EQ(key >> 32, Word(kView + demo::kBucketViewDepth));
  }
  MakeBucketObject(Object(0), 3, 1.0f);
  EXPECT_THROW(
      {
        try {
          MakeNativeEffectBucketKey(reader, kView, Object(0), 1.0f);
        } catch (const std::runtime_error& error) {
          EXPECT_STREQ(error.what(), "native bucket key for an unsupported sort mode");
          // Rethrown so that EXPECT_THROW still sees the exception after its text has been
          // compared.
          throw;
        }
      },
      std::runtime_error);
}

// Truncation is toward zero, so -2.9 gives -2 and not -3. NaN lands on the minimum, as values too
// far below the range do, and values too far above it land on the maximum.
TEST_F(BucketDispatchTest, TruncationSaturatesLikeTheGuest) {
  EXPECT_EQ(TruncateBucketValue(std::numeric_limits<float>::quiet_NaN()), std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ(TruncateBucketValue(-1e30f), std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ(TruncateBucketValue(1e30f), std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(TruncateBucketValue(-2.9f), -2);
}

// Who sorts the object: the native insert, the guest routine, or the guest
// routine under the audit.
TEST_F(BucketDispatchTest, DispatchChoosesNativeGuestOrAudit) {
  // The first five fields set up a case and the last three are the exact counts expected after one
  // insert. An audited insert counts one guest call and one check but no native insert.
  struct Row {
    bool dispatch;
    bool audit;
    bool frame_active;
    std::uint32_t mode;
    std::uint16_t hidden;
    int guest_calls;
    std::uint64_t inserts;
    std::uint64_t checks;
  };
  const Row rows[] = {
      {false, false, true, 2, 0, 1, 0, 0},  // off
      {true, false, false, 2, 0, 1, 0, 0},  // outside the native dispatch
      {true, false, true, 2, 0, 0, 1, 0},   // native
      {true, false, true, 1, 0, 0, 1, 0},   // native, depth keyed
      {true, false, true, 0, 0, 1, 0, 0},   // mode 0 to the guest
      {true, false, true, 3, 0, 1, 0, 0},   // mode 3 to the guest
      {true, false, true, 2, 1, 1, 0, 0},   // hidden to the guest
      {true, true, true, 2, 0, 1, 0, 1},    // audit wins over the dispatch
      {false, true, false, 2, 0, 1, 0, 1},  // the audit needs no native dispatch
      {false, true, false, 0, 0, 1, 0, 0},  // the audit checks modes 1 and 2 only
  };
  MakeBucketView(1.0f, 0.0f, 5.0f);
  for (const Row& row : rows) {
    // The expected counts are for a single insert, so call records and counters start afresh for
    // each row. The switches are also written every time, since they would otherwise keep the
    // previous row's values.
    WalkCalls().clear();
    ResetBucketDispatchForTest();
    FLAGS_qel_native_bucket_dispatch_storage_() = row.dispatch;
    FLAGS_qel_native_bucket_dispatch_audit_storage_() = row.audit;
    SceneFrameDispatchActive() = row.frame_active;
    std::memset(Host(kOwner), 0, 0x800);
    MakeBucketObject(Object(0), row.mode, 7.0f, row.hidden);
    RunAt(kGuestBucketInsertAddress, Object(0), kView);
    SCOPED_TRACE(testing::Message() << row.dispatch << row.audit << row.frame_active << " mode " << row.mode);
    EXPECT_EQ(Calls(demo::kGuestBucketInsert), row.guest_calls);
    EXPECT_EQ(BucketCounters().inserts.load(), row.inserts);
    EXPECT_EQ(BucketCounters().audit_checks.load(), row.checks);
    EXPECT_EQ(BucketCounters().audit_mismatches.load(), 0u);
    // Whichever side ran, a visible object of mode 0 to 2 must head its bucket and carry the
    // view's depth word. Mode 0 uses bucket 0, mode 2 the weight 7 itself.
    if (row.hidden == 0 && row.mode <= 2) {
      const std::uint32_t bucket = row.mode == 0 ? 0 : row.mode == 1 ? 35 : 7;  // (1 x 5 + 0) x 7
      EXPECT_EQ(Head(bucket), Object(0));
      EXPECT_EQ(Word(Object(0) + demo::kBucketObjectDepth), Word(kView + demo::kBucketViewDepth));
    }
  }
}

// Runs the same insert twice from equal starting memory, first by the guest and then natively, and
// compares the two 8-byte spans at offsets 40 and 56 and the list head picked by the byte at 40.
TEST_F(BucketDispatchTest, NativeAndGuestInsertsLeaveTheSameWords) {
  MakeBucketView(2.0f, 0.5f, 33.0f);
  std::memset(Host(kOwner), 0, 0x800);
  MakeBucketObject(Object(0), 1, 3.25f);
  RunAt(kGuestBucketInsertAddress, Object(0), kView);  // guest
  const std::uint64_t guest_words[] = {U64(Object(0) + 40), U64(Object(0) + 56), Head(Byte(Object(0) + 40))};
  // The first run changed the owner and the object, so both are set up again. Without this the
  // native insert would start from a list that already holds the object.
  std::memset(Host(kOwner), 0, 0x800);
  MakeBucketObject(Object(0), 1, 3.25f);
  FLAGS_qel_native_bucket_dispatch_storage_() = true;
  SceneFrameDispatchActive() = true;
  RunAt(kGuestBucketInsertAddress, Object(0), kView);  // native
  // Proves the second run really was native. If it had gone to the guest, the comparisons below
  // would match without testing anything.
  EXPECT_EQ(BucketCounters().inserts.load(), 1u);
  EXPECT_EQ(U64(Object(0) + 40), guest_words[0]);
  EXPECT_EQ(U64(Object(0) + 56), guest_words[1]);
  EXPECT_EQ(Head(Byte(Object(0) + 40)), guest_words[2]);
}

// A new object goes in front of those with the same key: after inserting 0 and then 1, bucket 42
// reads Object(1), Object(0), and a zero link ends the list.
TEST_F(BucketDispatchTest, EqualKeysLinkHeadToHead) {
  FLAGS_qel_native_bucket_dispatch_storage_() = true;
  SceneFrameDispatchActive() = true;
  MakeBucketView(1.0f, 0.0f, 1.0f);
  std::memset(Host(kOwner), 0, 0x800);
  MakeBucketObject(Object(0), 2, 42.0f);
  MakeBucketObject(Object(1), 2, 42.0f);
  RunAt(kGuestBucketInsertAddress, Object(0), kView);
  RunAt(kGuestBucketInsertAddress, Object(1), kView);
  EXPECT_EQ(BucketCounters().inserts.load(), 2u);
  EXPECT_EQ(Calls(demo::kGuestBucketInsert), 0);
  EXPECT_EQ(Head(42), Object(1));
  EXPECT_EQ(Word(Object(1) + demo::kBucketObjectLink), Object(0));
  EXPECT_EQ(Word(Object(0) + demo::kBucketObjectLink), 0u);
}

TEST_F(BucketDispatchTest, AuditCountsASeededDifference) {
  FLAGS_qel_native_bucket_dispatch_audit_storage_() = true;
  BucketStandInWrong() = true;
  MakeBucketView(1.0f, 0.0f, 1.0f);
  std::memset(Host(kOwner), 0, 0x800);
  MakeBucketObject(Object(0), 2, 9.0f);
  RunAt(kGuestBucketInsertAddress, Object(0), kView);
  EXPECT_EQ(BucketCounters().audit_checks.load(), 1u);
  EXPECT_EQ(BucketCounters().audit_mismatches.load(), 1u);
  EXPECT_EQ(Word(Object(0) + demo::kBucketObjectLink), 0xBADu);  // the guest's answer stands
}

// A failed native insert is counted and the same call then reaches the guest once, so the object
// still ends up at the head of bucket 9.
TEST_F(BucketDispatchTest, AFailedNativeInsertFallsBackToTheGuest) {
  FLAGS_qel_native_bucket_dispatch_storage_() = true;
  SceneFrameDispatchActive() = true;
  MakeBucketView(1.0f, 0.0f, 1.0f);
  // The strict stores refuse an unaligned object; the guest stores it.
  const std::uint32_t object = Object(0) + 2;
  MakeBucketObject(object, 2, 9.0f);
  RunAt(kGuestBucketInsertAddress, object, kView);
  EXPECT_EQ(BucketCounters().insert_failures.load(), 1u);
  EXPECT_EQ(Calls(demo::kGuestBucketInsert), 1);
  EXPECT_EQ(Head(9), object);
}

TEST_F(BucketDispatchTest, SamplesAreBoundedPerRenderFunctionAndInNumber) {
  FLAGS_qel_native_scene_adapter_audit_storage_() = true;
  MakeBucketView(1.0f, 0.0f, 1.0f);
  // 33 vtables, each with its own render function; five objects of the first.
  for (std::uint32_t v = 0; v < 33; ++v) SetWord(kVtable + 0x20 * v + 16, 0x82100000 + 16 * v);
  for (std::uint32_t i = 0; i < 5; ++i) {
    MakeBucketObject(Object(i), 0, 0.0f);
    RunAt(kGuestBucketInsertAddress, Object(i), kView);
  }
  for (std::uint32_t v = 1; v < 33; ++v) {
    MakeBucketObject(Object(5 + v), 0, 0.0f);
    SetWord(Object(5 + v), kVtable + 0x20 * v);
    RunAt(kGuestBucketInsertAddress, Object(5 + v), kView);
  }
  // The pair is functions seen, then samples kept. Five objects share the first function but four
  // are kept, and of the 32 further functions just 31 fit under the limit of 32, giving 35
  // samples.
  EXPECT_EQ(BucketSampleCountsForTest(), (std::pair<std::size_t, std::size_t>{32, 4 + 31}));
  // The sampling limits don't hold back the inserts themselves: all 37 objects still reach the
  // guest.
  EXPECT_EQ(Calls(demo::kGuestBucketInsert), 5 + 32);
}

TEST_F(BucketDispatchTest, RandomGuestWordsNeverCrash) {
  // The fixed seed makes a failing round repeatable.
  std::mt19937 random(33);
  FLAGS_qel_native_scene_adapter_audit_storage_() = true;
  for (int round = 0; round < 200; ++round) {
    // The low four bits of the round number walk through all 16 mixes of dispatch, audit, active
    // frame and random view address, so 200 rounds cover each mix at least 12 times.
    FLAGS_qel_native_bucket_dispatch_storage_() = (round & 1) != 0;
    FLAGS_qel_native_bucket_dispatch_audit_storage_() = (round & 2) != 0;
    SceneFrameDispatchActive() = (round & 4) != 0;
    for (std::uint32_t offset = 0; offset < 72; offset += 4) SetWord(Object(0) + offset, random());
    // Set after the random fill so that each mode from 0 to 3 comes up often. A fully random word
    // would almost always be a large, unsupported mode, and a random hidden value would mostly end
    // the work early.
    SetWord(Object(0) + demo::kBucketObjectSortMode, random() % 4);
    SetWord(Object(0) + demo::kBucketObjectHidden, 0);
    const std::uint32_t view = (round & 8) != 0 ? random() : kView;
    PPCContext ctx{};
    // The object goes in r3 and the view in r4, with r1 as the stack pointer. The context is built
    // by hand because this test doesn't go through RunAt.
    ctx.r3.u64 = Object(0);
    ctx.r4.u64 = view;
    ctx.r1.u64 = test::kGuestStackTop;
    // The stand-in guest routine trusts its words; only the native side is
    // fed garbage.
    const GuestReader reader(base());
    // This call sits outside the try block, so an exception leaving it fails the test. The result
    // is ignored because either answer is acceptable for random words.
    EXPECT_NO_FATAL_FAILURE({ (void)TryNativeBucketInsert(ctx, base()); });
    try {
      // Unlike the call above, planning may reject bad words by throwing, and such a
      // std::exception counts as a pass.
      PlanNativeBucketInsert(reader, view, Object(0));
    } catch (const std::exception&) {
    }
  }
}

}  // namespace
}  // namespace qel::native::scene_walk_test
