/*
 * Checks how a guest vertex declaration and a shader's input signature are joined into one host
 * layout, and which pairs are refused. The tests write big-endian declarations with a small
 * helper, describe the signature by hand through the fixture's shader, and pass both to the layout
 * builder without a Direct3D device. Accepted pairs are checked by element, offset and stride,
 * refused ones by their exact error text. The last test goes one level up and builds whole indexed
 * meshes from bad input, which must fail before a buffer is made.
 */
#include "native_graphics/resources/native_mesh_layout.h"

#include <gtest/gtest.h>

#include "resources/mesh_test_fixture.h"

namespace qel::native::test {
namespace {

// The tests fill this by position, so the field order is part of every case: {0, type, kPosition,
// 0, 1} means usage index 0 and stream 1. Fields left out give index 0, stream 0 and method 0, the
// values the builder accepts.
struct Element {
  std::uint16_t offset;
  std::uint32_t type;
  std::uint8_t usage;
  std::uint8_t usage_index = 0;
  std::uint16_t stream = 0;
  std::uint8_t method = 0;
};

// Writes the elements back to back in list order. The helper adds no end marker, so the byte
// length alone tells how many there are.
std::vector<std::uint8_t> Declaration(std::initializer_list<Element> elements) {
  demo::BigEndianWriter out;
  for (const Element& e : elements) {
    demo::WriteGuestDeclarationElement(out, e.offset, e.type, e.usage, e.usage_index, e.stream, e.method);
  }
  return out.Take();
}

// Usage codes in Direct3D 9's numbering, as the guest element stores them. The builder turns them
// into semantic names such as POSITION and TEXCOORD.
constexpr std::uint8_t kPosition = 0;
constexpr std::uint8_t kBlendIndices = 2;
constexpr std::uint8_t kTexcoord = 5;
constexpr std::uint8_t kColor = 10;

// The two masks differ, 0xF and 0x7, so a text that mixed them up would show it in the mismatch
// test. A nonzero system_value marks an input that needs no vertex data.
NativeShaderInputParameter Input(std::string name, std::uint32_t index, std::uint32_t component_type,
                                 std::uint32_t system_value = 0) {
  return {std::move(name), index, system_value, component_type, 0xF, 0x7};
}

// TEXCOORD0 is in the signature but not in the declaration, so it is appended after the supplied
// elements. Position covers host bytes 0 to 12, colour 12 to 28 and the default 28 to 44, which is
// also the stride.
TEST(NativeMeshLayout, FillsShaderInputsTheDeclarationLacksWithDefaults) {
  MeshTestShader shader({FloatInput("POSITION"), FloatInput("COLOR"), Input("TEXCOORD", 0, 3)});
  const std::vector<std::uint8_t> declaration = demo::GuestColoredVertexDeclaration();
  const NativeMeshLayout layout = BuildNativeMeshLayout(shader.View(), declaration, 16);
  ASSERT_EQ(layout.elements.size(), 3u);
  struct Expected {
    const char* name;
    std::uint32_t format;
    std::uint32_t offset;
  };
  const Expected expected[] = {{"POSITION", 6, 0}, {"COLOR", 2, 12}, {"TEXCOORD", 2, 28}};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_STREQ(layout.elements[i].semantic_name, expected[i].name);
    EXPECT_EQ(layout.elements[i].semantic_index, 0u);
    EXPECT_EQ(layout.elements[i].format, expected[i].format);
    EXPECT_EQ(layout.elements[i].aligned_byte_offset, expected[i].offset);
    EXPECT_EQ(layout.elements[i].input_slot, 0u);
    EXPECT_EQ(layout.elements[i].input_slot_class, 0u);
  }
  EXPECT_EQ(layout.host_stride, 44u);
  // A default has no guest source, so its guest offset and type are 0 and its last flag is set.
  // The colour below reads guest byte 12 and writes four components from host byte 12.
  EXPECT_EQ(layout.conversions[2], (NativeVertexConversion{0, 28, 4, 0, false, true}));
  EXPECT_EQ(layout.conversions[1], (NativeVertexConversion{12, 12, 4, kGuestTypePackedColor, false, false}));

  // Expanded, the default reads (0, 0, 0, 1).
  MeshTestBackend backend;
  const std::vector<std::uint8_t> vertices = ColoredVertices(1);
  NativeVertexBuffer buffer(backend, layout.conversions, 16, layout.host_stride, vertices, false, nullptr, 0);
  const std::vector<std::uint8_t> host = buffer.Expand(vertices);
  EXPECT_EQ(FloatAt(host, 28 + 12), 1.0f);
  EXPECT_EQ(FloatAt(host, 12 + 12), 1.0f);  // colour alpha 0xFF
}

// The lower-case name has to match the declared POSITION and SV_VertexID has to get no element, or
// the count would not be three. TEXCOORD0 stays although the signature lacks it, and TEXCOORD1 is
// added as a default, so the stride is 12 + 8 + 16 = 36.
TEST(NativeMeshLayout, MatchesNamesIgnoringCaseAndSkipsSystemValues) {
  MeshTestShader shader({Input("position", 0, 3), Input("SV_VertexID", 0, 1, 6), Input("TEXCOORD", 1, 3)});
  const std::vector<std::uint8_t> declaration =
      Declaration({{0, kGuestTypeFloat3, kPosition}, {12, kGuestTypeFloat2, kTexcoord, 0}});
  const NativeMeshLayout layout = BuildNativeMeshLayout(shader.View(), declaration, 20);
  ASSERT_EQ(layout.elements.size(), 3u);
  EXPECT_STREQ(layout.elements[2].semantic_name, "TEXCOORD");
  EXPECT_EQ(layout.elements[2].semantic_index, 1u);
  EXPECT_EQ(layout.host_stride, 36u);
}

// The four bytes are widened to four 32-bit components whose kind follows the shader: signed
// integers for component type 2, unsigned for 1 and floats for 3. The format and the integer flag
// must agree, because one tells the device how to read the bits that the other tells the
// conversion to write.
TEST(NativeMeshLayout, UnsignedBytesTakeTheShaderInputsIntegerType) {
  struct Case {
    std::uint32_t component_type;
    std::uint32_t format;
    bool integer;
  };
  const Case cases[] = {{2, 4, true}, {1, 3, true}, {3, 2, false}};
  for (const Case& c : cases) {
    MeshTestShader shader({FloatInput("POSITION"), Input("BLENDINDICES", 0, c.component_type)});
    const std::vector<std::uint8_t> declaration =
        Declaration({{0, kGuestTypeFloat3, kPosition}, {12, kGuestTypeUByte4, kBlendIndices}});
    const NativeMeshLayout layout = BuildNativeMeshLayout(shader.View(), declaration, 16);
    EXPECT_EQ(layout.elements[1].format, c.format);
    EXPECT_EQ(layout.conversions[1].integer, c.integer);
  }
}

TEST(NativeMeshLayout, RefusesEveryBadDeclarationAndSignature) {
  const std::vector<NativeShaderInputParameter> position_only = {FloatInput("POSITION")};
  // reflected says whether the shader has a signature to read at all. unreadable is the index of
  // the input whose read fails, with -1 for none.
  struct Case {
    std::vector<std::uint8_t> declaration;
    std::uint32_t stride;
    std::vector<NativeShaderInputParameter> inputs;
    bool reflected;
    std::int64_t unreadable;
    const char* message;
  };
  // Offset 12 plus 16 bytes ends at 28, beyond stride 24, and offset 20 already starts beyond
  // stride 16. Two floats at 0 cover bytes 0 to 8 and so overlap the float at 4. Two texcoords
  // that both keep index 0 are one semantic twice. The FOG, TEXCOORD16 and component type 0 rows
  // have a good declaration, and fail when a default is sought for the input it lacks.
  const Case cases[] = {
      {Declaration({{0, kGuestTypeFloat3, kPosition, 0, 1}}), 16, position_only, true, -1,
       "unsupported mesh stream/method/alignment"},
      {Declaration({{2, kGuestTypeFloat3, kPosition}}), 16, position_only, true, -1,
       "unsupported mesh stream/method/alignment"},
      {Declaration({{0, kGuestTypeFloat3, kPosition, 0, 0, 1}}), 16, position_only, true, -1,
       "unsupported mesh stream/method/alignment"},
      {Declaration({{0, 0x2A2287, kPosition}}), 16, position_only, true, -1,
       "packed/non-float mesh attributes not implemented"},
      {Declaration({{12, kGuestTypeFloat4, kPosition}}), 24, position_only, true, -1,
       "mesh attribute exceeds vertex stride"},
      {Declaration({{20, kGuestTypeFloat1, kPosition}}), 16, position_only, true, -1,
       "mesh attribute exceeds vertex stride"},
      {Declaration({{0, kGuestTypeFloat2, kPosition}, {4, kGuestTypeFloat1, kTexcoord}}), 16, position_only, true, -1,
       "overlapping mesh attributes"},
      {Declaration({{0, kGuestTypeFloat2, kTexcoord}, {8, kGuestTypeFloat2, kTexcoord}}), 16, position_only, true, -1,
       "duplicate mesh vertex semantic"},
      {Declaration({{0, kGuestTypeFloat3, 9}}), 16, position_only, true, -1, "unsupported mesh vertex semantic"},
      {Declaration({{0, kGuestTypeFloat3, 8}}), 16, position_only, true, -1, "unsupported mesh vertex semantic"},
      // The usage is refused before the reflection step would look its name up.
      {Declaration({{0, kGuestTypeUByte4, 11}}), 16, position_only, false, -1, "unsupported mesh vertex semantic"},
      {Declaration({{0, kGuestTypeUByte4, 9}}), 16, position_only, true, -1, "unsupported mesh vertex semantic"},
      {Declaration({{0, kGuestTypeUByte4, 255}}), 16, position_only, true, -1, "unsupported mesh vertex semantic"},
      {Declaration({{0, kGuestTypeUByte4, kColor}}), 16, position_only, false, -1, "missing mesh input reflection"},
      {Declaration({{0, kGuestTypeUByte4, kColor}}), 16, position_only, true, 0, "cannot reflect packed mesh input"},
      {Declaration({{0, kGuestTypeFloat3, kPosition}}), 16, position_only, false, -1, "missing mesh input reflection"},
      {Declaration({{0, kGuestTypeFloat3, kPosition}}), 16, position_only, true, 0, "cannot reflect mesh input"},
      {Declaration({{0, kGuestTypeFloat3, kPosition}}),
       16,
       {Input("FOG", 0, 3)},
       true,
       -1,
       "unsupported missing vertex semantic"},
      {Declaration({{0, kGuestTypeFloat3, kPosition}}),
       16,
       {Input("TEXCOORD", 16, 3)},
       true,
       -1,
       "unsupported missing vertex semantic"},
      {Declaration({{0, kGuestTypeFloat3, kPosition}}),
       16,
       {Input("TEXCOORD", 0, 0)},
       true,
       -1,
       "unsupported default vertex component type"},
  };
  // A new shader per row keeps the reflected and unreadable settings from reaching the next one.
  // The expected message is added to a failure to tell which row broke.
  for (const Case& c : cases) {
    MeshTestShader shader(c.inputs);
    shader.reflected = c.reflected;
    shader.inputs.unreadable_index = c.unreadable;
    EXPECT_EQ(ErrorOf([&] { BuildNativeMeshLayout(shader.View(), c.declaration, c.stride); }), c.message) << c.message;
  }
}

// Usage and index together make the semantic, so one usage with indices 0 and 1 gives two
// elements, where the table above refuses index 0 given twice.
TEST(NativeMeshLayout, AcceptsTexcoordsWithDifferentIndices) {
  MeshTestShader shader({Input("TEXCOORD", 0, 3), Input("TEXCOORD", 1, 3)});
  const std::vector<std::uint8_t> declaration =
      Declaration({{0, kGuestTypeFloat2, kTexcoord, 0}, {8, kGuestTypeFloat2, kTexcoord, 1}});
  EXPECT_EQ(BuildNativeMeshLayout(shader.View(), declaration, 16).elements.size(), 2u);
}

// The HRESULT is passed in, so the whole text can be compared without a failing device. The
// supplied list shows the guest side and the required list the signature. used=7 for COLOR comes
// from Input above, while FloatInput gives 15. The space before each closing bracket is part of
// the text.
TEST(NativeMeshLayout, TheMismatchTextNamesBothSides) {
  MeshTestShader shader({FloatInput("POSITION"), Input("COLOR", 0, 3)});
  const std::vector<std::uint8_t> declaration = demo::GuestColoredVertexDeclaration();
  const NativeMeshLayout layout = BuildNativeMeshLayout(shader.View(), declaration, 16);
  EXPECT_EQ(NativeMeshInputLayoutMismatch(shader.View(), 0x80070057, 16, layout),
            "native mesh shader input layout mismatch: entry=VS_Main HRESULT=0x80070057 guest_stride=16 "
            "supplied=[POSITION0:format=6:guest_offset=0:type=0x2a23b9 COLOR0:format=2:guest_offset=12:type=0x182886 ] "
            "required=[POSITION0:type=3:mask=15:used=15 COLOR0:type=3:mask=15:used=7 ]");
}

// The rows share one message, so the table has to be read for the reason. 100 bytes at stride 24
// are four vertices with 4 bytes left over. Three 16-bit indices are 6 bytes, which an index size
// of 4 does not divide, and 3 is no index size. The last two rows give a shader that is not a
// vertex shader and one with empty bytecode.
TEST(NativeIndexedMeshInput, RefusesBadSpansStridesAndShaders) {
  const std::vector<std::uint8_t> declaration = demo::GuestColoredVertexDeclaration();
  const std::vector<std::uint8_t> long_declaration(780, 0);
  const std::vector<std::uint8_t> odd_declaration(20, 0);
  const std::vector<std::uint8_t> vertices = ColoredVertices(4);
  const std::vector<std::uint8_t> hundred(100, 0);
  const std::vector<std::uint8_t> indices = Indices16({0, 1, 2});
  struct Case {
    const std::vector<std::uint8_t>* declaration;
    std::uint32_t stride;
    const std::vector<std::uint8_t>* vertices;
    std::uint32_t index_size;
    bool vertex_shader;
    bool bytecode;
  };
  const Case cases[] = {
      {&long_declaration, 16, &vertices, 2, true, true}, {&odd_declaration, 16, &vertices, 2, true, true},
      {&declaration, 0, &vertices, 2, true, true},       {&declaration, 2049, &vertices, 2, true, true},
      {&declaration, 24, &hundred, 2, true, true},       {&declaration, 16, &vertices, 4, true, true},
      {&declaration, 16, &vertices, 3, true, true},      {&declaration, 16, &vertices, 2, false, true},
      {&declaration, 16, &vertices, 2, true, false},
  };
  for (const Case& c : cases) {
    MeshTestBackend backend;
    MeshTestShader shader({FloatInput("POSITION"), FloatInput("COLOR")});
    shader.vertex = c.vertex_shader;
    if (!c.bytecode) shader.bytecode.clear();
    EXPECT_EQ(ErrorOf([&] {
                NativeIndexedMesh(backend, shader.View(), *c.declaration, c.stride, *c.vertices, indices, c.index_size,
                                  false, nullptr, nullptr, nullptr, 0, nullptr);
              }),
              "invalid native indexed mesh input")
        << c.stride;
    // The backend is new for every row, so any buffer counted here was made by the refused mesh.
    // Checking the input first means that a refusal leaves nothing to release.
    EXPECT_EQ(backend.buffers_created, 0);
  }
}

}  // namespace
}  // namespace qel::native::test
