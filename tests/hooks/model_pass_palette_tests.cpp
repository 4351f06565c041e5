// A skinned model's bone palette bound into its material's "g_mWorldArray":
// which bindings take it and what they hold then, over a material's global
// parameter in synthetic big-endian guest memory.

#include "native_graphics/hooks/draw/native_model_pass_palette.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bridge/guest_memory_fixture.h"

namespace qel::native::test {
namespace {

constexpr std::uint32_t kEntry = kWritable + 0x100;    // the parameter's table entry
constexpr std::uint32_t kVector = kWritable + 0x200;   // its owned vector
constexpr std::uint32_t kPalette = kWritable + 0x400;  // P
// Serves both as the index into the parameter groups and as the class of the slots that refer to
// that group.
constexpr std::uint32_t kVertexGlobal = 1;

// Element i is base + i, so each element differs and a transposed or shifted copy shows up.
NativePoseMatrix PoseOf(float base) {
  NativePoseMatrix m{};
  for (int i = 0; i < 16; ++i) m[i] = base + static_cast<float>(i);
  return m;
}

// Helpers and state are public because the case lambdas reach them through a
// ModelPassPaletteTest&, which C++ refuses for protected members when the code sits in a class
// derived from it.
class ModelPassPaletteTest : public GuestMemoryTest {
 public:
  void SetUp() override {
    GuestMemoryTest::SetUp();
    Restore();
  }
  // The palette parameter, its layout and values as the fixture makes them.
  void Restore() {
    // The binding counts as the palette's destination because this chain ends there: the entry
    // points to the vector, whose first word is kPalette.
    SetWord(kEntry, kVector);
    SetWord(kVector, kPalette);
    SetWord(kVector + 8, 8);
    auto groups = std::make_shared<NativeMaterialParameters::Groups>();
    groups->parameters[kVertexGlobal] = {{"g_mWorld", kEntry + 0x40, 4, 248}, {"g_mWorldArray", kEntry, 8, 200}};
    entry.parameters = groups;
    // Slots pair with material.values by position, and their sizes 64, 128 and 16 match the byte
    // counts below. The second number selects a parameter in the group, so slot 1 leads to
    // g_mWorldArray.
    entry.slots = {{kVertexGlobal, 0, 64, 0, 1}, {kVertexGlobal, 1, 128, 0, 0}, {2, 0, 16, 0, 0}};
    material.values = {{0, "g_mWorld", std::vector<std::uint8_t>(64, 1), 1},
                       {0, "g_mWorldArray", std::vector<std::uint8_t>(128, 0xEE), 1},
                       {1, "g_vColour", std::vector<std::uint8_t>(16, 2), 0}};
    poses = {PoseOf(100), PoseOf(200), PoseOf(300)};
    // Guest memory holds 0xAB while the cached constant holds 0xEE, so a test can tell which of
    // the two an unwritten byte came from.
    std::memset(Host(kPalette), 0xAB, 128);
  }

  void Store(std::uint32_t address, std::uint32_t value) { SetWord(address, value); }

  // Three poses against a default capacity of 2 make the capacity the limit. An empty optional
  // means the binding was declined.
  std::optional<std::vector<NativeMaterialConstantValue>> Bind(std::uint32_t capacity = 2) {
    return BindNativeModelPaletteConstants(reader, material, &entry, poses, {kPalette, capacity});
  }

  NativeModelPassProgramEntry entry;
  NativeSceneGroupMaterial material;
  std::vector<NativePoseMatrix> poses;
};

// Constants stay in the guest's big-endian order, so the word is swapped before its bits are taken
// as a float.
float FloatAt(const std::vector<std::uint8_t>& bytes, std::size_t offset) {
  return std::bit_cast<float>(kuv::LoadBE32(bytes.data() + offset));
}

TEST_F(ModelPassPaletteTest, ThePaletteReplacesTheBindingsFirstBones) {
  const std::optional<std::vector<NativeMaterialConstantValue>> values = Bind(2);
  ASSERT_TRUE(values.has_value());
  ASSERT_EQ(values->size(), 3u);
  const std::vector<std::uint8_t>& bytes = (*values)[1].bytes;
  ASSERT_EQ(bytes.size(), 128u);
  // A bone takes 48 bytes: three columns of four floats, with the pose's fourth column left out.
  // Bone 1, column 2, row 3 lies at 48 + 32 + 12 = 92 and holds pose[14], which is 214.
  for (std::uint32_t bone = 0; bone < 2; ++bone) {
    const NativePoseMatrix pose = PoseOf(100.0f * static_cast<float>(bone + 1));
    for (std::uint32_t column = 0; column < 3; ++column) {
      for (std::uint32_t row = 0; row < 4; ++row) {
        EXPECT_EQ(FloatAt(bytes, bone * 48 + column * 16 + row * 4), pose[row * 4 + column])
            << "bone " << bone << " column " << column << " row " << row;
      }
    }
  }
  // Two bones fill 96 of the 128 bytes, so bytes 96 to 127 must come from guest memory and not
  // from the cached 0xEE.
  EXPECT_EQ(bytes[96], 0xAB) << "min(pose count, capacity) bones; the rest is what the guest holds now";
  EXPECT_EQ(bytes[127], 0xAB);
  EXPECT_EQ((*values)[0], material.values[0]) << "other constants untouched";
  EXPECT_EQ((*values)[2], material.values[2]);
  EXPECT_EQ(material.values[1].bytes[0], 0xEE) << "a private copy: the cached material keeps its values";
}

TEST_F(ModelPassPaletteTest, EveryBindingThatIsNotThePaletteDestinationDeclines) {
  struct Case {
    const char* name;
    std::function<void(ModelPassPaletteTest&)> change;
    std::uint32_t capacity = 2;
    bool entry = true;
  };
  // Each case breaks one condition of a binding that otherwise succeeds. With capacity 3, three
  // bones need 144 bytes and 96 are too few; a size of 120 would hold two bones but is not a
  // multiple of 16.
  const Case cases[] = {
      {"another destination", [](ModelPassPaletteTest& t) { t.Store(kVector, kPalette + 48); }},
      {"a pixel constant", [](ModelPassPaletteTest& t) { t.material.values[1].stage = 1; }},
      {"a local constant", [](ModelPassPaletteTest& t) { t.material.values[1].global = 0; }},
      {"a slot of another class", [](ModelPassPaletteTest& t) { t.entry.slots[1].slot_class = 0; }},
      {"a slot past the parameters", [](ModelPassPaletteTest& t) { t.entry.slots[1].index = 2; }},
      {"a layout without the binding's slot", [](ModelPassPaletteTest& t) { t.entry.slots.resize(1); }},
      {"no layout entry", [](ModelPassPaletteTest&) {}, 2, false},
      {"an empty palette", [](ModelPassPaletteTest&) {}, 0},
      {"a destination shorter than the bones", [](ModelPassPaletteTest& t) { t.entry.slots[1].size = 96; }, 3},
      {"a destination not a multiple of 16", [](ModelPassPaletteTest& t) { t.entry.slots[1].size = 120; }},
  };
  for (const Case& c : cases) {
    // Changes land in the shared fixture, so each case starts from a fresh one; after
    // slots.resize(1), for example, slots[1] would no longer exist for a later case.
    Restore();
    c.change(*this);
    // Called directly because Bind() always passes the entry, and one case needs a null one.
    const auto values =
        BindNativeModelPaletteConstants(reader, material, c.entry ? &entry : nullptr, poses, {kPalette, c.capacity});
    EXPECT_FALSE(values.has_value()) << c.name;
  }
}

TEST_F(ModelPassPaletteTest, AMaterialWithoutAPaletteKeepsItsValues) {
  // Value and slot go together to keep the remaining pairs aligned. Having no palette to bind is a
  // success that returns the values as they are, not a decline.
  material.values.erase(material.values.begin() + 1);
  entry.slots.erase(entry.slots.begin() + 1);
  const auto values = Bind();
  ASSERT_TRUE(values.has_value());
  EXPECT_EQ(*values, material.values);
}

TEST_F(ModelPassPaletteTest, AnUnreadableDescriptorThrows) {
  // The entry itself stays readable, but the vector it now points to is not. That raises an
  // exception, whereas a binding that merely does not match gives an empty optional.
  SetWord(kEntry, kReservedPage);
  EXPECT_THROW(Bind(), std::runtime_error);
}

}  // namespace
}  // namespace qel::native::test
