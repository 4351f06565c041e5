/*
 * Checks the overlay that keeps a private copy of a guest device block, and the helpers that store
 * into such a block. Reads inside the block load words into the copy on demand, writes inside it
 * mark words as stored, and Flush carries the stored words to guest memory and forgets the copy;
 * word accesses outside the block go straight to the guest. The tests follow this through the
 * marks, the guest_reads and guest_writes counters and the guest's own words. DeviceStoresTest
 * reuses the same world for instance constants, matrix blocks and published shader bindings.
 */
#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cstdint>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "kuv/byte_order.h"
#include "native_graphics/bridge/guest_reader.h"
#include "native_graphics/hooks/draw/native_device_block_overlay.h"
#include "native_graphics/hooks/draw/native_device_stores.h"
#include "qelvane_image.h"
#include "test_support/guest_test_world.h"

namespace qel::native {
namespace {

constexpr std::uint32_t kDevice = 0x82300000;
constexpr std::uint32_t kSource = 0x82310000;

class DeviceBlockOverlayTest : public ::testing::Test, public test::GuestTestWorld {
 protected:
  void SetUp() override {
    Start(test::GuestTestImage(PPCFuncMappings));
    // Each word holds its own index under 0xD0000000, so a value read back names the word it came
    // from: 0xD0000005 is word 5, at byte 20.
    for (std::uint32_t i = 0; i < kNativeDeviceBlockWords; ++i) SetWord(kDevice + 4 * i, 0xD0000000u + i);
  }
  void TearDown() override { Stop(); }
  // Gives the text of the exception, or an empty string when nothing was thrown, so comparing with
  // "" asserts that the operation succeeded.
  static std::string Message(const auto& operation) {
    try {
      operation();
    } catch (const std::exception& error) {
      return error.what();
    }
    return "";
  }
};

TEST_F(DeviceBlockOverlayTest, LocateInsideOutsideAndStraddling) {
  const GuestReader reader(base());
  const NativeDeviceBlockOverlay overlay(reader, kDevice);
  struct Case {
    std::uint32_t address;
    std::uint64_t length;
    bool inside;
    std::uint32_t offset;
    const char* error;
  };
  const char* straddles = "native static world access straddles the device block";
  // The block is 13520 bytes long and both of its edges are tried. Four bytes at 13516 end exactly
  // at the edge and are inside, while eight bytes there would end at 13524 and straddle. Eight
  // bytes from kDevice - 8 end where the block starts and are wholly outside; from kDevice - 4
  // they cross into it.
  for (const Case& c : {Case{kDevice + 13516, 4, true, 13516, ""}, Case{kDevice + 13516, 8, false, 0, straddles},
                        Case{kDevice - 8, 8, false, 0, ""}, Case{kDevice - 4, 8, false, 0, straddles},
                        Case{kDevice + 13520, 4, false, 0, ""}, Case{kDevice, 13520, true, 0, ""}}) {
    // Reset for each case: when Locate throws, the assignment does not happen, and the comparisons
    // below then expect false and 0.
    NativeDeviceBlockLocation location{};
    EXPECT_EQ(Message([&] { location = overlay.Locate(c.address, c.length); }), c.error) << std::hex << c.address;
    EXPECT_EQ(location.inside, c.inside) << std::hex << c.address;
    EXPECT_EQ(location.offset, c.offset) << std::hex << c.address;
  }
}

TEST_F(DeviceBlockOverlayTest, LoadSkipsAStoredWordInTwoReads) {
  const GuestReader reader(base());
  NativeDeviceBlockOverlay overlay(reader, kDevice);
  const std::array<std::uint8_t, 4> stored = {1, 2, 3, 4};
  // Byte 20 is word 5. The load of words 0 to 9 must not overwrite it with the guest's value, so
  // it is split into words 0 to 4 and words 6 to 9, which are the two reads counted.
  overlay.StoreAligned(20, stored.data(), 4);
  overlay.Load(0, 40);
  EXPECT_EQ(overlay.guest_reads, 2u);
  for (std::uint32_t i = 0; i < 10; ++i) {
    const std::uint32_t expected = i == 5 ? 0x01020304u : 0xD0000000u + i;
    EXPECT_EQ(kuv::LoadBE32(overlay.words.data() + 4 * i), expected) << i;
    EXPECT_EQ(overlay.marks[i], i == 5 ? NativeDeviceBlockOverlay::kStored : NativeDeviceBlockOverlay::kLoaded) << i;
  }
  EXPECT_EQ(overlay.marks[10], NativeDeviceBlockOverlay::kNotLoaded);
  EXPECT_TRUE(overlay.loaded);
  EXPECT_TRUE(overlay.stored);
  // Loaded words are not read again, and a later guest change is not seen.
  SetWord(kDevice, 0x55);
  // The copy is a snapshot: word 0 keeps 0xD0000000 although the guest now holds 0x55, until a
  // flush drops the copy.
  overlay.Load(0, 40);
  EXPECT_EQ(overlay.guest_reads, 2u);
  EXPECT_EQ(kuv::LoadBE32(overlay.Read(kDevice, 4)), 0xD0000000u);
  // Outside the block: guest memory itself.
  SetWord(kDevice - 4, 0x77);
  EXPECT_EQ(kuv::LoadBE32(overlay.Read(kDevice - 4, 4)), 0x77u);
}

TEST_F(DeviceBlockOverlayTest, ARunNeverCrossesAPage) {
  const GuestReader reader(base());
  // Eight bytes below a page boundary, so the 16 bytes loaded fall as two words on each side and
  // take two reads. The same length from the page-aligned kDevice takes one.
  constexpr std::uint32_t kNearPage = kDevice + 0x2000 - 8;
  for (std::uint32_t i = 0; i < 4; ++i) SetWord(kNearPage + 4 * i, 0xA0 + i);
  NativeDeviceBlockOverlay overlay(reader, kNearPage);
  overlay.Load(0, 16);
  EXPECT_EQ(overlay.guest_reads, 2u);
  for (std::uint32_t i = 0; i < 4; ++i) EXPECT_EQ(kuv::LoadBE32(overlay.words.data() + 4 * i), 0xA0 + i);
  NativeDeviceBlockOverlay aligned(reader, kDevice);
  aligned.Load(0, 16);
  EXPECT_EQ(aligned.guest_reads, 1u);
}

TEST_F(DeviceBlockOverlayTest, AlignedStoresOnly) {
  const GuestReader reader(base());
  NativeDeviceBlockOverlay overlay(reader, kDevice);
  const std::array<std::uint8_t, 8> bytes = {9, 9, 9, 9, 8, 8, 8, 8};
  const char* unaligned = "unaligned native static world device store";
  // Two bytes are not a whole word, and offset 6 is not a multiple of 4. Both are refused before
  // the overlay changes, so stored is still false afterwards.
  EXPECT_EQ(Message([&] { overlay.StoreAligned(0, bytes.data(), 2); }), unaligned);
  EXPECT_EQ(Message([&] { overlay.StoreAligned(6, bytes.data(), 4); }), unaligned);
  EXPECT_FALSE(overlay.stored);
  overlay.StoreAligned(8, bytes.data(), 4);
  for (std::uint32_t i = 0; i < 4; ++i) {
    EXPECT_EQ(overlay.marks[i], i == 2 ? NativeDeviceBlockOverlay::kStored : NativeDeviceBlockOverlay::kNotLoaded);
  }
  EXPECT_EQ(overlay.guest_reads, 0u);
  // The guest's block is untouched.
  EXPECT_EQ(Word(kDevice + 8), 0xD0000002u);
}

TEST_F(DeviceBlockOverlayTest, PixelSamplerSlotThroughTheOverlay) {
  const GuestReader reader(base());
  NativeDeviceBlockOverlay overlay(reader, kDevice);
  const std::array<std::uint32_t, 4> slot3 = ReadOverlayPixelSamplerSlot(overlay, kDevice, 3);
  // Slots start at byte 1024 and are 24 bytes apart: slot 3 is at byte 1096, which is word 274.
  // The result takes words 274, 277, 278 and 279, skipping the two after the first.
  const std::uint32_t first = (1024 + 24 * 3) / 4;
  EXPECT_EQ(slot3, (std::array<std::uint32_t, 4>{0xD0000000u + first, 0xD0000000u + first + 3,
                                                 0xD0000000u + first + 4, 0xD0000000u + first + 5}));
  // Slots run from 0 to 15, so 16 is the first index refused.
  EXPECT_EQ(Message([&] { ReadOverlayPixelSamplerSlot(overlay, kDevice, 16); }), "invalid guest pixel sampler slot");
}

TEST_F(DeviceBlockOverlayTest, TypedReadsInsideAndOutside) {
  const GuestReader reader(base());
  NativeDeviceBlockOverlay overlay(reader, kDevice);
  // The write stays in the copy, and the reads that follow must merge it with words still unread:
  // ReadFloat4 takes words 0, 1 and 3 from the guest and word 2 from here. The pair at byte 4 has
  // word 1 in its high half and word 2 in its low half.
  overlay.WriteWord(kDevice + 8, 0x11223344);
  EXPECT_EQ(overlay.ReadFloat4(kDevice),
            (std::array<std::uint32_t, 4>{0xD0000000u, 0xD0000001u, 0x11223344u, 0xD0000003u}));
  SetWord(kDevice - 16, 0xA1);
  EXPECT_EQ(overlay.ReadFloat4(kDevice - 16)[0], 0xA1u);
  EXPECT_EQ(overlay.ReadDoubleWord(kDevice + 4), 0xD000000111223344ull);
}

TEST_F(DeviceBlockOverlayTest, PairsAtTheBlocksEnd) {
  const GuestReader reader(base());
  constexpr std::uint32_t kEnd = kDevice + kNativeDeviceBlockSize;
  SetWord(kEnd, 0x0E0E0E0E);
  NativeDeviceBlockOverlay overlay(reader, kDevice);
  const char* straddles = "native static world access straddles the device block";
  // Each word of a pair finds its own place.
  EXPECT_EQ(overlay.ReadDoubleWord(kEnd - 4),
            std::uint64_t{0xD0000000u + kNativeDeviceBlockWords - 1} << 32 | 0x0E0E0E0Eu);
  // The first word alone would cover the last two bytes of the block and the two after it, so it
  // is refused as straddling, unlike the pair at kEnd - 4, whose words each lie wholly on one
  // side.
  EXPECT_EQ(Message([&] { overlay.ReadDoubleWord(kEnd - 2); }), straddles);
  // The second word would start at 0x100000000; the address must not wrap round to 0.
  EXPECT_EQ(Message([&] { overlay.ReadDoubleWord(0xFFFFFFFC); }), "guest shader reference overflow");
  overlay.WriteDoubleWord(kEnd - 4, 0x0102030405060708ull);
  EXPECT_EQ(overlay.marks[kNativeDeviceBlockWords - 1], NativeDeviceBlockOverlay::kStored);
  EXPECT_EQ(Word(kEnd - 4), 0xD0000000u + kNativeDeviceBlockWords - 1) << "the copy's word waits for the flush";
  EXPECT_EQ(Word(kEnd), 0x05060708u) << "the word past the block is written at once";
  // A pair outside is one exchange; one that would end under the copy is refused.
  overlay.WriteDoubleWord(kDevice - 16, 0xAABBCCDD00112233ull);
  EXPECT_EQ(U64(kDevice - 16), 0xAABBCCDD00112233ull);
  SetWord(kDevice - 4, 0x44);
  // Neither half may be written before the refusal: the guest word below the block keeps 0x44 and
  // word 0 of the copy stays unloaded.
  EXPECT_EQ(Message([&] { overlay.WriteDoubleWord(kDevice - 4, 1); }), straddles);
  EXPECT_EQ(Word(kDevice - 4), 0x44u);
  EXPECT_EQ(overlay.marks[0], NativeDeviceBlockOverlay::kNotLoaded);
}

TEST_F(DeviceBlockOverlayTest, WritesAndStores) {
  const GuestReader reader(base());
  NativeDeviceBlockOverlay overlay(reader, kDevice);
  const char* unaligned = "unaligned native static world device store";
  // Inside the block the guest keeps its old word until a flush; the write at
  // kNativeDeviceBlockSize, the first byte past the block, is seen by the guest at once.
  overlay.WriteWord(kDevice + 12, 0xCAFEF00D);
  EXPECT_EQ(Word(kDevice + 12), 0xD0000003u);
  EXPECT_EQ(Message([&] { overlay.WriteWord(kDevice + 14, 1); }), unaligned);
  overlay.WriteWord(kDevice + kNativeDeviceBlockSize, 0x5151);
  EXPECT_EQ(Word(kDevice + kNativeDeviceBlockSize), 0x5151u);
  const std::array<std::uint8_t, 8> bytes = {1, 2, 3, 4, 5, 6, 7, 8};
  // Store takes several words at a time, here words 8 and 9, so byte 36 reads back the second half
  // of the array. It has no path to guest memory: a span wholly outside the block is an error
  // here, where WriteWord would have written it through.
  overlay.Store(kDevice + 32, bytes.data(), bytes.size());
  EXPECT_EQ(kuv::LoadBE32(overlay.Read(kDevice + 36, 4)), 0x05060708u);
  EXPECT_EQ(Message([&] { overlay.Store(kDevice + 34, bytes.data(), 4); }), unaligned);
  EXPECT_EQ(Message([&] { overlay.Store(kDevice - 64, bytes.data(), 8); }),
            "native static world bytes store outside the device block");
  EXPECT_EQ(Message([&] { overlay.Store(kDevice - 4, bytes.data(), 8); }),
            "native static world access straddles the device block");
}

TEST_F(DeviceBlockOverlayTest, AByteStoreKeepsTheRestOfAnUnreadWord) {
  const GuestReader reader(base());
  NativeDeviceBlockOverlay overlay(reader, kDevice);
  // Byte 21 is the second byte of word 5. A flush writes whole words, so the other three bytes
  // have to be read from the guest first, which is the one read counted. Guest words are
  // big-endian, so 0xD0000005 becomes 0xD0AB0005.
  overlay.StoreByte(kDevice + 21, 0xAB);
  EXPECT_EQ(overlay.marks[5], NativeDeviceBlockOverlay::kStored);
  EXPECT_EQ(overlay.guest_reads, 1u);
  EXPECT_EQ(Word(kDevice + 20), 0xD0000005u);
  overlay.Flush();
  EXPECT_EQ(Word(kDevice + 20), 0xD0AB0005u);
  // Outside the block the byte goes straight to the guest word.
  SetWord(kDevice - 8, 0x11223344);
  // kDevice - 5 is the last byte of the word at kDevice - 8, its lowest in big-endian order, so
  // 0x11223344 becomes 0x11223399.
  overlay.StoreByte(kDevice - 5, 0x99);
  EXPECT_EQ(Word(kDevice - 8), 0x11223399u);
}

TEST_F(DeviceBlockOverlayTest, FlushRunsAndSingleWords) {
  const GuestReader reader(base());
  // Word 256 lies 8 bytes below a page boundary.
  constexpr std::uint32_t kBlock = kDevice + 0x1000 - 1024 - 8;
  for (std::uint32_t i = 0; i < kNativeDeviceBlockWords; ++i) SetWord(kBlock + 4 * i, i);
  struct Case {
    const char* name;
    std::vector<std::uint32_t> stored;
    std::uint32_t writes;
  };
  // Neighbouring stored words are joined into one write from word 256 to word 2495, and a run is
  // cut at a page boundary. Words 256 to 259 make two writes because 258 starts a new page. Words
  // 10 to 12 lie below the run area and are written one by one. For 2494 to 2496, the first two
  // are one write and 2496 is another.
  for (const Case& c :
       {Case{"a run split at the page", {256, 257, 258, 259}, 2}, Case{"a run in one page", {300, 301, 302, 303}, 1},
        Case{"words below the runs", {10, 11, 12}, 3}, Case{"a run ending at the last run word", {2494, 2495, 2496}, 2},
        Case{"the last run word alone", {2495, 2496}, 2},
        Case{"a run starting at the first run word", {255, 256, 257}, 2}, Case{"the last word", {3379}, 1},
        Case{"nothing", {}, 0}}) {
    NativeDeviceBlockOverlay overlay(reader, kBlock);
    for (const std::uint32_t word : c.stored) overlay.WriteWord(kBlock + 4 * word, 0xF0000000u | word);
    overlay.Flush();
    EXPECT_EQ(overlay.guest_writes, c.writes) << c.name;
    for (const std::uint32_t word : c.stored) EXPECT_EQ(Word(kBlock + 4 * word), 0xF0000000u | word) << c.name;
    EXPECT_FALSE(overlay.loaded);
    EXPECT_FALSE(overlay.stored);
    // Puts the guest's words back to their indices, so that the next case cannot pass on values
    // left by this one.
    for (const std::uint32_t word : c.stored) SetWord(kBlock + 4 * word, word);
  }
}

// Loaded words were never changed here, so writing them back could overwrite what the guest has
// stored meanwhile. The flush still clears their marks, which is why the later read goes to the
// guest again; guest_reads carries on across the flush and reaches 2.
TEST_F(DeviceBlockOverlayTest, AFlushAfterReadsWritesNothingAndForgetsTheCopy) {
  const GuestReader reader(base());
  NativeDeviceBlockOverlay overlay(reader, kDevice);
  overlay.Load(0, 64);
  overlay.Flush();
  EXPECT_EQ(overlay.guest_writes, 0u);
  EXPECT_FALSE(overlay.loaded);
  for (const std::uint8_t mark : overlay.marks) ASSERT_EQ(mark, NativeDeviceBlockOverlay::kNotLoaded);
  // What the guest changed since is read again.
  SetWord(kDevice, 0x42);
  EXPECT_EQ(kuv::LoadBE32(overlay.Read(kDevice, 4)), 0x42u);
  EXPECT_EQ(overlay.guest_reads, 2u);
}

TEST_F(DeviceBlockOverlayTest, AFlushPastTheAddressSpaceIsRefused) {
  const GuestReader reader(base());
  // The block starts 4096 bytes below the end of the address space, so offset 4096 would be
  // address 2^32. Construction and the aligned store both accept this; the flush, which needs the
  // guest address, refuses it before any write is counted.
  NativeDeviceBlockOverlay overlay(reader, 0xFFFFF000);
  std::array<std::uint8_t, 4> word{};
  overlay.StoreAligned(4096, word.data(), 4);
  EXPECT_EQ(Message([&] { overlay.Flush(); }), "guest shader reference overflow");
  EXPECT_EQ(overlay.guest_writes, 0u);
}

class DeviceStoresTest : public DeviceBlockOverlayTest {
 protected:
  void SetUp() override {
    DeviceBlockOverlayTest::SetUp();
    // Clears the first ten words of the block. The last of them, at byte 36, makes a copy fail
    // when it is 1, as the end of the next test shows, so the index pattern of the base fixture
    // cannot stay there.
    for (std::uint32_t i = 0; i < 10; ++i) SetWord(kDevice + 4 * i, 0);
    for (std::uint32_t i = 0; i < 64; ++i) SetWord(kSource + 4 * i, 0x5000 + i);
  }
  bool Copy(std::uint32_t device, std::vector<NativeInstanceConstantCopy> list) {
    return CopyNativeInstanceConstantsToDevice(GuestReader(base()), device, list);
  }
};

TEST_F(DeviceStoresTest, InstanceConstantListsAcceptedAndRefused) {
  struct Case {
    std::uint32_t device;
    NativeInstanceConstantCopy entry;
    bool accepted;
  };
  // The 256 registers of 16 bytes fill bytes 1792 to 5888 of the device. Registers 252 to 255 fit,
  // and a fifth would be number 256. A source inside that span is refused: one at 5872 is the last
  // register itself, while 5888 starts just after it and 1776 ends just before it. A count of zero
  // is refused even for a valid first register, yet an empty list is accepted.
  for (const Case& c : {Case{kDevice, {kSource, 252, 4}, true}, Case{kDevice, {kSource, 252, 5}, false},
                        Case{kDevice, {kDevice + 5872, 0, 1}, false}, Case{kDevice, {kDevice + 5888, 0, 1}, true},
                        Case{kDevice, {kDevice + 1776, 0, 1}, true}, Case{kDevice, {kDevice + 1780, 0, 1}, false},
                        Case{kDevice, {kSource, 0, 0}, false}, Case{kDevice, {kSource, 257, 0}, false},
                        Case{kDevice, {kSource, 256, 1}, false}, Case{kDevice + 8, {kSource, 0, 1}, false}}) {
    EXPECT_EQ(Copy(c.device, {c.entry}), c.accepted) << c.entry.first_register << " " << c.entry.register_count;
  }
  EXPECT_TRUE(Copy(kDevice, {}));
  SetWord(kDevice + 36, 1);
  EXPECT_FALSE(Copy(kDevice, {{kSource, 0, 1}}));
}

TEST_F(DeviceStoresTest, InstanceConstantsCopiedInGuestOrder) {
  // Register 12 gets a value of its own so that the second entry is seen to reach it: that entry
  // starts at source word 8 and covers registers 11 and 12. Register 11 is also written by the
  // first entry, so the list order decides what it holds.
  SetWord(kDevice + 1792 + 16 * 12, 0xEEEE);
  ASSERT_TRUE(Copy(kDevice, {{kSource, 10, 2}, {kSource + 32, 11, 2}}));
  for (std::uint32_t i = 0; i < 4; ++i) EXPECT_EQ(Word(kDevice + 1792 + 160 + 4 * i), 0x5000 + i) << i;
  // The second entry overwrites register 11 after the first.
  for (std::uint32_t i = 0; i < 8; ++i) EXPECT_EQ(Word(kDevice + 1792 + 176 + 4 * i), 0x5008 + i) << i;
  // An unreadable source throws; nothing of the list was copied.
  SetWord(kDevice + 1792, 0x1234);
  // The first entry is valid and the second has the unreadable source. All sources therefore have
  // to be checked before the first register is written, or register 0 would no longer hold 0x1234.
  EXPECT_ANY_THROW(Copy(kDevice, {{kSource, 0, 1}, {0x00001000, 1, 1}}));
  EXPECT_EQ(Word(kDevice + 1792), 0x1234u);
}

TEST_F(DeviceStoresTest, MatrixBlockAndPublishedVertexShader) {
  std::array<std::uint8_t, 64> block{};
  std::array<float, 16> values{};
  for (std::size_t i = 0; i < 16; ++i) values[i] = static_cast<float>(i) + 0.5f;
  StoreGuestMatrixBlock(block, values);
  for (std::size_t i = 0; i < 16; ++i) EXPECT_EQ(kuv::LoadBE32(block.data() + 4 * i), std::bit_cast<std::uint32_t>(values[i]));
  std::array<std::uint8_t, 48> short_block{};
  EXPECT_EQ(Message([&] { StoreGuestMatrixBlock(short_block, values); }), "CPU guest state block size mismatch");

  NativePublishedShaderPairs pairs;
  // A device with no entry at all gives std::out_of_range. Once index 1 is published the entry
  // exists but index 0 is still empty, which is a different error; the vertex shader is found
  // after index 0 is published.
  EXPECT_THROW(FindPublishedVertexShaderBinding(pairs, kDevice), std::out_of_range);
  PublishNativeShaderBinding(pairs, kDevice, 1, 0x9000);
  EXPECT_EQ(Message([&] { FindPublishedVertexShaderBinding(pairs, kDevice); }),
            "native vertex shader binding not published");
  PublishNativeShaderBinding(pairs, kDevice, 0, 0x8000);
  EXPECT_EQ(FindPublishedVertexShaderBinding(pairs, kDevice), 0x8000u);
}

TEST_F(DeviceStoresTest, RandomWordsNeverCrash) {
  std::mt19937 random(55);
  const GuestReader reader(base());
  for (int round = 0; round < 2000; ++round) {
    // Every third round takes an arbitrary 32-bit device, often unaligned or unmapped; the others
    // stay on a word near the start of the block so that accesses also get past the first checks.
    // The fixed seed repeats the same sequence on each run.
    const std::uint32_t device = round % 3 == 0 ? random() : kDevice + (random() % 64) * 4;
    try {
      NativeDeviceBlockOverlay overlay(reader, device);
      overlay.Read(random(), random() % 64);
      overlay.Load(random() % 14000, random() % 64);
      ReadOverlayPixelSamplerSlot(overlay, device, random() % 20);
    } catch (const std::exception&) {
    }
    // Has its own try block, since an exception from the overlay calls above would otherwise skip
    // the copy in that round.
    try {
      Copy(device, {{static_cast<std::uint32_t>(random()), static_cast<std::uint32_t>(random() % 300),
                     static_cast<std::uint32_t>(random() % 300)}});
    } catch (const std::exception&) {
    }
  }
}

}  // namespace
}  // namespace qel::native
