/*
 * Checks which source a draw takes its device state from: the words live in guest memory or the
 * owned values published in the bridge's table. Each test sets the owned and audit options, writes
 * live words at their device offsets, publishes owned ones and reads the result through the
 * resolving functions. With owned on, a missing publication is an error; with audit on as well, a
 * difference between the two sources is an error and is counted. Several reads are repeated
 * through a NativeSceneCpuWindow, which must agree with the plain reader.
 */
#include "native_graphics/hooks/draw/native_device_render_state.h"

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <optional>

#include "bridge/guest_memory_fixture.h"
#include "native_graphics/bridge/guest_read_window.h"
#include "native_graphics/native_bridge.h"
#include "native_graphics/options/native_renderer_options.h"
#include "native_graphics/materials/native_render_state_ownership.h"

namespace qel::native::test {
namespace {

constexpr std::uint32_t kDevice = kWritable;

class DeviceRenderStateTest : public GuestMemoryTest {
 protected:
  void SetUp() override {
    GuestMemoryTest::SetUp();
    // The ten viewport words hold 100 to 109, except that words 4 and 5 are then replaced by the
    // bits of 0.0f and 1.0f.
    for (std::uint32_t i = 0; i < 10; ++i) SetWord(kDevice + 0x3058 + 4 * i, 100 + i);
    SetWord(kDevice + 0x3058 + 16, std::bit_cast<std::uint32_t>(0.0f));
    SetWord(kDevice + 0x3058 + 20, std::bit_cast<std::uint32_t>(1.0f));
    BridgeLock lock(BridgeInstance());
    // The table belongs to the one bridge instance and outlives a test, so it is emptied before
    // and after each one, under the bridge lock.
    BridgeInstance().render_state->publications = {};
  }
  void TearDown() override {
    // The options are global too: leaving owned off or audit on would change the tests that run
    // next.
    FLAGS_qel_native_owned_render_state_storage_() = true;
    FLAGS_qel_native_render_state_audit_storage_() = false;
    BridgeLock lock(BridgeInstance());
    BridgeInstance().render_state->publications = {};
    GuestMemoryTest::TearDown();
  }
  NativeRenderStatePublications& Table() { return BridgeInstance().render_state->publications; }
  void Options(bool owned, bool audit) {
    FLAGS_qel_native_owned_render_state_storage_() = owned;
    FLAGS_qel_native_render_state_audit_storage_() = audit;
  }
};

TEST_F(DeviceRenderStateTest, ViewportWordsTakeTheScissorFromTheChosenWords) {
  const NativeSceneCpuWindow<GuestReader> window(reader, kDevice, 0x4000);
  BridgeLock lock(BridgeInstance());
  struct Case {
    bool owned;
    std::uint32_t live;
    std::uint32_t scissor;
  };
  Table().PublishNativeRenderState(kDevice, {0, 0, 0, 0, 0, 1}, 0x82139638, 63);
  // The published scissor word is 1. With owned off the live word decides, and 7 is reduced to 1;
  // with owned on the result is 1 although the live word is 0, which shows that it came from the
  // table.
  for (const Case c : {Case{false, 0, 0}, Case{false, 7, 1}, Case{true, 0, 1}}) {
    Options(c.owned, false);
    SetWord(kDevice + 0x2D40, c.live);
    const NativeDeviceViewportWords words = ReadGuestShaderReference(reader, kDevice);
    EXPECT_EQ(words.words[0], 100u);
    EXPECT_EQ(words.words[9], 109u);
    EXPECT_EQ(words.scissor_enable, c.scissor);
    EXPECT_EQ(ReadGuestShaderReference(window, kDevice).scissor_enable, c.scissor);
  }
  // 0xFFFFCFA8 + 0x3058 is exactly 2^32, so the viewport words would start past the address space.
  EXPECT_EQ(ErrorOf([&] { ReadGuestShaderReference(reader, 0xFFFFCFA8); }), "guest shader reference overflow");
  const NativeViewport viewport = ReadNativeDeviceViewport(reader, kDevice);
  // Word 2 is the integer 102, converted by value to a float and not taken as float bits.
  EXPECT_EQ(viewport.viewport.width, 102.0f);
}

TEST_F(DeviceRenderStateTest, RenderWordsForADraw) {
  const NativeSceneCpuWindow<GuestReader> window(reader, kDevice, 0x4000);
  BridgeLock lock(BridgeInstance());
  // Never published, owned off: the live words.
  Options(false, false);
  SetWord(kDevice + 0x28B8, 0x00010001);
  EXPECT_EQ(ResolveNativeRenderWords(reader, kDevice)[0], 0x00010001u);
  EXPECT_EQ(AuditNativeRenderStateOwnership(window, kDevice)[0], 0x00010001u);
  // Owned, never published: incomplete.
  Options(true, false);
  // There is no fallback to the live words: the live word 0 is still 0x00010001, but an owned read
  // without a publication throws.
  EXPECT_EQ(ErrorOf([&] { ResolveNativeRenderWords(reader, kDevice); }), "native render-state ownership is incomplete");
  // A zeroed device is complete at once.
  Table().PublishNativeRenderState(kDevice, NativeRenderWords{}, 0x82139638, 63);
  // The zeros must come from the table, as the live word 0 is still nonzero here.
  EXPECT_EQ(ResolveNativeRenderWords(reader, kDevice), NativeRenderWords{});
  // Owned and audited: a live scissor word 7 is 1, like the owned word.
  Options(true, true);
  // Word 0 is cleared to match the published zero; left at 0x00010001 it would fail the audit
  // before the scissor word could be checked.
  SetWord(kDevice + 0x28B8, 0);
  SetWord(kDevice + 0x2D40, 7);
  Table().PublishNativeRenderState(kDevice, {0, 0, 0, 0, 0, 1}, 0x82137978, 32);
  EXPECT_EQ(AuditNativeRenderStateOwnership(window, kDevice)[5], 1u);
  // Changes a live word without publishing it, which is the difference the audit has to find and
  // count.
  SetWord(kDevice + 0x28B4, 5);
  EXPECT_EQ(ErrorOf([&] { AuditNativeRenderStateOwnership(window, kDevice); }), "native render-state audit mismatch");
  EXPECT_EQ(Table().word_mismatches, 1u);
}

TEST_F(DeviceRenderStateTest, DrawStateReadsTheTargetBlock) {
  const NativeSceneCpuWindow<GuestReader> window(reader, kDevice, 0x4000);
  BridgeLock lock(BridgeInstance());
  Options(false, false);
  SetWord(kDevice + 0x2F88, 0xAB);
  SetWord(kDevice + 0x2FF0, 0xCD);
  SetWord(kDevice + 0x2D40, 2);
  const NativeDeviceDrawState state = ReadNativeDeviceDrawState(window, kDevice);
  EXPECT_EQ(state.target0_word, 0xABu);
  // The two target words come through as raw bits, whereas a live scissor word of 2 is reported as
  // 1.
  EXPECT_EQ(state.device_word_2ff0, 0xCDu);
  EXPECT_EQ(state.viewport[3], 103u);
  EXPECT_EQ(state.scissor_enabled, 1u);
  EXPECT_EQ(ErrorOf([&] { ReadGuestDeviceDrawState(window, 0xFFFFD7A4); }), "guest shader reference overflow");
}

// The blend factor a draw binds under each pair of options: the owned
// factor, audited against the device's words, or those words.
TEST_F(DeviceRenderStateTest, TheDrawsBlendFactorFollowsTheOptions) {
  const std::array<float, 4> live{0.25f, 0.5f, 0.75f, 1.0f};
  const std::array<float, 4> owned{0.5f, 0.5f, 0.5f, 0.5f};
  for (std::uint32_t i = 0; i < 4; ++i) SetWord(kDevice + 0x2860 + 4 * i, std::bit_cast<std::uint32_t>(live[i]));
  struct Case {
    bool owned, audit, published;
    std::optional<std::array<float, 4>> factor;
    const char* error;
    std::uint64_t checks;
  };
  // With owned off the live factor is returned, and an audit still counts a check even though
  // nothing was published. With owned on, a missing publication is reported before any check is
  // counted. In the last case the owned 0.5 values differ from the live 0.25, 0.5, 0.75 and 1.0,
  // so the check is counted and then fails.
  const Case cases[] = {
      {false, false, true, live, "", 0},
      {false, true, false, live, "", 1},
      {true, false, true, owned, "", 0},
      {true, false, false, std::nullopt, "native blend-factor ownership is incomplete", 0},
      {true, true, true, std::nullopt, "native blend-factor audit mismatch", 1},
  };
  for (const Case& c : cases) {
    BridgeLock lock(BridgeInstance());
    // Also sets the check counter back to 0, so that each case counts for itself.
    Table() = {};
    if (c.published) Table().PublishNativeBlendFactor(kDevice, owned, 0x82135418);
    Options(c.owned, c.audit);
    if (c.factor) {
      EXPECT_EQ(ResolveNativeDrawBlendFactor(reader, kDevice), *c.factor) << c.owned << c.audit;
    } else {
      EXPECT_EQ(ErrorOf([&] { ResolveNativeDrawBlendFactor(reader, kDevice); }), c.error) << c.owned << c.audit;
    }
    EXPECT_EQ(Table().blend_factor_checks, c.checks) << c.owned << c.audit;
  }
  BridgeLock lock(BridgeInstance());
  Table() = {};
  Options(true, true);
  // 0xFFFFD7A0 + 0x2860, the offset of the blend factor, is exactly 2^32, so the address is
  // refused before the table is looked at.
  EXPECT_EQ(ErrorOf([&] { ResolveNativeDrawBlendFactor(reader, 0xFFFFD7A0); }), "guest shader reference overflow");
  EXPECT_EQ(Table().blend_factor_checks, 0u) << "nothing is counted for a device past the space";
}

}  // namespace
}  // namespace qel::native::test
