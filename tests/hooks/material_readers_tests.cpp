// The material activation's readers on the demo's records: the activation
// record, the sampler state and texture nodes, and the device's material
// state through the guest reader and the device window.

#include <gtest/gtest.h>

#include <bit>
#include <functional>
#include <random>
#include <string>

#include "material_activation_test_world.h"
#include "native_graphics/hooks/draw/native_activation_readers.h"
#include "native_graphics/bridge/guest_read_window.h"
#include "native_graphics/hooks/draw/native_activation_device.h"
#include "native_graphics/hooks/draw/native_material_operations.h"
#include "native_graphics/hooks/draw/native_material_render_state.h"
#include "native_graphics/hooks/draw/native_material_sampler_state.h"

namespace qel::native::material_test {
namespace {

// A thrown std::exception comes back as its what() text and a normal return as "", so one string
// comparison covers both outcomes. An exception of another type passes through and fails the test.
std::string ErrorOf(const std::function<void()>& run) {
  try {
    run();
  } catch (const std::exception& error) {
    return error.what();
  }
  return "";
}

class MaterialReadersTest : public MaterialActivationWorld {
 public:
  GuestReader Reader() { return GuestReader(base()); }
  // The device block and the material window are built outside ErrorOf, so only an error of
  // ReadNativeActivationRecord becomes the returned string; a throw while building either one
  // escapes. Both are built anew per call, after the test has changed its guest words.
  std::string Read(NativeActivationRecord& record) {
    const GuestReader reader = Reader();
    const NativeActivationDevice device(reader, kDevice);
    const GuestReadWindow<GuestReader> window(reader, kMaterial, kNativeMaterialRecordSize);
    return ErrorOf([&] { ReadNativeActivationRecord(window, kMaterial, device, record); });
  }
  // The material's vertex list A as `count` entries at the scratch.
  void VertexEntries(std::uint32_t count, std::uint32_t first, std::uint32_t registers) {
    SetWord(kMaterial, kScratch);
    SetWord(kMaterial + 8, count);
    // The count word is written in full, but at most 4096 entries of 16 bytes are filled (64 KiB
    // of scratch). For a count of 4097 the reader must refuse on the count itself.
    for (std::uint32_t i = 0; i < count && i < 4096; ++i) {
      // An entry holds its first register at +0, its source address at +4 and its register count
      // at +12; the word at +8 stays as it was.
      SetWord(kScratch + 16 * i, first);
      SetWord(kScratch + 16 * i + 4, kDemoMaterialWvpAddress);
      SetWord(kScratch + 16 * i + 12, registers);
    }
  }
};

TEST_F(MaterialReadersTest, TheActivationRecordOfTheDemoMaterial) {
  NativeActivationRecord record;
  ASSERT_EQ(Read(record), "");
  EXPECT_EQ(record.vertex_shader, kDemoMaterialVertexShader);
  EXPECT_EQ(record.pixel_shader, kDemoMaterialPixelShader);
  // Lists A, B (the indirect entries: the light, the view and the palette,
  // each's data through its vector), C.
  ASSERT_EQ(record.constants.size(), 5u);
  EXPECT_EQ(record.constants[1].pixel, 0u);
  EXPECT_EQ(record.constants[1].first, kDemoMaterialLightRegister);
  EXPECT_EQ(record.constants[1].source, kDemoMaterialLightAddress);
  EXPECT_EQ(record.constants[1].count, 1u);
  EXPECT_EQ(record.constants[2].first, kDemoMaterialViewRegister);
  EXPECT_EQ(record.constants[2].source, kDemoMaterialViewAddress);
  EXPECT_EQ(record.constants[3].first, kDemoMaterialPaletteRegister);
  EXPECT_EQ(record.constants[3].source, kDemoMaterialPaletteAddress);
  EXPECT_EQ(record.constants[3].count, kDemoMaterialPaletteRegisters);
  EXPECT_EQ(record.constants[4].pixel, 1u);
  // Lists L and G (the node's texture at +28, its descriptor at +32).
  ASSERT_EQ(record.textures.size(), 2u);
  EXPECT_EQ(record.textures[0].sampler_slot, record.textures[0].slot);
  EXPECT_FALSE(record.textures[0].flag);
  EXPECT_EQ(record.textures[0].descriptor[3], 1u);
  EXPECT_EQ(record.textures[1].slot, kDemoMaterialGlobalTextureSlot);
  EXPECT_EQ(record.textures[1].sampler_slot, kDemoMaterialGlobalTextureSlot);
  EXPECT_EQ(record.textures[1].texture, kDemoMaterialGlobalTextureAddress);
  EXPECT_EQ(record.textures[1].descriptor[0], std::bit_cast<std::uint32_t>(0.5f));
  EXPECT_EQ(record.textures[1].descriptor[1], 1u);
  ASSERT_EQ(record.state_setters.size(), kDemoMaterialStateCount);
  EXPECT_EQ(record.state_setters[2].id, 68u);
  EXPECT_EQ(record.state_setters[2].producer, kGuestBlendFactorSetter68);
  EXPECT_EQ(record.state_setters[3].producer, kGuestStencilSetter124);
  EXPECT_EQ(record.state_setters[4].producer, kGuestStencilEnableSetter108);
  EXPECT_EQ(record.state_setters[5].id, 212u);
  EXPECT_EQ(record.state_setters[5].producer, kGuestWriteEnableSetter212);
}

TEST_F(MaterialReadersTest, ActivationRecordRefusals) {
  struct Case {
    const char* name;
    std::function<void(MaterialReadersTest&)> set;
    std::string error;
  };
  // Limits come in pairs around the edge: 4096 entries pass and 4097 do not, registers 255 + 1 =
  // 256 pass and 200 + 57 = 257 do not, slot 15 passes and 16 does not. An empty error means the
  // read must succeed.
  const std::vector<Case> cases = {
      {"4096 entries", [](MaterialReadersTest& t) { t.VertexEntries(4096, 0, 1); }, ""},
      {"4097 entries", [](MaterialReadersTest& t) { t.VertexEntries(4097, 0, 1); }, "native activation constant count"},
      {"register 255 count 1", [](MaterialReadersTest& t) { t.VertexEntries(1, 255, 1); }, ""},
      {"register 200 count 57", [](MaterialReadersTest& t) { t.VertexEntries(1, 200, 57); },
       "native activation constant range"},
      {"count 0", [](MaterialReadersTest& t) { t.VertexEntries(1, 0, 0); }, "native activation constant range"},
      {"unreadable indirect w0 before its range",
       [](MaterialReadersTest& t) {
         // List B's pointer is at +24 and its count at +32. The one entry is wrong twice, with an
         // unreadable address in word 0 and a register count of 0 at +8; the expected text shows
         // that the address is followed first.
         t.SetWord(kMaterial + 24, kScratch);
         t.SetWord(kMaterial + 32, 1);
         t.SetWord(kScratch, 0x10000000);
         t.SetWord(kScratch + 8, 0);
       },
       "unreadable guest shader memory"},
      {"slot 15", [](MaterialReadersTest& t) { t.SetWord(kDemoMaterialTextureItemsAddress + 8, 15); }, ""},
      {"slot 16", [](MaterialReadersTest& t) { t.SetWord(kDemoMaterialTextureItemsAddress + 8, 16); },
       "native activation sampler slot"},
      {"id 41", [](MaterialReadersTest& t) { t.SetWord(kDemoMaterialStateItemsAddress, 41); },
       "native material state override is not decoded: 41"},
      {"patched setter", [](MaterialReadersTest& t) { t.SetWord(kDevice + 56 + 68, 0x82135419); },
       "native activation state setter changed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Cases start from the same guest memory: the snapshot is taken before the change and put back
    // at the end of the loop. EXPECT rather than ASSERT lets a failed case still reach Restore.
    const std::vector<std::uint8_t> start = Snapshot();
    c.set(*this);
    NativeActivationRecord record;
    EXPECT_EQ(Read(record), c.error);
    if (!c.error.empty()) {
      // A refused read leaves the shader pair at 0, so a caller cannot take a half-read record for
      // a usable one.
      EXPECT_EQ(record.vertex_shader, 0u);
      EXPECT_EQ(record.pixel_shader, 0u);
    }
    Restore(start);
  }
}

TEST_F(MaterialReadersTest, AnEmptyMaterialHoldsOnlyItsShaderPair) {
  // Only the seven counts are zeroed; the list pointers keep their demo values, so a zero count
  // alone must yield an empty list.
  for (const std::uint32_t count : {8u, 32u, 44u, 68u, 80u, 92u, 104u}) SetWord(kMaterial + count, 0);
  NativeActivationRecord record;
  ASSERT_EQ(Read(record), "");
  EXPECT_EQ(record.vertex_shader, kDemoMaterialVertexShader);
  EXPECT_TRUE(record.constants.empty());
  EXPECT_TRUE(record.textures.empty());
  EXPECT_TRUE(record.state_setters.empty());
}

TEST_F(MaterialReadersTest, SamplerStateOfASlot) {
  // Slot 15's fetch words start 360 = 15 * 24 bytes into the array at +0x400, six words to a slot.
  const std::uint32_t fetch = kDevice + 0x400 + 360;
  for (std::uint32_t i = 0; i < 6; ++i) SetWord(fetch + 4 * i, 0x100 + i);
  // This byte picks the filter table's entry: 255 selects the word at 4 * 255, which comes back as
  // the fifth state word. The four byte arrays written here lie 0x1A apart and are indexed by the
  // slot.
  Host(kDevice + 0x2D84 + 15)[0] = 255;
  SetWord(kGuestSamplerFilterTable + 4 * 255, 0xFEED);
  Host(kDevice + 0x2D9E + 15)[0] = 2;
  Host(kDevice + 0x2DB8 + 15)[0] = 9;
  Host(kDevice + 0x2DD2 + 15)[0] = 5;
  const GuestReader reader = Reader();
  const NativeMaterialSamplerState state = ReadNativeMaterialSamplerState(reader, kDevice, 15);
  // Of the six fetch words 0x100 to 0x105, the state keeps 0, 3, 4 and 5; words 1 and 2 are left
  // out.
  EXPECT_EQ(state.words, (std::array<std::uint32_t, 5>{0x100, 0x103, 0x104, 0x105, 0xFEED}));
  EXPECT_EQ(state.level_floor, 2);
  EXPECT_EQ(state.level_ceiling, 9);
  EXPECT_EQ(state.filter_selector, 5);
  const NativeActivationDevice device(reader, kDevice);
  EXPECT_EQ(ReadNativeMaterialSamplerStateFromWindow(device, 15), state);
  EXPECT_EQ(ReadGuestPixelSamplerFetch(reader, kDevice, 15).words[3], 0x105u);
  // Slot 16 is refused before any read, even of an unreadable device.
  EXPECT_EQ(ErrorOf([&] { ReadNativeMaterialSamplerState(reader, 0x10000000, 16); }),
            "native material sampler slot exceeds pixel-stage range");
  EXPECT_EQ(ErrorOf([&] { ReadGuestPixelSamplerFetch(reader, kDevice, 16); }), "invalid guest pixel sampler slot");
  // Another bias scale makes both readers refuse, the device one too, though device was built
  // before this write.
  SetWord(kGuestSamplerBiasScale, 0x41800000);
  EXPECT_EQ(ErrorOf([&] { ReadNativeMaterialSamplerState(reader, kDevice, 0); }),
            "native material sampler bias scale changed");
  EXPECT_EQ(ErrorOf([&] { ReadNativeMaterialSamplerStateFromWindow(device, 0); }),
            "native material sampler bias scale changed");
}

TEST_F(MaterialReadersTest, TextureNodes) {
  const GuestReader reader = Reader();
  NativeMaterialParameters::Groups groups;
  groups.textures[0].push_back({"local", kDemoMaterialTextureItemsAddress});
  std::vector<NativeMaterialTextureNode> nodes = ReadNativeMaterialTextureNodes(reader, groups);
  ASSERT_EQ(nodes.size(), 1u);
  EXPECT_EQ(nodes[0].texture_level_range, Word(kDemoMaterialTextureAddress + 44) & 0x3FC);
  EXPECT_EQ(nodes[0].descriptor[2], 1u);
  // A local node without a texture: no level range, sign 0, its descriptor.
  SetWord(kDemoMaterialTextureItemsAddress + 4, 0);
  nodes = ReadNativeMaterialTextureNodes(reader, groups);
  EXPECT_FALSE(nodes[0].texture_level_range.has_value());
  EXPECT_EQ(nodes[0].texture_sign_word, 0u);
  EXPECT_EQ(nodes[0].descriptor[3], 1u);
  // Global node entries: node 39 is refused, 40 reads the texture at 68.
  SetWord(kScratch, 39);
  SetWord(kScratch + 4, 1);
  EXPECT_EQ(ErrorOf([&] { ReadNativeTextureNodeBinding(kScratch, reader, true); }),
            "invalid native global texture node");
  SetWord(kScratch, kScratch + 0x100);
  SetWord(kScratch + 0x100 + 28, kDemoMaterialTextureAddress);
  EXPECT_EQ(ReadNativeTextureNodeBinding(kScratch, reader, true),
            (std::pair<std::uint32_t, std::uint32_t>{kDemoMaterialTextureAddress, 1}));
  // Only the node check is tested here: the read at 68 may still fail with an error of its own.
  SetWord(kScratch, 40);
  EXPECT_NE(ErrorOf([&] { ReadNativeTextureNodeBinding(kScratch, reader, true); }),
            "invalid native global texture node");
  groups.textures[0][0].address = kScratch + 0x200;
  SetWord(kScratch + 0x200 + 8, 16);
  EXPECT_EQ(ErrorOf([&] { ReadNativeMaterialTextureNodes(reader, groups); }),
            "native material sampler slot exceeds pixel-stage range");
  // The lookup takes the bridge itself, so the lock is held around both calls. An address without
  // published parameters throws; it does not give null.
  BridgeLock lock(BridgeInstance());
  EXPECT_EQ(ErrorOf([&] { FindPublishedNativeMaterialParameters(BridgeInstance(), kScratch); }),
            "unpublished native material parameters");
  EXPECT_NE(FindPublishedNativeMaterialParameters(BridgeInstance(), kMaterial), nullptr);
}

TEST_F(MaterialReadersTest, DeviceMaterialStateThroughTheReaderAndTheWindow) {
  SetWord(kDevice + 0x285C, 0x0000F00F);
  SetWord(kDevice + 0x2D40, 2);
  SetWord(kDevice + 0x2F98, 0x77);
  const GuestReader reader = Reader();
  NativeMaterialState state = ReadNativeMaterialStateVia(reader, kDevice);
  EXPECT_EQ(state.packed_write_masks, 0x0000F00Fu);
  EXPECT_EQ(state.target0_write_mask, 0xFu);
  EXPECT_EQ(state.scissor_enable, 1u);
  EXPECT_EQ(state.scissor_value, 2u);
  EXPECT_EQ(state.depth_target_word, 0x77u);
  const NativeSceneCpuWindow<GuestReader> window(reader, kDevice, kNativeDeviceBlockSize);
  EXPECT_EQ(ReadNativeMaterialStateVia(window, kDevice), state);
  const NativeActivationDevice device(reader, kDevice);
  EXPECT_EQ(ReadNativeMaterialState(device), state);
  // Both scales are close to 1/255 (the second is 1/256), so a tolerance would let them through;
  // the check wants the exact bits.
  for (const std::uint32_t scale : {std::bit_cast<std::uint32_t>(0.0039f), 0x3B800000u}) {
    SetWord(kGuestColorScale, scale);
    EXPECT_EQ(ErrorOf([&] { ReadNativeMaterialStateVia(reader, kDevice); }), "native material color scale changed");
    // Refused before any device read.
    EXPECT_EQ(ErrorOf([&] { ReadNativeMaterialStateVia(window, 0x10000000); }), "native material color scale changed");
  }
  // The right scale must be back before the overflow checks, because the scale is checked first
  // and its error would hide theirs.
  SetWord(kGuestColorScale, kGuestColorScaleBits);
  // 0xFFFFD7A4 + 0x285C is exactly 2^32, one past the last address.
  EXPECT_EQ(ErrorOf([&] { ReadNativeMaterialStateVia(reader, 0xFFFFD7A4); }), "guest shader reference overflow");
  // 0xFFFFD065 + 0x2F98 = 0xFFFFFFFD, so the four-byte word there would run past the top although
  // its start address fits.
  EXPECT_EQ(ErrorOf([&] { ReadNativeMaterialStateVia(window, 0xFFFFD065); }), "guest shader reference overflow");
}

TEST_F(MaterialReadersTest, RandomMaterialAndDeviceWordsNeverCrash) {
  // The fixed seed repeats the same words on each run. Refusals are expected and dropped; a crash,
  // or an exception that is not a std::exception, fails the test.
  std::mt19937 random(52);
  const GuestReader reader = Reader();
  for (int round = 0; round < 300; ++round) {
    // The words at +0 to +108 cover the lists' pointers and counts. About a third are full 32-bit
    // values; the rest are below 64, small enough to pass as counts.
    for (std::uint32_t i = 0; i < 28; ++i) SetWord(kMaterial + 4 * i, random() % 3 == 0 ? random() : random() % 64);
    NativeActivationRecord record;
    (void)Read(record);
    (void)ErrorOf([&] { ReadNativeMaterialStateVia(reader, static_cast<std::uint32_t>(random())); });
    (void)ErrorOf([&] { ReadNativeMaterialSamplerState(reader, static_cast<std::uint32_t>(random()), random() % 20); });
  }
}

}  // namespace
}  // namespace qel::native::material_test
