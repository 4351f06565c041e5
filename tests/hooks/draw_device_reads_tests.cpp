// The draw recorders' small device and list reads, through the guest
// reader and through a guest window, on synthetic big-endian memory.

#include "native_graphics/hooks/draw/native_draw_device_reads.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "guest_records_ui_draws.h"
#include "native_graphics/bridge/guest_read_window.h"
#include "native_graphics/bridge/guest_reader.h"
#include "test_support/guest_test_world.h"

namespace qel::native {
namespace {

constexpr std::uint32_t kDevice = 0x82100000;
constexpr std::uint32_t kList = 0x82110000;
constexpr std::uint32_t kEntries = 0x82110040;

// An empty string means that nothing was thrown, so one comparison covers success and each
// expected message. Exceptions not derived from std::exception pass through.
std::string ErrorOf(const std::function<void()>& run) {
  try {
    run();
  } catch (const std::exception& error) {
    return error.what();
  }
  return "";
}

class DrawDeviceReadsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The reads need guest memory but no guest functions, so the list holds only its end entry.
    static const PPCFuncMapping kNone[] = {{0, nullptr}};
    world.Start(test::GuestTestImage(kNone));
    // All words differ, so a swapped or shifted read cannot pass by chance.
    for (std::uint32_t i = 0; i < 4; ++i) world.SetWord(kDevice + 0x2860 + 4 * i, 0x3F000000 + i);
    // Slots are 24 bytes, or six words, apart from offset 1024 on. Slot 15 therefore starts at
    // 1384 and holds 0xA0 to 0xA5.
    for (std::uint32_t i = 0; i < 6; ++i) world.SetWord(kDevice + 1024 + 24 * 15 + 4 * i, 0xA0 + i);
    world.SetWord(kDevice + 0x3080, 0x9000);  // pixel shader
    world.SetWord(kDevice + 0x3084, 0x8000);  // vertex shader
  }
  void TearDown() override { world.Stop(); }

  GuestReader Reader() { return GuestReader(world.base(), &world.memory); }

  test::GuestTestWorld world;
};

TEST_F(DrawDeviceReadsTest, DeviceWordsThroughTheReaderAndTheWindow) {
  const GuestReader reader = Reader();
  // 13520 is 0x34D0, so the window reaches past the last device word read here, at 0x3084.
  const NativeSceneCpuWindow<GuestReader> window(reader, kDevice, 13520);
  const std::array<std::uint32_t, 4> blend{0x3F000000, 0x3F000001, 0x3F000002, 0x3F000003};
  EXPECT_EQ(ReadGuestBlendFactorWords(reader, kDevice), blend);
  EXPECT_EQ(ReadGuestBlendFactorWords(window, kDevice), blend);
  // Only words 0, 3, 4 and 5 of the slot are returned; 0xA1 and 0xA2 are skipped.
  const std::array<std::uint32_t, 4> fetch{0xA0, 0xA3, 0xA4, 0xA5};
  EXPECT_EQ(ReadGuestPixelSamplerSlot(reader, kDevice, 15), fetch);
  EXPECT_EQ(ReadGuestPixelSamplerSlot(window, kDevice, 15), fetch);
  // The word at the higher address forms the high half: 0x8000 from 0x3084 above 0x9000 from
  // 0x3080.
  EXPECT_EQ(ReadGuestShaderPairWords(reader, kDevice), 0x0000800000009000ull);
  EXPECT_EQ(ReadGuestU32PairInWindow(window, kDevice + 0x3080), 0x0000800000009000ull);
  EXPECT_EQ(ReadGuestWords8InWindow(window, kDevice + 0x2860)[3], 0x3F000003u);

  // The guards come before any read: an unread device would say
  // "invalid guest shader address".
  EXPECT_EQ(ErrorOf([&] { ReadGuestBlendFactorWords(reader, 0xFFFFD7A0); }), "guest shader reference overflow");
  EXPECT_EQ(ErrorOf([&] { ReadGuestBlendFactorWords(window, 0xFFFFFFF0); }), "guest shader reference overflow");
  // One below the overflow limit: 0xFFFFD79F + 0x2860 is 0xFFFFFFFF, which still fits in 32 bits,
  // so the guard lets it pass and the read itself fails. One more gives 0x100000000.
  EXPECT_EQ(ErrorOf([&] { ReadGuestBlendFactorWords(reader, 0xFFFFD79F); }), "invalid guest shader address");
  EXPECT_EQ(ErrorOf([&] { ReadGuestShaderPairWords(reader, 0xFFFFCF80); }), "guest shader reference overflow");
  // Slot 15 was accepted above and 16 is the first one refused. The slot is checked before the
  // device address is used.
  EXPECT_EQ(ErrorOf([&] { ReadGuestPixelSamplerSlot(reader, 0x10, 16); }), "invalid guest pixel sampler slot");
  EXPECT_EQ(ErrorOf([&] { ReadGuestPixelSamplerSlot(reader, 0xFFFFFD00, 0); }), "guest shader reference overflow");
}

TEST_F(DrawDeviceReadsTest, InstanceParameterListsThroughAWindow) {
  struct Case {
    std::uint32_t entries;
    std::uint32_t first_register;
    std::uint32_t count;
    const char* error;
  };
  const GuestReader reader = Reader();
  // Each limit is tried on both sides: 4096 entries pass and 4097 do not; registers 250 + 6 end at
  // 256 and pass, while 250 + 7 do not. An empty list is valid.
  for (const Case& c : {Case{4096, 0, 1, ""}, Case{4097, 0, 1, "invalid per-instance vertex parameter list"},
                        Case{1, 250, 6, ""}, Case{1, 250, 7, "invalid instance register range"}, Case{0, 0, 0, ""}}) {
    const std::vector<demo::GuestInstanceParameter> list(c.entries, {0x82120000, c.first_register, c.count});
    demo::WriteInstanceParameterList(world.base(), kList, kEntries, list);
    const NativeSceneCpuWindow<GuestReader> window(reader, kList, 0x10000);
    // Starts with three old elements, which have to be gone in either case: replaced by the list
    // on success, cleared on an error.
    std::vector<NativeInstanceVertexParameter> out(3);
    EXPECT_EQ(ErrorOf([&] { ReadInstanceVertexParameters(window, kList, out); }), c.error) << c.entries << " " << c.count;
    EXPECT_EQ(out.size(), *c.error == 0 ? c.entries : 0u);
  }
  // The list's words at offsets 16 and 20 would lie past the 32-bit range: 0xFFFFFFF0 + 16 is
  // already 0x100000000.
  EXPECT_EQ(ErrorOf([&] {
              std::vector<NativeInstanceVertexParameter> out;
              ReadInstanceVertexParameters(reader, 0xFFFFFFF0, out);
            }),
            "guest shader reference overflow");
}

TEST_F(DrawDeviceReadsTest, RandomListWordsGiveAListOrARefusal) {
  const GuestReader reader = Reader();
  // A fixed seed gives the same sequence on each run, so a failing round can be repeated. The
  // unsigned arithmetic wraps by definition.
  std::uint64_t state = 0xB7E151628AED2A6Bull;
  const auto next = [&] { return state = state * 6364136223846793005ull + 1442695040888963407ull; };
  for (int round = 0; round < 300; ++round) {
    // Every third round puts a random address here, mostly to reach the address errors. The other
    // rounds keep the real entries, so that the checks on the list's contents are reached.
    world.SetWord(kList + 16, round % 3 == 0 ? static_cast<std::uint32_t>(next() >> 32) : kEntries);
    // Up to 0x1FF bytes past kEntries and not aligned, so the two addresses often do not enclose a
    // whole number of entries.
    world.SetWord(kList + 20, kEntries + static_cast<std::uint32_t>(next() % 0x200));
    // The shift by 40 leaves 24 random bits, so each word is below 0x01000000.
    for (std::uint32_t i = 0; i < 0x200; i += 4) world.SetWord(kEntries + i, static_cast<std::uint32_t>(next() >> 40));
    std::vector<NativeInstanceVertexParameter> out;
    const std::string error = ErrorOf([&] { ReadInstanceVertexParameters(reader, kList, out); });
    // Either the list is read or one of the known messages comes back. Any other text fails the
    // test.
    EXPECT_TRUE(error.empty() || error == "invalid per-instance vertex parameter list" ||
                error == "invalid instance register range" || error == "unreadable guest shader memory" ||
                error == "invalid guest shader address" ||
                error == "native bridge range crosses noncontiguous guest heaps")
        << error;
  }
}

}  // namespace
}  // namespace qel::native
