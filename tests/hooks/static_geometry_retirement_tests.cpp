/*
 * Runs the installation of static geometry on a device inside a small simulated guest memory, then
 * reads back the device words, the retirement queue and the process bindings. The fixture lays out
 * a device whose slots hold two old buffers, both marked busy, and a queue with room. Each install
 * fills those slots from a layout and retires what they held: by a queue entry, by a link in the
 * old buffer, or not at all if it is idle. Progress lives with the caller, so an install that
 * throws can be resumed. The last two tests call the retirement and audit functions directly.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "native_graphics/bridge/guest_reader.h"
#include "native_graphics/hooks/draw/native_static_geometry_retirement.h"
#include "native_graphics/native_bridge.h"
#include "native_graphics/options/native_renderer_options.h"
#include "test_support/guest_test_world.h"
#include "test_support/log_capture.h"

namespace qel::native {
namespace {

constexpr std::uint32_t kDevice = 0x82301000;
constexpr std::uint32_t kVertexBuffer = 0x82310000;
constexpr std::uint32_t kOldVertexBuffer = 0x82310100;
constexpr std::uint32_t kIndexBuffer = 0x82310200;
constexpr std::uint32_t kOldIndexBuffer = 0x82310300;
constexpr std::uint32_t kQueue = 0x82320000;
constexpr std::uint32_t kGrownQueue = 0x82328000;

struct Growth {
  int calls = 0;
  std::uint64_t lr = 0;
  std::uint32_t r1 = 0;
  std::uint32_t r3 = 0;
  std::uint32_t answer = kGrownQueue;
};
// GrowQueue is a plain function pointer without a context argument, so its record has to be
// static. SetUp assigns a fresh Growth, otherwise calls and answers would carry over between
// tests.
Growth& Grown() {
  static Growth growth;
  return growth;
}
void GrowQueue(PPCContext& ctx, std::uint8_t* base) {
  Growth& g = Grown();
  ++g.calls;
  g.lr = ctx.lr;
  g.r1 = ctx.r1.u32;
  g.r3 = ctx.r3.u32;
  // The new end goes into the device, while the new start is only returned in r3. A test can
  // therefore spoil the answer and leave the end valid.
  kuv::StoreBE32(PPCHostAddress(base, ctx.r3.u32 + 0x3360), kGrownQueue + 0x100);
  ctx.r3.u64 = g.answer;
}

const PPCFuncMapping kFunctions[] = {{0x82141440, &GrowQueue}, {0, nullptr}};

class StaticGeometryRetirementTest : public ::testing::Test {
 protected:
  void SetUp() override {
    world.Start(test::GuestTestImage(kFunctions));
    Grown() = Growth{};
    ResetNativeRetirementAuditForTest();
    world.SetWord(kVertexBuffer + 24, 0xA0123400 | 3);
    world.SetWord(kVertexBuffer + 28, 0x10000042);
    world.SetWord(kDevice + 0x2F9C, kOldVertexBuffer);
    world.SetWord(kDevice + 0x2F84, kOldIndexBuffer);
    // A nonzero first word here, together with the device word at 0x2A20, makes the old buffers
    // count as busy. A test that clears a buffer's word gets no retirement for it.
    world.SetWord(kOldVertexBuffer, 0x1);
    world.SetWord(kOldIndexBuffer, 0x1);
    world.SetWord(kDevice + 0x2A20, 0x1);  // busy with both old buffers
    world.SetWord(kDevice + 0x335C, kQueue);
    // 0x335C is the write cursor and 0x3360 the end. An entry takes 8 bytes, so the queue starts
    // with room for 0x100 / 8 = 32 entries.
    world.SetWord(kDevice + 0x3360, kQueue + 0x100);
    world.Host(kDevice + 0x2D20)[0] = 4;
    ctx.r1.u64 = test::kGuestStackTop;
  }
  void TearDown() override {
    // The flag is process-wide, so leaving it on would make later tests log audits too.
    FLAGS_qel_native_retirement_audit_storage_() = false;
    world.Stop();
  }
  void Install(NativeGeometryInstallation& progress, const NativeModelDrawLayout& l) {
    RetireNativeStaticGeometry(ctx, world.base(), kDevice, l, progress);
  }
  // Gives the message of a runtime_error, or an empty string if the install went through. Other
  // exception types pass on and fail the test.
  std::string InstallError(NativeGeometryInstallation& progress, const NativeModelDrawLayout& l) {
    try {
      Install(progress, l);
    } catch (const std::runtime_error& error) {
      return error.what();
    }
    return "";
  }

  test::GuestTestWorld world;
  PPCContext ctx{};
  NativeModelDrawLayout layout{kVertexBuffer, kIndexBuffer, 0x82340000, 16, 6, 0x82350000, 0x5A000001};
};

TEST_F(StaticGeometryRetirementTest, InstallsTheLayoutAndQueuesWhatItReplaces) {
  world.Host(ctx.r1.u32 - 64)[0] = 0x80;  // the stream's tag bit
  NativeGeometryInstallation progress;
  Install(progress, layout);
  EXPECT_EQ(progress.steps, 6u);
  EXPECT_EQ(world.Word(kDevice + 0x2F9C), kVertexBuffer);
  EXPECT_EQ(world.Word(kDevice + 0x2F84), kIndexBuffer);
  EXPECT_EQ(world.Word(kDevice + 0x2D10), 0x82340000u);
  EXPECT_EQ(world.Word(kDevice + 0x6F8), 0x00123403u) << "0xA0000000 and up: no extra page";
  EXPECT_EQ(world.Word(kDevice + 0x6FC), 0x10000042u);
  EXPECT_EQ(world.Host(kDevice + 0x2FE0)[0], 4);
  EXPECT_EQ(world.U64(kDevice + 0x10), (std::uint64_t{1} << 12) | (std::uint64_t{1} << 51));
  // The high word is the buffer address divided by four, with the tag in bit 31: 0x82310100 >> 2
  // is 0x208C4040, and 0xA08C4040 with the tag. The index entry below carries no tag and reads
  // 0x208C40C0.
  EXPECT_EQ(world.U64(kQueue), (std::uint64_t{0x80000000u | (kOldVertexBuffer >> 2)} << 32) | 0xFFFFFFFFu);
  EXPECT_EQ(world.U64(kQueue + 8), (std::uint64_t{kOldIndexBuffer >> 2} << 32) | 0xFFFFFFFFu);
  EXPECT_EQ(world.Word(kDevice + 0x335C), kQueue + 16);
  // The bindings are shared process state guarded by the bridge mutex. The lock is taken after
  // Install has returned.
  const std::lock_guard lock(BridgeInstance().mutex);
  const NativeGeometryBindings& bindings = ProcessGeometryBindings();
  EXPECT_EQ(bindings.streams.at({kDevice, 0u}), (NativeStreamBinding{kVertexBuffer, 0, 16}));
  EXPECT_EQ(bindings.declarations.at(kDevice), 0x82340000u);
  EXPECT_EQ(bindings.index_buffers.at(kDevice), kIndexBuffer);
}

TEST_F(StaticGeometryRetirementTest, VertexBufferZeroAndStrideTwo) {
  world.SetWord(kDevice + 0x6F8, 0x12345678);
  NativeGeometryInstallation progress;
  layout.vertex_buffer = 0;
  layout.stride = 2;
  Install(progress, layout);
  EXPECT_EQ(world.Word(kDevice + 0x2F9C), 0u);
  EXPECT_EQ(world.Word(kDevice + 0x6F8), 0x12345678u) << "the fetch constant stays";
  // The device keeps the stride in words of four bytes, rounded down: 16 is stored as 4, and 2 as
  // 0.
  EXPECT_EQ(world.Host(kDevice + 0x2FE0)[0], 0);
  EXPECT_EQ(world.U64(kDevice + 0x10) & (std::uint64_t{1} << 12), 0u);
  EXPECT_EQ(world.Word(kQueue), kOldVertexBuffer >> 2) << "the old buffer is still retired";
}

TEST_F(StaticGeometryRetirementTest, APendingLinkChainsTheOldBufferInsteadOfQueueing) {
  world.SetWord(kDevice + 0x2A1C, 0x77);
  NativeGeometryInstallation progress;
  Install(progress, layout);
  EXPECT_EQ(world.Word(kOldVertexBuffer + 8), 0x77u);
  EXPECT_EQ(world.Word(kOldIndexBuffer + 8), 0x77u);
  // An unmoved cursor shows that both buffers took the link from 0x2A1C and that neither was
  // queued as well.
  EXPECT_EQ(world.Word(kDevice + 0x335C), kQueue);
}

TEST_F(StaticGeometryRetirementTest, AFullQueueGrowsOnceThroughTheGuest) {
  world.SetWord(kDevice + 0x2A20, 0);
  world.SetWord(kOldIndexBuffer, 0);
  world.SetWord(kOldIndexBuffer, 0x1);
  world.SetWord(kDevice + 0x2A20, 0x1);
  world.SetWord(kOldVertexBuffer, 0);  // not busy: left alone
  // Cursor equal to end means full, so the index buffer's entry cannot be written before the queue
  // has grown.
  world.SetWord(kDevice + 0x335C, kQueue + 0x100);
  NativeGeometryInstallation progress;
  Install(progress, layout);
  EXPECT_EQ(Grown().calls, 1);
  EXPECT_EQ(Grown().lr, 0x8213761Cu);
  EXPECT_EQ(Grown().r1, test::kGuestStackTop - 128);
  EXPECT_EQ(Grown().r3, kDevice);
  EXPECT_EQ(world.Word(kGrownQueue), kOldIndexBuffer >> 2);
  EXPECT_EQ(world.Word(kDevice + 0x335C), kGrownQueue + 8);
}

TEST_F(StaticGeometryRetirementTest, ARetryResumesAtTheFailedStepAndWantsTheSameInputs) {
  world.SetWord(kOldVertexBuffer, 0);
  world.SetWord(kDevice + 0x335C, kQueue + 0x100);
  // Entries are 8 bytes wide, so a start that is only 4-byte aligned is refused, and the install
  // stops with four steps done.
  Grown().answer = kGrownQueue + 4;  // misaligned
  NativeGeometryInstallation progress;
  EXPECT_EQ(InstallError(progress, layout), "invalid native resource retirement queue extent");
  EXPECT_EQ(progress.steps, 4u);
  // This marker replaces the vertex buffer the first attempt installed. If it is still there at
  // the end, the retry did not repeat the finished steps.
  world.SetWord(kDevice + 0x2F9C, 0xDEAD0000);  // steps 0 to 3 do not run again
  Grown().answer = kGrownQueue;
  NativeModelDrawLayout other = layout;
  other.stride = 32;
  // The refusal must leave the progress usable, since the next call resumes with the original
  // layout and completes.
  EXPECT_EQ(InstallError(progress, other), "geometry installation retry changed its inputs");
  EXPECT_EQ(InstallError(progress, layout), "");
  EXPECT_EQ(progress.steps, 6u);
  EXPECT_EQ(world.Word(kDevice + 0x2F9C), 0xDEAD0000u);
  EXPECT_EQ(world.Word(kDevice + 0x2F84), kIndexBuffer);
}

TEST_F(StaticGeometryRetirementTest, LowStacksAndDevicesAtTheTopAreRefused) {
  struct Case {
    const char* title;
    std::uint32_t r1;
    std::uint32_t device;
    bool full;
    const char* error;
  };
  const Case cases[] = {
      {"growth stack", 100, kDevice, true, "invalid static geometry retirement stack"},
      {"tag stack", 40, kDevice, false, "invalid static geometry retirement tag"},
      {"device at the top", test::kGuestStackTop, 0xFFFFFFF0, false, "guest shader reference overflow"},
  };
  for (const Case& c : cases) {
    // Only the first case has a full queue, so only it needs the growth frame: r1 is 100 and the
    // frame takes 128. The second case has room and fails at the tag, as 40 is too low for that
    // slot.
    world.SetWord(kDevice + 0x335C, c.full ? kQueue + 0x100 : kQueue);
    PPCContext low{};
    low.r1.u64 = c.r1;
    const GuestReader reader(world.base());
    try {
      RetireDeviceResource(reader, low, world.base(), c.device, kOldIndexBuffer, kStaticIndexRetirement);
      ADD_FAILURE() << c.title;
    } catch (const std::runtime_error& error) {
      EXPECT_STREQ(error.what(), c.error) << c.title;
    }
  }
}

TEST_F(StaticGeometryRetirementTest, TheAuditLogsTheFirstEightAndThenPowersOfTwo) {
  FLAGS_qel_native_retirement_audit_storage_() = true;
  world.SetWord(kDevice + 0x3354, 0xABCD);
  qel::test::LogCapture log;
  const GuestReader reader(world.base());
  for (int i = 0; i < 16; ++i) AuditNativeRetirement(reader, kDevice, 1, 0, 0, 0, 0);
  const std::string text = log.Text();
  // The space after the number matters: without it, a search for count=1 would also match
  // count=16.
  for (int shown : {1, 8, 16}) {
    EXPECT_NE(text.find("Native retirement: index=1 branch=0 count=" + std::to_string(shown) + " "), std::string::npos)
        << shown;
  }
  for (int hidden : {9, 10, 11}) {
    EXPECT_EQ(text.find("count=" + std::to_string(hidden) + " "), std::string::npos) << hidden;
  }
  EXPECT_NE(text.find("device=82301000 previous=00000000 value=00000000 cursor=00000000 descriptor=0000ABCD"),
            std::string::npos)
      << text;
}

}  // namespace
}  // namespace qel::native
