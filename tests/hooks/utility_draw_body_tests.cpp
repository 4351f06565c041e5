// The utility draw's host forms on synthetic guest memory: the device
// record, the guest stack and the registers as the guest routines leave
// them, without packets.

#include "native_graphics/hooks/draw/native_utility_draw_body.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "qelvane_image.h"
#include "qelvane_pch.h"
#include "test_support/guest_register_routines.h"
#include "test_support/guest_test_world.h"

namespace qel::native {
namespace {

constexpr std::uint32_t kDevice = 0x82100000;
constexpr std::uint32_t kVs = 0x82110000;
// The vertex shader's two records lie at offsets counted from kVs + 0x368; SetUp stores those
// offsets, 0x100 and 0x200, at kVs + 0x380 and kVs + 0x388.
constexpr std::uint32_t kVx = kVs + 0x368 + 0x100;
constexpr std::uint32_t kVxAlt = kVs + 0x368 + 0x200;
constexpr std::uint32_t kPs = 0x82120000;
constexpr std::uint32_t kPx = kPs + 0x100;
constexpr std::uint32_t kDecl = 0x82130000;
constexpr std::uint32_t kFenceWord = 0x82140000;
constexpr std::uint32_t kOutputWord = 0x82140100;
constexpr std::uint64_t kBit51 = std::uint64_t{1} << 51;

std::string ErrorOf(const std::function<void()>& run) {
  try {
    run();
  } catch (const std::exception& error) {
    return error.what();
  }
  return "";
}

class UtilityDrawBodyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Static, so the table is built once and stays in place while each test's world uses the
    // pointer passed to it.
    static const auto kRoutines = test::UtilityDrawFrameRoutines();
    world.Start(test::GuestTestImage(kRoutines.data()));
    // The call records are shared by the tests, so they are emptied for the counts to start from
    // zero.
    test::GuestRegisterRoutineCalls::calls.clear();
    world.SetWord(kDevice + 0x3084, kVs);
    world.SetWord(kDevice + 0x2D10, kDecl);
    world.SetWord(kVs + 0x380, 0x100);
    world.SetWord(kVs + 0x388, 0x200);
    world.SetWord(kPs + 0x40, 0x100);
    world.SetWord(kDevice + 0x2A10, kFenceWord);
    // The two records differ here so that a test can tell from device word 0x28A4 which of them
    // the flush used.
    world.SetWord(kVx + 0x0C, 0x0C0C0000);
    world.SetWord(kVxAlt + 0x0C, 0x0A0A0000);
    world.SetWord(kVx + 0x08, 0x00000100);
    // Strides are kept in units of four bytes: 4 here matches a draw stride of 16, so such a draw
    // needs no flush.
    Stride(0x2D20, 4);
    Stride(0x2FE0, 4);
  }
  void TearDown() override { world.Stop(); }

  void Stride(std::uint32_t offset, std::uint8_t value) { *world.Host(kDevice + offset) = value; }
  std::uint8_t Byte(std::uint32_t address) { return *world.Host(address); }

  // Runs the draw with marker values in r31 and lr that a test can look for afterwards, as the
  // routine must preserve them.
  PPCContext Draw(std::uint32_t stride) {
    PPCContext ctx{};
    ctx.r1.u64 = test::kGuestStackTop;
    ctx.lr = 0x82300010;
    ctx.r3.u64 = kDevice;
    ctx.r4.u64 = 5;
    ctx.r5.u64 = 6;
    ctx.r6.u64 = 0x82150000;
    ctx.r7.u64 = stride;
    ctx.r28.u64 = 0x1000 + 28;
    ctx.r31.u64 = 0x1000 + 31;
    RunGuestBody821FD8F8(ctx, world.base());
    return ctx;
  }

  test::GuestTestWorld world;
};

TEST_F(UtilityDrawBodyTest, TheDrawKeepsTheCallersRegistersAndStack) {
  struct Case {
    std::uint32_t stride;
    std::uint64_t mask;
    bool flushed;
  };
  // Stride 20 is 5 units against the current 4, so it forces the flush. Bit 40 alone in the mask
  // does not, yet the mask ends up cleared in all three rows.
  for (const Case& c : {Case{16, 0, false}, Case{16, std::uint64_t{1} << 40, false}, Case{20, 0, true}}) {
    SCOPED_TRACE(c.stride);
    world.SetU64(kDevice + 0x10, c.mask);
    world.SetWord(kDevice + 0x28D4, 0);
    world.SetWord(kDevice + 0x28A4, 0);
    const PPCContext ctx = Draw(c.stride);
    EXPECT_EQ(ctx.r3.u64, 0u);
    EXPECT_EQ(ctx.r1.u64, test::kGuestStackTop);
    EXPECT_EQ(ctx.lr, 0x82300010u);
    EXPECT_EQ(ctx.r31.u64, 0x1000u + 31);
    EXPECT_EQ(world.U64(kDevice + 0x10), 0u);
    // Whatever stride the draw used, the old stride byte must be back at the end, also after
    // stride 20.
    EXPECT_EQ(Byte(kDevice + 0x2FE0), 4);
    // The flush ran: no pixel shader, so the mode's low bits became 5.
    EXPECT_EQ(world.Word(kDevice + 0x28D4), c.flushed ? 5u : 0u);
    EXPECT_EQ(world.Word(kDevice + 0x28A4), c.flushed ? 0x0C0C0000u : 0u);
    // The routine stores the caller's r1 at the bottom of its 128-byte frame, which keeps the
    // guest's stack chain intact.
    EXPECT_EQ(world.Word(test::kGuestStackTop - 128), test::kGuestStackTop);
  }
  EXPECT_EQ(test::GuestRegisterRoutineCalls::calls[0x821E7F60], 3);
  EXPECT_EQ(test::GuestRegisterRoutineCalls::save_returns[0x821E7F78], 0x821FD900u);
  EXPECT_EQ(test::GuestRegisterRoutineCalls::save_returns[0x821E7F60], 0x821FD430u);
}

TEST_F(UtilityDrawBodyTest, TheDrawClearsTheMasksItFlushes) {
  for (std::uint32_t offset : {0u, 8u, 0x18u, 0x20u}) world.SetU64(kDevice + offset, 0x12);
  Draw(16);
  for (std::uint32_t offset : {0u, 8u, 0x18u, 0x20u}) EXPECT_EQ(world.U64(kDevice + offset), 0u) << offset;
  EXPECT_EQ(world.U64(kDevice + 0x2D30), 0xFFFFFFFFFF000000ull);
}

TEST_F(UtilityDrawBodyTest, TheFlushWithoutPixelShaderTakesTheAlternativeRecord) {
  struct Case {
    std::uint32_t flags;
    std::uint32_t control_b;
  };
  // Bit 0x20 in the word at kVs + 0x368 picks the second record. In both rows the mode's low bits
  // become 5 and bit 4 is kept: 0x10 turns into 0x15.
  for (const Case& c : {Case{0, 0x0C0C0000}, Case{0x20, 0x0A0A0000}}) {
    world.SetWord(kVs + 0x368, c.flags);
    world.SetWord(kDevice + 0x28D4, 0x10);
    PPCContext ctx{};
    ctx.r1.u64 = test::kGuestStackTop;
    ctx.r3.u64 = kDevice;
    ctx.r4.u64 = kBit51;
    ctx.r9.u64 = 0x99;
    RunGuestBody8213ECB0(ctx, world.base());
    EXPECT_EQ(world.Word(kDevice + 0x28D4), 0x15u);
    EXPECT_EQ(world.Word(kDevice + 0x28A4), c.control_b);
    // r3 returns a mask with bits marked by the flush, here 47 and 3, neither of which was in the
    // r4 passed in.
    EXPECT_NE(ctx.r3.u64 & (std::uint64_t{1} << 47), 0u);
    EXPECT_NE(ctx.r3.u64 & 8, 0u);
    EXPECT_EQ(ctx.r9.u64, 0x99u);
    EXPECT_EQ(ctx.r1.u64, test::kGuestStackTop);
    EXPECT_EQ(world.Word(test::kGuestStackTop - 256), test::kGuestStackTop);
  }
}

TEST_F(UtilityDrawBodyTest, TheFlushWithPixelShaderSetsModeFour) {
  // A nonzero word at 0x3080 binds a pixel shader, whose record is found through the offset 0x100
  // that SetUp stored at kPs + 0x40.
  world.SetWord(kDevice + 0x3080, kPs);
  world.SetWord(kPx + 0x40, 0x77);
  world.SetWord(kPx + 0x30, 0x20000000);
  world.SetWord(kPx + 0x3C, 0);
  world.SetWord(kVx + 0x14, 0);
  world.SetWord(kDevice + 0x28D4, 0);
  PPCContext ctx{};
  ctx.r1.u64 = test::kGuestStackTop;
  ctx.r3.u64 = kDevice;
  ctx.r4.u64 = std::uint64_t{1} << 52;
  RunGuestBody8213ECB0(ctx, world.base());
  EXPECT_EQ(world.Word(kDevice + 0x28A8), 0x77u);
  EXPECT_EQ(world.Word(kDevice + 0x28D4), 4u);
  EXPECT_EQ(Byte(kDevice + 0x2A3A) & 8, 8);
  EXPECT_EQ(world.Word(kDevice + 0x28A0), 0x20000100u);
  // These are bits 51, 46 and 3; the call passed bit 52 alone, so the flush added them.
  EXPECT_EQ(ctx.r3.u64 & 0x0008400000000008ull, 0x0008400000000008ull);
}

TEST_F(UtilityDrawBodyTest, AStackBelowTheFrameIsRefusedBeforeAnyWrite) {
  world.SetWord(kDevice + 0x28D4, 0x10);
  // The flush needs a 256-byte frame, so 255 is the largest r1 too small for it. The check
  // precedes the stores, so r3 and the mode word keep their values.
  for (const std::uint32_t r1 : {0u, 255u}) {
    PPCContext ctx{};
    ctx.r1.u64 = r1;
    ctx.r3.u64 = kDevice;
    ctx.r4.u64 = kBit51;
    EXPECT_EQ(ErrorOf([&] { RunGuestBody8213ECB0(ctx, world.base()); }), "invalid native main-state stack");
    EXPECT_EQ(ctx.r3.u64, kDevice);
  }
  EXPECT_EQ(world.Word(kDevice + 0x28D4), 0x10u);
}

// A damaged record is refused by the checked reader, and what the call had
// already stored is put back, so the translated routine can still run.
TEST_F(UtilityDrawBodyTest, ADamagedRecordLeavesTheGuestAsItWas) {
  struct Case {
    std::uint32_t device;
    std::uint32_t vertex_shader;
    const char* error;
  };
  // The two high addresses wrap past 32 bits once a field offset is added: 0xFFFFFFF0 + 0x368 for
  // the shader and 0xFFFFFC00 + 0x3084 for the device.
  for (const Case& c : {Case{kDevice, 0x10, "guest"}, Case{kDevice, 0xFFFFFFF0, "guest shader reference overflow"},
                        Case{0xFFFFFC00, kVs, "guest shader reference overflow"}}) {
    world.SetWord(kDevice + 0x3084, c.vertex_shader);
    world.SetU64(kDevice + 0x10, kBit51);
    world.SetU64(kDevice + 0x00, 3);
    Stride(0x2FE0, 4);
    PPCContext ctx{};
    ctx.r1.u64 = test::kGuestStackTop;
    ctx.lr = 0x82300010;
    ctx.r3.u64 = c.device;
    ctx.r6.u64 = 0x82150000;
    // Stride 24 differs from the current 16, so the stride byte is among the things that must read
    // as before once the call has failed.
    ctx.r7.u64 = 24;
    ctx.r31.u64 = 0x31;
    const PPCContext entry = ctx;
    const std::string error = ErrorOf([&] { RunGuestBody821FD8F8(ctx, world.base()); });
    EXPECT_NE(error.find(c.error), std::string::npos) << error;
    // The whole context is compared, so a register changed before the refusal must be restored
    // too.
    EXPECT_EQ(std::memcmp(&ctx, &entry, sizeof ctx), 0);
    EXPECT_EQ(world.U64(kDevice + 0x10), kBit51);
    EXPECT_EQ(world.U64(kDevice + 0x00), 3u);
    EXPECT_EQ(Byte(kDevice + 0x2FE0), 4);
  }
}

TEST_F(UtilityDrawBodyTest, TheVariantCheck) {
  struct Case {
    const char* name;
    std::uint32_t declaration_identity;
    std::uint32_t entry_identity;
    std::uint32_t stamp;
    std::uint32_t completed;
    std::uint32_t result;
  };
  // An entry with another identity may be taken over when its stamp is older than the completed
  // fence: 80 against 90 passes, 100 does not. A stamp of 0 passes, and a matching identity skips
  // the comparison. Success leaves identity 7, stamp 110 and the copied strides; a refusal leaves
  // the stamp and the strides alone.
  const Case cases[] = {
      {"newer stamp than the completed fence", 7, 8, 100, 90, 0},
      {"older stamp", 7, 8, 80, 90, 1},
      {"match, stamp not checked", 7, 7, 100, 90, 1},
      {"no stamp", 7, 8, 0, 90, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    world.SetWord(kDecl + 48, c.declaration_identity);
    // Entries are 416 bytes apart and r6 = 1 chooses the second; the identity is at +40 and the
    // stamp at +64.
    world.SetWord(kVs + 416 + 40, c.entry_identity);
    world.SetWord(kVs + 416 + 64, c.stamp);
    world.SetWord(kFenceWord, c.completed);
    world.SetWord(kDevice + 0x2A1C, 110);
    world.SetU64(kDevice + 0x2FE0, 0x0506000000000000ull);
    world.SetU64(kDevice + 0x2D20, 0);
    PPCContext ctx{};
    ctx.r3.u64 = kDevice;
    ctx.r4.u64 = kVs;
    ctx.r5.u64 = kDecl;
    ctx.r6.u64 = 1;
    RunGuestBody8213EB68(ctx, world.base());
    EXPECT_EQ(ctx.r3.u64, c.result);
    EXPECT_EQ(world.Word(kVs + 416 + 64), c.result ? 110u : c.stamp);
    EXPECT_EQ(world.U64(kDevice + 0x2D20), c.result ? 0x0506000000000000ull : 0u);
    if (c.result) {
      EXPECT_EQ(world.Word(kVs + 416 + 40), 7u);
    }
  }
}

TEST_F(UtilityDrawBodyTest, IdentitiesAreNeverZeroOrAllOnes) {
  struct Case {
    std::uint32_t counter;
    std::uint32_t identity;
  };
  // A zero identity in the declaration makes the routine draw the next counter value. From
  // 0xFFFFFFFE the next is all ones and from 0xFFFFFFFF it is 0; both are skipped and give 1.
  for (const Case& c : {Case{0xFFFFFFFE, 1}, Case{0xFFFFFFFF, 1}, Case{0, 1}, Case{41, 42}}) {
    world.SetWord(kGuestDeclarationIdentityCounter, c.counter);
    world.SetWord(kDecl + 48, 0);
    world.SetWord(kVs + 40, 0xDEAD);
    PPCContext ctx{};
    ctx.r3.u64 = kDevice;
    ctx.r4.u64 = kVs;
    ctx.r5.u64 = kDecl;
    RunGuestBody8213EB68(ctx, world.base());
    EXPECT_EQ(world.Word(kDecl + 48), c.identity) << c.counter;
    EXPECT_EQ(world.Word(kVs + 40), c.identity);
  }
  // Two threads drawing identities across the wrap.
  world.SetWord(kGuestDeclarationIdentityCounter, 0xFFFFFF00);
  // Two threads make 400 draws from 0xFFFFFF00, which must cross the wrap, as 254 values remain
  // before 0xFFFFFFFF.
  constexpr int kEach = 200;
  std::vector<std::uint32_t> seen[2];
  std::vector<std::thread> threads;
  for (int t = 0; t < 2; ++t) {
    threads.emplace_back([&, t] {
      // Each thread has its own declaration and, through r6, its own entry, so for identities the
      // threads compete over the counter alone.
      const std::uint32_t declaration = kDecl + 0x100 * (t + 1);
      for (int i = 0; i < kEach; ++i) {
        // Cleared each time, or the declaration would keep its identity and draw no new one.
        world.SetWord(declaration + 48, 0);
        world.SetWord(kVs + 416 * t + 40, 0xDEAD);
        PPCContext ctx{};
        ctx.r3.u64 = kDevice;
        ctx.r4.u64 = kVs;
        ctx.r5.u64 = declaration;
        ctx.r6.u64 = t;
        RunGuestBody8213EB68(ctx, world.base());
        seen[t].push_back(world.Word(declaration + 48));
      }
    });
  }
  for (auto& thread : threads) thread.join();
  std::set<std::uint32_t> all(seen[0].begin(), seen[0].end());
  all.insert(seen[1].begin(), seen[1].end());
  EXPECT_EQ(all.size(), 2u * kEach);
  EXPECT_EQ(all.count(0), 0u);
  EXPECT_EQ(all.count(0xFFFFFFFFu), 0u);
  EXPECT_EQ(GuestIdentitySwapsRunningForTest(), 0);
}

TEST_F(UtilityDrawBodyTest, TheOutputPatch) {
  struct Case {
    const char* name;
    std::uint8_t vertex_byte;
    std::uint32_t vertex_word;
    std::uint32_t pixel;
    std::uint32_t pixel_word;
    std::uint32_t result;
  };
  // Bits 20 to 23 of the output word are the patched field. Low pixel bits of 0, or no pixel
  // record, give 0, and 3 gives 2, so 0x12345678 becomes 0x12245678. Vertex byte 7, vertex bit 18
  // or pixel bit 17 leaves the word as it is.
  const Case cases[] = {
      {"pixel low bits 0", 0, 0, kPx + 0x28, 0x20, 0x12045678},
      {"n from the pixel word", 0, 0, kPx + 0x28, 0x23, 0x12245678},
      {"no pixel record", 0, 0, 0, 0, 0x12045678},
      {"vertex skip byte", 7, 0, kPx + 0x28, 0x23, 0x12345678},
      {"vertex skip bit", 0, 0x00040000, kPx + 0x28, 0x23, 0x12345678},
      {"pixel skip bit", 0, 0, kPx + 0x28, 0x00020023, 0x12345678},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    world.SetWord(kOutputWord, 0x12345678);
    *world.Host(kVx + 8) = c.vertex_byte;
    world.SetWord(kVx + 0x14, c.vertex_word);
    world.SetWord(kPx + 0x28 + 0x14, c.pixel_word);
    PPCContext ctx{};
    ctx.r4.u64 = kVx;
    ctx.r6.u64 = kOutputWord;
    ctx.r7.u64 = c.pixel;
    RunGuestBody8213E800(ctx, world.base());
    EXPECT_EQ(world.Word(kOutputWord), c.result);
  }
}

TEST_F(UtilityDrawBodyTest, TheShaderUploadCopiesTheStridesAndMarksThePatch) {
  // Patch 0 runs first, since byte 0x2A3A is not reset between the passes and bit 7 set by the
  // other pass would remain.
  for (const std::uint32_t patch : {0u, 1u}) {
    world.SetU64(kDevice + 0x2FE0, 0x0102030405060708ull);
    world.SetU64(kDevice + 0x2FE8, 0x1112131415161718ull);
    world.SetWord(kOutputWord, 0x00F00000);
    world.SetWord(kVx + 0x14, 0);
    *world.Host(kVx + 8) = 0;
    PPCContext ctx{};
    ctx.r3.u64 = kDevice;
    ctx.r4.u64 = patch;
    ctx.r6.u64 = kOutputWord;
    ctx.r8.u64 = kVx;
    ctx.r9.u64 = 0;
    RunGuestBody8213E950(ctx, world.base());
    EXPECT_EQ(world.U64(kDevice + 0x2D20), 0x0102030405060708ull);
    EXPECT_EQ(world.U64(kDevice + 0x2D28), 0x1112131415161718ull);
    EXPECT_EQ(Byte(kDevice + 0x2A3A) & 0x80, patch ? 0x80 : 0);
    EXPECT_EQ(world.Word(kOutputWord), patch ? 0u : 0x00F00000u);
  }
}

TEST_F(UtilityDrawBodyTest, TheDerivedState) {
  struct Case {
    const char* name;
    std::uint32_t depth;
    std::uint32_t enable;
    std::uint8_t flags2;
    std::uint32_t control;
    std::uint8_t derived_flag;
  };
  // The control word is derived from the depth word, the enable word and a flag byte. 0x2023 is
  // the 0x22 row plus bits 0 and 13, which brings the control from 3 down to 1. In 0x56 bits 4 to
  // 6 amount to 0x50, and flag 4 is set.
  const Case cases[] = {
      {"enable bit 20 only", 0, 0x00100000, 0, 2, 0},
      {"depth bit 1 with flag bit 5", 2, 0, 0x20, 1, 0},
      {"z test 0x20", 0x22, 0x00200000, 0x20, 3, 0},
      {"t 0x50 sets the flag", 0x56, 0x00200000, 0, 0, 4},
      {"bit 0 with the refused mask", 0x2023, 0x00200000, 0x20, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    world.SetWord(kDevice + 0x28B4, c.depth);
    world.SetWord(kDevice + 0x2D3C, c.enable);
    world.SetWord(kDevice + 0x28C0, 0);
    *world.Host(kDevice + 0x2A3A) = c.flags2;
    *world.Host(kDevice + 0x2A39) = 0;
    PPCContext ctx{};
    ctx.r3.u64 = kDevice;
    ctx.r4.u64 = 0x10;
    RunGuestBody8213D750(ctx, world.base());
    // The mask passed in r4 comes back with bit 8 added: 0x10 becomes 0x110.
    EXPECT_EQ(ctx.r3.u64, 0x110u);
    EXPECT_EQ(world.Word(kDevice + 0x28C0), c.control);
    EXPECT_EQ(Byte(kDevice + 0x2A39), c.derived_flag);
  }
}

}  // namespace
}  // namespace qel::native

namespace qel::native {
namespace {

// The demo title's translated immediate draw as the oracle: without a
// program change the host form leaves the device, the stack below r1 and
// the registers exactly as the translated routine does.
class UtilityDrawOracleTest : public ::testing::Test {
 protected:
  void SetUp() override { world.Start(test::GuestTestImage(PPCFuncMappings)); }
  void TearDown() override { world.Stop(); }

  // Holds copies, because the next Run clears the same guest memory.
  struct Snapshot {
    PPCContext ctx;
    std::vector<std::uint8_t> device;
    std::vector<std::uint8_t> stack;
  };
  Snapshot Run(const std::function<void(PPCContext&)>& routine, std::uint64_t mask, std::uint32_t stride) {
    // Both forms start from the same cleared device and stack, so leftovers of the first run
    // cannot hide or cause a difference. The shader pointers stay 0, and stride 16 matches the
    // stride byte 4, so no program change arises.
    std::memset(world.Host(kDevice), 0, 0x3090);
    std::memset(world.Host(test::kGuestStackTop - 0x400), 0, 0x400);
    world.SetU64(kDevice + 0x00, 7);
    world.SetU64(kDevice + 0x10, mask);
    world.SetU64(kDevice + 0x18, 3);
    world.SetU64(kDevice + 0x20, 9);
    *world.Host(kDevice + 0x2FE0) = 4;
    *world.Host(kDevice + 0x2D20) = 4;
    PPCContext ctx{};
    ctx.r1.u64 = test::kGuestStackTop;
    ctx.lr = 0x82300010;
    ctx.r3.u64 = kDevice;
    ctx.r4.u64 = 4;
    ctx.r5.u64 = 6;
    ctx.r6.u64 = 0x82150000;
    ctx.r7.u64 = stride;
    ctx.r22.u64 = 0x22;
    ctx.r25.u64 = 0x25;
    ctx.r28.u64 = 0x28;
    ctx.r31.u64 = 0x31;
    routine(ctx);
    Snapshot snapshot{ctx, {}, {}};
    snapshot.device.assign(world.Host(kDevice), world.Host(kDevice) + 0x3090);
    snapshot.stack.assign(world.Host(test::kGuestStackTop - 0x400), world.Host(test::kGuestStackTop));
    return snapshot;
  }

  test::GuestTestWorld world;
};

TEST_F(UtilityDrawOracleTest, TheHostFormEqualsTheTranslatedRoutine) {
  for (const std::uint64_t mask : {std::uint64_t{0}, std::uint64_t{0x100}, std::uint64_t{0x1F0000000101ull}}) {
    SCOPED_TRACE(mask);
    const Snapshot translated = Run([&](PPCContext& ctx) { sub_821FD8F8(ctx, world.base()); }, mask, 16);
    const Snapshot host = Run([&](PPCContext& ctx) { RunGuestBody821FD8F8(ctx, world.base()); }, mask, 16);
    EXPECT_EQ(host.device, translated.device);
    EXPECT_EQ(host.stack, translated.stack);
    // Scratch registers are compared too, so the host form has to leave the same leftovers in them
    // as the translated routine.
    EXPECT_EQ(std::memcmp(&host.ctx, &translated.ctx, sizeof(PPCContext)), 0);
    EXPECT_EQ(host.ctx.r3.u64, 0u);
    EXPECT_EQ(host.ctx.r31.u64, 0x31u);
  }
}

}  // namespace
}  // namespace qel::native
