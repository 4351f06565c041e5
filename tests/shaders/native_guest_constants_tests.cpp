/*
 * Checks how big-endian guest registers are turned into the constant buffer images of a
 * ShaderBindings object built over a fake reflection table. An upload finds the constant by name,
 * checks its type and register count, and writes its components to the image; handles, partial
 * patches, diagnostic reads and mirroring between two objects build on the same layout. Changes
 * show in a version number and a dirty mark per buffer, and unchanged data must move neither. An
 * absent name is mostly a quiet false or zero, while a constant of the wrong kind or size throws.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "native_graphics/shaders/native_shader_bindings.h"
#include "shaders/fake_shader_reflection.h"

namespace qel::native {
namespace {

using test::FakeShaderReflection;
using test::FloatVariable;

// Returns an empty string when the action does not throw, so comparing with a real message then
// fails. The text is copied into the result before the exception object is destroyed.
std::string ErrorOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const std::exception& error) {
    return error.what();
  }
  return {};
}

// Guest registers: four big-endian words each.
std::vector<std::uint8_t> Registers(const std::vector<float>& values) {
  std::vector<std::uint8_t> bytes;
  for (const float value : values) {
    std::uint32_t word;
    std::memcpy(&word, &value, 4);
    // Shifting from the top byte down gives big-endian order on any host: 1.0f is 0x3F800000 and
    // is stored as 3F 80 00 00.
    for (int shift = 24; shift >= 0; shift -= 8) bytes.push_back(static_cast<std::uint8_t>(word >> shift));
  }
  return bytes;
}

// Reads the image in host byte order, so a matching value also proves that the upload swapped the
// bytes. The offset counts from the start of the first buffer and is not checked against its size.
std::vector<float> Floats(const ShaderBindings& set, std::uint32_t offset, std::uint32_t count) {
  std::vector<float> values(count);
  std::memcpy(values.data(), set.ConstantBuffers()[0].image.data() + offset, count * 4);
  return values;
}

// One buffer at slot 2 holding every constant these tests use.
std::unique_ptr<ShaderBindings> Make(std::uint8_t stage = 0) {
  FakeShaderReflection table;
  // Array elements and matrix registers start on 16-byte boundaries, and the last one is not
  // padded. The float2 array of three takes 16 + 16 + 8 = 40 bytes, and the row-ordered 4x3 matrix
  // takes 3 * 16 + 12 = 60. The entry named tight declares four components in 8 bytes, which the
  // packing check must refuse.
  table.AddBuffer("cb", 2, 400,
                  {
                      FloatVariable("m43_columns", 0, 48, kClassMatrixColumns, 4, 3),
                      FloatVariable("m43_rows", 48, 60, kClassMatrixRows, 4, 3),
                      FloatVariable("f2x3", 112, 40, kClassVector, 1, 2, 3),
                      FloatVariable("scalar", 160, 4, kClassScalar, 1, 1),
                      FloatVariable("v4x4", 176, 64, kClassVector, 1, 4, 4),
                      FloatVariable("mrows", 240, 64, kClassMatrixRows, 4, 4),
                      FloatVariable("mcols", 304, 64, kClassMatrixColumns, 4, 4),
                      FloatVariable("count", 368, 4, kClassScalar, 1, 1, 0, kTypeInt),
                      FloatVariable("flag", 372, 4, kClassScalar, 1, 1, 0, kTypeBool),
                      FloatVariable("tight", 384, 8, kClassVector, 1, 4),
                  });
  // The reference points into the table, so the member count has to be set before the table is
  // copied into the bindings below.
  auto& structure = table.buffers["cb"].variables.emplace_back(FloatVariable("light", 392, 8, kClassStruct, 1, 2));
  structure.type.members = 2;
  return std::make_unique<ShaderBindings>(stage, "main", std::make_unique<FakeShaderReflection>(table));
}

TEST(GuestConstantsTest, RegisterShapes) {
  const auto set = Make();
  struct Shape {
    const char* name;
    std::uint64_t registers;
    std::uint64_t components;
  };
  // The same 4x3 matrix takes three registers of four components when stored by columns, and four
  // registers of three when stored by rows.
  for (const Shape& shape : {Shape{"m43_columns", 3, 4}, Shape{"m43_rows", 4, 3}, Shape{"f2x3", 3, 2},
                             Shape{"scalar", 1, 1}, Shape{"v4x4", 4, 4}}) {
    const auto handle = set->UploadGuestFloats(shape.name);
    EXPECT_EQ(handle.registers, shape.registers) << shape.name;
    EXPECT_EQ(handle.components, shape.components) << shape.name;
    // FindConstant answers in guest bytes, 16 for each register, not in the packed native size:
    // f2x3 gives 48 although it occupies 40 bytes.
    EXPECT_EQ(set->FindConstant(shape.name), shape.registers * 16) << shape.name;
  }
  EXPECT_EQ(set->FindConstant("absent"), 0u);
  EXPECT_EQ(set->UploadGuestFloats("absent").registers, 0u);
}

TEST(GuestConstantsTest, UploadZeroesWordsOutsideTheComponents) {
  const auto set = Make();
  // The 9s sit in the z and w words of each guest register, which a float2 element does not use;
  // none of them may reach the image.
  ASSERT_TRUE(set->UploadGuestConstants("f2x3", Registers({1, 2, 9, 9, 3, 4, 9, 9, 5, 6, 9, 9})));
  const auto& image = set->ConstantBuffers()[0].image;
  EXPECT_EQ(Floats(*set, 112, 2), (std::vector<float>{1, 2}));
  EXPECT_EQ(Floats(*set, 128, 2), (std::vector<float>{3, 4}));
  EXPECT_EQ(Floats(*set, 144, 2), (std::vector<float>{5, 6}));
  // These are the unused words of the first two elements. The third element's would begin at 152,
  // which is already past the constant's end at 112 + 40.
  for (const std::uint32_t zero : {120u, 124u, 136u, 140u}) {
    std::uint32_t word;
    std::memcpy(&word, image.data() + zero, 4);
    EXPECT_EQ(word, 0u) << "byte " << zero - 112;
  }
  // The diagnostic read skips the padding and returns the components packed together.
  EXPECT_EQ(set->ReadDiagnosticFloatArray("f2x3"), (std::vector<float>{1, 2, 3, 4, 5, 6}));

  ASSERT_TRUE(set->UploadGuestConstants("scalar", Registers({7, 8, 9, 10})));
  EXPECT_EQ(Floats(*set, 160, 1), std::vector<float>{7});
  EXPECT_EQ(Floats(*set, 164, 1), std::vector<float>{0}) << "only x reaches the buffer";
}

TEST(GuestConstantsTest, MatricesByColumnsAndByRows) {
  const auto set = Make();
  ASSERT_TRUE(set->UploadGuestConstants("m43_columns", Registers({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12})));
  EXPECT_EQ(Floats(*set, 0, 12), (std::vector<float>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}));
  // The 99s fill the fourth word of each register. Row 0 starts at byte 48, so its unused word is
  // at 60 and must read 0; row 3 starts at 48 + 3 * 16 = 96.
  ASSERT_TRUE(set->UploadGuestConstants("m43_rows", Registers({1, 2, 3, 99, 4, 5, 6, 99, 7, 8, 9, 99, 10, 11, 12, 99})));
  EXPECT_EQ(Floats(*set, 48, 3), (std::vector<float>{1, 2, 3}));
  EXPECT_EQ(Floats(*set, 60, 1), std::vector<float>{0});
  EXPECT_EQ(Floats(*set, 96, 3), (std::vector<float>{10, 11, 12}));
}

TEST(GuestConstantsTest, SameDataTwiceStampsOneVersion) {
  const auto set = Make();
  const auto handle = set->UploadGuestFloats("v4x4");
  const auto data = Registers({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16});
  ASSERT_TRUE(set->BindGuestConstantRegisters(handle, data));
  const std::uint64_t version = set->Version();
  // The first upload marks the buffer dirty, so the mark is cleared by hand; otherwise the check
  // after the second upload could not tell who set it.
  set->ConstantBufferRecord(0).dirty = false;
  // Returns true although nothing changes: the result tells that the constant exists, not that
  // data moved.
  ASSERT_TRUE(set->BindGuestConstantRegisters(handle, data));
  EXPECT_EQ(set->Version(), version);
  EXPECT_FALSE(set->ConstantBuffers()[0].dirty);
}

TEST(GuestConstantsTest, RefusalsWriteNothing) {
  const auto set = Make(0);
  const auto pixel = Make(1);
  const std::vector<std::uint8_t> before = set->ConstantBuffers()[0].image;
  // Eight floats make 32 bytes, or two registers. That is too few for m43_columns, which needs
  // three, and too many for the 4 bytes of scalar.
  const auto registers32 = Registers({1, 2, 3, 4, 5, 6, 7, 8});
  struct Refusal {
    const char* what;
    std::function<void()> call;
    const char* message;
  };
  // Handles from the stage 1 object are refused by the stage 0 object even though both have the
  // same layout. For v4x4 with four registers, a patch of two starting at 3 would end at 5, and an
  // empty patch starting at 5 is refused too.
  const Refusal refusals[] = {
      {"register count", [&] { set->UploadGuestConstants("m43_columns", registers32); },
       "guest constant register count mismatch: m43_columns guest=2 native=3"},
      {"pixel handle", [&] { set->BindGuestConstantRegisters(pixel->UploadGuestFloats("scalar"), registers32); },
       "foreign native constant binding"},
      {"pixel patch", [&] { set->ApplyConstantPatch(pixel->UploadGuestFloats("scalar"), 0, {}); },
       "foreign native constant patch binding"},
      {"pixel range", [&] { set->ConstantRange(pixel->UploadGuestFloats("scalar")); },
       "foreign native constant range binding"},
      {"integer", [&] { set->UploadGuestFloats("count"); }, "guest float upload has unsupported native type: count"},
      {"bool", [&] { set->UploadGuestFloats("flag"); }, "guest float upload has unsupported native type: flag"},
      {"structure", [&] { set->UploadGuestFloats("light"); }, "guest float upload has unsupported native type: light"},
      {"find integer", [&] { set->FindConstant("count"); }, "unsupported guest float type: count"},
      {"packing", [&] { set->UploadGuestFloats("tight"); }, "native constant packing overflow: tight"},
      {"patch range", [&] { set->ApplyConstantPatchByName("v4x4", 3, registers32); },
       "guest constant patch exceeds register range: v4x4"},
      {"patch past end", [&] { set->ApplyConstantPatchByName("v4x4", 5, {}); },
       "guest constant patch exceeds register range: v4x4"},
      {"unknown bytes", [&] { set->WriteConstantBytes("absent", registers32); }, "unknown constant: absent"},
      {"layout", [&] { set->WriteConstantBytes("scalar", registers32); }, "constant layout mismatch: scalar"},
  };
  for (const Refusal& refusal : refusals) {
    EXPECT_EQ(ErrorOf(refusal.call), refusal.message) << refusal.what;
  }
  // Compares the whole image with the copy taken before the calls, so a refusal that comes after a
  // partial write would show up here.
  EXPECT_EQ(set->ConstantBuffers()[0].image, before);
  EXPECT_FALSE(set->UploadGuestConstants("absent", registers32));
  EXPECT_FALSE(set->ApplyConstantPatchByName("absent", 0, registers32));
  // An absent name gives an empty handle that may still be passed on; its range is all zeros
  // instead of an error.
  EXPECT_EQ(set->ConstantRange(set->UploadGuestFloats("absent")), std::make_tuple(0u, 0u, 0u));
}

TEST(GuestConstantsTest, PatchWritesOnlyItsRegisterComponents) {
  const auto set = Make();
  ASSERT_TRUE(set->UploadGuestConstants("f2x3", Registers({1, 2, 0, 0, 3, 4, 0, 0, 5, 6, 0, 0})));
  // Plant a word beyond the components to see the patch leave it alone.
  const float planted = 42.0f;
  // Byte 152 is the third word of the register at 144, just beyond the float2 element. A patch
  // that cleared the rest of its register, or copied the 9s, would overwrite the 42.
  std::memcpy(set->ConstantBufferRecord(0).image.data() + 152, &planted, 4);
  const std::uint64_t before = set->Version();
  // Register 2 of f2x3 begins at 112 + 2 * 16 = 144, so elements 0 and 1 must keep their values.
  ASSERT_TRUE(set->ApplyConstantPatchByName("f2x3", 2, Registers({7, 8, 9, 9})));
  EXPECT_EQ(Floats(*set, 112, 2), (std::vector<float>{1, 2}));
  EXPECT_EQ(Floats(*set, 144, 2), (std::vector<float>{7, 8}));
  EXPECT_EQ(Floats(*set, 152, 1), std::vector<float>{42});
  EXPECT_GT(set->Version(), before);
  // Starting exactly at the register count is allowed when there is nothing to write; v4x4 above
  // shows that one step further is refused.
  EXPECT_TRUE(set->ApplyConstantPatchByName("f2x3", 3, {})) << "an empty patch at the end";
  // The tuple holds the buffer's slot, the byte offset in it and the constant's byte size.
  EXPECT_EQ(set->ConstantRange(set->UploadGuestFloats("f2x3")), std::make_tuple(2u, 112u, 40u));
}

TEST(GuestConstantsTest, Float4x4ReadsTheSameBothWays) {
  const auto set = Make();
  ASSERT_TRUE(set->UploadGuestConstants("mrows", Registers({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16})));
  // Here each register carries a column, so the first holds 1, 5, 9, 13. Both uploads describe one
  // matrix, and the diagnostic read returns it row by row, which makes element 1 equal to 2.
  ASSERT_TRUE(set->UploadGuestConstants("mcols", Registers({1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15, 4, 8, 12, 16})));
  const auto rows = set->ReadDiagnosticFloat4x4("mrows");
  const auto columns = set->ReadDiagnosticFloat4x4("mcols");
  ASSERT_TRUE(rows && columns);
  EXPECT_EQ(*rows, *columns);
  EXPECT_EQ((*rows)[1], 2.0f);
  EXPECT_FALSE(set->ReadDiagnosticFloat4x4("absent"));
  // v4x4 has the same 64 bytes as a matrix but is an array of vectors; the declared class decides,
  // not the size.
  EXPECT_EQ(ErrorOf([&] { set->ReadDiagnosticFloat4x4("v4x4"); }), "diagnostic constant is not a float4x4: v4x4");
  EXPECT_EQ(ErrorOf([&] { set->ReadDiagnosticFloatVector("f2x3"); }),
            "diagnostic constant is not a float vector: f2x3");
}

TEST(GuestConstantsTest, WriteConstantBytesReportsChanges) {
  const auto set = Make();
  const float value = 3.0f;
  const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(&value), 4);
  const std::uint64_t version = set->WriteConstantBytes("scalar", bytes);
  EXPECT_EQ(version, set->Version());
  // Zero means that the bytes were already there, while a write that changes something returns the
  // new version.
  EXPECT_EQ(set->WriteConstantBytes("scalar", bytes), 0u);
  EXPECT_TRUE(set->IsConstantUsed("scalar"));
  EXPECT_FALSE(set->IsConstantUsed("absent"));
}

TEST(GuestConstantsTest, MirrorCopiesMovedBuffersAndFailsInOrder) {
  FakeShaderReflection two;
  two.AddBuffer("a", 0, 16, {FloatVariable("x", 0, 16, kClassVector, 1, 4)});
  two.AddBuffer("b", 1, 16, {FloatVariable("y", 0, 16, kClassVector, 1, 4)});
  FakeShaderReflection moved = two;
  // The second buffer keeps its name and size and differs in slot alone, which is enough to break
  // the match.
  moved.resources[1].bind_point = 4;
  FakeShaderReflection one;
  one.AddBuffer("a", 0, 16, {FloatVariable("x", 0, 16, kClassVector, 1, 4)});
  auto make = [](const FakeShaderReflection& table) {
    return std::make_unique<ShaderBindings>(0, "main", std::make_unique<FakeShaderReflection>(table));
  };
  const auto source = make(two);
  const auto target = make(two);
  ASSERT_TRUE(source->UploadGuestConstants("x", Registers({1, 2, 3, 4})));
  target->MirrorConstants(*source);
  EXPECT_EQ(target->ConstantBuffers()[0].image, source->ConstantBuffers()[0].image);
  EXPECT_TRUE(target->SameConstantLayout(*source));
  const std::uint64_t mirrored = target->Version();
  target->MirrorConstants(*source);
  // Mirroring equal contents stamps no new version, so repeated calls do not look like changes.
  EXPECT_EQ(target->Version(), mirrored) << "nothing moved";

  const auto single = make(one);
  EXPECT_EQ(ErrorOf([&] { single->MirrorConstants(*source); }), "mirrored constants need the same constant buffers");
  EXPECT_FALSE(single->SameConstantLayout(*source));

  const auto other_slot = make(moved);
  const std::vector<std::uint8_t> untouched = other_slot->ConstantBuffers()[0].image;
  EXPECT_EQ(ErrorOf([&] { other_slot->MirrorConstants(*source); }), "mirrored constant buffers differ in slot or size");
  // Slot and size are compared buffer by buffer during the copy, so a mismatch in the second
  // leaves the first already overwritten. SameConstantLayout returns false for such a pair and can
  // be asked beforehand.
  EXPECT_EQ(other_slot->ConstantBuffers()[0].image, source->ConstantBuffers()[0].image) << "buffer 0 was copied";
  EXPECT_NE(untouched, other_slot->ConstantBuffers()[0].image);
  EXPECT_FALSE(other_slot->SameConstantLayout(*source));
}

}  // namespace
}  // namespace qel::native
