/*
 * Runs one guest skeletal routine as translated code and as two native forms, scalar and batched,
 * and requires the same bytes from them. Run gives each form the same starting memory, returns the
 * slot's span as that form left it and puts the old bytes back, so one slot can serve several runs
 * in any order. ExpectSame then compares the spans word by word. The audit tests at the end enter
 * through the guest address with Call instead, so the installed override decides what runs, and
 * they judge it mainly by how far the shared audit counters move.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "guest_records_skeletal.h"
#include "hooks/skeletal_slot_builder.h"
#include "native_graphics/hooks/animation/skeletal_audit.h"
#include "native_graphics/hooks/animation/skeletal_evaluation.h"
#include "native_graphics/hooks/animation/skeletal_slot_records.h"
#include "test_support/log_capture.h"

namespace qel::native::test {
namespace {

// Slots start 0x10000 bytes into the data range. Tests rebuild at this same address, so building a
// second slot here replaces the guest bytes of the first.
constexpr std::uint32_t kSlot = kData + 0x10000;

// Compares by class rather than by bits: 0x7FC00000 and 0xFFC12345 count as the same because both
// are NaN. Two equal ordinary floats give false, so callers test the words for equality first.
bool BothNaN(std::uint32_t a, std::uint32_t b) {
  return std::isnan(std::bit_cast<float>(a)) && std::isnan(std::bit_cast<float>(b));
}

// GoogleTest constructs the fixture anew for each test, so the cache begins empty and extra_mxcsr_
// begins at 0 without any teardown.
class SkeletalEvaluationTest : public SkeletalGuestTest {
 protected:
  // kBatched and kBatchedCached run the same function; they differ only in whether it is given
  // cache_.
  enum class Mode { kTranslated, kScalar, kBatched, kBatchedCached };
  // Returns the whole span after one evaluation and restores the span before returning. Guest
  // memory outside the span is not restored, but cache_ also keeps what it learned, which the
  // cache tests depend on. In kTranslated mode r is never assigned, so *result receives a default
  // SlotEvaluation and tells nothing about the run.
  std::vector<std::uint8_t> Run(const BuiltSlot& slot, Mode mode, SlotEvaluation* result = nullptr) {
    const std::vector<std::uint8_t> before = Bytes(slot.span_begin, slot.span_end - slot.span_begin);
    // 0x1F80 is the MXCSR default: exceptions masked, rounding to nearest, no flushing of
    // denormals. The extra bits change rounding or flushing for this one run.
    _mm_setcsr(0x1F80 | extra_mxcsr_);
    SlotEvaluation r;
    if (mode == Mode::kTranslated) {
      PPCContext ctx = Context();
      // The context carries its own copy of the control word, so it has to agree with the host
      // register or the translated code would start from a different mode than the native ones.
      ctx.fpscr = 0x1F80 | extra_mxcsr_;
      ctx.r3.u64 = slot.slot;
      CallTranslated(0x821CE848, ctx);
    } else if (mode == Mode::kScalar) {
      r = EvaluateSlotScalar(base(), slot.slot);
    } else {
      r = EvaluateSlotBatched(base(), slot.slot, mode == Mode::kBatchedCached ? &cache_ : nullptr);
    }
    // Back to the default before anything else computes, so that directed rounding cannot leak
    // into the comparisons or into building the next slot.
    _mm_setcsr(0x1F80);
    if (result != nullptr) *result = r;
    std::vector<std::uint8_t> after = Bytes(slot.span_begin, slot.span_end - slot.span_begin);
    SetBytes(slot.span_begin, before);
    return after;
  }
  // Word by word, two NaNs equal.
  void ExpectSame(const std::vector<std::uint8_t>& native, const std::vector<std::uint8_t>& guest,
                  const std::string& what) {
    // A fatal assertion leaves only this helper, not the calling test; it stops the loop from
    // reading past the shorter buffer.
    ASSERT_EQ(native.size(), guest.size());
    int shown = 0;
    for (std::size_t i = 0; i + 4 <= native.size(); i += 4) {
      const std::uint32_t n = kuv::LoadBE32(native.data() + i);
      const std::uint32_t g = kuv::LoadBE32(guest.data() + i);
      if (n == g || BothNaN(n, g)) continue;
      ADD_FAILURE() << what << " at +" << std::hex << i << ": " << n << " against " << g;
      // Stops after eight differing words, since one wrong matrix row tends to spoil many later
      // words and would flood the log.
      if (++shown == 8) return;
    }
  }
  // The translated bytes are the reference for all three native runs, so a failure names the
  // native mode that departs from them.
  void ExpectAllModesAgree(const BuiltSlot& slot, const std::string& what) {
    const std::vector<std::uint8_t> guest = Run(slot, Mode::kTranslated);
    ExpectSame(Run(slot, Mode::kScalar), guest, what + " scalar");
    ExpectSame(Run(slot, Mode::kBatched), guest, what + " batched");
    ExpectSame(Run(slot, Mode::kBatchedCached), guest, what + " cached");
  }
  // Builds n channels with the same flags and n records, record j using channel j. The first and
  // third angles grow with j, so a result written to the wrong record shows up as a difference:
  // record 2 has 0.02 and 1.002 where record 3 has 0.03 and 1.003.
  static SlotShape Uniform(std::uint32_t n, std::uint32_t flags) {
    SlotShape shape;
    ChannelSpec ch;
    ch.flags = flags;
    for (std::uint32_t j = 0; j < n; ++j) {
      ch.angles = {0.01f * static_cast<float>(j), -0.3f, 1.0f + 0.001f * static_cast<float>(j)};
      shape.channels.push_back(ch);
      shape.record_channels.push_back(j);
    }
    return shape;
  }

  SkeletalRotationCache cache_;
  // Bits that Run ORs into the control word, for both the host register and the guest context.
  std::uint32_t extra_mxcsr_ = 0;
};

TEST_F(SkeletalEvaluationTest, RandomSlotsGiveTheTranslatedBytesInEveryMode) {
  std::mt19937 rng(1234);
  for (int round = 0; round < 40; ++round) {
    // The size argument runs from 1 to 9 as the rounds advance: round 0 passes 1, round 8 passes 9
    // and round 9 passes 1 again. The fixed seed makes a failing round repeatable.
    const SlotShape shape = RandomSlot(rng, 1 + round % 9);
    const BuiltSlot slot = BuildSlot(*this, kSlot, shape);
    ExpectAllModesAgree(slot, "round " + std::to_string(round));
  }
}

TEST_F(SkeletalEvaluationTest, DirectedRoundingGivesTheTranslatedBytes) {
  std::mt19937 rng(99);
  // The MXCSR rounding field: 0x2000 rounds down, 0x4000 up and 0x6000 toward zero. Agreement here
  // needs the native code to do its operations in an order that rounds the same way, not merely to
  // arrive at the same value under rounding to nearest.
  for (const std::uint32_t mode : {0x2000u, 0x4000u, 0x6000u}) {
    extra_mxcsr_ = mode;
    for (int round = 0; round < 6; ++round) {
      const BuiltSlot slot = BuildSlot(*this, kSlot, RandomSlot(rng, 5));
      ExpectAllModesAgree(slot, "rounding " + std::to_string(mode));
    }
  }
}

TEST_F(SkeletalEvaluationTest, ARecordAcrossTheSmallPageViewIsWrittenWordByWord) {
  // The first range ends exactly at 0xE0000000, where the second begins, so the span is backed by
  // memory on both sides of the boundary.
  Commit(0xDF000000, 0x1000000);
  Commit(0xE0000000, 0x10000);
  SlotShape shape = Uniform(3, 0x07 | 0x10);
  // The slot and its records start 0x80 + 40 bytes below 0xE0000000.
  const BuiltSlot slot = BuildSlot(*this, 0xE0000000 - 0x80 - 40, shape);
  const std::vector<std::uint8_t> guest = Run(slot, Mode::kTranslated);
  ExpectSame(Run(slot, Mode::kScalar), guest, "scalar");
  ExpectSame(Run(slot, Mode::kBatched), guest, "batched");
}

// Below the end, the time splits into its truncated integer and the remainder: 1.25 gives 1 and
// 0.25, and -3.75 gives -3 and -0.75. Otherwise the key is one less than the truncated time and
// the fraction is 1, so 2.0 at end 2.0 gives 1 and 3.5 gives 2.
TEST_F(SkeletalEvaluationTest, KeyAndFractionFollowTheTimeRule) {
  struct Case {
    float time, end;
    std::uint32_t key;
    float fraction;
  };
  const float nan = std::nanf("");
  // A NaN on either side fails the comparison with the end and takes the second form: 0.5
  // truncates to 0 and one less is 0xFFFFFFFF. Past the integer range the key stays at 0x7FFFFFFF
  // and the fraction absorbs the rest, so 2^32 leaves 2^31.
  for (const Case& c : {Case{1.25f, 2.0f, 1, 0.25f}, Case{2.0f, 2.0f, 1, 1.0f}, Case{3.5f, 2.0f, 2, 1.0f},
                        Case{nan, 2.0f, 0x7FFFFFFF, 1.0f}, Case{0.5f, nan, 0xFFFFFFFF, 1.0f},
                        Case{2147483648.0f, 4294967296.0f, 0x7FFFFFFF, 0.0f},
                        Case{4294967296.0f, 8589934592.0f, 0x7FFFFFFF, 2147483648.0f},
                        Case{-3.75f, 0.0f, 0xFFFFFFFD, -0.75f}}) {
    const SlotKey key = SelectSlotKey(c.time, c.end, 1.0);
    EXPECT_EQ(key.key, c.key) << c.time;
    EXPECT_EQ(key.fraction, c.fraction) << c.time;
  }
}

TEST_F(SkeletalEvaluationTest, APaletteWordOfZeroWritesNothing) {
  SlotShape shape = Uniform(2, 0x3F);
  shape.blending = true;
  const BuiltSlot slot = BuildSlot(*this, kSlot, shape);
  // Written after the build and before the reference copy, so the zero word itself is part of the
  // expected bytes. Blending is on in this slot, which shows that the zero word also suppresses
  // the blend.
  SetWord(kSlot + 0x18, 0);
  const std::vector<std::uint8_t> before = Bytes(slot.span_begin, slot.span_end - slot.span_begin);
  for (const Mode mode : {Mode::kScalar, Mode::kBatched}) {
    // Starts from nonzero values so that the zeros checked below must have come from the
    // evaluation.
    SlotEvaluation r{7, 7, true};
    EXPECT_EQ(Run(slot, mode, &r), before);
    EXPECT_EQ(r.records, 0u);
    EXPECT_EQ(r.nodes, 0u);
    EXPECT_FALSE(r.blended);
  }
}

// Only the middle angle varies, and the first rotation row is checked. For both zeros it must be
// exactly 1, +0, +0: a word of 0x80000000 would fail, as the comparison is on bits. For the huge
// angles any NaN is accepted in all three places.
TEST_F(SkeletalEvaluationTest, SignedZeroAndHugeAnglesGiveTheGuestSinesAndCosines) {
  struct Case {
    float angle;
    std::array<std::uint32_t, 3> row0;
  };
  for (const Case& c : {Case{0.0f, {0x3F800000, 0, 0}}, Case{-0.0f, {0x3F800000, 0, 0}},
                        Case{220000000.0f, {0x7FC00000, 0x7FC00000, 0x7FC00000}},
                        Case{-220000000.0f, {0x7FC00000, 0x7FC00000, 0x7FC00000}}}) {
    SlotShape shape = Uniform(1, 0x10);
    shape.channels[0].angles = {0.0f, c.angle, 0.0f};
    const BuiltSlot slot = BuildSlot(*this, kSlot, shape);
    const std::vector<std::uint8_t> guest = Run(slot, Mode::kTranslated);
    for (const Mode mode : {Mode::kScalar, Mode::kBatched}) {
      const std::vector<std::uint8_t> mine = Run(slot, mode);
      ExpectSame(mine, guest, "angle");
      // Converts a guest address to an offset in the returned copy; the rotation rows start 0x10
      // into a record.
      const std::uint32_t row = slot.Record(0) + 0x10 - slot.span_begin;
      for (std::uint32_t k = 0; k < 3; ++k) {
        const std::uint32_t w = kuv::LoadBE32(mine.data() + row + 4 * k);
        EXPECT_TRUE(w == c.row0[k] || BothNaN(w, c.row0[k])) << c.angle << " " << k << " " << std::hex << w;
      }
    }
  }
}

TEST_F(SkeletalEvaluationTest, AConstantTranslationOverKeysStillTakesTheRotationFromTheSecondIndex) {
  SlotShape shape = Uniform(1, 0x01 | 0x08 | 0x02);
  // The three indices of a key differ from one another, so taking the rotation from the wrong one
  // would select another palette entry. The second index runs 3, 4, 6.
  shape.channels[0].keys = {{1, 3, 0}, {2, 4, 0}, {5, 6, 0}};
  const BuiltSlot slot = BuildSlot(*this, kSlot, shape);
  const std::vector<std::uint8_t> guest = Run(slot, Mode::kTranslated);
  for (const Mode mode : {Mode::kScalar, Mode::kBatched}) {
    const std::vector<std::uint8_t> mine = Run(slot, mode);
    ExpectSame(mine, guest, "0x0B");
    // The translation row sits 0x40 into the record. Its values must be the channel's constants,
    // whatever the first index of the keys says.
    const std::uint32_t t = slot.Record(0) + 0x40 - slot.span_begin;
    EXPECT_EQ(kuv::LoadBE32(mine.data() + t), std::bit_cast<std::uint32_t>(0.5f));
    EXPECT_EQ(kuv::LoadBE32(mine.data() + t + 4), std::bit_cast<std::uint32_t>(-0.25f));
  }
  // The same rows from a rotation-only channel keyed with palette 3 and 4.
  SlotShape rotation = Uniform(1, 0x02);
  rotation.channels[0].keys = {{0, 3, 0}, {0, 4, 0}};
  const BuiltSlot other = BuildSlot(*this, kSlot, rotation);
  const std::vector<std::uint8_t> rows = Run(other, Mode::kScalar);
  const std::uint32_t r = other.Record(0) + 0x10 - other.span_begin;
  const std::uint32_t r0 = slot.Record(0) + 0x10 - slot.span_begin;
  // Compares 48 bytes, the three rotation rows of 16 bytes, bit for bit. The guest copy came from
  // the first slot, whose guest memory has since been replaced, so the saved vector is what keeps
  // it available.
  EXPECT_TRUE(std::equal(rows.begin() + r, rows.begin() + r + 48, guest.begin() + r0));
}

// Uses the sign of zero to detect a blend with factor 0, which changes no ordinary value. The
// record holds -0.0 and the bone +0.0; the blend's addition gives +0.0, so the word turns from
// 0x80000000 to 0. If the blend were skipped, the sign bit would remain.
TEST_F(SkeletalEvaluationTest, ABlendReachingItsLengthClearsTheByteAndBlendsOnceWithFactorZero) {
  SlotShape shape = Uniform(1, 0);
  shape.blending = true;
  shape.blend_position = 60.0f;
  const BuiltSlot slot = BuildSlot(*this, kSlot, shape);
  SetWord(slot.Record(0) + 0x40, 0x80000000);  // -0.0
  // The first word of a record points to its bone, whose matrix is the other side of the blend.
  const std::uint32_t bone = Word(slot.Record(0));
  SetWord(bone + 0x40, 0);
  for (const Mode mode : {Mode::kTranslated, Mode::kScalar, Mode::kBatched}) {
    SlotEvaluation r;
    const std::vector<std::uint8_t> mine = Run(slot, mode, &r);
    EXPECT_EQ(mine[0x38], 0) << static_cast<int>(mode);
    EXPECT_EQ(kuv::LoadBE32(mine.data() + slot.Record(0) + 0x40 - slot.span_begin), 0u) << static_cast<int>(mode);
    // Run fills the result only for the native modes, so the translated run can be judged by its
    // bytes alone.
    if (mode != Mode::kTranslated) {
      EXPECT_TRUE(r.blended);
    }
  }
}

TEST_F(SkeletalEvaluationTest, RowsWithoutACrossProductBecomeZero) {
  SlotShape shape = Uniform(1, 0);
  shape.blending = true;
  shape.blend_position = 60.0f;
  const BuiltSlot slot = BuildSlot(*this, kSlot, shape);
  // Makes the rows at 0x20 and 0x30 parallel, (1,1,1) and (2,2,2). Each component of their cross
  // product is 1 x 2 - 1 x 2 = 0, and dividing by that zero length would give NaN, so the zeros
  // expected below need a separate path for this case.
  for (std::uint32_t k = 0; k < 3; ++k) {
    SetF(slot.Record(0) + 0x20 + 4 * k, 1.0f);
    SetF(slot.Record(0) + 0x30 + 4 * k, 2.0f);
  }
  for (const Mode mode : {Mode::kTranslated, Mode::kScalar, Mode::kBatched}) {
    const std::vector<std::uint8_t> mine = Run(slot, mode);
    for (std::uint32_t k = 0; k < 3; ++k) {
      EXPECT_EQ(kuv::LoadBE32(mine.data() + slot.Record(0) + 0x10 + 4 * k - slot.span_begin), 0u);
      EXPECT_EQ(kuv::LoadBE32(mine.data() + slot.Record(0) + 0x20 + 4 * k - slot.span_begin), 0u);
    }
  }
}

// The first half disables the middle of three bones: two nodes are counted and the 64 bytes of the
// disabled bone's local matrix stay as built. The second half has no records at all, yet its blend
// still ends, with the byte at 0x38 cleared and blended reported.
TEST_F(SkeletalEvaluationTest, ADisabledBoneGetsNoLocalAndCountZeroWithBlendingStillBlends) {
  SlotShape shape = Uniform(3, 0x38);
  shape.bone_enabled = {true, false, true};
  const BuiltSlot slot = BuildSlot(*this, kSlot, shape);
  // Follows two pointers, record to bone and bone to local matrix.
  const std::uint32_t local = Word(Word(slot.Record(1)));
  const std::vector<std::uint8_t> before = Bytes(local, 64);
  for (const Mode mode : {Mode::kScalar, Mode::kBatched}) {
    SlotEvaluation r;
    const std::vector<std::uint8_t> after = Run(slot, mode, &r);
    EXPECT_EQ(r.nodes, 2u);
    EXPECT_EQ(std::vector<std::uint8_t>(after.begin() + (local - slot.span_begin), after.begin() + (local - slot.span_begin) + 64), before);
  }
  SlotShape empty;
  empty.blending = true;
  empty.blend_position = 61.0f;
  const BuiltSlot none = BuildSlot(*this, kSlot, empty);
  for (const Mode mode : {Mode::kScalar, Mode::kBatched}) {
    SlotEvaluation r;
    const std::vector<std::uint8_t> after = Run(none, mode, &r);
    EXPECT_EQ(after[0x38], 0);
    EXPECT_TRUE(r.blended);
    EXPECT_EQ(r.nodes, 0u);
  }
}

// --- The batched mode.

TEST_F(SkeletalEvaluationTest, SixtyFourAndSixtyFiveKeyedLanesGiveTheScalarBytes) {
  // One below, at and above 64, then 130 = 2 x 64 + 2, so that full groups and a short last one
  // are both covered.
  for (const std::uint32_t n : {63u, 64u, 65u, 130u}) {
    SlotShape shape = Uniform(n, 0x07);
    const BuiltSlot slot = BuildSlot(*this, kSlot, shape);
    ExpectSame(Run(slot, Mode::kBatched), Run(slot, Mode::kScalar), std::to_string(n));
  }
}

// Counts lookups exactly. Of five records only the two on the constant channel consult the cache,
// so the first run gives one miss and one hit, and the three keyed records add nothing.
TEST_F(SkeletalEvaluationTest, TheRotationCacheMissesThenHitsAndCopiesTheSameRows) {
  SlotShape shape = Uniform(5, 0x07);
  ChannelSpec constant;
  constant.flags = 0x10;
  shape.channels.push_back(constant);
  // Three keyed lanes queued, then two records of one constant channel.
  shape.record_channels = {0, 1, 2, 5, 5};
  const BuiltSlot slot = BuildSlot(*this, kSlot, shape);
  cache_ = SkeletalRotationCache{};
  const std::vector<std::uint8_t> cached = Run(slot, Mode::kBatchedCached);
  EXPECT_EQ(cache_.misses, 1u);
  EXPECT_EQ(cache_.hits, 1u);
  ExpectSame(cached, Run(slot, Mode::kScalar), "cached");
  // The entry outlives the first run because the cache is host memory that Run does not restore;
  // both constant records now hit, raising the hits from 1 to 3.
  Run(slot, Mode::kBatchedCached);
  EXPECT_EQ(cache_.hits, 3u);
  // Changed angles miss and replace the entry.
  const std::uint32_t channel = Word(slot.Record(3) + 4);
  // Changes an angle in place, with the channel's address unchanged. The entry therefore has to be
  // checked against the angles as well as the address: the first record misses and the second
  // hits, giving 2 and 4.
  SetF(channel + 0x28, 1.5f);
  ExpectSame(Run(slot, Mode::kBatchedCached), Run(slot, Mode::kScalar), "changed");
  EXPECT_EQ(cache_.misses, 2u);
  EXPECT_EQ(cache_.hits, 4u);
}

// Two channels that map to one entry evict each other. Two rounds of two cached runs, each finding
// the other channel's rows, give four misses and no hits.
TEST_F(SkeletalEvaluationTest, TwoChannelsOnOneEntryReplaceEachOther) {
  SlotShape shape;
  ChannelSpec constant;
  constant.flags = 0x10;
  shape.channels = {constant};
  shape.record_channels = {0};
  const BuiltSlot first = BuildSlot(*this, kSlot, shape);
  const std::uint32_t c1 = Word(first.Record(0) + 4);
  // A second channel with the same entry, within the data range.
  std::uint32_t c2 = c1 + 4;
  while (SkeletalRotationCache::EntryOf(c2) != SkeletalRotationCache::EntryOf(c1)) c2 += 4;
  ASSERT_LT(c2, kData + kDataSize - 0x100);
  // Copies the channel and then alters one angle, so serving the first channel's rows for the
  // second would give visibly wrong bytes.
  for (std::uint32_t a = 0; a < 0x40; a += 4) SetWord(c2 + a, Word(c1 + a));
  SetF(c2 + 0x28, -1.25f);
  cache_ = SkeletalRotationCache{};
  for (int round = 0; round < 2; ++round) {
    // The second word of a record points to its channel; rewriting it switches channels without
    // rebuilding the slot.
    SetWord(first.Record(0) + 4, c1);
    Run(first, Mode::kBatchedCached);
    SetWord(first.Record(0) + 4, c2);
    ExpectSame(Run(first, Mode::kBatchedCached), Run(first, Mode::kScalar), "second channel");
  }
  EXPECT_EQ(cache_.misses, 4u);
  EXPECT_EQ(cache_.hits, 0u);
}

// Cached rows hold only for the usual 0 and 1 constants and the default floating-point mode. Two
// records share a channel, which would count one miss and one hit if the cache were used, so a
// total of 0 proves it was not consulted.
TEST_F(SkeletalEvaluationTest, TheCacheStandsAsideForOtherConstantsAndDirectedRounding) {
  SlotShape shape = Uniform(2, 0x10);
  shape.record_channels = {0, 0};
  struct Case {
    const char* name;
    std::uint32_t zero, one, mxcsr;
  };
  for (const Case& c : {Case{"zero -0.0", 0x80000000, 0x3F800000, 0}, Case{"one 1.5", 0, 0x3FC00000, 0},
                        Case{"rounding down", 0, 0x3F800000, 0x2000}, Case{"flushing", 0, 0x3F800000, 0x8000}}) {
    const BuiltSlot slot = BuildSlot(*this, kSlot, shape);
    // Rewritten in each case, so a changed zero or one from the previous case does not carry over.
    SetWord(kZero, c.zero);
    SetWord(kOne, c.one);
    extra_mxcsr_ = c.mxcsr;
    cache_ = SkeletalRotationCache{};
    ExpectSame(Run(slot, Mode::kBatchedCached), Run(slot, Mode::kTranslated), c.name);
    EXPECT_EQ(cache_.hits + cache_.misses, 0u) << c.name;
  }
}

TEST_F(SkeletalEvaluationTest, AFiveRecordBlendGivesTheScalarBytes) {
  SlotShape shape = Uniform(5, 0x07);
  shape.blending = true;
  // Position 20 lies short of the 60 that ends the blend in the tests above, so here the blend is
  // still under way.
  shape.blend_position = 20.0f;
  const BuiltSlot slot = BuildSlot(*this, kSlot, shape);
  ExpectSame(Run(slot, Mode::kBatched), Run(slot, Mode::kScalar), "blend");
  ExpectSame(Run(slot, Mode::kBatched), Run(slot, Mode::kTranslated), "blend");
}

// The one place where scalar and batched bits are meant to differ: the scalar mode copies a
// signalling NaN unchanged, while the batched mode sets the quiet bit 0x00400000, turning
// 0x7F800001 into 0x7FC00001. ExpectSame treats NaNs as equal and would not show this, so the
// words are read directly.
TEST_F(SkeletalEvaluationTest, SignallingNaNConstantsAreStoredQuietByTheBatchedMode) {
  SlotShape shape = Uniform(1, 0x08 | 0x20);
  const BuiltSlot slot = BuildSlot(*this, kSlot, shape);
  const std::uint32_t channel = Word(slot.Record(0) + 4);
  SetWord(channel + 0x1C, 0x7F800001);
  SetWord(channel + 0x34 + 4, 0xFF812345);
  const std::uint32_t t = slot.Record(0) + 0x40 - slot.span_begin;
  const std::uint32_t s = slot.Record(0) + 0x54 - slot.span_begin;
  const std::vector<std::uint8_t> scalar = Run(slot, Mode::kScalar);
  const std::vector<std::uint8_t> batched = Run(slot, Mode::kBatched);
  EXPECT_EQ(kuv::LoadBE32(scalar.data() + t), 0x7F800001u);
  EXPECT_EQ(kuv::LoadBE32(batched.data() + t), 0x7FC00001u);
  EXPECT_EQ(kuv::LoadBE32(scalar.data() + s), 0xFF812345u);
  EXPECT_EQ(kuv::LoadBE32(batched.data() + s), 0xFFC12345u);
}

// --- The override and its audit.

class SkeletalEvaluationAuditTest : public SkeletalEvaluationTest {
 protected:
  // The base SetUp runs first and the flag is set after it, so the audit is on when the test body
  // starts.
  void SetUp() override {
    SkeletalEvaluationTest::SetUp();
    FLAGS_qel_native_skeletal_audit_storage_() = true;
  }
  // Enters through Call, unlike Run in its translated mode, so the override is reached. The
  // results stay in guest memory.
  void CallOverride(std::uint32_t slot) {
    PPCContext ctx = Context();
    ctx.r3.u64 = slot;
    Call(0x821CE848, ctx);
  }
};

// Pins the limit of the evaluation audit: 4096 records count as one call with all its records,
// while 4097 count as one skip and add no records.
TEST_F(SkeletalEvaluationAuditTest, FourThousandNinetySixRecordsAreComparedAndOneMoreIsSkipped) {
  SkeletalAuditStats& stats = AuditStats();
  for (const std::uint32_t n : {4096u, 4097u}) {
    SlotShape shape;
    ChannelSpec ch;
    ch.flags = 0x38;
    shape.channels = {ch};
    shape.record_channels.assign(n, 0);
    shape.bone_enabled.assign(n, false);
    // Starts lower than kSlot to leave more room, as 4097 records of 96 bytes take 393312 bytes.
    const BuiltSlot slot = BuildSlot(*this, kData + 0x1000, shape);
    const std::uint64_t calls = stats.eval_calls.load();
    const std::uint64_t skipped = stats.eval_skipped.load();
    const std::uint64_t records = stats.eval_records.load();
    CallOverride(slot.slot);
    EXPECT_EQ(stats.eval_calls.load() - calls, n == 4096 ? 1u : 0u);
    EXPECT_EQ(stats.eval_skipped.load() - skipped, n == 4096 ? 0u : 1u);
    EXPECT_EQ(stats.eval_records.load() - records, n == 4096 ? 4096u : 0u);
  }
}

TEST_F(SkeletalEvaluationAuditTest, RegionsCountTheBlendingByteRecordsAndSharedLocalsTwice) {
  SkeletalAuditStats& stats = AuditStats();
  SlotShape shape = Uniform(2, 0x07);
  shape.bone_of = {0, 0};
  const BuiltSlot slot = BuildSlot(*this, kSlot, shape);
  std::uint64_t bytes = stats.eval_bytes.load();
  const std::uint64_t mismatched = stats.eval_mismatched_calls.load();
  CallOverride(slot.slot);
  // 1 blending byte, 2 records of 96 bytes and 2 locals of 64 bytes make 321. Both records use
  // bone 0, so its local is counted once per record and not once per address.
  EXPECT_EQ(stats.eval_bytes.load() - bytes, 1u + 2 * 96 + 2 * 64);
  EXPECT_EQ(stats.eval_mismatched_calls.load(), mismatched);
  // A palette of 0: the blending byte alone, no records.
  SetWord(kSlot + 0x18, 0);
  bytes = stats.eval_bytes.load();
  const std::uint64_t records = stats.eval_records.load();
  CallOverride(slot.slot);
  EXPECT_EQ(stats.eval_bytes.load() - bytes, 1u);
  EXPECT_EQ(stats.eval_records.load(), records);
}

TEST_F(SkeletalEvaluationAuditTest, ARotationRowMismatchOutsideAnUpdateIsReportedInRegionRecord) {
  SkeletalAuditStats& stats = AuditStats();
  stats.mismatch_lines.store(0);
  const BuiltSlot slot = BuildSlot(*this, kSlot, Uniform(1, 0x10));
  // Static because the replacement must convert to a plain function pointer, which a lambda with
  // captures cannot do.
  static std::uint32_t flip_at = 0;
  flip_at = slot.Record(0) + 0x14;
  GuestOverride& site = SkeletalEvaluationOverride();
  // Runs the real translated routine and then spoils the second word of the first rotation row, so
  // the audit sees exactly one differing word.
  PPCFunc* const original = site.original.exchange([](PPCContext& c, std::uint8_t* b) {
    ::sub_821CE848(c, b);
    kuv::StoreBE32(PPCHostAddress(b, flip_at), 0x12345678);
  });
  // The lock ends with this lambda and is not held while the override runs below.
  const std::size_t objects = [&] {
    std::lock_guard lock(stats.sets_mutex);
    return stats.distinct_objects.size();
  }();
  // No object is being updated, so the report shows object 0x0 and slot index -1, and the set of
  // distinct objects must not grow.
  ThisThreadSkeletalState().update_object = 0;
  qel::test::LogCapture log;
  const std::uint64_t words = stats.eval_mismatched_words.load();
  CallOverride(slot.slot);
  site.original.store(original);
  EXPECT_EQ(stats.eval_mismatched_words.load() - words, 1u);
  EXPECT_TRUE(log.Contains("Native skeletal audit mismatch: eval object=0x0 vtable=0x0 slot=")) << log.Text();
  EXPECT_TRUE(log.Contains("slot_index=-1 record=0 ")) << log.Text();
  EXPECT_TRUE(log.Contains("region=record address=")) << log.Text();
  // The offset is decimal and counts from the start of the record: 0x14 is 20.
  EXPECT_TRUE(log.Contains(" offset=20 ")) << log.Text();
  EXPECT_TRUE(log.Contains("guest=0x12345678")) << log.Text();
  std::lock_guard lock(stats.sets_mutex);
  EXPECT_EQ(stats.distinct_objects.size(), objects);
}

TEST_F(SkeletalEvaluationAuditTest, TheDefaultOverrideEvaluatesNativelyWithTheFlushBitsCleared) {
  FLAGS_qel_native_skeletal_audit_storage_() = false;
  const BuiltSlot slot = BuildSlot(*this, kSlot, Uniform(4, 0x07));
  const std::vector<std::uint8_t> guest = Run(slot, Mode::kTranslated);
  PPCContext ctx = Context();
  // Enters with both flush bits set, 0x8000 for results and 0x40 for operands. The override has to
  // clear them in the context and in the host register, or denormals would be lost where the
  // reference run kept them.
  ctx.fpscr = 0x1F80 | 0x8040;
  ctx.r3.u64 = slot.slot;
  Call(0x821CE848, ctx);
  EXPECT_EQ(ctx.fpscr, 0x1F80u);
  EXPECT_EQ(_mm_getcsr() & 0x8040u, 0u);
  ExpectSame(Bytes(slot.span_begin, slot.span_end - slot.span_begin), guest, "override");
}

}  // namespace
}  // namespace qel::native::test

namespace qel::native::test {
namespace {

// The demo title's two animated objects, updated by its skeletal update as
// its between-frame step does, with the audit on: no mismatch in 700
// updates (the blend slot restarts at the 600th), the records inside the
// title's window for them.
TEST_F(SkeletalEvaluationAuditTest, TheDemoTitlesObjectsUpdateWithoutAMismatch) {
  Commit(0x82090000, 0x10000);
  for (const std::uint32_t object : demo::kDemoSkeletalObjects) {
    // Together the two checks keep both objects inside the 0x4000 bytes that the second half
    // saves, restores and compares.
    EXPECT_GE(object, 0x82098000u);
    EXPECT_LE(object + demo::kSkeletalSpanUsed + 8, 0x8209C000u);
  }
  demo::WriteDemoSkeletalObjects(demo::GuestPoker(base()));
  SkeletalAuditStats& stats = AuditStats();
  const std::uint64_t mismatches = stats.eval_mismatched_words.load() + stats.propagate_mismatched_words.load() +
                                   stats.matrix_mismatched_calls.load();
  const std::uint64_t propagations = stats.propagate_calls.load();
  for (int frame = 0; frame < 700; ++frame) {
    for (const std::uint32_t object : demo::kDemoSkeletalObjects) {
      PPCContext ctx = Context();
      ctx.r3.u64 = object;
      Call(demo::kGuestSkeletalUpdate, ctx);
    }
  }
  EXPECT_EQ(stats.eval_mismatched_words.load() + stats.propagate_mismatched_words.load() +
                stats.matrix_mismatched_calls.load(),
            mismatches);
  // 700 frames of two objects give 1400 propagations, one per update. Without this count, zero
  // mismatches could also mean that nothing was audited.
  EXPECT_EQ(stats.propagate_calls.load() - propagations, 1400u);
  // The same updates natively end where the translated ones do.
  FLAGS_qel_native_skeletal_audit_storage_() = false;
  const std::vector<std::uint8_t> start = Bytes(0x82098000, 0x4000);
  // Restores the same start before its 50 frames, so the two calls below may be evaluated in
  // either order.
  const auto run = [&](bool native) {
    SetBytes(0x82098000, start);
    FLAGS_qel_native_skeletal_eval_storage_() = native;
    FLAGS_qel_native_skeletal_propagation_storage_() = native;
    FLAGS_qel_native_skeletal_matrix_storage_() = native;
    for (int frame = 0; frame < 50; ++frame) {
      for (const std::uint32_t object : demo::kDemoSkeletalObjects) {
        PPCContext ctx = Context();
        ctx.r3.u64 = object;
        Call(demo::kGuestSkeletalUpdate, ctx);
      }
    }
    return Bytes(0x82098000, 0x4000);
  };
  ExpectSame(run(true), run(false), "demo objects");
}
}  // namespace
}  // namespace qel::native::test
