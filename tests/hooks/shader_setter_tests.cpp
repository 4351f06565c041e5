// The native shader setters of an activation against the demo's translated
// setters (0x821498C8, 0x82149608) as the oracle: the same guest bytes
// from the same memory, or the setter's text with every word put back.

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "kuv/runtime/function_table.h"
#include "material_activation_test_world.h"
#include "native_graphics/hooks/draw/native_activation_steps.h"
#include "native_graphics/materials/native_static_group_tracker.h"

namespace qel::native::material_test {
namespace {

constexpr std::uint32_t kReplaced = kScratch + 0x100;
// A default block keeps its table's length in bytes at +0x18, and the table's words start at
// +0x20.
constexpr std::uint32_t kVertexBlock = kDemoVertexDefaultsAddress;
constexpr std::uint32_t kPixelBlock = kDemoPixelDefaultsAddress;

int g_refills = 0;
std::uint32_t g_refill_skew = 0;

void CountedRefill(PPCContext& ctx, std::uint8_t* base) {
  ++g_refills;
  ::sub_82141440(ctx, base);
  // Only the returned cursor is moved here; the device keeps the one the demo's refill stored.
  // That is enough to make the native setter see a misaligned cursor.
  ctx.r3.u64 = ctx.r3.u32 + g_refill_skew;
}

class ShaderSetterTest : public MaterialActivationWorld {
 public:
  void SetUp() override {
    MaterialActivationWorld::SetUp();
    g_refills = 0;
    g_refill_skew = 0;
    kuv::runtime::InstallOverride(kGuestRetirementQueueGrowth, &CountedRefill);
  }
  void TearDown() override {
    // The reject mode is a flag outside the fixture, so it is put back even when a test stops
    // early with the flag still set.
    FLAGS_qel_native_scene_reject_compatibility_storage_() = false;
    MaterialActivationWorld::TearDown();
  }
  // A vertex table of `words` with its length word `length`.
  void VertexTable(const std::vector<std::uint32_t>& words, std::uint32_t length) {
    // The length is written apart from the words and need not match them, which is how a case cuts
    // a table short or claims an extent it does not have.
    SetWord(kVertexBlock + 0x18, length);
    for (std::size_t i = 0; i < words.size(); ++i) SetWord(kVertexBlock + 0x20 + 4 * static_cast<std::uint32_t>(i), words[i]);
  }
  // The replaced vertex shader is queued: class 1 under filter 1, no stamp.
  void QueueTheReplacedShader() {
    SetWord(kReplaced, 1);
    SetWord(kDevice + kDeviceVertexShaderOffset, kReplaced);
    SetWord(kDevice + kDeviceRetirementTagOffset, 0);
  }
  void FillTheQueue() {
    SetWord(kDevice + kDeviceRetirementCursorOffset, kDemoRetirementQueueAddress + kDemoRetirementQueueSize);
  }
  // Turns a refused activation into its text. An empty string means that Native() returned
  // normally, which the case table relies on for its successful rows.
  std::string NativeText() {
    try {
      Native();
    } catch (const std::exception& error) {
      return error.what();
    }
    return "";
  }
};

struct SetterCase {
  const char* name;
  std::function<void(ShaderSetterTest&)> prepare;
  const char* error;  // "" when the bytes must equal the oracle's
};

TEST_F(ShaderSetterTest, DeviceBytesEqualTheGuestSettersOrTheTextWithNothingWritten) {
  // The rows show the table's form: a skip, a copy and a mask section, the first two each closed
  // by a zero word. An entry's header holds the offset in its high half and a count of words in
  // its low half. So {0, 0x02E00003, 1, 2} at 16 bytes is a copy to 0x02E0 that wants 3 words and
  // finds 2. A mask entry needs an even count, as its words go in pairs, and an offset divisible
  // by 4, which 0x02E2 is not. The table may end after the copies.
  const std::vector<SetterCase> cases = {
      {"the demo's shaders", [](ShaderSetterTest&) {}, ""},
      {"a zero vertex shader", [](ShaderSetterTest& t) { t.SetWord(kDemoMaterialVertexObjectAddress, 0); }, ""},
      {"anchor offset 0", [](ShaderSetterTest& t) { t.SetWord(kDemoVertexShaderAnchor + 0x14, 0); }, ""},
      {"length 0", [](ShaderSetterTest& t) { t.VertexTable({}, 0); }, ""},
      {"length 6", [](ShaderSetterTest& t) { t.VertexTable({}, 6); }, "invalid native shader default extent"},
      {"length 0x100004", [](ShaderSetterTest& t) { t.VertexTable({}, 0x100004); },
       "invalid native shader default extent"},
      {"a truncated skip entry", [](ShaderSetterTest& t) { t.VertexTable({0x00010001}, 4); },
       "truncated native shader defaults"},
      {"copy count 3 with 2 words left", [](ShaderSetterTest& t) { t.VertexTable({0, 0x02E00003, 1, 2}, 16); },
       "invalid native shader default copy"},
      {"an odd mask count", [](ShaderSetterTest& t) { t.VertexTable({0, 0, 0x02E00003, 1, 2, 3}, 24); },
       "invalid native shader default mask"},
      {"an unaligned mask offset", [](ShaderSetterTest& t) { t.VertexTable({0, 0, 0x02E20002, 1, 2}, 20); },
       "invalid native shader default mask"},
      {"a table ending in the copy section", [](ShaderSetterTest& t) { t.VertexTable({0, 0x02E00002, 5, 6}, 16); },
       ""},
      {"a stamped replaced shader",
       [](ShaderSetterTest& t) {
         t.SetWord(kDevice + kDeviceVertexShaderOffset, kReplaced);
         t.SetWord(kDevice + kDeviceRetirementTagOffset, 0x1234);
       },
       ""},
      {"a replaced shader the filter leaves",
       [](ShaderSetterTest& t) {
         t.SetWord(kDevice + kDeviceVertexShaderOffset, kReplaced);
         // Class 2 does not match filter 1, so the replaced shader is not queued. The stamped case
         // above stops the queueing by the tag instead.
         t.SetWord(kReplaced, 2);
       },
       ""},
      {"a queued replaced shader", [](ShaderSetterTest& t) { t.QueueTheReplacedShader(); }, ""},
      {"a tagged queue entry",
       [](ShaderSetterTest& t) {
         t.QueueTheReplacedShader();
         // The setter runs inside the activation's frame here. Its r1 is the stack top less that
         // frame, and the tag lies 0x30 below it.
         t.SetWord(qel::test::kGuestStackTop - kNativeActivationFrameSize - 0x30, 0x80000000u);
       },
       ""},
      {"a full queue refilled once",
       [](ShaderSetterTest& t) {
         t.QueueTheReplacedShader();
         t.FillTheQueue();
       },
       ""},
      {"a misaligned refill cursor",
       [](ShaderSetterTest& t) {
         t.QueueTheReplacedShader();
         t.FillTheQueue();
         g_refill_skew = 4;
       },
       "invalid native resource retirement queue extent"},
      {"pending mask 1", [](ShaderSetterTest& t) { t.SetU64(kDevice + 16, 1); }, ""},
      {"bit 51 already set", [](ShaderSetterTest& t) { t.SetU64(kDevice + 16, 0x0008000000000000ull); }, ""},
      {"the vertex flag byte set", [](ShaderSetterTest& t) { t.SetWord(kDevice + 0x2A38, 0xFFFFFFFF); }, ""},
  };
  for (const SetterCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<std::uint8_t> start = Snapshot();
    c.prepare(*this);
    // The reference for a refused activation, and the memory the oracle starts from after a
    // successful one.
    const std::vector<std::uint8_t> prepared = Snapshot();
    const std::string error = NativeText();
    EXPECT_EQ(error, c.error);
    if (*c.error == '\0') {
      const std::vector<std::uint8_t> native = Snapshot();
      // The native bytes are saved first, memory is rewound for the oracle, and the native bytes
      // are then put back, because FirstDifference compares against live memory.
      Restore(prepared);
      g_refills = 0;
      const std::vector<std::uint8_t> expected = Oracle();
      Restore(native);
      EXPECT_EQ(FirstDifference(expected), 0u) << std::hex << FirstDifference(expected);
    } else {
      // A failed activation puts every word back for the guest's own, but
      // for what a guest refill it called wrote (the queue's cursor and
      // limit).
      std::vector<std::uint8_t> expected = prepared;
      // A snapshot starts at guest address kCompared, so a guest address less kCompared is its
      // index in the snapshot. The 8 bytes are the cursor and the limit after it.
      const std::uint32_t queue = kDevice + kDeviceRetirementCursorOffset - kCompared;
      std::memcpy(expected.data() + queue, Host(kCompared + queue), 8);
      EXPECT_EQ(FirstDifference(expected), 0u) << std::hex << FirstDifference(expected);
    }
    Restore(start);
    SetWord(qel::test::kGuestStackTop - kNativeActivationFrameSize - 0x30, 0);
    g_refill_skew = 0;
    g_refills = 0;
  }
}

TEST_F(ShaderSetterTest, TheWordsOfOneSet) {
  QueueTheReplacedShader();
  // Bit 51 set beforehand catches an addition in place of an OR: 0x0008 plus 0x0008 in the top
  // half-word would carry into bit 52 and clear bit 51.
  SetU64(kDevice + 16, 0x0008000000000001ull);
  SetWord(kDevice + 0x2A38, 0x0000FF00);
  Native();
  EXPECT_EQ(Word(kDevice + kDeviceVertexShaderOffset), kDemoMaterialVertexShader);
  EXPECT_EQ(Word(kDevice + kDevicePixelShaderOffset), kDemoMaterialPixelShader);
  // Bit 51 already set stays set (ORed, not added); bits 0, 49 and 52.
  EXPECT_EQ(U64(kDevice + 16) & 0x001A000000000001ull, 0x001A000000000001ull);
  // The word is big-endian, so 0xFF is the byte at 0x2A3A. The set clears its top bit and leaves
  // the other seven.
  EXPECT_EQ(Word(kDevice + 0x2A38), 0x00007F00u);
  // The replaced vertex shader's queue entry (nothing was bound to the
  // pixel stage).
  EXPECT_EQ(Word(kDemoRetirementQueueAddress), kReplaced >> 2);
  EXPECT_EQ(Word(kDemoRetirementQueueAddress + 4), 0xFFFFFFFFu);
  // The defaults: the copy run, the masked pair.
  EXPECT_EQ(Word(kDevice + 0x400 + kDemoDefaultsTarget), 0x3F800000u);
  EXPECT_EQ(Word(kDevice + 0x400 + kDemoDefaultsTarget + 0x10) & 0xFFFFu, 0u);
  EXPECT_EQ(g_refills, 0);
}

// The parsed defaults kept from one set to the next follow the guest's
// table: a word changed, the length cut, the table moved elsewhere.
TEST_F(ShaderSetterTest, ASecondSetFollowsATableChangedSinceTheFirst) {
  const std::uint32_t target = kDevice + 0x400 + kDemoDefaultsTarget;
  Native();
  ASSERT_EQ(Word(target), 0x3F800000u);
  // Word 4 of the table is the first value of the copy run, the one that lands at the target.
  // Parsed defaults kept without a check of the table would store 0x3F800000 again.
  SetWord(kVertexBlock + 0x20 + 4 * 4, 0x12345678u);
  Native();
  EXPECT_EQ(Word(target), 0x12345678u);
  // The device word moved off its default is stored again.
  SetWord(target, 0);
  Native();
  EXPECT_EQ(Word(target), 0x12345678u);
  // A length the guest's setters refuse.
  SetWord(kVertexBlock + 0x18, 6);
  EXPECT_EQ(NativeText(), "invalid native shader default extent");
  SetWord(kVertexBlock + 0x18, 44);
  // The length is valid again, but an anchor offset of 0 means there is no default block, so the 7
  // written next must stay although the earlier defaults were parsed and kept.
  SetWord(kDemoVertexShaderAnchor + 0x14, 0);
  SetWord(target, 7);
  Native();
  EXPECT_EQ(Word(target), 7u);
}

TEST_F(ShaderSetterTest, AFullQueueCountsTheBoundaryFirstAndRejectModeRefusesBeforeTheRefill) {
  QueueTheReplacedShader();
  FillTheQueue();
  NativeStaticGroupTracker tracker;
  {
    NativeStaticGroupTrackerScope scope(&tracker);
    Native();
  }
  EXPECT_EQ(g_refills, 1);
  EXPECT_EQ(tracker.counts[kBoundaryRetirementAllocation], 1u);
  // The first activation bound a new vertex shader and refilled the queue, so both have to be set
  // up again for a second retirement to need a refill.
  QueueTheReplacedShader();
  FillTheQueue();
  g_refills = 0;
  FLAGS_qel_native_scene_reject_compatibility_storage_() = true;
  NativeStaticGroupTracker rejecting;
  NativeStaticGroupTrackerScope scope(&rejecting);
  EXPECT_EQ(NativeText(), "static group compatibility boundary: retirement allocation");
  EXPECT_EQ(g_refills, 0);
  // The boundary is counted before the refusal is thrown, and the refusal comes before the refill,
  // hence a count of 1 with no refill.
  EXPECT_EQ(rejecting.counts[kBoundaryRetirementAllocation], 1u);
}

TEST_F(ShaderSetterTest, RandomDefaultsAndDeviceWordsNeverCrash) {
  // The fixed seed gives one build the same 300 rounds on every run, so a crash can be repeated.
  std::mt19937 random(220);
  const std::vector<std::uint8_t> start = Snapshot();
  for (int round = 0; round < 300; ++round) {
    // Twelve writes fall among the block's first 20 words, which take in the length at +0x18 and
    // the table from +0x20. About two in three are below 64, so that some tables get past the
    // first checks.
    for (int i = 0; i < 12; ++i) SetWord(kVertexBlock + 4 * (random() % 20), random() % 3 == 0 ? random() : random() % 64);
    // Four lengths in five are multiples of 4 up to 44; the rest are arbitrary and mostly too
    // large or unaligned.
    SetWord(kPixelBlock + 0x18, random() % 5 == 0 ? random() : 4 * (random() % 12));
    if (random() % 4 == 0) SetWord(kDevice + kDeviceVertexShaderOffset, random());
    if (random() % 4 == 0) SetWord(kDevice + kDeviceRetirementCursorOffset, random());
    // The text is not looked at, since a set and a refusal are both fine here. What fails the test
    // is a crash or something thrown that is not a std::exception.
    NativeText();
    Restore(start);
  }
}

}  // namespace
}  // namespace qel::native::material_test
