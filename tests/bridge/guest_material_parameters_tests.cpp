/*
 * Builds material records by hand in big-endian guest memory and checks what
 * BuildNativeMaterialParameters makes of them. An owner record holds descriptors, each pointing to
 * a table whose entries lead to names, either directly or through texture nodes. The helpers write
 * names, descriptors and nodes; a test then runs the builder and reads the result from the
 * registry under the owner's address. Failing records must leave the registry entry as it was. The
 * last test exercises the string reader directly, at page ends and at its length limit.
 */
#include "native_graphics/bridge/guest_material_parameters.h"

#include <gtest/gtest.h>

#include <string>

#include "bridge/guest_memory_fixture.h"
#include "guest_records.h"
#include "native_graphics/bridge/guest_shader_string.h"

namespace qel::native::test {
namespace {

// A 256 KiB read-write stretch for material records, tables and names.
constexpr std::uint32_t kArea = 0x00200000;
constexpr std::uint32_t kAreaSize = 0x40000;
constexpr std::uint32_t kOwner = kArea + 0x100;
// Names have 0x1000 bytes before they would run into kTables, and nothing checks this, so tests
// with many entries must share a name.
constexpr std::uint32_t kNames = kArea + 0x1000;
constexpr std::uint32_t kTables = kArea + 0x2000;

class GuestMaterialTest : public GuestMemoryTest {
 protected:
  void SetUp() override {
    GuestMemoryTest::SetUp();
    Commit(kArea, kAreaSize, kReadWrite);
  }
  demo::BigEndianWriter At(std::uint32_t address, std::size_t size) {
    return demo::BigEndianWriter(std::span<std::uint8_t>(Host(address), size));
  }
  // Writes a zero-terminated name and returns its address.
  std::uint32_t Name(const std::string& text) {
    // Names are packed end to end with their terminators: "World" takes six bytes, so the next
    // name starts at kNames + 6, with no alignment.
    const std::uint32_t address = next_name_;
    At(address, text.size() + 1).Text(text, text.size() + 1);
    next_name_ += static_cast<std::uint32_t>(text.size() + 1);
    return address;
  }
  // The middle word is filler that the builder must not take for the table or the count. Offsets
  // 12, 24 and 60 feed parameter groups 0, 1 and 3; 72 and 84 feed texture groups 0 and 1.
  void Descriptor(std::uint32_t offset, std::uint32_t table, std::uint32_t count) {
    At(kOwner + offset, 12).U32(table).U32(0xDEAD).U32(count);
  }
  // A global texture node whose name string object ends at the node.
  std::uint32_t Node(std::uint32_t node, std::uint32_t length, std::uint32_t capacity, const std::string& text) {
    // Length sits at node - 8 and capacity at node - 4. The 16 bytes at node - 24 hold the text
    // itself when the capacity is below 16, otherwise their first word is a pointer to it.
    At(node - 8, 8).U32(length).U32(capacity);
    if (capacity < 16) {
      At(node - 24, 16).Text(text, 16);
    } else {
      At(node - 24, 4).U32(Name(text));
    }
    return node;
  }
  std::string Error(std::uint32_t owner = kOwner) {
    return ErrorOf([&] { BuildNativeMaterialParameters(registry, reader, owner); });
  }

  NativeMaterialParameterRegistry registry;
  std::uint32_t next_name_ = kNames;
};

TEST_F(GuestMaterialTest, ReadsParameterAndTextureTables) {
  // Block 0 list 0: two entries with the name at 0; block 1 list 1: one with the name at 4.
  At(kTables, 32).U32(Name("World")).U32(0).U32(4).U32(0).U32(Name("Tint")).U32(0).U32(1).U32(7);
  Descriptor(12, kTables, 2);
  At(kTables + 0x40, 16).U32(0).U32(Name("Fog")).U32(2).U32(9);
  Descriptor(60, kTables + 0x40, 1);
  At(kTables + 0x80, 28).U32(Name("DiffuseMap")).Zeros(24);
  Descriptor(72, kTables + 0x80, 1);
  // Capacities 15 and 16 sit on both sides of the switch from inline text to a pointer, while the
  // length stays 5.
  const std::uint32_t inline_node = Node(kTables + 0x200, 5, 15, "Noise");
  const std::uint32_t pointed_node = Node(kTables + 0x300, 5, 16, "Ramps");
  At(kTables + 0xC0, 16).U32(inline_node).U32(0).U32(pointed_node).U32(0);
  Descriptor(84, kTables + 0xC0, 2);

  BuildNativeMaterialParameters(registry, reader, kOwner);
  const auto& groups = *registry.at(kOwner);
  ASSERT_EQ(groups.parameters[0].size(), 2u);
  EXPECT_EQ(groups.parameters[0][1].name, "Tint");
  // A parameter entry is 16 bytes, so the second one starts at kTables + 16, and two of them give
  // the 32 table bytes checked below.
  EXPECT_EQ(groups.parameters[0][1].address, kTables + 16);
  EXPECT_EQ(groups.parameters[0][1].register_count, 1u);
  EXPECT_EQ(groups.parameters[0][1].start_register, 7u);
  EXPECT_TRUE(groups.parameters[1].empty());
  ASSERT_EQ(groups.parameters[3].size(), 1u);
  EXPECT_EQ(groups.parameters[3][0].name, "Fog");
  EXPECT_EQ(groups.table_address, (std::array<std::uint32_t, 4>{kTables, 0, 0, kTables + 0x40}));
  EXPECT_EQ(groups.table_bytes, (std::array<std::uint32_t, 4>{32, 0, 0, 16}));
  ASSERT_EQ(groups.textures[0].size(), 1u);
  EXPECT_EQ(groups.textures[0][0].name, "DiffuseMap");
  ASSERT_EQ(groups.textures[1].size(), 2u);
  EXPECT_EQ(groups.textures[1][0].name, "Noise");
  EXPECT_EQ(groups.textures[1][1].name, "Ramps");
  // Entries of the node table are 8 bytes, a node address and one more word, so the second is at
  // 0xC0 + 8. The address is that of the entry, not of the node.
  EXPECT_EQ(groups.textures[1][1].address, kTables + 0xC8);
}

TEST_F(GuestMaterialTest, AcceptsFourThousandNinetySixParameters) {
  const std::uint32_t name = Name("Bones");
  demo::BigEndianWriter table = At(kTables, 4096 * 16);
  // Both the entry count and the register count stand at 4096, the largest accepted value; the
  // refusal test uses 4097 for each.
  for (int i = 0; i < 4096; ++i) table.U32(0).U32(name).U32(4096).U32(0);  // list 1: the name at 4
  Descriptor(24, kTables, 4096);
  BuildNativeMaterialParameters(registry, reader, kOwner);
  EXPECT_EQ(registry.at(kOwner)->parameters[1].size(), 4096u);
}

TEST_F(GuestMaterialTest, RefusesBadRecordsAndKeepsTheRegistry) {
  registry[kOwner] = std::make_shared<NativeMaterialParameters::Groups>();
  // Holding a second reference keeps the old groups alive, so a replacement could not land at the
  // same address and pass the comparison.
  const auto before = registry.at(kOwner);
  struct Case {
    std::function<void()> write;
    const char* message;
  };
  const Case cases[] = {
      {[&] { Descriptor(12, kTables, 4097); }, "invalid native material parameter count"},
      {[&] { Descriptor(72, kTables, 4097); }, "invalid material texture count"},
      {[&] {
         At(kTables, 16).U32(Name("Big")).U32(0).U32(4097).U32(0);
         Descriptor(48, kTables, 1);
       },
       "invalid native material register count"},
      {[&] {
         At(kTables, 16).U32(kReservedPage).U32(0).U32(1).U32(0);
         Descriptor(12, kTables, 1);
       },
       "unreadable guest shader memory"},
      {[&] {
         // A node at 36 would put the start of its string object at address 12; the node itself is
         // refused, not a later read.
         At(kTables, 8).U32(36).U32(0);
         Descriptor(84, kTables, 1);
       },
       "invalid global texture node"},
      {[&] {
         // Length 0x105 is within capacity 0x200, so the refusal comes from the length itself.
         At(kTables, 8).U32(Node(kTables + 0x200, 0x105, 0x200, "x")).U32(0);
         Descriptor(84, kTables, 1);
       },
       "invalid global texture name"},
      {[&] {
         // Here the length, 6, exceeds the capacity, 5.
         At(kTables, 8).U32(Node(kTables + 0x200, 6, 5, "Noise")).U32(0);
         Descriptor(84, kTables, 1);
       },
       "invalid global texture name"},
      {[&] {
         // Length 6 fits capacity 15, but the stored text ends after five characters, so the two
         // disagree.
         At(kTables, 8).U32(Node(kTables + 0x200, 6, 15, "Noise")).U32(0);
         Descriptor(84, kTables, 1);
       },
       "global texture name length mismatch"},
  };
  for (const Case& c : cases) {
    // Clears the previous case's descriptors, the last of which ends at 84 + 12 = 96; a leftover
    // one could fail first with its own message.
    std::memset(Host(kOwner), 0, 112);
    c.write();
    EXPECT_EQ(Error(), c.message);
    EXPECT_EQ(registry.at(kOwner), before);
    EXPECT_EQ(registry.size(), 1u);
  }
  EXPECT_EQ(Error(0), "null native material owner");
  // The descriptor at offset 12 would start at 0xFFFFFFFC, and its 12 bytes run past the 32-bit
  // range.
  EXPECT_EQ(Error(0xFFFFFFF0u), "guest shader reference overflow");
}

TEST_F(GuestMaterialTest, ReadsStringsPageByPage) {
  const std::string longest(255, 'n');
  // Across a page boundary.
  const std::uint32_t crossing = kArea + 0x3000 - 100;
  // 100 bytes lie before the page end and 156 after it. With its terminator the string fills the
  // limit of 256 exactly.
  At(crossing, 256).Text(longest, 256);
  EXPECT_EQ(ReadGuestShaderString(reader, crossing, 256), longest);
  At(crossing, 256).Bytes(std::vector<std::uint8_t>(256, 'n'));
  EXPECT_EQ(ErrorOf([&] { ReadGuestShaderString(reader, crossing, 256); }), "unterminated guest shader string");
  // Ending right before a page that cannot be read: that page is never touched.
  const std::uint32_t last_word = kArea + kAreaSize - 4;
  // SetWord stores big-endian, so the bytes in memory are 'A', 'B', 'C' and the terminator.
  SetWord(last_word, 0x41424300);
  EXPECT_EQ(ReadGuestShaderString(reader, last_word, 256), "ABC");
  // Without a terminator the reader has to go on to the next page, which is not committed, so the
  // error is about memory and not about termination.
  SetWord(last_word, 0x41424344);
  EXPECT_EQ(ErrorOf([&] { ReadGuestShaderString(reader, last_word, 256); }), "unreadable guest shader memory");
  EXPECT_EQ(ErrorOf([&] { ReadGuestShaderString(reader, 0, 256); }), "invalid guest shader address");
}

}  // namespace
}  // namespace qel::native::test
