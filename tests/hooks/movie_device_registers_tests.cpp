/*
 * Checks how a movie draw's device registers are read from guest memory: ten vertex registers
 * copied in guest byte order, and a pixel offset derived from an option and one control bit. The
 * fixture fills the forty register words with distinct values, so a word out of place shows.
 * Addresses whose words would wrap past 32 bits are refused by an overflow check, while those that
 * fit but are not committed fail in the reader.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>
#include <string>

#include "native_graphics/hooks/draw/native_movie_device_registers.h"
#include "test_support/guest_test_world.h"

namespace qel::native {
namespace {

constexpr std::uint32_t kDevice = 0x82100000;

class MovieDeviceRegistersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    static const PPCFuncMapping kNone[] = {{0, nullptr}};
    world.Start(test::GuestTestImage(kNone));
    // Ten registers of four words make forty.
    for (std::uint32_t i = 0; i < 40; ++i) world.SetWord(kDevice + kDeviceVertexFloatsOffset + 4 * i, 0x3F800000 + i);
  }
  void TearDown() override { world.Stop(); }

  GuestReader Reader() { return GuestReader(world.base(), &world.memory); }

  test::GuestTestWorld world;
};

TEST_F(MovieDeviceRegistersTest, CopiesTheTenRegistersInGuestOrder) {
  const NativeMovieDeviceRegisters registers = ReadNativeMovieDeviceRegisters(Reader(), kDevice, true);
  for (std::uint32_t i = 0; i < 40; ++i) {
    const std::uint8_t* word = registers.vertex_block.data() + 4 * i;
    EXPECT_EQ(kuv::LoadBE32(word), 0x3F800000 + i) << i;
  }
}

TEST_F(MovieDeviceRegistersTest, HalfAPixelOnlyWhenTheOptionIsOnAndTheCentreBitClear) {
  // 0xFFFFFFFE sets every bit but the lowest and still gives 0.5, so bit 0 alone decides.
  const struct {
    bool option;
    std::uint32_t control;
    double offset;
  } cases[] = {{true, 0x0, 0.5},        {true, 0x1, 0.0},  {true, 0xFFFFFFFE, 0.5},
               {true, 0xFFFFFFFF, 0.0}, {false, 0x0, 0.0}, {false, 0x1, 0.0}};
  for (const auto& c : cases) {
    world.SetWord(kDevice + kDeviceVertexControlOffset, c.control);
    EXPECT_EQ(ReadNativeMovieDeviceRegisters(Reader(), kDevice, c.option).pixel_offset, c.offset)
        << c.option << " " << std::hex << c.control;
  }
}

TEST_F(MovieDeviceRegistersTest, DevicesPastTheAddressSpaceOrUnreadableAreRefused) {
  // From 0xFFFFD6BC exactly 0x2944 bytes remain, so 0xFFFFD6BD is the first address that is too
  // high.
  for (const std::uint32_t device : {0xFFFFFFFFu, 0xFFFFD6C0u, 0xFFFFD6BDu}) {
    try {
      ReadNativeMovieDeviceRegisters(Reader(), device, true);
      ADD_FAILURE() << std::hex << device;
    } catch (const std::runtime_error& error) {
      EXPECT_STREQ(error.what(), "guest shader reference overflow") << std::hex << device;
    }
  }
  // The last device whose words fit reads through the reader, which finds
  // nothing committed there.
  EXPECT_THROW(ReadNativeMovieDeviceRegisters(Reader(), 0xFFFFD6BCu, true), std::runtime_error);
  EXPECT_THROW(ReadNativeMovieDeviceRegisters(Reader(), 0x10000000u, true), std::runtime_error);
}

}  // namespace
}  // namespace qel::native
