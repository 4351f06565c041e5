/*
 * Checks how a guest gamma table becomes a native ramp and how the two guest load routines capture
 * it. The NativeDisplayGamma tests convert tables built by hand, while the DisplayGammaTest ones
 * write a table into guest memory, call a routine's address and read the result from the bridge
 * under its lock. The held gamma belongs to one device until that device is reset. A capture that
 * is refused leaves the held gamma alone and lets the guest routine run.
 */
#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <vector>

#include "guest_records_gpu_work.h"
#include "hooks/gpu_work_test_fixture.h"
#include "test_support/log_capture.h"

namespace qel::native::gpu_work_test {
namespace {

constexpr std::uint32_t kTable = 0x82017000;
constexpr std::uint32_t kDevice = 0x82004000;
constexpr std::uint32_t kOtherDevice = 0x82005000;

// Entries rise by 0x40 and start again every 256, so the three channels are equal and entry 0 of
// each is `first`. The cast wraps: with 0xFFFF, entry 1 is 0x003F.
std::vector<std::uint8_t> TableBytes(std::uint16_t first) {
  std::vector<std::uint8_t> table(kGuestGammaTableBytes);
  for (std::size_t i = 0; i < table.size() / 2; ++i) {
    kuv::StoreBE16(table.data() + 2 * i, static_cast<std::uint16_t>(first + 0x40 * (i % 256)));
  }
  return table;
}

TEST(NativeDisplayGamma, EntriesConvertPerMode) {
  struct Case {
    std::uint16_t entry;
    std::uint32_t mode;
    std::uint16_t stored;
  };
  // Both modes drop the low six bits. Mode 0 shifts them out, so 0x1234 becomes 0x48; mode 1
  // clears them in place, so it becomes 0x1200. An entry of 0x003F is therefore 0 in both.
  for (const Case& c : {Case{0xFFFF, 0, 1023}, Case{0xFFFF, 1, 0xFFC0}, Case{0x0040, 0, 1}, Case{0x0040, 1, 0x0040},
                        Case{0x003F, 0, 0}, Case{0x003F, 1, 0}, Case{0x1234, 0, 0x48}, Case{0x1234, 1, 0x1200}}) {
    std::vector<std::uint8_t> table(kGuestGammaTableBytes);
    // The entry lands in each channel at a different index.
    kuv::StoreBE16(table.data() + 2 * 7, c.entry);
    // Channels lie 512 bytes apart with two bytes to an entry, so this is the last entry of the
    // second channel, and offset 1024 is the first of the third.
    kuv::StoreBE16(table.data() + 512 + 2 * 255, c.entry);
    kuv::StoreBE16(table.data() + 1024, c.entry);
    const NativeDisplayGamma gamma = BuildNativeDisplayGamma(table, c.mode);
    EXPECT_EQ(gamma.mode, c.mode);
    EXPECT_EQ(gamma.ramp[0][7], c.stored) << std::hex << c.entry << " mode " << c.mode;
    EXPECT_EQ(gamma.ramp[1][255], c.stored);
    EXPECT_EQ(gamma.ramp[2][0], c.stored);
    // The neighbouring entry was never written, so a value here would mean the entry was read at a
    // wrong offset.
    EXPECT_EQ(gamma.ramp[0][8], 0);
  }
}

TEST(NativeDisplayGamma, PiecewiseTopInputUsesTheLastSegment) {
  std::vector<std::uint8_t> table(kGuestGammaTableBytes);
  kuv::StoreBE16(table.data() + 2 * 254, 0x8000);
  kuv::StoreBE16(table.data() + 2 * 255, 0x0800);
  const NativeDisplayGamma gamma = BuildNativeDisplayGamma(table, 1);
  // Input 1023 is step 7 of segment 127 (1023 / 8), whose base and delta are entries 254 and 255.
  // The result is 0x8000 + 0x700 = 0x8700, with no segment needed past the last.
  EXPECT_EQ(gamma.Lookup(0, 1023), 0x8000u + ((7u * 0x0800u) >> 3));
}

TEST(NativeDisplayGamma, TheDemoRampMapsEveryColourOntoItself) {
  const NativeDisplayGamma gamma = BuildNativeDisplayGamma(demo::DemoGammaTable(), 0);
  for (std::uint32_t channel = 0; channel < 3; ++channel) {
    for (std::uint32_t input = 0; input < 256; ++input) {
      // Mode 0 stores values up to 1023, so they are scaled back to 0 to 255 before comparing. The
      // tolerance of 1 absorbs the rounding of both scales.
      const double output = gamma.Lookup(channel, input) / 1023.0 * 255.0;
      EXPECT_NEAR(output, input, 1.0) << channel << " " << input;
    }
  }
}

TEST(NativeDisplayGamma, BadSizesAndModesAreRefused) {
  struct Case {
    std::size_t bytes;
    std::uint32_t mode;
    const char* text;
  };
  // Each row has a single reason to be refused: a wrong size comes with a known mode, and an
  // unknown mode with the right size.
  for (const Case& c : {Case{1535, 0, "display gamma table must contain 1536 bytes"},
                        Case{1537, 1, "display gamma table must contain 1536 bytes"},
                        Case{0, 0, "display gamma table must contain 1536 bytes"},
                        Case{1536, 2, "unknown display gamma mode"},
                        Case{1536, 0xFFFFFFFF, "unknown display gamma mode"}}) {
    const std::vector<std::uint8_t> table(c.bytes);
    try {
      BuildNativeDisplayGamma(table, c.mode);
      // Reached only when nothing was thrown. It records the failing row and lets the others run.
      ADD_FAILURE() << c.bytes << " " << c.mode;
    } catch (const std::invalid_argument& error) {
      EXPECT_STREQ(error.what(), c.text);
    }
  }
}

class DisplayGammaTest : public GpuWorkTest {
 protected:
  void PutTable(std::uint16_t first) {
    const std::vector<std::uint8_t> table = TableBytes(first);
    std::copy(table.begin(), table.end(), Host(kTable));
  }
  PPCContext Load(std::uint32_t address, std::uint32_t device, std::uint32_t table = kTable) {
    PPCContext ctx{};
    ctx.r3.u64 = device;
    ctx.r4.u64 = table;
    return Call(address, ctx);
  }
  // Returns a copy made under the lock, so the caller can inspect it after the lock is released.
  static std::optional<NativeDisplayGamma> Held() {
    BridgeLock lock(BridgeInstance());
    return BridgeInstance().captured_gamma;
  }
  static std::uint32_t HeldDevice() {
    BridgeLock lock(BridgeInstance());
    return BridgeInstance().gamma_device;
  }
};

TEST_F(DisplayGammaTest, BothRoutinesCaptureAndLeaveTheGuestsRegister) {
  struct Case {
    std::uint32_t address;
    std::uint32_t mode;
    std::uint64_t r3;
    std::uint16_t first_stored;
  };
  PutTable(0xFFFF);  // entry 0 of each channel 0xFFFF
  // Each routine has its own r3 result for a successful capture, and entry 0xFFFF shows the mode:
  // 1023 from the ramp routine, 0xFFC0 from the piecewise one.
  for (const Case& c : {Case{kGammaRampAddress, 0, 0x1922, 1023}, Case{kGammaPiecewiseAddress, 1, ~0ull, 0xFFC0}}) {
    const PPCContext after = Load(c.address, kDevice);
    EXPECT_EQ(after.r3.u64, c.r3) << std::hex << c.address;
    const std::optional<NativeDisplayGamma> held = Held();
    ASSERT_TRUE(held);
    EXPECT_EQ(held->mode, c.mode);
    EXPECT_EQ(held->ramp[2][0], c.first_stored);
    EXPECT_EQ(HeldDevice(), kDevice);
  }
  EXPECT_EQ(Guest::ramp_calls + Guest::piecewise_calls, 0) << "no packets: the guest routines do not run";
}

TEST_F(DisplayGammaTest, ASecondDeviceIsRefusedUntilTheFirstIsReset) {
  PutTable(0x0040);
  Load(kGammaRampAddress, kDevice);
  // The guest table changes after the first capture. The held ramp must keep 0x0040 >> 6 = 1, so
  // it cannot be a view of guest memory.
  PutTable(0x1000);
  const PPCContext refused = Load(kGammaPiecewiseAddress, kOtherDevice);
  EXPECT_EQ(refused.r3.u64, kGuestMarker) << "the boundary runs the guest routine";
  EXPECT_EQ(Guest::piecewise_calls, 1);
  ASSERT_TRUE(Held());
  EXPECT_EQ(Held()->mode, 0u);
  EXPECT_EQ(Held()->ramp[0][0], 1) << "the first device's table stays";
  EXPECT_EQ(HeldDevice(), kDevice);
  try {
    // Called directly, the capture throws. Through the hook the same refusal showed up as the
    // guest routine running.
    CaptureNativeDisplayGamma(base(), kOtherDevice, kTable, 1);
    ADD_FAILURE();
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "native gamma update changed display device without reset");
  }
  {
    Bridge& bridge = BridgeInstance();
    // The lock's block ends before the next Load, which captures into the bridge again.
    BridgeLock lock(bridge);
    ForgetNativeDisplayGammaLocked(bridge, kOtherDevice);
    EXPECT_EQ(bridge.gamma_device, kDevice) << "another device's reset keeps the gamma";
    ForgetNativeDisplayGammaLocked(bridge, kDevice);
    EXPECT_FALSE(bridge.captured_gamma);
  }
  // ~0 is the piecewise routine's result for a capture, so the second device is accepted once the
  // first is forgotten.
  EXPECT_EQ(Load(kGammaPiecewiseAddress, kOtherDevice).r3.u64, ~0ull);
  EXPECT_EQ(HeldDevice(), kOtherDevice);
}

TEST_F(DisplayGammaTest, BadTableAddressesLeaveTheHeldGammaAndRunTheGuestRoutine) {
  PutTable(0x0040);
  Load(kGammaRampAddress, kDevice);
  // The table takes 1536 bytes. From 0xFFFFFF00 it would run past the end of the 32-bit address
  // space, and the last address leaves only 0x100 bytes before the end of the stack.
  for (const std::uint32_t table : {0u, 0x10000000u, 0xFFFFFF00u, kStackBase + kStackSize - 0x100}) {
    const PPCContext after = Load(kGammaPiecewiseAddress, kDevice, table);
    EXPECT_EQ(after.r3.u64, kGuestMarker) << std::hex << table;
    // The device is the one that already holds the gamma, so only the address can cause the
    // refusal. Mode 0 is left from the first load.
    EXPECT_EQ(Held()->mode, 0u);
  }
  EXPECT_EQ(Guest::piecewise_calls, 4);
}

TEST_F(DisplayGammaTest, WithTheHostGateOffTheGuestRoutineRunsAndNothingIsCaptured) {
  FLAGS_qel_native_host_storage_() = false;
  PutTable(0x0040);
  EXPECT_EQ(Load(kGammaRampAddress, kDevice).r3.u64, kGuestMarker);
  EXPECT_EQ(Guest::ramp_calls, 1);
  EXPECT_FALSE(Held());
}

TEST_F(DisplayGammaTest, CapturesAreLoggedFirstFourThenPowersOfTwo) {
  PutTable(0x0040);
  // The log line prints this running count, so it starts from zero to make the first capture
  // count=1.
  BridgeInstance().gamma_captures = 0;
  qel::test::LogCapture log;
  for (int i = 0; i < 17; ++i) Load(kGammaRampAddress, kDevice);
  for (const int count : {1, 2, 3, 4, 8, 16}) {
    // The comma after the number keeps count=1 from matching the line for count=16.
    EXPECT_TRUE(log.Contains(fmt::format("Native display gamma captured: count={}, device=0x82004000, mode=0", count)))
        << count;
  }
  for (const int count : {5, 6, 7, 9, 15, 17}) {
    EXPECT_FALSE(log.Contains(fmt::format("captured: count={},", count))) << count;
  }
}

}  // namespace
}  // namespace qel::native::gpu_work_test
