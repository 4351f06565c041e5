/*
 * Calls the native activation directly and checks that it leaves guest memory as the translated
 * activation does, byte for byte over the compared image range. A typical case snapshots memory,
 * changes a record, lets Oracle produce the expected bytes and put memory back, then runs Native
 * and compares. Other tests pin the kept decoded list and when it must be decoded again, the
 * formulas for masks, addresses and bias, the error texts together with the rule that a failure
 * leaves memory as it was, and the log lines. The activation count and the flags belong to the
 * process, not to a test.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <functional>
#include <limits>
#include <stdexcept>
#include <string>

#include "material_activation_test_world.h"
#include "native_graphics/hooks/draw/native_activation_steps.h"
#include "native_graphics/hooks/draw/native_material_render_state.h"
#include "native_graphics/hooks/draw/native_material_sampler_state.h"
#include "native_graphics/hooks/draw/native_queued_scene_group.h"
#include "test_support/log_capture.h"

namespace qel::native::material_test {
namespace {

constexpr std::uint32_t kFetch0 = kDevice + kDeviceFetchConstantsOffset;
constexpr std::uint32_t kTextureItem = kDemoMaterialTextureItemsAddress;

using MaterialActivationTest = MaterialActivationWorld;

// Each row changes the demo's material or device, then the native
// activation must leave the guest image as the demo's translated one does.
struct OracleCase {
  const char* name;
  std::function<void(MaterialActivationWorld&)> prepare;
};

TEST_F(MaterialActivationTest, DeviceBytesEqualTheOraclesForATableOfMaterials) {
  const OracleCase cases[] = {
      {"the demo material", [](MaterialActivationWorld&) {}},
      {"no constants, textures or states",
       [](MaterialActivationWorld& w) {
         // Offsets 8 and 44 count constant items, 80 texture items and 104 state items; zero makes
         // the list empty.
         for (const std::uint32_t count : {8u, 44u, 80u, 104u}) w.SetWord(kMaterial + count, 0);
       }},
      {"all 256 vertex registers",
       [](MaterialActivationWorld& w) {
         // One item uploads all 256 registers: 4096 bytes from the scratch area, up to the very
         // end of the register file. The item count of 1 keeps the list's other items out.
         w.SetWord(kDemoMaterialVertexItemsAddress, 0);
         w.SetWord(kDemoMaterialVertexItemsAddress + 4, kScratch);
         w.SetWord(kDemoMaterialVertexItemsAddress + 12, 256);
         w.SetWord(kMaterial + 8, 1);
       }},
      {"registers 5 and 6 from a group B item",
       [](MaterialActivationWorld& w) {
         // Group B has its list address at +24 and its count at +32. An item reaches its data
         // through two pointers, here 0x2000 to 0x2100 to 0x2200 in the scratch area, and holds
         // the register count 2 at +8 and the first register 5 at +12.
         w.SetWord(kMaterial + 24, kScratch + 0x2000);
         w.SetWord(kMaterial + 32, 1);
         w.SetWord(kScratch + 0x2000, kScratch + 0x2100);
         w.SetWord(kScratch + 0x2100, kScratch + 0x2200);
         w.SetWord(kScratch + 0x2008, 2);
         w.SetWord(kScratch + 0x200C, 5);
       }},
      {"a texture above 0xE0000000",
       [](MaterialActivationWorld& w) {
         w.SetWord(kDemoMaterialTextureAddress + 32, 0xE0001002);
         w.SetWord(kDemoMaterialTextureAddress + 48, 0xE0004000);
       }},
      {"slot 15 through a shared record",
       [](MaterialActivationWorld& w) {
         w.SetWord(kMaterial + 84, kScratch + 0x3000);
         w.SetWord(kMaterial + 92, 1);
         // A shared record names a node, and the texture is the node's word at +28. Here the
         // texture record serves as its own node, so that word points back to it.
         w.SetWord(kScratch + 0x3000, kDemoMaterialTexture2Address);
         w.SetWord(kScratch + 0x3004, 15);
         w.SetWord(kDemoMaterialTexture2Address + 28, kDemoMaterialTexture2Address);
       }},
      {"render target 0 unbound (212 keeps only the request)",
       [](MaterialActivationWorld& w) { w.SetWord(kDevice + kDeviceBoundColourSurfaceOffset, 0); }},
      {"a rebind retires through the tag",
       [](MaterialActivationWorld& w) {
         // Slot 0 already holds another texture, so binding the demo's must retire the old one.
         // With a tag in the device this goes by the tag; the next case leaves the tag alone, and
         // the old texture goes to the queue.
         w.SetWord(kDevice + kDeviceBoundTexturesOffset, kDemoMaterialTexture2Address);
         w.SetWord(kDevice + kDeviceRetirementTagOffset, 0x1234);
       }},
      {"a rebind queues the old texture",
       [](MaterialActivationWorld& w) { w.SetWord(kDevice + kDeviceBoundTexturesOffset, kDemoMaterialTexture2Address); }},
      {"a full queue grows once",
       [](MaterialActivationWorld& w) {
         w.SetWord(kDevice + kDeviceBoundTexturesOffset, kDemoMaterialTexture2Address);
         // The cursor stands at the queue's end, so there is no room for the old texture until the
         // queue grows.
         w.SetWord(kDevice + kDeviceRetirementCursorOffset, kDemoRetirementQueueAddress + kDemoRetirementQueueSize);
       }},
      {"sampler words with filters, clamps and a bias",
       [](MaterialActivationWorld& w) {
         w.SetWord(kTextureItem + 12, std::bit_cast<std::uint32_t>(-0.5f));
         w.SetWord(kTextureItem + 16, 3);
         w.SetWord(kTextureItem + 20, 6);
         w.SetWord(kTextureItem + 24, 7);
         *w.Host(kDevice + kDeviceFilterIndexOffset) = 1;
         *w.Host(kDevice + kDeviceSamplerByteOffset) = 9;
       }},
      {"an upload overlapping its destination",
       [](MaterialActivationWorld& w) {
         // The source starts 8 bytes into the registers it is copied to. The result then depends
         // on the order in which words are read and written, and that order has to match the
         // translated upload.
         w.SetWord(kDemoMaterialPixelItemsAddress + 4, kDevice + kDevicePixelConstantsOffset + 8);
       }},
      {"a pixel object the vertex object does not name",
       [](MaterialActivationWorld& w) {
         w.SetWord(kScratch + 0x4004, kDemoMaterialVertexShader);
         w.SetWord(kDemoMaterialVertexObjectAddress + 4, kScratch + 0x4000);
       }},
      {"texture 0 unbinds",
       [](MaterialActivationWorld& w) {
         // A null texture address unbinds the slot; another texture is bound there beforehand so
         // that there is something to retire.
         w.SetWord(kTextureItem + 4, 0);
         w.SetWord(kDevice + kDeviceBoundTexturesOffset, kDemoMaterialTexture2Address);
       }},
  };
  for (const OracleCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<std::uint8_t> start = Snapshot();
    c.prepare(*this);
    // Oracle must come before Native: it puts the starting memory back, while Native leaves its
    // result.
    const std::vector<std::uint8_t> expected = Oracle();
    Native();
    EXPECT_EQ(FirstDifference(expected), 0u);
    Restore(start);
  }
}

// A second activation of the same material reuses the first one's decoded
// list only while every word the decode read is unchanged.
TEST_F(MaterialActivationTest, AKeptListSeesEveryChangeOfWhatItRead) {
  const auto group_b = [](MaterialActivationWorld& w) {
    w.SetWord(kMaterial + 24, kScratch + 0x2000);
    w.SetWord(kMaterial + 32, 1);
    w.SetWord(kScratch + 0x2000, kScratch + 0x2100);
    w.SetWord(kScratch + 0x2100, kScratch + 0x2200);
    w.SetWord(kScratch + 0x2008, 1);
    w.SetWord(kScratch + 0x200C, 5);
    w.SetWord(kScratch + 0x2300, 0x3F800000);
  };
  const auto shared = [](MaterialActivationWorld& w) {
    w.SetWord(kMaterial + 84, kScratch + 0x3000);
    w.SetWord(kMaterial + 92, 1);
    w.SetWord(kScratch + 0x3000, kScratch + 0x3100);
    w.SetWord(kScratch + 0x3004, 2);
    w.SetWord(kScratch + 0x3100 + 28, kDemoMaterialTextureAddress);
  };
  // before is applied ahead of the first activation, so its records are part of the kept list;
  // change then alters one word of what was read.
  const struct {
    const char* name;
    std::function<void(MaterialActivationWorld&)> before;
    std::function<void(MaterialActivationWorld&)> change;
  } cases[] = {
      {"a vertex item's first register", [](MaterialActivationWorld&) {},
       [](MaterialActivationWorld& w) { w.SetWord(kDemoMaterialVertexItemsAddress, 9); }},
      {"the global item's vector's data", [](MaterialActivationWorld&) {},
       [](MaterialActivationWorld& w) { w.SetWord(kDemoMaterialLightVectorAddress, kDemoMaterialTintAddress); }},
      {"the global texture node's texture", [](MaterialActivationWorld&) {},
       [](MaterialActivationWorld& w) {
         w.SetWord(kDemoMaterialGlobalTextureNodeAddress + 28, kDemoMaterialTexture2Address);
       }},
      {"a vertex item's source", [](MaterialActivationWorld&) {},
       [](MaterialActivationWorld& w) { w.SetWord(kDemoMaterialVertexItemsAddress + 4, kDemoMaterialTintAddress); }},
      {"the pixel shader in the chain", [](MaterialActivationWorld&) {},
       [](MaterialActivationWorld& w) { w.SetWord(kDemoMaterialPixelObjectAddress + 4, 0x82028600); }},
      {"the material's texture count", [](MaterialActivationWorld&) {},
       [](MaterialActivationWorld& w) { w.SetWord(kMaterial + 80, 0); }},
      {"a texture item's slot", [](MaterialActivationWorld&) {},
       [](MaterialActivationWorld& w) { w.SetWord(kTextureItem + 8, 3); }},
      {"a state item's value", [](MaterialActivationWorld&) {},
       [](MaterialActivationWorld& w) { w.SetWord(kDemoMaterialStateItemsAddress + 4, 6); }},
      {"a group B item's source word", group_b,
       [](MaterialActivationWorld& w) { w.SetWord(kScratch + 0x2100, kScratch + 0x2300); }},
      {"a shared record's texture", shared,
       [](MaterialActivationWorld& w) { w.SetWord(kScratch + 0x3100 + 28, kDemoMaterialTexture2Address); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<std::uint8_t> start = Snapshot();
    c.before(*this);
    // This run leaves the decoded list to be kept. If the second one reused it without comparing
    // the words, it would write the old values and differ from Oracle.
    Native();
    c.change(*this);
    const std::vector<std::uint8_t> expected = Oracle();
    Native();
    EXPECT_EQ(FirstDifference(expected), 0u);
    Restore(start);
  }
  // The setter table is read too.
  Native();
  // Another setter for state 52 is refused, even though the material itself is unchanged since the
  // list was kept.
  SetWord(kDevice + 56 + 52, 0x82134EB8);
  EXPECT_THROW(Native(), std::runtime_error);
}

// A page the kept list found readable stands only while its heap's mapping
// is unchanged.
TEST_F(MaterialActivationTest, AKeptListIsDroppedWhenAPageItReadChangesItsMapping) {
  constexpr std::uint32_t kSource = kScratch + 0x8000;
  std::memcpy(Host(kSource), Host(kDemoMaterialWvpAddress), 64);
  SetWord(kDemoMaterialVertexItemsAddress + 4, kSource);
  Native();
  Native();
  ASSERT_TRUE(memory.LookupHeap(kSource)->Protect(kSource, 0x1000, kuv::memory::kMemoryProtectNoAccess));
  // No byte has changed here; the refusal has to come from the page's mapping.
  EXPECT_THROW(Native(), std::runtime_error);
  ASSERT_TRUE(memory.LookupHeap(kSource)->Protect(kSource, 0x1000,
                                                   kuv::memory::kMemoryProtectRead | kuv::memory::kMemoryProtectWrite));
  // Taken after the page is open again, since the translated code reads the source as well.
  const std::vector<std::uint8_t> expected = Oracle();
  Native();
  EXPECT_EQ(FirstDifference(expected), 0u);
}

// A bit stands for four registers, counted down from bit 63. Registers 5 and 6 lie in the second
// group and give bit 62; 0 to 4 touch two groups and give bits 63 and 62; 252 to 255 are the last
// group, bit 0.
TEST_F(MaterialActivationTest, DirtyMasksOfConstantUploads) {
  EXPECT_EQ(NativeConstantDirtyMask(0, 256), ~std::uint64_t{0});
  EXPECT_EQ(NativeConstantDirtyMask(5, 2), std::uint64_t{1} << 62);
  EXPECT_EQ(NativeConstantDirtyMask(0, 5), std::uint64_t{3} << 62);
  EXPECT_EQ(NativeConstantDirtyMask(252, 4), 1u);
}

TEST_F(MaterialActivationTest, TheDemoMaterialsWordsAreTheFormulas) {
  Native();
  EXPECT_EQ(Word(kDevice + kDeviceVertexShaderOffset), kDemoMaterialVertexShader);
  EXPECT_EQ(Word(kDevice + kDevicePixelShaderOffset), kDemoMaterialPixelShader);
  // The shaders' defaults: each copy run and masked pair in the register
  // shadow below the vertex constants.
  EXPECT_EQ(Word(kDevice + 0x400 + kDemoDefaultsTarget), 0x3F800000u);
  EXPECT_EQ(Word(kDevice + 0x400 + kDemoDefaultsTarget + 4), 0x3F800001u);
  EXPECT_EQ(Word(kDevice + 0x400 + kDemoDefaultsTarget + 8), 0x40000000u);
  EXPECT_EQ(Word(kDevice + kDevicePixelConstantsOffset), std::bit_cast<std::uint32_t>(kDemoMaterialTint[0]));
  EXPECT_EQ(Word(kDevice + kDeviceVertexConstantsOffset + 64 + 8), std::bit_cast<std::uint32_t>(-1.0f));
  // The top two bits are the groups of registers 0 to 3 and 4 to 7; the other bits are left
  // unchecked.
  EXPECT_EQ(U64(kDevice) & 0xC000000000000000ull, 0xC000000000000000ull);
  // Slot 0 sets bit 43 and the global node's slot 1 bit 42, the states
  // 0x40 (52), 0x200 (104), 0x800 (124) and 0x0002000000000800 (108); 68
  // and 212 raise the second mask.
  // The shader setters raise bit 51 (vertex) and bits 52 and 49 (pixel).
  EXPECT_EQ(U64(kDevice + 16), (std::uint64_t{3} << 42) | 0x001A000000000000ull | 0xA40u);
  // 108 asked for the stencil with no depth target bound.
  EXPECT_EQ(Word(kDevice + kDeviceStencilRequestOffset), kDemoMaterialStencilEnableValue);
  EXPECT_EQ(Word(kDevice + kDeviceDepthStencilControlOffset) & 1u, 0u);
  // List B's register through its vector, list G's texture.
  EXPECT_EQ(Word(kDevice + kDeviceVertexConstantsOffset + 16 * kDemoMaterialLightRegister + 8),
            std::bit_cast<std::uint32_t>(kDemoMaterialLight[2]));
  EXPECT_EQ(Word(kDevice + kDeviceBoundTexturesOffset + 4 * kDemoMaterialGlobalTextureSlot),
            kDemoMaterialGlobalTextureAddress);
  // 68 and 212 raise the second mask, the vertex shader's defaults flag
  // its bit 1.
  EXPECT_EQ(U64(kDevice + 24), 0x3C000u | 0x40000u | 2u);
  // 212 asked for all channels of the bound target 0.
  EXPECT_EQ(Word(kDevice + kDeviceWriteEnableRequestOffset), kDemoMaterialWriteEnableValue);
  EXPECT_EQ(Word(kDevice + kDeviceColourMaskOffset) & 0xFu, kDemoMaterialWriteEnableValue);
  EXPECT_EQ(Word(kDevice + kDeviceBoundTexturesOffset), kDemoMaterialTextureAddress);
  EXPECT_EQ(Word(kDevice + 0x28C8), kDemoMaterialRasterValue);
  // The caller's frame: the upload routine's words below and above r1.
  const std::uint32_t r1 = qel::test::kGuestStackTop - kNativeActivationFrameSize;
  EXPECT_EQ(Word(r1), qel::test::kGuestStackTop);
  EXPECT_EQ(Word(r1 - 32), kDevice);
}

TEST_F(MaterialActivationTest, TextureAddressesAtAndAbove0xE0000000) {
  // An address at or above 0xE0000000 gets 0x1000 added before its top three bits are dropped:
  // 0xE0000002 becomes 0xE0001002, then 0x00001002. 0xDFFFFFF2 lies just below, so nothing is
  // added; the top three bits go, and bit 11 is clear in the result too, giving 0x1FFFF7F2. The
  // third address has none of these bits and passes unchanged.
  const struct {
    std::uint32_t t1;
    std::uint32_t w1;
  } rows[] = {{0xE0000002, 0x00001002}, {0xDFFFFFF2, 0x1FFFF7F2}, {0x1A000002, 0x1A000002}};
  for (const auto& row : rows) {
    SetWord(kDemoMaterialTextureAddress + 32, row.t1);
    Native();
    EXPECT_EQ(Word(kFetch0 + 4), row.w1) << std::hex << row.t1;
  }
}

TEST_F(MaterialActivationTest, SlotDirtyBits) {
  // Slot n raises bit 43 - n: slot 15 gives bit 28, and the global texture's slot 1 gives bit 42.
  // The mask is cleared first because bits add up in it, and the state list is emptied below so
  // that no state bit joins them.
  SetU64(kDevice + 16, 0);
  SetWord(kTextureItem + 8, 15);
  SetWord(kMaterial + 104, 0);
  Native();
  EXPECT_EQ(U64(kDevice + 16), (std::uint64_t{1} << 28) | (std::uint64_t{1} << 42) | 0x001A000000000000ull);
}

// The bias is multiplied by 32 and its low ten bits go in from bit 12: 0.5 gives 16, or 0x10000,
// and -0.5 gives -16, whose low ten bits 0x3F0 make 0x3F0000.
TEST_F(MaterialActivationTest, BiasBits) {
  EXPECT_EQ(NativeSamplerBiasBits(0.5f), 0x10000u);
  EXPECT_EQ(NativeSamplerBiasBits(-0.5f), 0x3F0000u);
  EXPECT_EQ(NativeSamplerBiasBits(std::numeric_limits<float>::quiet_NaN()), 0u);
  // The saturation at 2^63 (bias x 32): exactly 2^63 gives 0, the next
  // float above it every bit. Nothing of the guest's own code confirms it.
  const float at = 9223372036854775808.0f / 32.0f;
  EXPECT_EQ(NativeSamplerBiasBits(at), 0u);
  EXPECT_EQ(NativeSamplerBiasBits(std::nextafter(at, 1e30f)), 0x3FF000u);
  // -2^63 still fits a signed 64-bit integer, and the product for the float just below is 2^63 -
  // 2^39. The low ten bits of both are zero.
  EXPECT_EQ(NativeSamplerBiasBits(-at), 0u);
  EXPECT_EQ(NativeSamplerBiasBits(std::nextafter(at, 0.0f)), 0u);
}

TEST_F(MaterialActivationTest, AnUnalignedGrownCursorFails) {
  SetWord(kDevice + kDeviceBoundTexturesOffset, kDemoMaterialTexture2Address);
  SetWord(kDevice + kDeviceRetirementCursorOffset, kDemoRetirementQueueAddress + 4);
  SetWord(kDevice + kDeviceRetirementEndOffset, kDemoRetirementQueueAddress + 8);
  const std::vector<std::uint8_t> start = Snapshot();
  try {
    Native();
    FAIL();
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "invalid native resource retirement queue extent");
  }
  // Everything the activation wrote is put back.
  EXPECT_EQ(FirstDifference(start), 0u);
}

TEST_F(MaterialActivationTest, AStackBelow144FailsBeforeAnyWrite) {
  const std::vector<std::uint8_t> start = Snapshot();
  PPCContext ctx = Context();
  ctx.r1.u64 = 143;
  // The inner catch checks the text, then throws again so that EXPECT_THROW can check the type.
  EXPECT_THROW(
      {
        try {
          ActivateNativeMaterial(ctx, base(), kMaterial, kDevice, true);
        } catch (const std::runtime_error& error) {
          EXPECT_STREQ(error.what(), "native activation stack");
          throw;
        }
      },
      std::runtime_error);
  EXPECT_EQ(FirstDifference(start), 0u);
}

TEST_F(MaterialActivationTest, BadMaterialRecordsFailWithTheirTexts) {
  // Several values sit just past a limit: 4097 items, 257 registers, first register 256, slot 16.
  // A count of 0xFFFFFFFF would read as -1 if taken as signed, and must be refused like the rest.
  // A reference at 0xFFFFFFFE leaves no room for a 4-byte word below 2^32.
  const struct {
    const char* text;
    std::uint32_t address;
    std::uint32_t value;
  } rows[] = {
      {"native activation constant count", kMaterial + 8, 4097},
      {"native activation constant range", kDemoMaterialVertexItemsAddress + 12, 257},
      {"native activation constant range", kDemoMaterialVertexItemsAddress, 256},
      {"native activation constant range", kDemoMaterialVertexItemsAddress + 12, 0xFFFFFFFF},
      {"native activation texture count", kMaterial + 80, 4097},
      {"native activation sampler slot", kTextureItem + 8, 16},
      {"native activation state count", kMaterial + 104, 4097},
      {"native material state override is not decoded: 132", kDemoMaterialStateItemsAddress, 132},
      {"native activation state setter changed", kDevice + 56 + 52, 0x82134EB8},
      {"unreadable guest shader memory", kDemoMaterialShaderPairAddress, 0x10000000},
      {"guest shader reference overflow", kDemoMaterialShaderPairAddress + 4, 0xFFFFFFFE},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.text);
    const std::vector<std::uint8_t> start = Snapshot();
    SetWord(row.address, row.value);
    // The comparison is with memory after the bad word went in, since that word is not the
    // activation's to undo.
    const std::vector<std::uint8_t> bad = Snapshot();
    try {
      Native();
      // ADD_FAILURE goes on where FAIL would return, so memory is still restored and the later
      // rows still run.
      ADD_FAILURE() << "no failure";
    } catch (const std::exception& error) {
      EXPECT_EQ(std::string(error.what()), row.text);
    }
    EXPECT_EQ(FirstDifference(bad), 0u);
    Restore(start);
  }
}

TEST_F(MaterialActivationTest, ANestedActivationKeepsTheOuterList) {
  // The scissor setter's stand-in activates the material again.
  static bool nested = false;
  nested = false;
  const PPCFuncMapping scissor[] = {{0x82137978, +[](PPCContext& ctx, std::uint8_t* base) {
                                      // The inner activation applies no state, so it does not come
                                      // back here; the flag also tells the test that the callback
                                      // ran.
                                      if (nested) return;
                                      nested = true;
                                      ActivateNativeMaterial(ctx, base, kMaterial, kDevice, false);
                                    }},
                                    {0, nullptr}};
  kuv::runtime::InstallOverride(scissor[0].guest, scissor[0].host);
  SetWord(kDevice + 56 + 200, 0x82137978);
  SetWord(kDemoMaterialStateItemsAddress, 200);
  SetWord(kDemoMaterialStateItemsAddress + 4, 1);
  SetWord(kDemoMaterialStateItemsAddress + 8, kDemoMaterialRasterOffset);
  SetWord(kDemoMaterialStateItemsAddress + 12, kDemoMaterialRasterValue);
  const std::uint64_t before = NativeMaterialActivationCountForTest();
  Native();
  EXPECT_TRUE(nested);
  EXPECT_EQ(NativeMaterialActivationCountForTest(), before + 2);
  // The outer list still had its state item after the nested call.
  EXPECT_EQ(Word(kDevice + 0x28C8), kDemoMaterialRasterValue);
}

TEST_F(MaterialActivationTest, WithoutStateNoStateOperationRuns) {
  // A marker in the raster word: it stays 0x77 unless a state operation writes there.
  SetWord(kDevice + 0x28C8, 0x77);
  SetU64(kDevice + 16, 0);
  Native(kMaterial, kDevice, false);
  EXPECT_EQ(Word(kDevice + 0x28C8), 0x77u);
  // The textures' bits and the shader setters'.
  EXPECT_EQ(U64(kDevice + 16), (std::uint64_t{3} << 42) | 0x001A000000000000ull);
}

TEST_F(MaterialActivationTest, DevicesThatAre4ButNot16AlignedUploadThroughTheGuest) {
  // 0x82200004 is 4 past a multiple of 16. It lies outside the compared range, so the test reads
  // the moved device's word itself.
  constexpr std::uint32_t kMoved = 0x82200004;
  std::memcpy(Host(kMoved), Host(kDevice), kNativeDeviceBlockSize);
  static int uploads = 0;
  uploads = 0;
  kuv::runtime::InstallOverride(0x82149248, +[](PPCContext& ctx, std::uint8_t* base) {
    ++uploads;
    ::sub_82149248(ctx, base);
  });
  Native(kMaterial, kMoved);
  // List A, and list B's light, view and palette.
  EXPECT_EQ(uploads, 4);
  EXPECT_EQ(Word(kMoved + kDeviceVertexConstantsOffset), std::bit_cast<std::uint32_t>(1.0f));
}

TEST_F(MaterialActivationTest, TheCountLine) {
  qel::test::LogCapture log;
  const std::uint64_t before = NativeMaterialActivationCountForTest();
  Native();
  // The count belongs to the process and the line is expected for low counts alone, so nothing is
  // checked once four activations have gone before.
  if (before + 1 < 5) {
    EXPECT_TRUE(log.Contains("Native material activation: count=" + std::to_string(before + 1) +
                             " (native traversal/shaders/constants/samplers/state; aliased uploads, texture "
                             "retirement and scissor callbacks retained)"))
        << log.Text();
  }
}

TEST_F(MaterialActivationTest, ConstantAuditOncePerKind) {
  FLAGS_qel_native_scene_material_audit_storage_() = true;
  qel::test::LogCapture log;
  Native();
  Native();
  const std::string text = log.Text();
  EXPECT_NE(text.find("Native activation constant audit: pixel=0 first=0 count=4 source_alignment=0 "
                      "bytes_and_dirty_match=true"),
            std::string::npos)
      << text;
  EXPECT_EQ(text.find("first=0 count=4"), text.rfind("first=0 count=4"));
  // Another source alignment is another kind.
  std::memcpy(Host(kScratch + 4), Host(kDemoMaterialWvpAddress), 64);
  // Four registers of 16 bytes, 64 in all, now start 4 bytes past a 16-byte boundary.
  SetWord(kDemoMaterialVertexItemsAddress + 4, kScratch + 4);
  Native();
  EXPECT_NE(log.Text().find("count=4 source_alignment=4"), std::string::npos);
}

}  // namespace
}  // namespace qel::native::material_test
