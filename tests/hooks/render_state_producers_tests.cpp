// The 37 render-state producers over the demo's guest setters: each runs
// the guest setter, reached through the table or by a guest call, then
// publishes its class's word; with the native path or both publishing
// options off it is the guest setter alone.

#include "native_graphics/hooks/draw/render_state_producers.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <vector>

#include "kuv/kernel/kernel.h"
#include "native_graphics/bridge/native_render_state_publication.h"
#include "native_graphics/hooks/override_boundary.h"
#include "native_graphics/hooks/override_install.h"
#include "native_graphics/materials/native_render_state_ownership.h"
#include "native_graphics/native_bridge.h"
#include "native_graphics/options/native_renderer_options.h"
#include "qelvane_image.h"
#include "qelvane_pch.h"
#include "test_support/guest_test_world.h"
#include "test_support/log_capture.h"

namespace qel::native {
namespace {

// The addresses in these constants are arbitrary guest ones, but the size matters: 0x3400 bytes
// reach past the highest offset set up here, 0x2F98, so a device snapshot covers the published
// words and the bound targets as well.
constexpr std::uint32_t kDevice = 0x82100000;
constexpr std::uint32_t kDeviceSize = 0x3400;
constexpr std::uint32_t kReturnAddress = 0x821A5000;

// The device word each class publishes, and the value it publishes.
std::uint32_t PublishedValue(qel::test::GuestTestWorld& world, std::uint32_t publication_class) {
  // Classes are single bits, and the default case serves the remaining one, 32. Class 16 reads one
  // byte because 0x285F is the last byte of the big-endian word at 0x285C, which holds its lowest
  // bits; the mask then keeps four of them. Class 32 publishes a truth value instead of the word
  // itself.
  switch (publication_class) {
    case 1: return world.Word(kDevice + 0x28B8);
    case 2: return world.Word(kDevice + 0x28B4);
    case 4: return world.Word(kDevice + 0x28C8);
    case 8: return world.Word(kDevice + 0x28BC);
    case 16: return *world.Host(kDevice + 0x285F) & 0xFu;
    default: return world.Word(kDevice + 0x2D40) != 0 ? 1u : 0u;
  }
}

class RenderStateProducers : public ::testing::Test, public qel::test::GuestTestWorld {
 protected:
  // The table has to exist before the producers are installed into it, and the shader bridge
  // option has to be on for them to publish. The erase comes last, so that a test starts without
  // an entry for the device.
  void SetUp() override {
    Start(qel::test::GuestTestImage(PPCFuncMappings));
    ResetNativeOverridesStoppedForTest();
    FLAGS_qel_native_shader_bridge_storage_() = true;
    // Capturing starts before the install, so that the install's summary line is there to be
    // checked.
    qel::test::LogCapture log;
    ASSERT_TRUE(InstallRenderStateProducers());
    EXPECT_TRUE(log.Contains("Native render-state producers: installed=37 of 37")) << log.Text();
    // A bound colour and depth target, so that the demo's write-enable and
    // stencil setters write through to the words they own.
    SetWord(kDevice + 0x2F88, 0x82180000);
    SetWord(kDevice + 0x2F98, 0x82190000);
    ErasePublication();
  }
  // The publications and the option flags belong to the process and not to the fixture, so
  // whatever a test changed has to be put back here or it would leak into the next one.
  void TearDown() override {
    ErasePublication();
    FLAGS_qel_native_shader_bridge_storage_() = false;
    FLAGS_qel_native_owned_render_state_storage_() = true;
    FLAGS_qel_native_render_state_audit_storage_() = false;
    Stop();
  }
  // Erasing a key that is absent does nothing, so this may run before anything has been published.
  static void ErasePublication() {
    Bridge& bridge = BridgeInstance();
    const BridgeLock lock(bridge);
    bridge.render_state->publications.entries.erase(kDevice);
  }
  // Copies the entry out while the lock is held, so the caller can examine it after the lock is
  // gone. When there is no entry the result is false and the output is left untouched.
  static bool Published(NativeRenderStatePublication* out = nullptr) {
    Bridge& bridge = BridgeInstance();
    const BridgeLock lock(bridge);
    const auto& entries = bridge.render_state->publications.entries;
    const auto found = entries.find(kDevice);
    if (found == entries.end()) return false;
    if (out != nullptr) *out = found->second;
    return true;
  }
  std::vector<std::uint8_t> DeviceBytes() {
    const std::uint8_t* bytes = Host(kDevice);
    return {bytes, bytes + kDeviceSize};
  }
  // The producer called as translated code calls it (bl through the
  // table) or through the runtime's resolver.
  PPCContext CallProducer(std::uint32_t address, std::uint32_t value, bool guest_call) {
    PPCContext ctx{};
    ctx.r1.u64 = qel::test::kGuestStackTop;
    ctx.r3.u64 = kDevice;
    ctx.r4.u64 = value;
    // A guest call changes the context in place, while Call works on a copy and hands it back;
    // either way the caller receives the registers as the producer left them.
    if (guest_call) {
      ppc_call_guest(ctx, base(), address, kReturnAddress);
      return ctx;
    }
    return Call(address, ctx);
  }
  // The demo's setter alone on the same starting bytes: the oracle.
  std::vector<std::uint8_t> OracleBytes(std::uint32_t address, std::uint32_t value) {
    // The starting bytes are put back after the setter has run, so the producer called next begins
    // from the same device state and its result can be compared byte for byte. Only the
    // kDeviceSize bytes of the device are restored.
    const std::vector<std::uint8_t> start = DeviceBytes();
    PPCContext ctx{};
    ctx.r1.u64 = qel::test::kGuestStackTop;
    ctx.r3.u64 = kDevice;
    ctx.r4.u64 = value;
    // The original function is fetched past the override in the table, so this run makes no
    // publication that a later check could mistake for the producer's.
    kuv::runtime::GetOriginalFunction(address)(ctx, base());
    std::vector<std::uint8_t> after = DeviceBytes();
    std::memcpy(Host(kDevice), start.data(), start.size());
    return after;
  }
};

TEST_F(RenderStateProducers, EveryProducerRunsTheGuestSetterThenPublishesItsClassByTableAndByGuestCall) {
  std::uint32_t value = 0x13579BDF;
  for (const bool guest_call : {false, true}) {
    for (const RenderStateProducer& producer : kRenderStateProducers) {
      SCOPED_TRACE(::testing::Message() << producer.name << (guest_call ? " by guest call" : " through the table"));
      // Gives each producer a value unlike the one before, so a word left over from an earlier
      // call does not pass for a fresh one. The first step turns 0x13579BDF into 0x6AF37BE2 and,
      // with the addition, into 0x6BF47CE3.
      value = std::rotl(value, 5) + 0x01010101;
      EXPECT_EQ(NativeRenderStateProducerMask(producer.address), producer.publication_class);
      const std::vector<std::uint8_t> expected = OracleBytes(producer.address, value);
      CallProducer(producer.address, value, guest_call);
      EXPECT_EQ(DeviceBytes(), expected) << "the device bytes are the guest setter's";
      NativeRenderStatePublication entry;
      ASSERT_TRUE(Published(&entry));
      // A class is one bit and its position is the index of its word: class 1 is word 0, class 16
      // is word 4 and class 32 is word 5.
      const int field = std::countr_zero(producer.publication_class);
      EXPECT_EQ(entry.words[field], PublishedValue(*this, producer.publication_class));
      EXPECT_EQ(entry.word_producers[field], producer.address);
      EXPECT_EQ(entry.last_producer, producer.address);
      EXPECT_NE(entry.ownership_flags & producer.publication_class, 0u);
    }
  }
  // The entry is not erased between calls, so its ownership flags gather over the loop: 1 + 2 + 4
  // + 8 + 16 + 32 = 63.
  NativeRenderStatePublication entry;
  ASSERT_TRUE(Published(&entry));
  EXPECT_EQ(entry.ownership_flags, 63u) << "the 37 producers own all six words";
}

TEST_F(RenderStateProducers, TheEnableClassPublishesOneOrZeroAndTheMaskClassTheLowNibble) {
  struct Case {
    std::uint32_t producer;
    std::uint32_t value;
    int field;
    std::uint32_t published;
  };
  // 0x80000000 must give 1, which shows that the whole word is tested and not its low bit. The 0
  // after it must replace the 1 already published, as the entry stays between cases. For the mask,
  // 0xABCDEF7A keeps 0xA and 0xFFFFFFF0 keeps 0.
  const Case cases[] = {
      {0x82137978, 0x00000005, 5, 1}, {0x82137978, 0x80000000, 5, 1}, {0x82137978, 0, 5, 0},
      {0x82137988, 0xABCDEF7A, 4, 0xA}, {0x82137988, 0xFFFFFFF0, 4, 0}, {0x82135B40, 0x0000000F, 4, 0xF},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << std::hex << c.producer << " " << c.value);
    CallProducer(c.producer, c.value, false);
    NativeRenderStatePublication entry;
    ASSERT_TRUE(Published(&entry));
    EXPECT_EQ(entry.words[c.field], c.published);
  }
}

TEST_F(RenderStateProducers, WithThePathOrBothPublishingOptionsOffOnlyTheGuestSetterRuns) {
  struct Case {
    const char* name;
    bool shader_bridge;
    bool owned;
    bool audit;
    bool publishes;
  };
  // The first case leaves both publishing options on, so the shader bridge option alone must stop
  // the publication. The last two show that either publishing option is enough by itself.
  const Case cases[] = {
      {"path off", false, true, true, false},
      {"both options off", true, false, false, false},
      {"owned render state", true, true, false, true},
      {"audit alone", true, false, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Without this, the entry published by the owned case would still be there and would satisfy
    // the audit case.
    ErasePublication();
    FLAGS_qel_native_shader_bridge_storage_() = c.shader_bridge;
    FLAGS_qel_native_owned_render_state_storage_() = c.owned;
    FLAGS_qel_native_render_state_audit_storage_() = c.audit;
    const std::vector<std::uint8_t> expected = OracleBytes(0x82134F58, 0x2468ACE0);
    CallProducer(0x82134F58, 0x2468ACE0, true);
    EXPECT_EQ(DeviceBytes(), expected);
    EXPECT_EQ(Published(), c.publishes);
  }
}

// A guest setter that leaves a result in r3: the publication is still the
// device's, the r3 it was called with.
void SetterReusingR3(PPCContext& ctx, std::uint8_t* base) {
  // The store uses r3 as the device before the next line overwrites it. 0x28B8 is the word of
  // class 1, so the value shows up as words[0] of the entry.
  PPC_STORE_U32(ctx.r3.u32 + 0x28B8, ctx.r4.u32);
  ctx.r3.u64 = 0x5E7;
}

TEST(RenderStateProducerResult, AProducerWhoseSetterReusesR3PublishesForTheDeviceItWasCalledWith) {
  static const PPCFuncMapping mappings[] = {{0x82135078, &SetterReusingR3}, {0, nullptr}};
  qel::test::GuestTestWorld world;
  world.Start(qel::test::GuestTestImage(mappings));
  ResetNativeOverridesStoppedForTest();
  FLAGS_qel_native_shader_bridge_storage_() = true;
  // The result is not asserted, as this table maps just one of the producer addresses.
  InstallRenderStateProducers();
  PPCContext ctx{};
  ctx.r3.u64 = kDevice;
  ctx.r4.u64 = 0x77;
  EXPECT_EQ(world.Call(0x82135078, ctx).r3.u64, 0x5E7u);
  {
    Bridge& bridge = BridgeInstance();
    const BridgeLock lock(bridge);
    auto& entries = bridge.render_state->publications.entries;
    ASSERT_TRUE(entries.contains(kDevice));
    // An override that read r3 after the setter returned would file its entry under 0x5E7; the
    // device has to be taken from r3 before the call.
    EXPECT_FALSE(entries.contains(0x5E7));
    EXPECT_EQ(entries.at(kDevice).words[0], 0x77u);
    entries.erase(kDevice);
  }
  FLAGS_qel_native_shader_bridge_storage_() = false;
  world.Stop();
}

}  // namespace
}  // namespace qel::native
