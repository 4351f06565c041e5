// The UI draws' constant layouts over table reflections, and the Utility
// declarations built with the shared guest record builders.

#include "native_graphics/materials/native_ui_draw_layouts.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "guest_records_ui_draws.h"
#include "native_graphics/hooks/draw/native_declaration_words.h"
#include "native_graphics/materials/native_utility_declaration.h"
#include "native_graphics/resources/native_declaration.h"
#include "shaders/fake_shader_reflection.h"

namespace qel::native {
namespace {

using test::FakeShaderReflection;
using test::FakeVariable;
using test::FloatVariable;

// Turns a thrown std::exception into its text and a normal return into "", so a table row with an
// empty error string means that the call must succeed.
std::string ErrorOf(const std::function<void()>& run) {
  try {
    run();
  } catch (const std::exception& error) {
    return error.what();
  }
  return "";
}

// A stage whose constants are (name, rows), one after another in cb0.
std::unique_ptr<ShaderBindings> Stage(std::uint8_t stage, const std::vector<std::pair<std::string, std::uint32_t>>& rows) {
  std::vector<FakeVariable> variables;
  // Bytes used so far in cb0. Each row takes 16, so kXuiVertex places TransformRows at 0,
  // ProjectionRows at 64, Params at 128, TextureOffset at 144, TextureRows at 160 and
  // ArithmeticBias at 192, for a buffer of 208 bytes.
  std::uint32_t offset = 0;
  for (const auto& [name, count] : rows) {
    // A single row is declared as a vector of 1 x 4, several rows as a row matrix of count x 4, so
    // the row count decides the reflected class as well as the size.
    variables.push_back(count == 1 ? FloatVariable(name, offset, 16, kClassVector, 1, 4)
                                   : FloatVariable(name, offset, 16 * count, kClassMatrixRows, count, 4));
    offset += 16 * count;
  }
  FakeShaderReflection table;
  // With no rows the buffer still gets 16 bytes, so such a stage has a cb0 and lacks only the
  // variable names.
  table.AddBuffer("cb0", 0, offset == 0 ? 16 : offset, std::move(variables));
  return std::make_unique<ShaderBindings>(stage, stage == 0 ? "VS" : "PS",
                                          std::make_unique<FakeShaderReflection>(std::move(table)));
}

const std::vector<std::pair<std::string, std::uint32_t>> kFontVertex = {
    {"VertexColor", 1}, {"TexScale", 1}, {"Offset", 1}, {"Scale", 1}};
const std::vector<std::pair<std::string, std::uint32_t>> kXuiVertex = {
    {"TransformRows", 4}, {"ProjectionRows", 4}, {"Params", 1}, {"TextureOffset", 1}, {"TextureRows", 2},
    {"ArithmeticBias", 1}};

// The cases run in table order and share the four optionals below, so the checks after the loop
// depend on which build of each kind comes last. Adding or moving a case can change them.
TEST(NativeUiDrawLayoutsTest, EachLayoutChecksItsConstantSizes) {
  struct Case {
    const char* name;
    std::function<void()> build;
    std::string error;
  };
  const auto font_vertex = Stage(0, kFontVertex);
  const auto font_pixel = Stage(1, {{"ChannelSelector", 1}, {"Mask", 1}});
  // Differs from font_pixel only in the row count of Mask, so a refusal must come from the size
  // and not from a missing name.
  const auto font_mask_two_rows = Stage(1, {{"ChannelSelector", 1}, {"Mask", 2}});
  const auto xui_vertex = Stage(0, kXuiVertex);
  const auto xui_short_rows = Stage(0, {{"TransformRows", 4}, {"ProjectionRows", 4}, {"Params", 1},
                                        {"TextureOffset", 1}, {"TextureRows", 1}, {"ArithmeticBias", 1}});
  const auto xui_pixel_plain = Stage(1, {{"ColorFactor", 1}});
  const auto xui_pixel_brush = Stage(1, {{"ColorFactor", 1}, {"BrushColor", 1}});
  const auto movie_vertex = Stage(0, {{"TransformRows", 4}, {"ProjectionRows", 4}, {"Params", 1}, {"ShadowOffset", 1}});
  const auto movie_pixel = Stage(1, {{"ColorFactor", 1}});
  // Holds no names at all and stands in for either stage. Where both stages are wrong, the
  // expected vertex error shows that the vertex stage is checked before the pixel stage.
  const auto empty = Stage(1, {});
  std::optional<NativeFontLayouts> font;
  std::optional<NativeXuiVertexLayout> xui_v;
  std::optional<NativeXuiPixelLayout> xui_p;
  std::optional<NativeMovieLayouts> movie;
  const Case cases[] = {
      {"font", [&] { BuildNativeFontLayouts(font, *font_vertex, *font_pixel); }, ""},
      {"font Mask of two rows", [&] { BuildNativeFontLayouts(font, *font_vertex, *font_mask_two_rows); },
       "invalid native font pixel layout"},
      {"font vertex checked first", [&] { BuildNativeFontLayouts(font, *empty, *font_mask_two_rows); },
       "invalid native font vertex layout"},
      {"xui vertex", [&] { BuildNativeXuiVertexLayout(xui_v, *xui_vertex); }, ""},
      {"xui TextureRows of one row", [&] { BuildNativeXuiVertexLayout(xui_v, *xui_short_rows); },
       "invalid native XUI vertex layout"},
      {"xui pixel mode 0 without BrushColor", [&] { BuildNativeXuiPixelLayout(xui_p, *xui_pixel_plain, 0); }, ""},
      {"xui pixel mode 1 without BrushColor", [&] { BuildNativeXuiPixelLayout(xui_p, *xui_pixel_plain, 1); },
       "invalid native XUI pixel layout"},
      {"xui pixel mode 1", [&] { BuildNativeXuiPixelLayout(xui_p, *xui_pixel_brush, 1); }, ""},
      {"movie", [&] { BuildNativeMovieLayouts(movie, *movie_vertex, *movie_pixel); }, ""},
      {"movie pixel lacks ColorFactor", [&] { BuildNativeMovieLayouts(movie, *movie_vertex, *empty); },
       "invalid native movie pixel layout"},
      {"movie vertex lacks its names", [&] { BuildNativeMovieLayouts(movie, *empty, *empty); },
       "invalid native movie vertex layout"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ErrorOf(c.build), c.error);
  }
  // The last build of each failed: its slot stays empty.
  EXPECT_FALSE(font.has_value());
  // The font and movie slots were both filled by an earlier successful case, so finding them empty
  // shows that a failed build clears the old layout and does not keep it.
  EXPECT_FALSE(movie.has_value());
  ASSERT_TRUE(xui_p.has_value());
  // The mode 1 build with BrushColor came after a refused one, so the slot holds its result: a
  // refusal does not stop a later build from filling the same slot.
  EXPECT_EQ(xui_p->mode, 1u);
  EXPECT_EQ(xui_p->brush_color.registers, 1u);
  // The case with one row of TextureRows ran after the good one and emptied the slot. It is built
  // again here so that its fields can be read.
  ASSERT_TRUE(xui_v.has_value() == false);
  BuildNativeXuiVertexLayout(xui_v, *xui_vertex);
  ASSERT_TRUE(xui_v.has_value());
  EXPECT_EQ(xui_v->texture_rows.registers, 2u);
  // The layout records which bindings it was built from, by the same owner value that those
  // bindings report.
  EXPECT_EQ(xui_v->transform_rows.owner, xui_vertex->Owner());
}

TEST(NativeUtilityDeclarationTest, BothFormsAndTheirRefusals) {
  using namespace qel::demo;
  const std::vector<std::uint8_t> untextured = GuestDeclarationBytes(UntexturedUtilityElements());
  const std::vector<std::uint8_t> textured = GuestDeclarationBytes(TexturedUtilityElements());
  // An element takes 12 bytes, so the two forms differ by exactly one element: 24 bytes without a
  // texture, 36 with one.
  ASSERT_EQ(untextured.size(), 24u);
  ASSERT_EQ(textured.size(), 36u);

  std::vector<std::uint8_t> expected = untextured;
  // Only bytes 4 to 7 change, the second 32-bit word of the first element. The textured form needs
  // no such change and must come back byte for byte.
  expected[4] = 0x00, expected[5] = 0x2C, expected[6] = 0x23, expected[7] = 0xA5;
  EXPECT_EQ(NormalizeNativeUtilityDeclaration(untextured, false), expected);
  EXPECT_EQ(NormalizeNativeUtilityDeclaration(textured, true), textured);

  // This variant and the next keep the right size and alter a single field, so they pass the size
  // check and reach the element check.
  auto texcoord_index_1 = TexturedUtilityElements();
  texcoord_index_1[1].usage_index = 1;
  auto moved_position = UntexturedUtilityElements();
  moved_position[0].offset = 4;
  auto three = TexturedUtilityElements();
  // Repeating the last element gives 36 + 12 = 48 bytes, a whole number of elements but the size
  // of neither form.
  three.push_back(three.back());
  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
    bool textured;
    std::string error;
  };
  // The accepted size follows from the flag: the valid 36-byte textured form is refused for its
  // size when it is passed as untextured.
  const Case cases[] = {
      {"usage index 1", GuestDeclarationBytes(texcoord_index_1), true, "unsupported Utility vertex elements"},
      {"position at offset 4", GuestDeclarationBytes(moved_position), false, "unsupported Utility vertex elements"},
      {"48 bytes", GuestDeclarationBytes(three), true, "unsupported Utility declaration size"},
      {"textured form as untextured", textured, false, "unsupported Utility declaration size"},
      {"empty", {}, true, "unsupported Utility declaration size"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ErrorOf([&] { NormalizeNativeUtilityDeclaration(c.bytes, c.textured); }), c.error);
  }

  std::shared_ptr<const NativeDeclaration> slot;
  BuildNativeUtilityDeclaration(untextured, false, slot);
  ASSERT_TRUE(slot);
  EXPECT_EQ(slot->bytes, expected);
  // A second reference to the built declaration, to compare pointers after the refusal. Here a
  // failed build must leave the slot as it was, unlike the layout builders above, which empty
  // theirs.
  const std::shared_ptr<const NativeDeclaration> before = slot;
  EXPECT_EQ(ErrorOf([&] { BuildNativeUtilityDeclaration(GuestDeclarationBytes(three), true, slot); }),
            "unsupported Utility declaration size");
  EXPECT_EQ(slot, before);

  // Element reads at size - 12 and size - 11.
  const auto last = ReadNativeDeclarationElement(textured, textured.size() - 12);
  EXPECT_EQ(last[1], kUtilityPackedColour);
  EXPECT_EQ(last[2], 0x000A0000u);
  // An offset of 36 - 12 = 24 reads bytes 24 to 35, the last ones. One further would need byte 36,
  // which is past the end.
  EXPECT_EQ(ErrorOf([&] { ReadNativeDeclarationElement(textured, textured.size() - 11); }),
            "native declaration read outside owned extent");
  // Adding 12 to the largest 64-bit offset wraps to 11, which looks like it lies inside the 36
  // bytes. The bounds check has to refuse the offset without relying on that sum.
  EXPECT_EQ(ErrorOf([&] { ReadNativeDeclarationElement(textured, ~std::uint64_t{0}); }),
            "native declaration read outside owned extent");
}

TEST(NativeUtilityDeclarationTest, RandomBytesGiveTheNativeCopyOrARefusal) {
  // A fixed seed makes each run try the same inputs, so a failing round can be repeated.
  std::uint64_t state = 0x9E3779B97F4A7C15ull;
  const auto next = [&] { return state = state * 6364136223846793005ull + 1442695040888963407ull; };
  const std::vector<std::uint8_t> textured = qel::demo::GuestDeclarationBytes(qel::demo::TexturedUtilityElements());
  for (int round = 0; round < 2000; ++round) {
    // Starting from valid bytes keeps many inputs close to the accepted form, where the element
    // checks matter.
    std::vector<std::uint8_t> bytes = textured;
    bytes.resize(next() % 3 == 0 ? next() % 64 : bytes.size());
    // Skipped for an empty vector, where the remainder by size would divide by zero. The XOR value
    // can be 0 and both flips can hit one byte, so some rounds stay unchanged and may be accepted.
    for (int flips = 0; flips < 2 && !bytes.empty(); ++flips) bytes[next() % bytes.size()] ^= next() & 0xFF;
    const std::string error = ErrorOf([&] { NormalizeNativeUtilityDeclaration(bytes, round % 2 == 0); });
    EXPECT_TRUE(error.empty() || error == "unsupported Utility declaration size" ||
                error == "unsupported Utility vertex elements")
        << error;
    // Offsets run from 0 to 47, so even the unresized 36 bytes are read both inside and past their
    // end.
    const std::string read = ErrorOf([&] { ReadNativeDeclarationElement(bytes, next() % 48); });
    EXPECT_TRUE(read.empty() || read == "native declaration read outside owned extent") << read;
  }
}

}  // namespace
}  // namespace qel::native
