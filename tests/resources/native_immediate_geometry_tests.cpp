/*
 * Checks the conversion of big-endian guest vertices into host-order buffers, the draws recorded
 * from them, and the test that recognises a full-screen post pass. Position vertices are two
 * floats and quad vertices four. The converters validate the span's size before the record
 * functions issue a transient upload, a topology and a draw, so a refused span leaves the recorder
 * untouched. The matching cases start from one accepted draw and change a single aspect at a time.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <vector>

#include "kuv/byte_order.h"
#include "native_graphics/resources/native_immediate_geometry.h"
#include "native_graphics/resources/native_post_quad_match.h"
#include "surface_recording_backend.h"

namespace qel::native {
namespace {

using testing::ErrorOf;

// Builds guest-order input: four bytes per value, most significant byte first.
std::vector<std::uint8_t> BigEndianFloats(const std::vector<float>& values) {
  std::vector<std::uint8_t> bytes(values.size() * 4);
  for (std::size_t at = 0; at < values.size(); ++at) kuv::StoreBEFloat(bytes.data() + at * 4, values[at]);
  return bytes;
}

// Copies instead of casting, because a byte buffer may not be read through a float pointer. Bytes
// beyond the last whole float are ignored.
std::vector<float> HostFloats(const std::vector<std::uint8_t>& bytes) {
  std::vector<float> values(bytes.size() / 4);
  std::memcpy(values.data(), bytes.data(), values.size() * 4);
  return values;
}

// Gives 0, 1, 2 and so on, so each word is distinct and a misplaced one shows in a comparison.
std::vector<float> Sequence(std::size_t count) {
  std::vector<float> values(count);
  for (std::size_t at = 0; at < count; ++at) values[at] = static_cast<float>(at);
  return values;
}

TEST(NativeImmediateGeometry, PositionTriangleSpans) {
  struct Case {
    std::size_t bytes;
    const char* error;
  };
  // A triangle takes 3 * 8 = 24 bytes. 56 is two triangles and one vertex too many, while 0x20000
  // - 8 is exactly 5461 triangles.
  const Case cases[] = {{24, "no error"},
                        {0, "invalid position triangle span"},
                        {56, "invalid position triangle span"},
                        {0x20000 - 8, "no error"},
                        {0x20018, "invalid position triangle span"}};
  for (const Case& c : cases) {
    const std::vector<std::uint8_t> span(c.bytes, 0);
    EXPECT_EQ(ErrorOf([&] { ConvertPositionTriangles(span); }), c.error) << c.bytes;
  }
  // Values that differ in sign and size come back unchanged once the byte order is turned.
  const std::vector<float> triangle = {0.5f, -1.0f, 2.0f, 3.0f, -4.0f, 1e-3f};
  EXPECT_EQ(HostFloats(ConvertPositionTriangles(BigEndianFloats(triangle))), triangle);
}

TEST(NativeImmediateGeometry, NonFiniteAnywhereRefusesTheWholeSpan) {
  for (const float bad : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                          -std::numeric_limits<float>::infinity()}) {
    std::vector<float> values = Sequence(12);
    // The bad value is the very last word, so everything before it is convertible. The caller's
    // buffer must still keep its old contents, which means no partial output on failure.
    values.back() = bad;
    std::vector<std::uint8_t> out = {1, 2, 3};
    EXPECT_EQ(ErrorOf([&] { ConvertPositionTriangles(BigEndianFloats(values), out); }),
              "nonfinite position triangle vertex");
    EXPECT_EQ(out, (std::vector<std::uint8_t>{1, 2, 3}));
  }
}

TEST(NativeImmediateGeometry, QuadSpans) {
  struct Case {
    std::size_t bytes;
    bool strip;
    const char* error;
  };
  // Vertices take 16 bytes. 48 bytes are three vertices: enough for a strip, but not the 64 a quad
  // needs. 32 is too short for a strip, and 56 ends in the middle of a vertex. 0x40000 holds 4096
  // quads, and one more is refused.
  const Case cases[] = {{64, false, "no error"},
                        {48, false, "invalid immediate quad vertex span"},
                        {48, true, "no error"},
                        {32, true, "invalid immediate quad vertex span"},
                        {56, true, "invalid immediate quad vertex span"},
                        {0, false, "invalid immediate quad vertex span"},
                        {0x40000, false, "no error"},
                        {0x40040, false, "invalid immediate quad vertex span"}};
  for (const Case& c : cases) {
    const std::vector<std::uint8_t> span(c.bytes, 0);
    EXPECT_EQ(ErrorOf([&] { ConvertQuadVertices(span, c.strip); }), c.error) << c.bytes << " strip " << c.strip;
  }
}

TEST(NativeImmediateGeometry, AQuadBecomesTwoTriangles) {
  const std::vector<float> quad = Sequence(16);
  const std::vector<float> out = HostFloats(ConvertQuadVertices(BigEndianFloats(quad), false));
  ASSERT_EQ(out.size(), 24u);  // 96 bytes
  std::vector<float> expected;
  // The quad is cut along the diagonal from corner 0 to corner 2. Vertex 2, for instance,
  // contributes the words 8 to 11 and appears in both triangles, giving 6 * 4 = 24 floats.
  for (const int vertex : {0, 1, 2, 0, 2, 3}) {
    for (int word = 0; word < 4; ++word) expected.push_back(static_cast<float>(vertex * 4 + word));
  }
  EXPECT_EQ(out, expected);
  const std::vector<float> strip = Sequence(12);
  // A strip needs no new vertices; only the byte order changes.
  EXPECT_EQ(HostFloats(ConvertQuadVertices(BigEndianFloats(strip), true)), strip);
}

TEST(NativeImmediateGeometry, RecordedDrawsUseTransientVertices) {
  testing::SurfaceBackend backend;
  RecordPositionTriangles(backend.recorder, BigEndianFloats(Sequence(12)));
  RecordPostQuads(backend.recorder, BigEndianFloats(Sequence(16)));
  RecordPostQuadStrip(backend.recorder, BigEndianFloats(Sequence(16)));
  // Twelve floats are 48 bytes at stride 8, so six vertices. The quad grows from 64 to 96 bytes at
  // stride 16, also six vertices, while the strip stays at 64 bytes and draws four with a
  // different topology.
  EXPECT_EQ(backend.recorder.calls,
            (std::vector<std::string>{"transient 0 48 8", "topology 0", "draw 6 0", "transient 0 96 16",
                                      "topology 0", "draw 6 0", "transient 0 64 16", "topology 1", "draw 4 0"}));
  // A refused span records nothing.
  backend.recorder.calls.clear();
  // Twelve floats make three quad vertices, one short of a quad.
  EXPECT_EQ(ErrorOf([&] { RecordPostQuads(backend.recorder, BigEndianFloats(Sequence(12))); }),
            "invalid immediate quad vertex span");
  EXPECT_TRUE(backend.recorder.calls.empty());
  EXPECT_EQ(PostQuadInputLayout().size(), 2u);
  // The second element starts after the two position floats, 2 * 4 = 8 bytes in.
  EXPECT_EQ(PostQuadInputLayout()[1].aligned_byte_offset, 8u);
  EXPECT_STREQ(PositionTriangleInputLayout()[0].semantic_name, "POSITION");
}

// The guest post effect's identity and a full-screen draw of it.
struct PostDraw {
  NativePostQuadShaderFacts vertex{false, {0x6B7926F9747C6933ull, 6292}, "VS_Main"};
  NativePostQuadShaderFacts pixel{true, {0x6B7926F9747C6933ull, 6292}, "PS_Tone"};
  // Four vertices of x, y, u, v, going round from the top left: top right, bottom right, bottom
  // left.
  std::vector<float> corners = {-1, 1, 0, 0, 1, 1, 1, 0, 1, -1, 1, 1, -1, -1, 0, 1};
  NativeViewport viewport{{0, 0, 1280, 720, 0, 1}, {}, false};
  NativeGuestRenderState state{0x10001, 0, 0, 0, 0xF, 0};
  std::uint32_t width = 1280;
  std::uint32_t height = 720;
  bool enabled = true;

  bool Matches() const {
    // The corners are encoded on each call because the matcher reads guest-order bytes, so a case
    // can edit plain floats.
    return MatchesPostQuadShaders(vertex, pixel, BigEndianFloats(corners), viewport, state, width, height, enabled);
  }
};

TEST(NativePostQuadMatch, RecognisesOnlyTheFullScreenPostPass) {
  EXPECT_TRUE(PostDraw{}.Matches());
  struct Case {
    const char* what;
    void (*change)(PostDraw&);
    bool matches;
  };
  // Entry names must match in full: a prefix, a longer name and another case are all refused. For
  // raster control, 0x00010004 is accepted but 1 is not. The scissor rectangle's values do not
  // matter, while enabling the scissor does.
  const Case cases[] = {
      {"disabled", [](PostDraw& d) { d.enabled = false; }, false},
      {"pixel as vertex", [](PostDraw& d) { d.pixel.pixel = false; }, false},
      {"other identity", [](PostDraw& d) { d.pixel.identity[1] = 6293; }, false},
      {"other vertex entry", [](PostDraw& d) { d.vertex.entry_name = "VS_Other"; }, false},
      {"prefix of PS_Tone", [](PostDraw& d) { d.pixel.entry_name = "PS_Ton"; }, false},
      {"longer than PS_Tone", [](PostDraw& d) { d.pixel.entry_name = "PS_ToneMap"; }, false},
      {"lower case", [](PostDraw& d) { d.pixel.entry_name = "ps_tone"; }, false},
      {"PS_GaussBlur_Illuminance", [](PostDraw& d) { d.pixel.entry_name = "PS_GaussBlur_Illuminance"; }, true},
      {"PS_Downsample_Mono", [](PostDraw& d) { d.pixel.entry_name = "PS_Downsample_Mono"; }, true},
      {"zero width", [](PostDraw& d) { d.width = 0; }, false},
      {"five vertices", [](PostDraw& d) { d.corners.insert(d.corners.end(), {0, 0, 0, 0}); }, false},
      {"blending", [](PostDraw& d) { d.state.blend_control = 0x01010101; }, false},
      {"depth test", [](PostDraw& d) { d.state.depth_control = 2; }, false},
      {"raster high bits ignored", [](PostDraw& d) { d.state.raster_control = 0x00010004; }, true},
      {"culling", [](PostDraw& d) { d.state.raster_control = 1; }, false},
      {"alpha test", [](PostDraw& d) { d.state.alpha_control = 8; }, false},
      {"write mask", [](PostDraw& d) { d.state.color_write_mask = 7; }, false},
      {"scissor", [](PostDraw& d) { d.state.scissor_enable = 1; }, false},
      {"viewport offset", [](PostDraw& d) { d.viewport.viewport.x = 1; }, false},
      {"viewport size", [](PostDraw& d) { d.viewport.viewport.height = 719; }, false},
      {"inverted depth", [](PostDraw& d) { d.viewport.depth_inverted = true; }, false},
      {"scissor rectangle ignored", [](PostDraw& d) { d.viewport.scissor = {1, 2, 3, 4}; }, true},
      {"third and fourth swapped",
       [](PostDraw& d) {
         // Exchanges the positions of the last two vertices but leaves their texture coordinates
         // in place. The corners then run in a zigzag instead of round the edge, with the same set
         // of positions, so vertex order is part of the match.
         std::swap(d.corners[8], d.corners[12]);
         std::swap(d.corners[9], d.corners[13]);
       },
       false},
      {"NaN texture coordinate", [](PostDraw& d) { d.corners[2] = std::numeric_limits<float>::quiet_NaN(); }, false},
  };
  for (const Case& c : cases) {
    // Each case edits a new draw, so changes do not add up from row to row.
    PostDraw draw;
    c.change(draw);
    EXPECT_EQ(draw.Matches(), c.matches) << c.what;
  }
}

}  // namespace
}  // namespace qel::native
