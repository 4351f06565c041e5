/*
 * Pins down the text that the shadow-draw encoders write, from single strings and floats up to
 * whole draw objects, a draws file and the frame line. The draw objects build on the string and
 * float encodings checked first, and the file case reuses EncodeShadowDraw to state its expected
 * body. Draws and frames are compared as text, so member order, digit widths and punctuation all
 * count as part of the format. The last case drives a recorder through begin and reset with no
 * render target behind it.
 */
#include "native_graphics/diagnostics/native_shadow_draws.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <limits>
#include <stdexcept>
#include <string>

#include "native_graphics/backend/native_render_state.h"

namespace qel::native {
namespace {

using Entry = NativeDrawListRecorder::Entry;

// Well-formed UTF-8 and 0x7F pass through unchanged. Tab, newline and carriage return take short
// escapes, while other control bytes take the four-digit form. Each ill-formed byte is escaped by
// its own value, so E2 82 becomes two escapes and not one.
TEST(NativeShadowDrawsTest, QuotingEscapesControlsAndKeepsEveryLineUtf8) {
  struct Case {
    std::string text;
    const char* quoted;
  };
  const Case cases[] = {
      {"a\tb\"c\x01", "\"a\\tb\\\"c\\u0001\""},
      {"back\\slash\nline\rret\f", "\"back\\\\slash\\nline\\rret\\u000c\""},
      {"\x7F", "\"\x7F\""},
      {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", "\"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80\""},
      // Ill-formed: a lone continuation, a truncated sequence, an overlong
      // form, a surrogate and a byte past U+10FFFF.
      {"\x80x", "\"\\u0080x\""},
      {"\xE2\x82", "\"\\u00e2\\u0082\""},
      {"\xC0\xAF", "\"\\u00c0\\u00af\""},
      {"\xED\xA0\x80", "\"\\u00ed\\u00a0\\u0080\""},
      {"\xF5\x80\x80\x80", "\"\\u00f5\\u0080\\u0080\\u0080\""},
      {"", "\"\""},
  };
  for (const Case& c : cases) EXPECT_EQ(QuoteJsonString(c.text), c.quoted) << c.quoted;
}

// The exponent form wins when it has fewer characters: 100000 becomes 1e+05, but 10000 is already
// as short as 1e+04. JSON has no literal for NaN or infinity, so those come back as quoted
// strings.
TEST(NativeShadowDrawsTest, FloatsTakeTheirShortestForm) {
  struct Case {
    float value;
    const char* text;
  };
  const Case cases[] = {{0.5f, "0.5"},       {10000.0f, "10000"}, {100000.0f, "1e+05"}, {123456.0f, "123456"},
                        {1e-07f, "1e-07"},   {-0.0f, "-0"},       {1.0f, "1"},          {0.1f, "0.1"},
                        {std::numeric_limits<float>::quiet_NaN(), "\"nan\""},
                        {std::numeric_limits<float>::infinity(), "\"inf\""},
                        {-std::numeric_limits<float>::infinity(), "\"-inf\""}};
  for (const Case& c : cases) EXPECT_EQ(EncodeShadowFloat(c.value), c.text) << c.text;
}

TEST(NativeShadowDrawsTest, ADrawIsOneObjectWithItsMembersInOrder) {
  Entry e;
  e.i = 3;
  e.label = "a\tb\"c\x01";
  e.pipeline = 0xABC;
  e.vs = 1;
  e.ps = 2;
  // All 64 bits are set to show that identifiers keep their full width as sixteen hex digits in a
  // string.
  e.layout = 0xFFFFFFFFFFFFFFFFull;
  e.topology = 4;
  // 4 modulo 3 is 1, which is written as "indexed".
  e.kind = 4;  // taken modulo 3
  e.count = 6;
  e.first = 1;
  e.base = -2;
  e.instances = 1;
  e.first_instance = 0;
  // The pointer serves just as a number: its address 0x10 becomes the sampler's id, so nothing
  // needs to exist there.
  e.samplers = {{1, 2, reinterpret_cast<NativeBackendSampler*>(0x10)}};
  // The first constant has no captured bytes and its object has no "data" member; the second has
  // two and writes them as "00ab".
  e.constants = {{0, 1, 16, 0x55, {}}, {1, 0, 2, 0x66, {0x00, 0xab}}};
  e.constant_hash = 0x77;
  e.viewport = {0, 0, 1280, 720, 0, 1};
  e.has_blend = true;
  e.blend = {0.5f, 1, 0, std::numeric_limits<float>::quiet_NaN()};
  e.geometry = "vb0=1";
  // Absent parts differ in form: world and scissor are written as null, while state, format,
  // reflected and vertices are left out altogether.
  EXPECT_EQ(EncodeShadowDraw(e),
            "{\"i\":3,\"label\":\"a\\tb\\\"c\\u0001\",\"pipeline\":\"0000000000000abc\",\"vs\":\"0000000000000001\","
            "\"ps\":\"0000000000000002\",\"layout\":\"ffffffffffffffff\",\"topology\":4,\"kind\":\"indexed\","
            "\"count\":6,\"first\":1,\"base\":-2,\"instances\":1,\"first_instance\":0,\"textures\":[],"
            "\"samplers\":[{\"stage\":1,\"slot\":2,\"id\":\"0000000000000010\"}],"
            "\"constants\":[{\"stage\":0,\"slot\":1,\"bytes\":16,\"hash\":\"0000000000000055\"},"
            "{\"stage\":1,\"slot\":0,\"bytes\":2,\"hash\":\"0000000000000066\",\"data\":\"00ab\"}],"
            "\"constant_hash\":\"0000000000000077\",\"world\":null,\"targets\":[],\"depth\":\"0000000000000000\","
            "\"viewport\":[0,0,1280,720,0,1],\"blend\":[0.5,1,0,\"nan\"],\"geometry\":\"vb0=1\",\"scissor\":null}");

  e.has_world = true;
  e.world = {};
  // A NaN in the last element shows that all sixteen values are written and that non-finite ones
  // stay quoted inside an array.
  e.world[15] = std::numeric_limits<float>::quiet_NaN();
  e.has_state = true;
  e.state = {0x00010001, 0x1, 0, 0, 15, 0};  // stencil
  e.format = {1, 28, 0, 1, 4};
  e.reflected = true;
  e.vertices = {{0, {0x01}}};
  e.has_scissor = true;
  e.scissor = {-1, 0, 10, 20};
  const std::string line = EncodeShadowDraw(e);
  EXPECT_NE(line.find("\"world\":[0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,\"nan\"],"), std::string::npos) << line;
  // The searched text starts at geometry and ends with the closing brace, which fixes both where
  // the optional members go and that scissor comes last.
  EXPECT_NE(line.find(",\"geometry\":\"vb0=1\",\"state\":[\"00010001\",\"00000001\",\"00000000\",\"00000000\","
                      "\"0000000f\",\"00000000\"],\"decoded\":\"undecodable\",\"format\":[1,28,0,1,4],"
                      "\"reflected\":true,\"vertices\":[{\"slot\":0,\"data\":\"01\"}],\"scissor\":[-1,0,10,20]}"),
            std::string::npos)
      << line;
}

// The expected text is built from the translator's own result, so this fixes the layout of the
// summary and not the numeric codes in it.
TEST(NativeShadowDrawsTest, TheStateSummaryNamesTheTranslatedState) {
  const std::array<std::uint32_t, 6> words = {0x00010001, 0, 0, 0, 15, 0};
  const NativeBlendRasterDesc d = TranslateGuestBlendRasterState(std::span<const std::uint32_t, 6>(words));
  EXPECT_EQ(DescribeBlendRasterState(words),
            fmt::format("blend={}:{}/{}/{}:{}/{}/{} mask={} depth={}/{}/{} raster={}/{}/{}/{}", d.blend_enable ? 1 : 0,
                        d.src_color, d.dst_color, d.color_op, d.src_alpha, d.dst_alpha, d.alpha_op, d.write_mask,
                        d.depth_enable, d.depth_write, d.depth_func, d.fill_mode, d.cull_mode,
                        d.front_counter_clockwise, d.depth_clip));
  // Setting the second word to 1 makes the state untranslatable, and the summary reports that as a
  // word instead of throwing.
  EXPECT_EQ(DescribeBlendRasterState({0x00010001, 0x1, 0, 0, 15, 0}), "undecodable");
}

TEST(NativeShadowDrawsTest, TheDrawsFileStartsWithItsHeader) {
  std::vector<Entry> entries(2);
  // Different indices make the two lines differ, so swapped entries would be noticed.
  entries[1].i = 1;
  const std::string file = EncodeShadowDraws("guest", 42, entries);
  const std::string header = "{\"format\":\"qel-shadow-draws\",\"version\":1,\"side\":\"guest\",\"frame\":42,\"draws\":2}\n";
  // Stops here on a mismatch, because substr below throws when the file is shorter than the
  // header.
  ASSERT_EQ(file.substr(0, header.size()), header);
  EXPECT_EQ(file.substr(header.size()), EncodeShadowDraw(entries[0]) + "\n" + EncodeShadowDraw(entries[1]) + "\n");
  EXPECT_EQ(EncodeShadowDraws("native", 0, {}),
            "{\"format\":\"qel-shadow-draws\",\"version\":1,\"side\":\"native\",\"frame\":0,\"draws\":0}\n");
}

// The numeric members hold different values, so two that change places alter the line.
TEST(NativeShadowDrawsTest, TheFrameLinePacksItsValuesInOrder) {
  NativeShadowFrameLine l;
  l.frame = 9;
  // Owner and renderer are 32-bit here and print as eight hex digits, unlike the sixteen of a
  // draw's identifiers.
  l.owner = 0x8202B000;
  l.renderer = 0xAB;
  l.views = 1;
  l.serial = 2;
  l.motion_tick = 3;
  l.motion_fraction = "0.5";
  l.motion_steps = 4;
  l.tick_frame = true;
  // These strings are JSON already: the value brings its own quotes, or is the bare word null, and
  // the encoder inserts it as it stands.
  l.native_image = "\"n.bmp\"";
  l.native_draws = "\"n.jsonl\"";
  l.native_count = 5;
  l.guest_image = "null";
  l.guest_draws = "\"g.jsonl\"";
  l.guest_count = 6;
  l.guest_error = "null";
  l.tone_holds = 7;
  l.lifetime_holds = 8;
  l.restored_words = 10;
  // Holds the inside of an array, as excluded does; the encoder adds just the brackets.
  l.restored = "{\"name\":\"a\",\"address\":\"82000000\",\"words\":1,\"changed\":1}";
  l.samplers_restored = 11;
  l.scene_native = "null";
  l.scene_guest = "null";
  l.scene_error = "null";
  l.excluded = "\"x\",\"y\"";
  EXPECT_EQ(EncodeShadowFrameLine(l),
            "{\"format\":\"qel-shadow-frame\",\"version\":1,\"frame\":9,\"owner\":\"8202b000\",\"renderer\":\"000000ab\","
            "\"views\":1,\"serial\":2,\"motion\":{\"tick\":3,\"fraction\":0.5,\"steps\":4,\"unlocked\":false,"
            "\"interpolate\":false},\"tick_frame\":true,\"native\":{\"image\":\"n.bmp\",\"draws\":\"n.jsonl\","
            "\"count\":5},\"guest\":{\"image\":null,\"draws\":\"g.jsonl\",\"count\":6,\"error\":null},"
            "\"held\":{\"tone\":7,\"lifetime\":8},\"restored_words\":10,\"restored\":[{\"name\":\"a\",\"address\":"
            "\"82000000\",\"words\":1,\"changed\":1}],\"samplers_restored\":11,\"scene\":{\"native\":null,"
            "\"guest\":null,\"error\":null},\"excluded\":[\"x\",\"y\"]}");
}

TEST(NativeShadowDrawsTest, CaptureControlsStartAndResetTheTap) {
  NativeDrawListRecorder tap;
  BeginDrawListCapture(tap, "native.begin");
  EXPECT_TRUE(tap.Capturing());
  EXPECT_EQ(tap.Label(), "native.begin");
  EXPECT_EQ(tap.OwnerThread(), NativeDrawListRecorder::CallingThreadId());
  EXPECT_TRUE(tap.Records().empty());
  // No target: the state is saved, then the forward throws.
  EXPECT_THROW(tap.PushState(), std::runtime_error);
  ASSERT_EQ(tap.StateStackDepth(), 1u);
  // Reset drops the saved states but leaves capturing on and the label in place.
  ResetDrawListCapture(tap);
  EXPECT_EQ(tap.StateStackDepth(), 0u);
  EXPECT_TRUE(tap.Capturing());
  EXPECT_EQ(tap.Label(), "native.begin");
}

}  // namespace
}  // namespace qel::native
