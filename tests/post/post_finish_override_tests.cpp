// The finish stage override over a guest function table of stand-ins: the
// guest routine runs once on every road, an audited frame compares what the
// chain issued through the observers, a native frame whose stage never
// reaches the chain loop falls back, and a re-entrant stage runs the guest
// only.

#include <gtest/gtest.h>

#include <atomic>
#include <bit>
#include <functional>
#include <string>

#include "kuv/memory/memory.h"
#include "kuv/ppc/ppc_context.h"
#include "kuv/runtime/export_resolver.h"
#include "kuv/runtime/function_table.h"
#include "kuv/system/kernel_state.h"
#include "native_graphics/hooks/override_boundary.h"
#include "native_graphics/hooks/post/native_post_finish_stage.h"
#include "native_graphics/hooks/post/post_chain_overrides.h"
#include "native_graphics/options/native_renderer_options.h"
#include "test_support/guest_test_image.h"
#include "test_support/log_capture.h"

namespace qel::native::test {
namespace {

// SetUp commits 0x10000 bytes from here, and the guest structures and the made-up texture and
// technique addresses of these tests lie within them.
constexpr std::uint32_t kData = 0x40000000;
constexpr std::uint32_t kScreen = kData + 0x1000;
constexpr std::uint32_t kOwner = kData + 0x2000;
constexpr std::uint32_t kSecond = kData + 0x3000;
constexpr std::uint32_t kName = kData + 0x4000;

std::atomic<int> g_finish_calls{0};
std::atomic<int> g_setter_calls{0};
// Lets a test act as the inside of the guest's finish routine, for instance to issue setters. It
// can capture a test's locals by reference, so it must not outlive the test, and TearDown clears
// it.
std::function<void(PPCContext&, std::uint8_t*)> g_finish_body;

void FinishGuest(PPCContext& ctx, std::uint8_t* base) {
  ++g_finish_calls;
  if (g_finish_body) g_finish_body(ctx, base);
}
void SetterGuest(PPCContext&, std::uint8_t*) { ++g_setter_calls; }

kuv::PPCImageInfo Image() {
  static const PPCFuncMapping kFunctions[] = {{0x820B0B80, &FinishGuest},  {0x821A79B8, &SetterGuest},
                                              {0x820B09B0, &SetterGuest},  {0x821A8F20, &SetterGuest},
                                              {0x821B94E8, &SetterGuest},  {0x821BCD58, &SetterGuest},
                                              {0x821BCE98, &SetterGuest},  {0x821BCF28, &SetterGuest},
                                              {0, nullptr}};
  return qel::test::GuestTestImage(kFunctions);
}

class PostFinishOverrideTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The function table has to exist before the overrides are installed over its entries.
    ASSERT_TRUE(kuv::runtime::InitializeFunctionTable(memory, Image()));
    ASSERT_TRUE(InstallPostChainOverrides());
    Commit(kData, 0x10000);
    // The page that holds the word at 0x8257BFB4, where WriteOwner puts the screen's address.
    Commit(0x8257B000, 0x1000);
    ResetNativeOverridesStoppedForTest();
    ResetPostFinishStageForTest();
    g_finish_calls = 0;
    g_setter_calls = 0;
    g_finish_body = nullptr;
    // Common to all tests here. Each test then picks its mode with the native or the audit flag
    // alone.
    FLAGS_qel_native_host_storage_() = true;
    FLAGS_qel_native_shader_bridge_storage_() = true;
    FLAGS_qel_native_seam_draws_storage_() = true;
    WriteOwner();
  }
  void TearDown() override {
    // The flags outlive the fixture, so a mode set by one test would otherwise still be on in the
    // next.
    FLAGS_qel_native_post_finish_storage_() = false;
    FLAGS_qel_native_post_finish_audit_storage_() = false;
    FLAGS_qel_native_host_storage_() = false;
    FLAGS_qel_native_shader_bridge_storage_() = false;
    g_finish_body = nullptr;
    ResetPostFinishStageForTest();
    kuv::runtime::ShutdownFunctionTable();
  }
  // ASSERT_TRUE returns from the function it stands in, so a failed allocation is reported and
  // ends Commit, but SetUp goes on.
  void Commit(std::uint32_t address, std::uint32_t size) {
    ASSERT_TRUE(memory.LookupHeap(address)->AllocFixed(
        address, size, kuv::memory::kMemoryAllocationReserve | kuv::memory::kMemoryAllocationCommit,
        kuv::memory::kMemoryProtectRead | kuv::memory::kMemoryProtectWrite));
  }
  std::uint8_t* base() { return memory.virtual_membase(); }
  // Guest words are big-endian, so the most significant byte goes to the lowest address:
  // 0x40001000 is stored as 40 00 10 00.
  void Word(std::uint32_t address, std::uint32_t value) {
    std::uint8_t* p = PPCHostAddress(base(), address);
    p[0] = static_cast<std::uint8_t>(value >> 24);
    p[1] = static_cast<std::uint8_t>(value >> 16);
    p[2] = static_cast<std::uint8_t>(value >> 8);
    p[3] = static_cast<std::uint8_t>(value);
  }
  void Target(std::uint32_t address, std::uint32_t texture, std::uint32_t width, std::uint32_t height) {
    Word(address + 4, texture);
    Word(address + 0x18, width);
    Word(address + 0x1C, height);
    Word(address + 0x20, std::bit_cast<std::uint32_t>(1.0f / static_cast<float>(width)));
    Word(address + 0x24, std::bit_cast<std::uint32_t>(1.0f / static_cast<float>(height)));
  }
  // Builds an owner that yields a 12 pass plan: a 1280x720 screen, five first targets halving from
  // 640x360 down to 40x22 (360 >> 4 rounds 22.5 down), and three second targets of 16, 8 and 4.
  // The setters and techniques issued by the tests must use the addresses written here to count as
  // planned.
  void WriteOwner() {
    Word(0x8257BFB4, kScreen);
    Word(kScreen + 0x54, 1280);
    Word(kScreen + 0x58, 720);
    Word(kScreen + 0x68, kData + 0x8000);
    for (std::uint32_t i = 0; i < 5; ++i) Target(kOwner + 0xBC + 0x34 * i, kData + 0x9000 + 0x100 * i, 640 >> i, 360 >> i);
    for (std::uint32_t i = 0; i < 3; ++i) Target(kSecond + 0x34 * i, kData + 0xA000 + 0x100 * i, 16 >> i, 16 >> i);
    Word(kOwner + 0x228, kSecond);
    Word(kOwner + 0x230, 3);
    Target(kOwner + 0x1F4, kData + 0xB000, 40, 22);
    Target(kOwner + 0x1C0, kData + 0xB100, 40, 22);
    // These are the techniques, each 0x10 into its effect: k = 2 lands at +0x78 for the effect at
    // +0x68. The sixth, at +0x244, belongs to the effect at +0x234.
    for (std::uint32_t k = 0; k < 5; ++k) Word(kOwner + 0x40 + 0x1C * k, kData + 0xC000 + 0x100 * k);
    Word(kOwner + 0x244, kData + 0xC600);
    // "m_DiffuseTexture0_Sampler", its characters spilled.
    const std::string name = "m_DiffuseTexture0_Sampler";
    Word(kName + 0x14, static_cast<std::uint32_t>(name.size()));
    Word(kName + 0x18, static_cast<std::uint32_t>(name.size()));
    Word(kName + 4, kName + 0x40);
    for (std::size_t i = 0; i < name.size(); ++i) PPCHostAddress(base(), kName + 0x40 + static_cast<std::uint32_t>(i))[0] = name[i];
  }
  // Resolves the routine by its guest address, so the call passes through the installed override
  // instead of going straight to FinishGuest.
  void Finish(std::uint32_t owner = kOwner) {
    PPCContext ctx{};
    ctx.r3.u64 = owner;
    kuv::runtime::ResolveIndirectFunction(0x820B0B80)(ctx, base());
  }

  kuv::memory::Memory memory;
  kuv::runtime::ExportResolver exports;
  kuv::system::KernelState kernel{nullptr, memory, exports};
};

TEST_F(PostFinishOverrideTest, WithNeitherModeOnlyTheGuestRuns) {
  Finish();
  EXPECT_EQ(g_finish_calls, 1);
  // With both mode flags off the stage does not even build a plan.
  EXPECT_EQ(PostFinishStats().Snapshot().planned, 0u);
}

TEST_F(PostFinishOverrideTest, AnAuditedFrameComparesWhatTheChainIssued) {
  FLAGS_qel_native_post_finish_audit_storage_() = true;
  qel::test::LogCapture log;
  // The guest's chain sets the first pass's source and closes it.
  g_finish_body = [](PPCContext&, std::uint8_t* memory_base) {
    PPCContext setter{};
    // Inside the owner, at the effect the first passes use, so the observer takes the setter for
    // one of the chain's. r4 carries the name and r5 the texture that WriteOwner stored at kScreen
    // + 0x68.
    setter.r3.u64 = kOwner + 0x68;
    setter.r4.u64 = kName;
    setter.r5.u64 = kData + 0x8000;
    kuv::runtime::ResolveIndirectFunction(0x821BCE98)(setter, memory_base);
    PPCContext step{};
    // The technique WriteOwner stored for k = 2, which is the first pass's. Being a planned one,
    // it closes that pass.
    step.r3.u64 = kData + 0xC200;
    kuv::runtime::ResolveIndirectFunction(0x821B94E8)(step, memory_base);
  };
  Finish();
  EXPECT_EQ(g_finish_calls, 1);
  // The setter and the step both still reach the guest's own routine: the observers record a call
  // and do not replace it.
  EXPECT_EQ(g_setter_calls, 2);
  const PostFinishStageCounters c = PostFinishStats().Snapshot();
  EXPECT_EQ(c.planned, 1u);
  EXPECT_EQ(c.audit_frames, 1u);
  // The frame was audited but is not clean, because one pass of twelve was issued, and with one of
  // its two setters.
  EXPECT_EQ(c.audit_clean, 0u);
  EXPECT_FALSE(PostFinishStats().latest_audit_clean);
  EXPECT_TRUE(log.Contains("Native post finish plan: owner=0x40002000, passes=12, screen=1280x720")) << log.Text();
  EXPECT_TRUE(log.Contains("Native post finish mismatch: frame=1, pass=0, pass count planned=12 observed=1"));
  EXPECT_TRUE(log.Contains("Native post finish mismatch: frame=1, pass=0, Downsample setter count planned=2 "
                           "observed=1"));
  EXPECT_TRUE(log.Contains("Native post finish audit: frames=1, clean=0, mismatches="));
}

TEST_F(PostFinishOverrideTest, ANativeFrameThatNeverReachesTheChainLoopFallsBack) {
  FLAGS_qel_native_post_finish_storage_() = true;
  qel::test::LogCapture log;
  // g_finish_body is empty here, so the guest routine returns without having called 820B09B0, and
  // the stage has no point at which to draw natively. Even so, the guest runs once per call.
  Finish();
  Finish();
  EXPECT_EQ(g_finish_calls, 2);
  const PostFinishStageCounters c = PostFinishStats().Snapshot();
  // Slot 7 belongs to the reason that is logged as exception.
  EXPECT_EQ(c.fallbacks[7], 2u);
  EXPECT_EQ(c.native_frames, 0u);
  EXPECT_FALSE(PostFinishStats().previous_frame_native);
  EXPECT_TRUE(log.Contains("Native post finish fallback: reason=exception, 820B0B80 did not reach 820B09B0 (count=1, "
                           "native_frames=0)"));
}

TEST_F(PostFinishOverrideTest, AReentrantStageAndABadOwnerRunTheGuestOnly) {
  FLAGS_qel_native_post_finish_audit_storage_() = true;
  int depth = 0;
  g_finish_body = [&](PPCContext& ctx, std::uint8_t*) {
    // The first run enters the stage again from within itself, and the depth check keeps the
    // second from doing the same. The inner call runs the guest without an audit, so two guest
    // runs make one audited frame.
    if (++depth == 1) Finish(ctx.r3.u32);
  };
  Finish();
  EXPECT_EQ(g_finish_calls, 2);
  EXPECT_EQ(PostFinishStats().Snapshot().audit_frames, 1u);
  g_finish_body = nullptr;
  // No plan can be read from owner 0. The frame is counted as rejected, yet the guest routine
  // still runs.
  Finish(0);
  EXPECT_EQ(g_finish_calls, 3);
  const PostFinishStageCounters c = PostFinishStats().Snapshot();
  EXPECT_EQ(c.rejected, 1u);
  EXPECT_EQ(c.fallbacks[0], 0u) << "audit only: no plan fallback";
}

}  // namespace
}  // namespace qel::native::test
