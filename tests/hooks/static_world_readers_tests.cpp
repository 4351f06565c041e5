/*
 * Reads guest memory laid out by hand and checks what the static world readers decode from it:
 * sampler state through a device block overlay, bind effects from a record, and binding lists from
 * a material. The binding lists are an input to the bind effects, which match a record's table
 * counts against them, so the two must describe the same material. Bad input has to end in an
 * exception with a known message, often before any guest read. The demo's data then goes through
 * the same readers, followed by random input and two checks that need no binding lists:
 * installation retries and walk list lookup.
 */
#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "guest_records.h"
#include "kuv/byte_order.h"
#include "native_graphics/bridge/guest_reader.h"
#include "native_graphics/hooks/draw/native_device_block_overlay.h"
#include "native_graphics/hooks/draw/native_static_geometry_retirement.h"
#include "native_graphics/hooks/scene/native_overlay_sampler_state.h"
#include "native_graphics/hooks/scene/native_static_group_material_bindings.h"
#include "native_graphics/hooks/scene/native_static_walk_list_lookup.h"
#include "native_graphics/hooks/scene/native_static_world_bind_effects.h"
#include "qelvane_image.h"
#include "test_support/guest_test_world.h"

namespace qel::native {
namespace {

constexpr std::uint32_t kDevice = 0x82300000;
constexpr std::uint32_t kFilterTable = 0x82009608;
constexpr std::uint32_t kBiasScale = 0x82003198;
constexpr std::uint32_t kRecord = 0x82320000;
// Lies 0x100 past the record, beyond its last header word, so filling the tables leaves the
// headers alone.
constexpr std::uint32_t kTables = 0x82320100;

// Runs the operation and returns the message of its exception, or an empty string if it did not
// throw. An empty expected error in the case tables below therefore means success, unless a case
// says otherwise.
std::string Message(const auto& operation) {
  try {
    operation();
  } catch (const std::exception& error) {
    return error.what();
  }
  return "";
}

class StaticWorldReadersTest : public ::testing::Test, public test::GuestTestWorld {
 protected:
  void SetUp() override {
    Start(test::GuestTestImage(PPCFuncMappings));
    // Every filter word carries its own index, so a result shows which entry was read: index 7
    // gives 0xF1000007.
    for (std::uint32_t i = 0; i < 32; ++i) SetWord(kFilterTable + 4 * i, 0xF1000000u + i);
    // This is 32.0 as a float, the scale the sampler reader accepts. With another value it refuses
    // to read the state.
    SetWord(kBiasScale, 0x42000000);
  }
  void TearDown() override { Stop(); }
  // Each slot has one byte in each of four arrays. The arrays start 26 bytes apart, and the slot
  // number is the index into all of them.
  void SetSlotBytes(std::uint32_t slot, std::uint8_t index, std::uint8_t floor, std::uint8_t ceiling,
                    std::uint8_t selector) {
    Host(kDevice + 0x2D84 + slot)[0] = index;
    Host(kDevice + 0x2D9E + slot)[0] = floor;
    Host(kDevice + 0x2DB8 + slot)[0] = ceiling;
    Host(kDevice + 0x2DD2 + slot)[0] = selector;
  }
};

TEST_F(StaticWorldReadersTest, SamplerStateOfTheFirstAndLastSlot) {
  struct Case {
    std::uint32_t slot;
    std::string error;
  };
  // Slot 15 is the last one of the pixel stage and 16 the first one past it.
  for (const Case& c :
       {Case{0, ""}, Case{15, ""}, Case{16, "native material sampler slot exceeds pixel-stage range"}}) {
    const std::uint32_t fetch = kDevice + 1024 + 24 * c.slot;
    // The words name their slot and position: slot 15 holds 0xA00000F0 to 0xA00000F5. A read from
    // the wrong slot or word can be told from the value.
    for (std::uint32_t i = 0; i < 6; ++i) SetWord(fetch + 4 * i, 0xA0000000u + 16 * c.slot + i);
    SetSlotBytes(c.slot, 7, 2, 9, 3);
    const GuestReader reader(base());
    NativeDeviceBlockOverlay overlay(reader, kDevice);
    NativeOverlaySamplerState state;
    EXPECT_EQ(Message([&] { state = ReadNativeOverlaySamplerState(overlay, kDevice, c.slot); }), c.error);
    if (!c.error.empty()) {
      // The range check comes before any access, so a refused slot has cost no guest read.
      EXPECT_EQ(overlay.guest_reads, 0u);
      continue;
    }
    const std::uint32_t first = 0xA0000000u + 16 * c.slot;
    // Of the six fetch words, 0, 3, 4 and 5 are kept. The fifth entry is the filter word picked by
    // the slot's index byte, 7.
    EXPECT_EQ(state.words, (std::array<std::uint32_t, 5>{first, first + 3, first + 4, first + 5, 0xF1000007u}));
    EXPECT_EQ(state.level_floor, 2);
    EXPECT_EQ(state.level_ceiling, 9);
    EXPECT_EQ(state.filter_selector, 3);
  }
}

TEST_F(StaticWorldReadersTest, SamplerStateSeesTheSimulationsStores) {
  SetSlotBytes(2, 1, 0, 15, 0);
  const GuestReader reader(base());
  NativeDeviceBlockOverlay overlay(reader, kDevice);
  // Both stores go to the overlay. The reader has to see them there: index 5 in place of the
  // guest's 1, and a new first fetch word for slot 2, which starts at 24 x 2 = 48.
  overlay.StoreByte(kDevice + 0x2D84 + 2, 5);
  overlay.WriteWord(kDevice + 1024 + 48, 0x12345678);
  const NativeOverlaySamplerState state = ReadNativeOverlaySamplerState(overlay, kDevice, 2);
  EXPECT_EQ(state.words[0], 0x12345678u);
  EXPECT_EQ(state.words[4], 0xF1000005u);
  EXPECT_EQ(Host(kDevice + 0x2D84 + 2)[0], 1) << "the guest's byte waits for the flush";
}

TEST_F(StaticWorldReadersTest, AChangedBiasScaleIsRefused) {
  // Changed before the overlay is made. Slot 0 is otherwise in range, so the scale is the only
  // reason for the refusal.
  SetWord(kBiasScale, 0x41F00000);  // 30.0
  const GuestReader reader(base());
  NativeDeviceBlockOverlay overlay(reader, kDevice);
  EXPECT_EQ(Message([&] { ReadNativeOverlaySamplerState(overlay, kDevice, 0); }),
            "native material sampler bias scale changed");
}

TEST_F(StaticWorldReadersTest, ABlockWhoseTablesWrapIsRefusedBeforeAnyRead) {
  const GuestReader reader(base());
  struct Case {
    std::uint32_t block;
    std::uint32_t slot;
  };
  // Every table of the first block's slot 0 lies past 2^32 (its fetch
  // words do not); of the second block only the last slot's selector byte.
  for (const Case& c : {Case{0xFFFFD280u, 0}, Case{0xFFFFD220u, 15}}) {
    // For the first block the index table would start at 0xFFFFD280 + 0x2D84 = 2^32 + 4. For the
    // second, the selector of slot 15 is at 0xFFFFD220 + 0x2DD2 + 15 = 2^32 + 1, while its ceiling
    // byte still fits below 2^32. One byte past the end is enough to refuse the whole read.
    NativeDeviceBlockOverlay overlay(reader, c.block);
    EXPECT_EQ(Message([&] { ReadNativeOverlaySamplerState(overlay, c.block, c.slot); }),
              "guest shader reference overflow");
    EXPECT_EQ(overlay.guest_reads, 0u);
    // The overlay has not loaded its block either, so the address check came ahead of everything
    // else.
    EXPECT_FALSE(overlay.loaded);
  }
}

// The record's six table headers ({table, -, count}) and the tables.
struct RecordLayout {
  // The counts add up to the lists in Bindings(): 1 + 2 + 0 + 1 gives four constants and 1 + 1
  // gives two textures. A test that changes a count breaks this sum on purpose, or moves elements
  // between tables and keeps it.
  std::array<std::uint32_t, 4> constant_counts{1, 2, 0, 1};
  std::array<std::uint32_t, 2> texture_counts{1, 1};
  std::uint32_t live_table = kTables;
  std::uint32_t stage_one_table = kTables + 0x100;
};

// Writes a record whose tables fit the lists of Bindings(), so that each test can disturb one part
// of the pair. Both halves have to be changed together if a table or a list is extended.
class BindEffectsTest : public StaticWorldReadersTest {
 protected:
  void Write(const RecordLayout& layout) {
    // Byte offsets of the four constant table headers in the record. Each has its table address
    // first and its count at +8.
    const std::array<std::uint32_t, 4> headers = {0, 24, 36, 60};
    for (std::size_t i = 0; i < 4; ++i) {
      // The second and fourth tables are live: their elements are read from the guest. The other
      // two supply only a count, and their constants keep the default from the list.
      const bool live = i == 1 || i == 3;
      SetWord(kRecord + headers[i], live ? layout.live_table + 0x40 * static_cast<std::uint32_t>(i) : 0x82330000);
      SetWord(kRecord + headers[i] + 8, layout.constant_counts[i]);
    }
    SetWord(kRecord + 72, 0x82340000);
    SetWord(kRecord + 80, layout.texture_counts[0]);
    // The stage 1 texture table. Its textures are reported as the address of an element in this
    // table, while stage 0 textures keep the address from the binding list.
    SetWord(kRecord + 84, layout.stage_one_table);
    SetWord(kRecord + 92, layout.texture_counts[1]);
    // Each word holds its own offset, so a value shows where it was read: 0xC0000050 comes from
    // kTables + 0x50.
    for (std::uint32_t i = 0; i < 0x100; i += 4) SetWord(kTables + i, 0xC0000000u + i);
  }
  static NativeStaticGroupMaterialBindings Bindings() {
    NativeStaticGroupMaterialBindings bindings;
    bindings.shader_identity = 0x5A5A0001;
    bindings.stages[0].shader = 0x82400000;
    bindings.stages[1] = {0x82400100, true, 0xF0, true, {{0x20, 0xFFFF0000, 0x12}}};
    // Each entry is kind, offset, default and size. The offsets are picked for the coverage mask:
    // one at the start, one overlapping it, one in the second byte of the mask and one that runs
    // over the end.
    bindings.constants = {{1, 0, 0xD0, 16}, {2, 8, 0xD1, 16}, {3, 32, 0xD2, 4}, {4, 252, 0xD3, 8}};
    bindings.textures = {{0x11, 0x82500000, 2, 3, 4, 5, 6, 7, 8, 9},
                         {0x22, 0x82600000, 12, 13, 14, 15, 16, 17, 18, 19}};
    return bindings;
  }
  NativeStaticWorldBindEffects Read(const NativeStaticGroupMaterialBindings& bindings, std::uint32_t record = kRecord) {
    return ReadNativeStaticWorldBindEffects(GuestReader(base()), record, bindings);
  }
};

TEST_F(BindEffectsTest, TablesMatchedAgainstTheBindingLists) {
  Write({});
  const NativeStaticWorldBindEffects effects = Read(Bindings());
  EXPECT_EQ(effects.shader_identity, 0x5A5A0001u);
  EXPECT_EQ(effects.stages, Bindings().stages);
  // Live elements take the word at table + 16 x element; the others the default.
  const std::uint32_t second = kTables + 0x40;
  const std::uint32_t fourth = kTables + 0xC0;
  // The last field is a mask of the units a constant covers, four to a unit, with unit 0 in the
  // top bit. Offset 8 with size 16 covers units 2 to 5, which gives 0x3C in the top byte. Offset
  // 252 with size 8 covers units 63 and 64, and only unit 63 has a bit.
  const std::vector<NativeStaticWorldConstantRecord> constants = {
      {1, false, 0, 16, 0xD0, 0xF000000000000000ull},
      {2, true, 8, 16, Word(second), 0x3C00000000000000ull},
      {3, true, 32, 4, Word(second + 16), 0x0080000000000000ull},
      // Units past the mask's 64 are not in it.
      {4, true, 252, 8, Word(fourth), 0x0000000000000001ull},
  };
  EXPECT_EQ(effects.constants, constants);
  const std::vector<NativeStaticWorldTextureRecord> textures = {
      {0, 0x11, 0x82500000, {2, 3, 4, 5, 6, 7, 8, 9}},
      {1, 0x22, kTables + 0x100, {12, 13, 14, 15, 16, 17, 18, 19}},
  };
  EXPECT_EQ(effects.textures, textures);
}

TEST_F(BindEffectsTest, CountsThatDisagreeWithTheLists) {
  const std::string constants = "native bind effects constant count changed";
  const std::string textures = "native bind effects texture count changed";
  struct Case {
    RecordLayout layout;
    std::string error;
  };
  // Only the sums are compared with the lists. 0 + 0 + 4 + 0 still makes four constants and
  // passes, while 1 + 2 + 0 + 2 makes five and is refused. The count 0xFFFFFFFF must end in the
  // same message and not in a walk over that many elements.
  for (const Case& c : {Case{{{1, 2, 0, 2}, {1, 1}}, constants},  // one live constant too many
                        Case{{{1, 2, 0, 0}, {1, 1}}, constants},
                        Case{{{0, 0, 4, 0}, {1, 1}}, ""},  // the tables may share the list differently
                        Case{{{1, 2, 0, 1}, {1, 2}}, textures}, Case{{{1, 2, 0, 1}, {0, 1}}, textures},
                        Case{{{1, 2, 0, 1}, {0, 2}}, ""}, Case{{{1, 2, 0, 0xFFFFFFFFu}, {1, 1}}, constants}}) {
    Write(c.layout);
    EXPECT_EQ(Message([&] { Read(Bindings()); }), c.error) << c.layout.constant_counts[3];
  }
}

TEST_F(BindEffectsTest, AddressesPastTheAddressSpace) {
  const std::string overflow = "guest shader reference overflow";
  RecordLayout live;
  // Write() adds 0x40 for the second table, which puts its first element at 0xFFFFFFFE. The four
  // bytes read there would end at 2^32 + 2.
  live.live_table = 0xFFFFFFFEu - 0x40;  // the first live element's word passes 2^32
  RecordLayout stage_one;
  // Both textures move to stage 1, which keeps the sum at two. The count check passes, and the
  // address of the second element is what fails.
  stage_one.texture_counts = {0, 2};
  stage_one.stage_one_table = 0xFFFFFFFCu;  // element 1 at 2^32 + 4
  for (const RecordLayout& layout : {live, stage_one}) {
    Write(layout);
    EXPECT_EQ(Message([&] { Read(Bindings()); }), overflow);
  }
  // A record whose last header passes the end.
  EXPECT_EQ(Message([&] { Read(Bindings(), 0xFFFFFFF8u); }), overflow);
}

// A material whose shader pair names its binding lists: two constant
// bindings and one texture binding, a pixel shader with defaults.
constexpr std::uint32_t kMaterial = 0x82350000;
constexpr std::uint32_t kPair = 0x82350100;
constexpr std::uint32_t kVertexObject = 0x82350110;
constexpr std::uint32_t kPixelObject = 0x82350120;
constexpr std::uint32_t kLists = 0x82350200;
constexpr std::uint32_t kConstantBindings = 0x82350300;
constexpr std::uint32_t kTextureBindings = 0x82350400;
constexpr std::uint32_t kVertexShader = 0x82351000;
constexpr std::uint32_t kPixelShader = 0x82352000;

// The defaults describe a material that reads without error. Each refusal case changes one field,
// so its message belongs to that field.
struct ListsLayout {
  std::uint32_t lists = kLists;
  std::uint32_t identity = kVertexShader;
  std::uint32_t constants = kConstantBindings;
  std::uint32_t constant_count = 2;
  std::uint32_t texture_count = 1;
};

class MaterialBindingsTest : public StaticWorldReadersTest {
 protected:
  // Lays out the chain the reader follows: the word at +108 of the material leads to the pair, and
  // the pair to the vertex object, the pixel object and the lists. The shader address is the first
  // word of the vertex object but the second word of the pixel object.
  void Write(const ListsLayout& layout) {
    SetWord(kMaterial + 108, kPair);
    SetWord(kPair, kVertexObject);
    SetWord(kPair + 4, kPixelObject);
    SetWord(kPair + 8, layout.lists);
    SetWord(kVertexObject, kVertexShader);
    SetWord(kPixelObject + 4, kPixelShader);
    // The lists start with the shader they belong to, followed by an address and a count for the
    // constants and the same for the textures. The reader accepts them only if that shader is the
    // material's vertex shader.
    const std::array<std::uint32_t, 5> header = {layout.identity, layout.constants, layout.constant_count,
                                                 kTextureBindings, layout.texture_count};
    for (std::uint32_t i = 0; i < header.size(); ++i) SetWord(kLists + 4 * i, header[i]);
    // Two constant bindings of 16 bytes each. The kind is a single byte at the start, and offset,
    // default and size are words at +4, +8 and +12.
    Host(kConstantBindings)[0] = 0;
    SetWord(kConstantBindings + 4, 0);
    SetWord(kConstantBindings + 8, 0x82360000);
    SetWord(kConstantBindings + 12, 4);
    Host(kConstantBindings + 16)[0] = 1;
    SetWord(kConstantBindings + 20, 2);
    SetWord(kConstantBindings + 24, 0x82360040);
    SetWord(kConstantBindings + 28, 1);
    // The ten words count up from 0x100, so a field copied from the wrong position would show.
    for (std::uint32_t w = 0; w < 10; ++w) SetWord(kTextureBindings + 4 * w, 0x100 + w);
    // The pixel shader's defaults (anchor at +40, its block 0x100 on): a
    // clear mask, the flag, one copied word and one masked word.
    const std::uint32_t anchor = kPixelShader + 40;
    // The block's place is stored relative to the anchor, not to the shader's start.
    SetWord(anchor + 20, 0x100);
    const std::uint32_t block = anchor + 0x100;
    SetU64(block, 0x0000000000000003ull);
    SetWord(block + 12, 1);
    // The high half of an entry's first word is its target. (0x20 << 16) | 1 with 0xAABBCCDD reads
    // back as {0x20, 0, 0xAABBCCDD}, a plain copy with a zero mask. (0x40 << 16) | 2 is followed
    // by a mask and a value and reads back as {0x40, 0xFFFF0000, 0x1234}.
    const std::array<std::uint32_t, 8> table = {
        0, (0x20u << 16) | 1, 0xAABBCCDD, 0, (0x40u << 16) | 2, 0xFFFF0000, 0x1234, 0};
    // The table's length is stored in bytes, here 4 x 8 = 32, and its words begin at +32 of the
    // block.
    SetWord(block + 24, static_cast<std::uint32_t>(4 * table.size()));
    for (std::uint32_t i = 0; i < table.size(); ++i) SetWord(block + 32 + 4 * i, table[i]);
  }
  NativeStaticGroupMaterialBindings Read() {
    return ReadNativeStaticGroupMaterialBindings(GuestReader(base()), kMaterial);
  }
};

TEST_F(MaterialBindingsTest, TheListsThePairNames) {
  Write({});
  const NativeStaticGroupMaterialBindings bindings = Read();
  EXPECT_EQ(bindings.shader_identity, kVertexShader);
  // The vertex stage gives only its shader, with no defaults. The pixel stage also has the clear
  // mask 3, the flag and both default entries.
  EXPECT_EQ(bindings.stages[0], (NativeStaticStageShaderBinding{kVertexShader, false, 0, false, {}}));
  EXPECT_EQ(bindings.stages[1], (NativeStaticStageShaderBinding{
                                    kPixelShader, true, 3, true, {{0x20, 0, 0xAABBCCDD}, {0x40, 0xFFFF0000, 0x1234}}}));
  ASSERT_EQ(bindings.constants.size(), 2u);
  EXPECT_EQ(bindings.constants[0].kind, 0);
  EXPECT_EQ(bindings.constants[0].default_value, 0x82360000u);
  EXPECT_EQ(bindings.constants[0].size, 4u);
  EXPECT_EQ(bindings.constants[1].kind, 1);
  EXPECT_EQ(bindings.constants[1].offset, 2u);
  ASSERT_EQ(bindings.textures.size(), 1u);
  EXPECT_EQ(bindings.textures[0],
            (NativeStaticGroupTextureBinding{0x100, 0x101, 0x102, 0x103, 0x104, 0x105, 0x106, 0x107, 0x108, 0x109}));
}

// Lists a material does not have, or cannot have: refused with a message,
// never a crash, whatever the words hold.
TEST_F(MaterialBindingsTest, ListsThatAreNotThere) {
  const std::string none = "native static group material has no binding lists";
  ListsLayout absent;
  // A null list address and lists that belong to another shader give the same message: in both
  // cases the material has no lists of its own.
  absent.lists = 0;
  ListsLayout other_shader;
  other_shader.identity = kPixelShader;
  ListsLayout long_list;
  // The table's address is good and only the count is too large, so the length is what gets
  // refused.
  long_list.constant_count = 4097;
  ListsLayout wrapping;
  // Two bindings of 16 bytes from here would end at 2^32 + 16.
  wrapping.constants = 0xFFFFFFF0u;
  ListsLayout unmapped;
  // An address with no guest memory behind it. The reader has to turn this into an exception,
  // whose wording is left open.
  unmapped.constants = 0x10000000u;
  ListsLayout unmapped_lists;
  unmapped_lists.lists = 0x10000000u;
  struct Case {
    ListsLayout layout;
    std::string error;  // empty: any reader message
  };
  for (const Case& c :
       {Case{absent, none}, Case{other_shader, none}, Case{long_list, "native static group binding list too long"},
        Case{wrapping, "guest shader reference overflow"}, Case{unmapped, ""}, Case{unmapped_lists, ""}}) {
    Write(c.layout);
    const std::string error = Message([&] { Read(); });
    // Checked for every case, so that one without an expected text still has to be refused.
    EXPECT_FALSE(error.empty()) << c.layout.lists << " " << c.layout.constants;
    if (!c.error.empty()) {
      EXPECT_EQ(error, c.error);
    }
  }
  // A pair past the address space.
  Write({});
  // The pair's first word would run past 2^32, so even the first step of the chain must be
  // checked.
  SetWord(kMaterial + 108, 0xFFFFFFFEu);
  EXPECT_EQ(Message([&] { Read(); }), "guest shader reference overflow");
}

// The demo's static groups: the box's queue material, as the material
// array's rebuild names its vertex globals, against the lists its pair names.
TEST_F(StaticWorldReadersTest, TheDemoStaticGroupMaterialsBindings) {
  const std::vector<std::uint8_t> file = demo::BuildDemoBaseFile(0, 0);
  // Copies the demo's image to its guest base, so that the addresses stored in it resolve.
  std::memcpy(Host(demo::kDemoImageBase), file.data(), file.size());
  const std::uint32_t material = demo::kDemoBoxQueueMaterialAddress;
  // Writes the table header for the vertex globals into the material, with the address first and
  // the count at +8. The image alone lacks these values; they have to be in place before the bind
  // effects are read.
  SetWord(material + demo::kDemoStaticMaterialGlobalsOffset, demo::kDemoStaticMaterialParametersAddress);
  SetWord(material + demo::kDemoStaticMaterialGlobalsOffset + 8, demo::kDemoStaticMaterialParameterCount);
  const GuestReader reader(base());
  const NativeStaticGroupMaterialBindings bindings = ReadNativeStaticGroupMaterialBindings(reader, material);
  EXPECT_EQ(bindings.stages[0].shader, demo::kDemoStaticVertexShader);
  EXPECT_EQ(bindings.stages[1].shader, demo::kDemoStaticPixelShader);
  // The material itself is passed as the record here, since its table headers are laid out like
  // those of a record.
  const NativeStaticWorldBindEffects effects = ReadNativeStaticWorldBindEffects(reader, material, bindings);
  ASSERT_EQ(effects.constants.size(), 2u);
  // Both constants are live, and each value is the address of its own 16-byte vector.
  for (std::uint32_t i = 0; i < 2; ++i) {
    EXPECT_TRUE(effects.constants[i].live);
    EXPECT_EQ(effects.constants[i].offset, 4 * i);
    EXPECT_EQ(effects.constants[i].size, 4u);
    EXPECT_EQ(effects.constants[i].value, demo::kDemoStaticMaterialVectorsAddress + 16 * i);
  }
  EXPECT_TRUE(effects.textures.empty());
  // Before the rebuild names them the table is empty: the lists disagree.
  SetWord(material + demo::kDemoStaticMaterialGlobalsOffset + 8, 0);
  EXPECT_EQ(Message([&] { ReadNativeStaticWorldBindEffects(reader, material, bindings); }),
            "native bind effects constant count changed");
}

TEST_F(StaticWorldReadersTest, InstallationRetries) {
  const NativeModelDrawLayout layout{1, 2, 3, 16, 6, 7, 8};
  // Differs from the first layout in a single field, which must be enough to count as a change.
  NativeModelDrawLayout other_input = layout;
  other_input.vertex_shader_key = 9;
  struct Case {
    std::uint32_t key;
    NativeModelDrawLayout inputs;
    std::string error;
  };
  for (const Case& c :
       {Case{kDevice, layout, ""}, Case{kDevice + 16, layout, "geometry installation retry changed its inputs"},
        Case{kDevice, other_input, "geometry installation retry changed its inputs"}}) {
    NativeGeometryInstallation installation;
    // The first call stores the device and layout in the empty installation. Later calls are
    // compared with what was stored.
    CheckGeometryInstallationRetry(installation, kDevice, layout);
    EXPECT_TRUE(installation.remembered);
    EXPECT_EQ(Message([&] { CheckGeometryInstallationRetry(installation, c.key, c.inputs); }), c.error);
    // A refused retry must not overwrite the stored inputs; a later correct retry still has to
    // match them.
    EXPECT_EQ(installation.device, kDevice);
    EXPECT_EQ(installation.layout, layout);
  }
}

// The demo's static group record and its material's lists, decoded from
// the title's data as the pass's caller reads them.
TEST_F(StaticWorldReadersTest, TheDemoStaticGroupsBindEffects) {
  const std::vector<std::uint8_t> file = demo::BuildDemoBaseFile(0, 0);
  std::memcpy(Host(demo::kDemoImageBase), file.data(), file.size());
  // The lists are decoded by hand here and not by the material reader, so this test covers the
  // bind effects alone. Their header has the constants' address and count at +0 and +4, and the
  // textures' at +8 and +12. There is no shader word in front.
  NativeStaticGroupMaterialBindings bindings;
  const std::uint32_t lists = demo::kDemoBindingListsAddress;
  for (std::uint32_t i = 0; i < Word(lists + 4); ++i) {
    const std::uint32_t at = Word(lists) + i * demo::kConstantBindingSize;
    bindings.constants.push_back({Host(at)[0], Word(at + 4), Word(at + 8), Word(at + 12)});
  }
  for (std::uint32_t i = 0; i < Word(lists + 12); ++i) {
    NativeStaticGroupTextureBinding binding{};
    for (std::uint32_t w = 0; w < 10; ++w) binding[w] = Word(Word(lists + 8) + i * demo::kTextureBindingSize + 4 * w);
    bindings.textures.push_back(binding);
  }
  const NativeStaticWorldBindEffects effects =
      ReadNativeStaticWorldBindEffects(GuestReader(base()), demo::kDemoBindEffectsAddress, bindings);
  ASSERT_EQ(effects.constants.size(), 4u);
  // The first constant comes from a table that is not live and keeps the default of its binding,
  // checked below. The other three are read from the guest as float bits.
  const std::array<bool, 4> live = {false, true, true, true};
  const std::array<float, 4> values = {0, 0.5f, 0.75f, 1.0f};
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(effects.constants[i].live, live[i]) << i;
    if (live[i]) {
      EXPECT_EQ(effects.constants[i].value, std::bit_cast<std::uint32_t>(values[i])) << i;
    }
  }
  EXPECT_EQ(effects.constants[0].value, demo::kDemoConstantBindings[0].default_value);
  ASSERT_EQ(effects.textures.size(), 2u);
  // The stage 0 texture keeps the address from its binding, and the stage 1 texture is the address
  // of the first element in its table.
  EXPECT_EQ(effects.textures[0].texture, demo::kDemoMaterialTextureAddress);
  EXPECT_EQ(effects.textures[1].texture, demo::kDemoBindEffectsStageOneTable);
  // The device's sampler slot 0 through an overlay over the demo's device.
  const GuestReader reader(base());
  NativeDeviceBlockOverlay overlay(reader, demo::kDemoDeviceAddress);
  const NativeOverlaySamplerState sampler = ReadNativeOverlaySamplerState(overlay, demo::kDemoDeviceAddress, 0);
  // The demo's slot 0 selects the first filter word, so the result is compared with the start of
  // the table.
  EXPECT_EQ(sampler.words[4], Word(demo::kGuestSamplerFilterTable));
  EXPECT_EQ(sampler.level_ceiling, 15);
}

// Random device blocks, slots, record and material words and overlay traffic: a
// documented refusal or a result, never a crash (the sanitizers watch).
TEST_F(BindEffectsTest, RandomBlocksAndRecordsNeverCrash) {
  // The seed is fixed, so a failing round comes back on every run.
  std::mt19937 random(61);
  const GuestReader reader(base());
  // Stores and flushes stay in the test's block or in unmapped space.
  const auto near = [&] {
    return random() % 3 == 0 ? 0xFFFFC000u + static_cast<std::uint32_t>(random() % 0x4000)
                             : kDevice + static_cast<std::uint32_t>(random() % 0x4000);
  };
  // One address in four is fully random, and the others come from near(). These are used for
  // reads, not for stores.
  const auto address = [&] { return random() % 4 == 0 ? static_cast<std::uint32_t>(random()) : near(); };
  for (int round = 0; round < 3000; ++round) {
    // The record's tables and, at +108, the material's shader pair word.
    for (std::uint32_t i = 0; i < 28; ++i) SetWord(kRecord + 4 * i, random() % 3 == 0 ? address() : random() % 6);
    Host(kDevice + 0x2D84 + random() % 16)[0] = static_cast<std::uint8_t>(random());
    const std::uint32_t block = near();
    NativeDeviceBlockOverlay overlay(reader, block);
    // Only std::runtime_error counts as a refusal. An exception of another type leaves the test
    // and fails it.
    try {
      overlay.WriteWord(block + 4 * (random() % 3400), static_cast<std::uint32_t>(random()));
      overlay.StoreByte(near(), static_cast<std::uint8_t>(random()));
      // Slots run from 0 to 17, so both valid ones and the first two past the range occur.
      ReadNativeOverlaySamplerState(overlay, block, random() % 18);
      overlay.ReadDoubleWord(address());
    } catch (const std::runtime_error&) {
    }
    try {
      // Flushed in a block of its own, so that stores made before a refusal above are still
      // written back.
      overlay.Flush();
    } catch (const std::runtime_error&) {
    }
    try {
      // Mostly the record filled above, and in one round of eight some other address, so that both
      // bad contents and bad record addresses are tried.
      ReadNativeStaticWorldBindEffects(reader, random() % 8 == 0 ? address() : kRecord, Bindings());
    } catch (const std::runtime_error&) {
    }
    try {
      ReadNativeStaticGroupMaterialBindings(reader, random() % 8 == 0 ? address() : kRecord);
    } catch (const std::runtime_error&) {
    }
  }
  SUCCEED();
}

// Builds a list from object addresses alone, and each member's first field is the object plus
// 0x1000. The summary is made after the last member is added and before the list is shared as
// const, because it has to cover all of them.
std::shared_ptr<const NativeStaticWalkList> WalkList(std::uint32_t list, std::vector<std::uint32_t> objects) {
  auto entry = std::make_shared<NativeStaticWalkList>();
  entry->list = list;
  for (const std::uint32_t object : objects) entry->members.push_back({object + 0x1000, object, 0, 0, 0, false, {}});
  SummariseNativeStaticWalkList(*entry);
  return entry;
}

TEST(StaticWalkListLookupTest, AListOnlyWithEveryRequiredMember) {
  NativeStaticWalkTable table;
  // The members are not in address order, and the required ones below are named in yet another
  // order. The lookup asks only whether each required object is present.
  const auto list = WalkList(0x82700174, {0x83000300, 0x83000100, 0x83000200});
  table.lists.InsertOrAssign(std::shared_ptr<const NativeStaticWalkList>(list));
  using Required = std::optional<std::vector<std::uint32_t>>;
  const Required all = std::vector<std::uint32_t>{0x83000200, 0x83000100};
  // An empty requirement is met by any list, but an unset one, like a null pointer, finds nothing.
  // A caller that does not know what it requires therefore gets no list.
  const Required none = std::vector<std::uint32_t>{};
  // One of the two objects is in the list. That is not enough, since every required one must be
  // there.
  const Required missing = std::vector<std::uint32_t>{0x83000100, 0x83000400};
  const Required unset;
  struct Case {
    const NativeStaticWalkTable* publication;
    std::uint32_t owner;
    const Required* required;
    bool found;
  };
  for (const Case& c : {Case{&table, 0x82700174, &all, true}, Case{&table, 0x82700174, &none, true},
                        Case{&table, 0x82700174, &missing, false}, Case{&table, 0x82700174, &unset, false},
                        Case{&table, 0x82700174, nullptr, false}, Case{nullptr, 0x82700174, &all, false},
                        Case{&table, 0x82800174, &all, false}}) {
    const std::shared_ptr<const NativeStaticWalkList> found =
        FindNativeStaticWalkList(c.publication, c.owner, c.required);
    // Compares pointers: the lookup has to return the very list in the table and not an equal
    // copy.
    EXPECT_EQ(found, c.found ? list : nullptr) << c.owner << " " << (c.required != nullptr);
  }
}

}  // namespace
}  // namespace qel::native
