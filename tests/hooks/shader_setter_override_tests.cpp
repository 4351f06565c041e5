// The shader setter overrides (0x821498C8, 0x82149608) against the demo's
// translated setters as the oracle: the same guest bytes from the same
// memory on every road (native, a failure before the first store, a
// failure after the queue refill, the capture's guest road), and the
// device's shader pair holding the set shader afterwards.

#include "native_graphics/hooks/draw/shader_setter_overrides.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "kuv/runtime/function_table.h"
#include "material_activation_test_world.h"
#include "native_graphics/hooks/draw/guest_word_pair_reader.h"
#include "native_graphics/hooks/draw/native_activation_steps.h"
#include "native_graphics/hooks/draw/native_queued_scene_group.h"
#include "native_graphics/materials/native_render_state_ownership.h"
#include "native_graphics/materials/native_static_group_tracker.h"
#include "test_support/log_capture.h"

namespace qel::native::material_test {
namespace {

constexpr std::uint32_t kReplaced = kScratch + 0x100;
constexpr std::uint32_t kVertexBlock = kDemoVertexDefaultsAddress;
// The setter reads its tag 48 bytes below r1, and SetterContext puts r1 at the stack top. The
// address holds only for a setter called straight from that context, with no activation frame in
// between.
constexpr std::uint32_t kTagWord = qel::test::kGuestStackTop - 48;

int g_refills = 0;
// Added to the cursor the refill returns. Both roads see the same skew, since the oracle and the
// override reach the refill through the same table entry.
std::uint32_t g_refill_skew = 0;

// The demo's refill, its new cursor moved by the skew in the device and in
// r3 alike, as a faulty guest refill would leave both.
void CountedRefill(PPCContext& ctx, std::uint8_t* base) {
  ++g_refills;
  // r3 carries the device on entry and the new cursor on return, so the device has to be saved
  // before the call.
  const std::uint32_t device = ctx.r3.u32;
  ::sub_82141440(ctx, base);
  // With no skew the refill's own result and its own store in the device stand untouched.
  if (g_refill_skew == 0) return;
  ctx.r3.u64 = ctx.r3.u32 + g_refill_skew;
  kuv::StoreBE32(PPCHostAddress(base, device + kDeviceRetirementCursorOffset), ctx.r3.u32);
}

// Set goes through the function table and so meets the override, while Oracle calls the translated
// setter directly. A test prepares memory, takes the oracle's bytes, then calls Set from the same
// memory and compares.
class ShaderSetterOverrideTest : public MaterialActivationWorld {
 public:
  void SetUp() override {
    MaterialActivationWorld::SetUp();
    g_refills = 0;
    g_refill_skew = 0;
    // Both roads look the refill up in the function table, so this one hook counts the refills of
    // the oracle and of the override alike.
    kuv::runtime::InstallOverride(kGuestRetirementQueueGrowth, &CountedRefill);
    qel::test::LogCapture log;
    ASSERT_TRUE(InstallShaderSetterOverrides());
    EXPECT_TRUE(log.Contains("Native shader setters: installed=2 of 2")) << log.Text();
    // The pairs live in the bridge, not in the fixture or in guest memory. They are dropped at
    // both ends of a test, so a pair found later comes from that test.
    ForgetPairs();
  }
  void TearDown() override {
    ForgetPairs();
    MaterialActivationWorld::TearDown();
  }
  static void ForgetPairs() {
    Bridge& bridge = BridgeInstance();
    BridgeLock lock(bridge);
    bridge.render_state->shader_pairs.clear();
  }
  // The copy is made while the lock is held, so the caller can read it afterwards without the
  // lock. A device without an entry gives a zeroed pair, which reads as neither half present.
  static NativePublishedShaderPair Pair() {
    Bridge& bridge = BridgeInstance();
    BridgeLock lock(bridge);
    const auto found = bridge.render_state->shader_pairs.find(kDevice);
    return found == bridge.render_state->shader_pairs.end() ? NativePublishedShaderPair{} : found->second;
  }
  static PPCContext SetterContext(std::uint32_t shader) {
    PPCContext ctx{};
    ctx.r1.u64 = qel::test::kGuestStackTop;
    ctx.r3.u64 = kDevice;
    ctx.r4.u64 = shader;
    return ctx;
  }
  // Through the function table, where the override stands.
  void Set(bool pixel, std::uint32_t shader) {
    Call(pixel ? kGuestPixelShaderSetter : kGuestVertexShaderSetter, SetterContext(shader));
  }
  // The demo's translated setter alone; memory put back afterwards.
  std::vector<std::uint8_t> Oracle(bool pixel, std::uint32_t shader) {
    // Call this after the case is prepared and before Set, so that both setters start from the
    // same words. Restore rewinds guest memory only: g_refills keeps what the oracle's run added.
    const std::vector<std::uint8_t> start = Snapshot();
    PPCContext ctx = SetterContext(shader);
    if (pixel) {
      ::sub_82149608(ctx, base());
    } else {
      ::sub_821498C8(ctx, base());
    }
    std::vector<std::uint8_t> result = Snapshot();
    Restore(start);
    return result;
  }
  void VertexTable(std::uint32_t length) { SetWord(kVertexBlock + 0x18, length); }
  // The replaced vertex shader is queued: class 1 under filter 1, no stamp.
  void QueueTheReplacedShader() {
    SetWord(kReplaced, 1);
    SetWord(kDevice + kDeviceVertexShaderOffset, kReplaced);
    SetWord(kDevice + kDeviceRetirementTagOffset, 0);
  }
  void FillTheQueue() {
    // A cursor standing at the queue's end leaves no room for an entry, so the next retirement has
    // to call the refill first.
    SetWord(kDevice + kDeviceRetirementCursorOffset, kDemoRetirementQueueAddress + kDemoRetirementQueueSize);
  }
};

struct SetCase {
  const char* name;
  bool pixel;
  std::uint32_t shader;
  std::function<void(ShaderSetterOverrideTest&)> prepare;
  const char* logged;  // the failure the override logs, "" for none
  int refills;         // queue refills, the same on both roads
};

TEST_F(ShaderSetterOverrideTest, EverySetLeavesTheGuestSettersBytesAndItsHalfOfThePair) {
  const auto none = [](ShaderSetterOverrideTest&) {};
  const std::vector<SetCase> cases = {
      {"the vertex shader and its defaults", false, kDemoMaterialVertexShader, none, "", 0},
      {"the pixel shader and its defaults", true, kDemoMaterialPixelShader, none, "", 0},
      {"vertex shader 0 retiring a queued one", false, 0, [](auto& t) { t.QueueTheReplacedShader(); }, "", 0},
      {"pixel shader 0", true, 0, none, "", 0},
      {"no default block", false, kDemoMaterialVertexShader,
       [](auto& t) { t.SetWord(kDemoVertexShaderAnchor + 0x14, 0); }, "", 0},
      {"a stamped replaced shader", false, kDemoMaterialVertexShader,
       [](auto& t) {
         t.SetWord(kDevice + kDeviceVertexShaderOffset, kReplaced);
         t.SetWord(kDevice + kDeviceRetirementTagOffset, 0x1234);
       },
       "", 0},
      {"a tagged queue entry", false, kDemoMaterialVertexShader,
       [](auto& t) {
         t.QueueTheReplacedShader();
         t.SetWord(kTagWord, 0x80000000u);
       },
       "", 0},
      {"a full queue refilled once", false, kDemoMaterialVertexShader,
       [](auto& t) {
         t.QueueTheReplacedShader();
         t.FillTheQueue();
       },
       "", 1},
      // Refused before the first store: the guest's setter makes the set.
      {"default extent 0x100004", false, kDemoMaterialVertexShader, [](auto& t) { t.VertexTable(0x100004); },
       "failed: invalid native shader default extent", 0},
      {"an unaligned default extent", false, kDemoMaterialVertexShader, [](auto& t) { t.VertexTable(6); },
       "failed: invalid native shader default extent", 0},
      // The refill ran and left an unaligned cursor: the guest's setter
      // queues at it, nothing was queued natively.
      {"an unaligned refill cursor", false, kDemoMaterialVertexShader,
       [](auto& t) {
         t.QueueTheReplacedShader();
         t.FillTheQueue();
         // Entries are 8 bytes long, so a cursor moved by 4 is misaligned. The oracle runs with
         // the same skew, which makes the guest's entry at the odd cursor the expected result.
         g_refill_skew = 4;
       },
       "failed after its queue refill: invalid native resource retirement queue extent", 1},
  };
  for (const SetCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Taken before the case is prepared, so that the Restore at the end of the round also undoes
    // the preparation.
    const std::vector<std::uint8_t> start = Snapshot();
    ForgetPairs();
    c.prepare(*this);
    g_refills = 0;
    const std::vector<std::uint8_t> expected = Oracle(c.pixel, c.shader);
    EXPECT_EQ(g_refills, c.refills);
    // The oracle's refill has been counted and Restore does not rewind the counter. Without this
    // reset the refilled cases would read 2 where 1 is expected.
    g_refills = 0;
    qel::test::LogCapture log;
    Set(c.pixel, c.shader);
    // FirstDifference gives 0 when live memory equals the expected snapshot. Otherwise its value,
    // printed in hex, helps to find the word that differs.
    EXPECT_EQ(FirstDifference(expected), 0u) << std::hex << FirstDifference(expected);
    EXPECT_EQ(g_refills, c.refills);
    if (*c.logged != '\0') {
      EXPECT_TRUE(log.Contains(c.logged)) << log.Text();
    } else {
      EXPECT_FALSE(log.Contains("failed")) << log.Text();
    }
    const NativePublishedShaderPair pair = Pair();
    // The cases that log a failure are held to this as well, because the guest's setter then makes
    // the set and the pair must still follow it.
    EXPECT_EQ(c.pixel ? pair.pixel_shader : pair.vertex_shader, c.shader);
    // The present flag tells a set of shader 0 from no set at all: after the pixel shader 0 case
    // the shader reads 0 and the flag 1.
    EXPECT_EQ(c.pixel ? pair.pixel_present : pair.vertex_present, 1);
    EXPECT_EQ(c.pixel ? pair.vertex_present : pair.pixel_present, 0) << "the other half was published";
    Restore(start);
    // The tag word is cleared by hand besides the Restore, so that 0x80000000 from the tagged case
    // does not reach the next one.
    SetWord(kTagWord, 0);
    g_refill_skew = 0;
  }
}

TEST_F(ShaderSetterOverrideTest, AnUnalignedRefillCursorEndsWithOneQueueEntry) {
  QueueTheReplacedShader();
  FillTheQueue();
  // The refill puts the cursor at the queue's start, so a skew of 12 leaves it one whole entry
  // plus 4 bytes further on. The first 8 bytes stay zero unless something queues there, which is
  // how a second entry would show.
  g_refill_skew = 8 + 4;
  Set(false, kDemoMaterialVertexShader);
  const std::uint32_t entry = kDemoRetirementQueueAddress + 12;
  // An entry is two words, the shader's address shifted right by 2 and then 0xFFFFFFFF. The cursor
  // ends 8 bytes after the entry's start, here at the queue's start plus 20.
  EXPECT_EQ(Word(entry), kReplaced >> 2);
  EXPECT_EQ(Word(entry + 4), 0xFFFFFFFFu);
  EXPECT_EQ(Word(kDevice + kDeviceRetirementCursorOffset), entry + 8);
  EXPECT_EQ(Word(kDemoRetirementQueueAddress), 0u) << "a second entry at the queue's start";
  // The guest's setter carries on from the refill already made. Had the set been started over from
  // the beginning with the refill repeated, this would read 2.
  EXPECT_EQ(g_refills, 1);
}

TEST_F(ShaderSetterOverrideTest, ThePixelSetRaisesBits52And49AndTheHalvesStayIndependent) {
  SetU64(kDevice + 16, 1);
  Set(true, kDemoMaterialPixelShader);
  // 0x0010000000000000 is bit 52 and 0x0002000000000000 is bit 49. The 1 at the bottom was there
  // before the set and must survive it.
  EXPECT_EQ(U64(kDevice + 16), 0x0012000000000001ull);
  NativePublishedShaderPair pair = Pair();
  EXPECT_EQ(pair.pixel_shader, kDemoMaterialPixelShader);
  EXPECT_EQ(pair.pixel_present, 1);
  EXPECT_EQ(pair.vertex_present, 0);
  Set(false, kDemoMaterialVertexShader);
  // Pair() returned a copy, so the vertex set shows only after asking again. The pixel half must
  // come through that set unchanged.
  pair = Pair();
  EXPECT_EQ(pair.vertex_shader, kDemoMaterialVertexShader);
  EXPECT_EQ(pair.pixel_shader, kDemoMaterialPixelShader);
  EXPECT_EQ(pair.pixel_present, 1);
  EXPECT_EQ(Word(kDevice + kDeviceVertexShaderOffset), kDemoMaterialVertexShader);
}

TEST(PixelShaderPendingStoresTest, TheFirstStoreCarriesBit52AloneTheSecond52And49) {
  constexpr std::uint64_t kBit52 = 1ull << 52;
  constexpr std::uint64_t kBit49 = 1ull << 49;
  const struct {
    std::uint64_t read;
    std::uint64_t first;
    std::uint64_t second;
  } cases[] = {
      {0, kBit52, kBit52 | kBit49},
      {1, kBit52 | 1, kBit52 | kBit49 | 1},
      // A bit the word already holds stays in both stores.
      {kBit49, kBit52 | kBit49, kBit52 | kBit49},
      {kBit52, kBit52, kBit52 | kBit49},
      {~0ull, ~0ull, ~0ull},
  };
  for (const auto& c : cases) {
    // NativePixelPendingStores takes the word as read and gives the values of both stores in
    // order. Each is the read value with bits ORed in, so 1 becomes bit 52 plus 1, then bits 52
    // and 49 plus 1, and all ones stay all ones.
    const std::array<std::uint64_t, 2> stores = NativePixelPendingStores(c.read);
    EXPECT_EQ(stores[0], c.first) << std::hex << c.read;
    EXPECT_EQ(stores[1], c.second) << std::hex << c.read;
  }
}

TEST_F(ShaderSetterOverrideTest, ARunningCaptureTakesTheGuestSetterCountsReason10AndStillRecords) {
  NativeQueuedSceneGroup group;
  ASSERT_TRUE(group.incompatible);
  // Taken before the tracker's scope opens, so that the count of 1 below can come from Set alone.
  const std::vector<std::uint8_t> expected = Oracle(false, kDemoMaterialVertexShader);
  {
    const NativeStaticGroupTrackerScope scope(&group.tracker);
    CurrentQueuedSceneGroup() = &group;
    Set(false, kDemoMaterialVertexShader);
    // The current group is a plain pointer that the tracker's scope does not clear. It has to be
    // reset here, before the local group it points to goes away.
    CurrentQueuedSceneGroup() = nullptr;
  }
  EXPECT_EQ(FirstDifference(expected), 0u);
  EXPECT_EQ(group.tracker.counts[kBoundaryShaderBinding], 1u);
  EXPECT_EQ(Pair().vertex_shader, kDemoMaterialVertexShader);
  EXPECT_EQ(Pair().vertex_present, 1);
}

TEST_F(ShaderSetterOverrideTest, WithTheSwitchesOffTheGuestSetterRunsAndOnlyTheBridgeRecords) {
  const std::vector<std::uint8_t> start = Snapshot();
  const std::vector<std::uint8_t> expected = Oracle(true, kDemoMaterialPixelShader);
  // With native activation off the bytes must still be the guest setter's, and the bridge still
  // records the half that was set.
  FLAGS_qel_native_material_activation_storage_() = false;
  Set(true, kDemoMaterialPixelShader);
  EXPECT_EQ(FirstDifference(expected), 0u);
  EXPECT_EQ(Pair().pixel_present, 1);
  Restore(start);
  // The pair recorded by the first set has to go, or the last check would find it and not the
  // effect of the bridge switch.
  ForgetPairs();
  FLAGS_qel_native_shader_bridge_storage_() = false;
  Set(true, kDemoMaterialPixelShader);
  EXPECT_EQ(FirstDifference(expected), 0u);
  Bridge& bridge = BridgeInstance();
  BridgeLock lock(bridge);
  // Asked of the map itself because Pair() gives a zeroed pair for a missing entry, which would
  // not tell it from an entry with both halves empty.
  EXPECT_FALSE(bridge.render_state->shader_pairs.contains(kDevice));
}

// Refusals the guest's setter could not survive either, seen on the native
// setter itself: the text, nothing stored, nothing guest-visible.
TEST_F(ShaderSetterOverrideTest, ARefusedSetStoresNothing) {
  const struct {
    const char* name;
    std::uint32_t device;
    std::uint32_t stack;
    std::function<void(ShaderSetterOverrideTest&)> prepare;
    const char* error;
  } cases[] = {
      {"r1 below the frame with a full queue", kDevice, 100,
       [](auto& t) {
         t.QueueTheReplacedShader();
         t.FillTheQueue();
       },
       "invalid native shader setter stack"},
      {"r1 below the tag word", kDevice, 40, [](auto& t) { t.QueueTheReplacedShader(); },
       "invalid native shader retirement tag"},
      {"a device near 2^32", 0xFFFFFFF0u, qel::test::kGuestStackTop, [](auto&) {}, "guest shader reference overflow"},
  };
  GuestOverride site{"sub_821498C8", kGuestVertexShaderSetter};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<std::uint8_t> start = Snapshot();
    c.prepare(*this);
    const std::vector<std::uint8_t> prepared = Snapshot();
    PPCContext ctx = SetterContext(kDemoMaterialVertexShader);
    // The tag is read at r1 - 48. An r1 of 100 still reaches it, at 52, but has no room for the
    // frame the refill needs, while an r1 of 40 would put the tag below address 0.
    ctx.r1.u64 = c.stack;
    ctx.r3.u64 = c.device;
    OverrideCall call(site, ctx, base());
    try {
      // Called directly, not through the table, so the refusal reaches the test as an exception
      // and no guest setter runs after it.
      RunNativeShaderSetter(call, false);
      ADD_FAILURE() << "the set was made";
    } catch (const std::runtime_error& error) {
      EXPECT_STREQ(error.what(), c.error);
    }
    EXPECT_FALSE(call.guest_visible());
    // Compared with the prepared memory and not with start, since the preparation has itself
    // changed words by now.
    EXPECT_EQ(FirstDifference(prepared), 0u) << std::hex << FirstDifference(prepared);
    // The counter is never reset between these cases, so 0 also shows that the full queue was
    // refused before its refill.
    EXPECT_EQ(g_refills, 0);
    Restore(start);
  }
}

TEST_F(ShaderSetterOverrideTest, TheWordPairReaderReadsTheHighWordFirstAndRefusesAWrappingSum) {
  SetWord(kDevice + 16, 0x01234567);
  SetWord(kDevice + 20, 0x89ABCDEF);
  const GuestReader reader(base());
  EXPECT_EQ(GuestWordPairReader(reader, kDevice).Read(16), 0x0123456789ABCDEFull);
  // With 0xC the high word lies at 0xFFFFFFFC and still fits, but the low word would start at
  // 2^32. With 0x10 and 0xFFFFFFFF the sum of base and offset itself passes 2^32.
  for (const std::uint32_t offset : {0xCu, 0x10u, 0xFFFFFFFFu}) {
    try {
      GuestWordPairReader(reader, 0xFFFFFFF0u).Read(offset);
      ADD_FAILURE() << offset;
    } catch (const std::runtime_error& error) {
      EXPECT_STREQ(error.what(), "guest shader reference overflow") << offset;
    }
  }
}

}  // namespace
}  // namespace qel::native::material_test
