// The middleware's shader creation: each shader it creates is recorded
// with the embedded code it came from; failed creations, null handles and
// the native path off record nothing.

#include "native_graphics/hooks/ui/middleware_shader_overrides.h"

#include <gtest/gtest.h>

#include <vector>

#include "demo_middleware_shaders.h"
#include "guest_records_middleware.h"
#include "native_graphics/hooks/override_boundary.h"
#include "native_graphics/materials/native_render_state_ownership.h"
#include "native_graphics/native_bridge.h"
#include "native_graphics/options/native_renderer_options.h"
#include "qelvane_image.h"
#include "test_support/guest_test_world.h"
#include "test_support/log_capture.h"

namespace qel::native {
namespace {

using namespace qel::demo;

// The guest address where a creation routine stores the new handle, passed in r5.
constexpr std::uint32_t kSlot = 0x82100000;

// The sources are returned by value under the lock, so a test compares a fixed copy and holds no
// lock while doing so.
NativeMiddlewareShaderSources Sources() {
  Bridge& bridge = BridgeInstance();
  const BridgeLock lock(bridge);
  return bridge.render_state->middleware_shaders;
}
void ClearSources() {
  Bridge& bridge = BridgeInstance();
  const BridgeLock lock(bridge);
  // Only the handle map is emptied; the revision is left alone, which is why tests compare it with
  // a value read beforehand.
  bridge.render_state->middleware_shaders.by_handle.clear();
}

class MiddlewareShaders : public ::testing::Test, public qel::test::GuestTestWorld {
 protected:
  // The mappings choose which creation routines the overrides wrap: the demo's own, or a test's
  // two replacements. The flag is turned on last, after the map is cleared, so recording starts
  // from an empty map.
  void StartWith(const PPCFuncMapping* mappings) {
    Start(qel::test::GuestTestImage(mappings));
    ResetNativeOverridesStoppedForTest();
    qel::test::LogCapture log;
    ASSERT_TRUE(InstallMiddlewareShaderOverrides());
    EXPECT_TRUE(log.Contains("Native middleware shader overrides: installed=2 of 2")) << log.Text();
    ClearSources();
    FLAGS_qel_native_shader_bridge_storage_() = true;
  }
  void TearDown() override {
    ClearSources();
    FLAGS_qel_native_shader_bridge_storage_() = false;
    Stop();
  }
  // Calls a creation routine as guest code would, with the shader code's address in r4, the slot
  // for the handle in r5 and a fixed return address in lr.
  PPCContext Create(std::uint32_t routine, std::uint32_t code, std::uint32_t slot = kSlot) {
    PPCContext ctx{};
    ctx.r4.u64 = code;
    ctx.r5.u64 = slot;
    ctx.lr = 0x8241F100;
    return Call(routine, ctx);
  }
};

TEST_F(MiddlewareShaders, TheDemosLoadRecordsEveryShaderWithItsEmbeddedCodeAndAdvancesTheRevision) {
  StartWith(PPCFuncMappings);
  const std::uint64_t revision = Sources().revision;
  qel::test::LogCapture log;
  PPCContext ctx{};
  ctx.r1.u64 = qel::test::kGuestStackTop;
  DemoCreateMiddlewareShaders(ctx, base());
  const NativeMiddlewareShaderSources sources = Sources();
  // The revision grows by one per recorded creation, and the handles differ, so the map holds as
  // many entries as there are shaders.
  EXPECT_EQ(sources.revision, revision + kDemoMiddlewareShaderCode.size());
  ASSERT_EQ(sources.by_handle.size(), kDemoMiddlewareShaderCode.size());
  for (std::uint32_t i = 0; i < kDemoMiddlewareShaderCode.size(); ++i) {
    SCOPED_TRACE(i);
    const std::uint32_t handle = Word(kDemoMiddlewareHandlesAddress + 4 * i);
    ASSERT_TRUE(sources.by_handle.contains(handle));
    EXPECT_EQ(sources.by_handle.at(handle).source, kDemoMiddlewareShaderCode[i].address);
    EXPECT_EQ(sources.by_handle.at(handle).pixel, kDemoMiddlewareShaderCode[i].pixel);
  }
  EXPECT_TRUE(log.Contains("Native middleware shader source: handle=0x8208c400, source=0x820608b0, pixel=false, "
                           "caller=0x8241f010"))
      << log.Text();
  EXPECT_TRUE(log.Contains("source=0x82064428, pixel=true, caller=0x8241f038")) << log.Text();
}

TEST_F(MiddlewareShaders, AFailedCreationOrThePathOffRecordsAndLogsNothing) {
  StartWith(PPCFuncMappings);
  PPCContext ctx{};
  DemoCreateMiddlewareShaders(ctx, base());  // the code in place
  // The demo's own objects fill the store; the cases make theirs anew.
  SetWord(kDemoMiddlewareObjectsAddress, 0);
  // The load above recorded its shaders, so the map is cleared to make the empty check below speak
  // for the cases alone.
  ClearSources();
  struct Case {
    const char* name;
    bool path;
    std::uint32_t routine;
    std::uint32_t code;
    bool negative;
  };
  // The first two hand a routine code of the other stage, which the guest answers with a failure.
  // The third is a valid creation and succeeds, so only the flag keeps it out of the map.
  const Case cases[] = {
      {"pixel creation of vertex code", true, kGuestMiddlewarePixelShaderCreate, 0x820608B0, true},
      {"vertex creation of pixel code", true, kGuestMiddlewareVertexShaderCreate, 0x82064428, true},
      {"path off", false, kGuestMiddlewareVertexShaderCreate, 0x82060B70, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FLAGS_qel_native_shader_bridge_storage_() = c.path;
    const std::uint64_t revision = Sources().revision;
    qel::test::LogCapture log;
    const PPCContext done = Create(c.routine, c.code);
    // The guest's result is read as a signed number: a set top bit means failure.
    EXPECT_EQ(static_cast<std::int32_t>(done.r3.u32) < 0, c.negative);
    EXPECT_TRUE(Sources().by_handle.empty());
    EXPECT_EQ(Sources().revision, revision);
    EXPECT_FALSE(log.Contains("Native middleware")) << log.Text();
  }
}

// A creation that succeeds with a null handle, and one that always answers
// the same handle.
void NullHandle(PPCContext& ctx, std::uint8_t* base) {
  kuv::StoreBE32(PPCHostAddress(base, ctx.r5.u32), 0);
  ctx.r3.u64 = 0;
}
void SameHandle(PPCContext& ctx, std::uint8_t* base) {
  kuv::StoreBE32(PPCHostAddress(base, ctx.r5.u32), 0x82110000);
  ctx.r3.u64 = 0;
}

TEST_F(MiddlewareShaders, ANullHandleIsLoggedAndRecordsNothing) {
  // Both creation routines are replaced, so the null result does not depend on the shader code;
  // the zero row ends the table.
  static const PPCFuncMapping mappings[] = {
      {kGuestMiddlewareVertexShaderCreate, &NullHandle}, {kGuestMiddlewarePixelShaderCreate, &NullHandle}, {0, nullptr}};
  StartWith(mappings);
  SetWord(0x82060000, 0x102A1101);
  qel::test::LogCapture log;
  EXPECT_EQ(Create(kGuestMiddlewareVertexShaderCreate, 0x82060000).r3.u32, 0u) << "the guest's result stands";
  Create(kGuestMiddlewarePixelShaderCreate, 0x82060000);
  EXPECT_TRUE(log.Contains("Native middleware VS identity: middleware shader creation returned null")) << log.Text();
  EXPECT_TRUE(log.Contains("Native middleware PS identity: middleware shader creation returned null")) << log.Text();
  EXPECT_TRUE(Sources().by_handle.empty());
}

TEST_F(MiddlewareShaders, OneHandleCreatedTwiceKeepsTheLaterEntryAndTheRevisionAdvancesTwice) {
  static const PPCFuncMapping mappings[] = {
      {kGuestMiddlewareVertexShaderCreate, &SameHandle}, {kGuestMiddlewarePixelShaderCreate, &SameHandle}, {0, nullptr}};
  StartWith(mappings);
  const std::uint64_t revision = Sources().revision;
  // The first creation is a vertex shader and the second a pixel shader under the same handle. The
  // later source and stage replace the earlier ones, while the revision counts both: + 2 for one
  // entry.
  Create(kGuestMiddlewareVertexShaderCreate, 0x82060100);
  Create(kGuestMiddlewarePixelShaderCreate, 0x82060200);
  const NativeMiddlewareShaderSources sources = Sources();
  EXPECT_EQ(sources.revision, revision + 2);
  ASSERT_EQ(sources.by_handle.size(), 1u);
  EXPECT_EQ(sources.by_handle.at(0x82110000).source, 0x82060200u);
  EXPECT_TRUE(sources.by_handle.at(0x82110000).pixel);
}

TEST_F(MiddlewareShaders, AnUnreadableSourceIsTheReadersErrorAndRecordsNothing) {
  static const PPCFuncMapping mappings[] = {
      {kGuestMiddlewareVertexShaderCreate, &SameHandle}, {kGuestMiddlewarePixelShaderCreate, &SameHandle}, {0, nullptr}};
  StartWith(mappings);
  qel::test::LogCapture log;
  // SameHandle does not touch the code address, so the creation itself succeeds and the failure
  // comes from reading the source at 0x90000000. The log check stops at the prefix, since the rest
  // is the reader's own text.
  Create(kGuestMiddlewareVertexShaderCreate, 0x90000000);
  EXPECT_TRUE(log.Contains("Native middleware VS identity: ")) << log.Text();
  EXPECT_TRUE(Sources().by_handle.empty());
}

}  // namespace
}  // namespace qel::native
