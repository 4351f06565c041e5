/*
 * Covers the path from a shader file on disk to a parsed effect. Bytes are read raw, expanded if
 * they carry the SGSL signature, and parsed as a DXSL container through a reader that checks each
 * access. Valid inputs are built by test writers and must survive the round trip. Damaged ones
 * must end in one of a fixed set of error texts, which the tests compare word for word.
 */
#include "native_graphics/shaders/native_shader_asset.h"

#include <gtest/gtest.h>

#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "native_graphics/shaders/native_effect_container.h"
#include "native_graphics/shaders/native_shader_asset_reader.h"
#include "shader_asset_writer.h"
#include "test_support/temp_dir.h"

namespace qel::native {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Builds a packed asset by hand: four signature bytes, the declared output size in the word at
// offset 4, then the stream. The declared size is independent of the stream, so a test can make
// the two disagree.
Bytes Sgsl(std::uint32_t declared, const Bytes& stream) {
  Bytes out = {'S', 'G', 'S', 'L', 0, 0, 0, 0};
  test::PutWord(out, 4, declared);
  out.insert(out.end(), stream.begin(), stream.end());
  return out;
}

// Returns the message of a runtime_error, or "no error" if the call returns. An exception of
// another type is not caught here and fails the test.
template <typename Call>
std::string ErrorOf(Call call) {
  try {
    call();
  } catch (const std::runtime_error& error) {
    return error.what();
  }
  return "no error";
}

// The counts matter to ParseRefusals, which computes byte offsets from three entries and two
// passes. The first item carries state pairs and the second pass is empty, so both shapes are
// parsed.
Effect SampleEffect() {
  Effect effect;
  effect.hlsl = "float4 main() : SV_TARGET { return 1; }";
  effect.entries = {{0, "VS", "vs_3_0"}, {1, "PS", "ps_3_0"}, {1, "PS2", "ps_3_0"}};
  effect.passes = {{"first", {{"VS", "vs_3_0", "PS", "ps_3_0", {{1, 2}, {3, 4}}}, {"VS", "vs_3_0", "PS2", "ps_3_0", {}}}},
                   {"second", {}}};
  return effect;
}

// Flag bits are taken from the lowest up, 1 for a literal and 0 for a two-byte reference. In the
// first stream 0x03 gives literals a and b, then a reference. Bytes 0xEE 0xF1 hold position 0xFEE,
// which is 4078, and length 1 + 3 = 4. Output starts at that ring position, so the copy runs on
// into bytes it has just written and yields "abab".
TEST(ShaderAsset, Expansion) {
  // Literals a and b, then ring position 4078 for four bytes: the
  // reference reads what it writes.
  EXPECT_EQ(DecodeShaderAsset(Sgsl(6, {0x03, 'a', 'b', 0xEE, 0xF1})), (Bytes{'a', 'b', 'a', 'b', 'a', 'b'}));
  // Before anything is written the ring holds zeros.
  EXPECT_EQ(DecodeShaderAsset(Sgsl(3, {0x00, 0x00, 0x00})), (Bytes{0, 0, 0}));
  // A declared size of zero is complete at once, so the missing flag byte is no error.
  EXPECT_EQ(DecodeShaderAsset(Sgsl(0, {})), Bytes{});
  // Bytes after the declared size are ignored.
  EXPECT_EQ(DecodeShaderAsset(Sgsl(1, {0xFF, 'x', 'y', 'z'})), (Bytes{'x'}));
  // Input without the full signature passes through unchanged, even when it is shorter than the
  // signature.
  EXPECT_EQ(DecodeShaderAsset(Bytes{'S', 'G', 'S'}), (Bytes{'S', 'G', 'S'}));
  EXPECT_EQ(DecodeShaderAsset(Bytes{}), Bytes{});
  EXPECT_EQ(DecodeShaderAsset(Bytes{'D', 'X', 'S', 'L', 9}), (Bytes{'D', 'X', 'S', 'L', 9}));

  const Bytes effect = test::BuildDxsl(SampleEffect());
  EXPECT_EQ(DecodeShaderAsset(test::CompressSgsl(effect)), effect);
  // Shows that the test compressor really writes references. As literals alone, 5000 bytes would
  // need 625 flag bytes more, and the round trip above would leave matches untested.
  EXPECT_LT(test::CompressSgsl(Bytes(5000, 'q')).size(), 1000u);
}

TEST(ShaderAsset, ExpansionRefusals) {
  struct Case {
    const char* name;
    Bytes input;
    std::string expected;
  };
  // The declared size is checked before the stream, so 16 MiB + 1 with no data reports the limit,
  // not truncation. In "match longer than the rest" one literal and a match of three would give 4
  // bytes where 3 are declared. The last case carries no signature, so the input limit also
  // applies to data that would otherwise pass through.
  const Case cases[] = {
      {"seven bytes", {'S', 'G', 'S', 'L', 1, 0, 0}, "truncated shader asset"},
      {"declares 16 MiB + 1", Sgsl(16777217, {}), "decoded shader exceeds size limit"},
      {"no flag byte", Sgsl(1, {}), "truncated shader asset"},
      {"no literal", Sgsl(1, {0x01}), "truncated shader asset"},
      {"half a reference", Sgsl(3, {0x00, 0x00}), "truncated shader asset"},
      {"stream ends early", Sgsl(4, {0x03, 'a', 'b'}), "truncated shader asset"},
      {"match longer than the rest", Sgsl(3, {0x01, 'a', 0xEE, 0xF0}), "SGSL match exceeds declared output size"},
      {"over 16 MiB", Bytes(16777217, 0), "shader asset exceeds size limit"},
  };
  for (const Case& test : cases) {
    EXPECT_EQ(ErrorOf([&] { DecodeShaderAsset(test.input); }), test.expected) << test.name;
  }
}

TEST(ShaderAsset, ReaderBounds) {
  const Bytes bytes = {4, 0, 0, 0, 'h', 'i', 0, 'x'};
  const ShaderAssetReader little(bytes, ShaderAssetReader::ByteOrder::kLittle);
  const ShaderAssetReader big(bytes, ShaderAssetReader::ByteOrder::kBig);
  EXPECT_EQ(little.Word(0), 4u);
  EXPECT_EQ(big.Word(0), 0x04000000u);
  EXPECT_EQ(little.Offset(0, 0), 4u);
  EXPECT_EQ(little.String(4), "hi");
  EXPECT_EQ(little.String(6), "");
  // A word needs four bytes, and 5 + 4 = 9 exceeds the size of 8.
  EXPECT_EQ(ErrorOf([&] { little.Word(5); }), "truncated shader asset");
  // Adding 4 to this position wraps to 2 in 64 bits, so a check written as position + 4 <= size
  // would let it through.
  EXPECT_EQ(ErrorOf([&] { little.Word(~0ull - 1); }), "truncated shader asset");
  EXPECT_EQ(ErrorOf([&] { little.Offset(4, 0); }), "truncated shader asset") << "'h' 'i' 0 'x' points far out";
  EXPECT_EQ(ErrorOf([&] { little.Offset(~0ull, 4); }), "truncated shader asset");
  // Position 7 is inside the data, but no NUL follows. Position 8 is outside it, so the next line
  // gets the other message.
  EXPECT_EQ(ErrorOf([&] { little.String(7); }), "unterminated shader string");
  EXPECT_EQ(ErrorOf([&] { little.String(8); }), "truncated shader asset");
  // A start past the end is refused even for an array of zero elements.
  EXPECT_EQ(ErrorOf([&] { little.CheckArray(9, 0, 1); }), "truncated shader asset");
  // Two elements of two bytes from position 4 end exactly at 8 and fit; three would end at 10.
  EXPECT_EQ(ErrorOf([&] { little.CheckArray(4, 2, 2); }), "no error");
  EXPECT_EQ(ErrorOf([&] { little.CheckArray(4, 3, 2); }), "invalid shader array extent");
  // The byte count 2^62 * 8 is 2^65, which wraps to 0 in 64 bits, so a plain product would look
  // like an empty array.
  EXPECT_EQ(ErrorOf([&] { little.CheckArray(0, 1ull << 62, 8); }), "invalid shader array extent");

  const Bytes at_end = {4, 0, 0, 0};
  EXPECT_EQ(ShaderAssetReader(at_end, ShaderAssetReader::ByteOrder::kLittle).Offset(0, 0), 4u)
      << "an offset equal to the size is accepted";
}

TEST(ShaderAsset, ParsesEffects) { EXPECT_EQ(ParseShaderEffect(test::BuildDxsl(SampleEffect())), SampleEffect()); }

TEST(ShaderAsset, ParseRefusals) {
  struct Case {
    const char* name;
    Bytes input;
    std::string expected;
  };
  std::vector<Case> cases;
  const Bytes good = test::BuildDxsl(SampleEffect());
  // Each edit works on its own copy of the valid container, so a case has a single defect and its
  // message can be traced to it.
  const auto edited = [&good](auto edit) {
    Bytes bytes = good;
    edit(bytes);
    return bytes;
  };
  // Reads the low 16 bits of the HLSL offset, which is enough while the sample effect stays below
  // 64 KiB.
  const std::size_t hlsl_at = good[4] | good[5] << 8;
  cases.push_back({"over 16 MiB", Bytes(16777217, 0), "effect exceeds size limit"});
  cases.push_back({"23 bytes", Bytes(good.begin(), good.begin() + 23), "truncated shader asset"});
  cases.push_back({"magic", edited([](Bytes& b) { b[0] = 'X'; }), "missing DXSL signature"});
  cases.push_back({"HLSL at the size", edited([&](Bytes& b) { test::PutWord(b, 4, static_cast<std::uint32_t>(b.size())); }),
                   "truncated shader asset"});
  cases.push_back({"HLSL at an unterminated last byte", edited([&](Bytes& b) {
                     b.back() = 'z';
                     test::PutWord(b, 4, static_cast<std::uint32_t>(b.size() - 1));
                   }),
                   "unterminated shader string"});
  cases.push_back({"empty HLSL", edited([&](Bytes& b) { b[hlsl_at] = 0; }), "empty HLSL source"});
  cases.push_back({"entry table past the end", edited([](Bytes& b) { test::PutWord(b, 16, 1u << 30); }),
                   "invalid shader array extent"});
  // In 32 bits the first entry's name offset would wrap to byte 3 ("L").
  cases.push_back({"offset that wraps in 32 bits", edited([](Bytes& b) { test::PutWord(b, 24 + 4, 0xFFFFFFFFu - 24 + 3 + 1); }),
                   "truncated shader asset"});
  cases.push_back({"stage 2", edited([](Bytes& b) { test::PutWord(b, 24, 2); }), "unknown shader stage"});
  cases.push_back({"pass table past the end", edited([](Bytes& b) { test::PutWord(b, 8, 1u << 30); }),
                   "invalid shader array extent"});
  cases.push_back({"state pairs past the end", edited([&](Bytes& b) {
                     // Skips the 24-byte header, three entries and two passes of 12 bytes each,
                     // which puts the first item at byte 84. Its second word is the pair count
                     // that gets inflated.
                     const std::size_t first_item = 24 + 12 * 3 + 12 * 2;
                     test::PutWord(b, first_item + 4, 1u << 28);
                   }),
                   "invalid shader array extent"});
  Effect other_profile = SampleEffect();
  // The entry name still matches, so this shows that a pass must agree with an entry on the
  // profile too.
  other_profile.passes[0].items[0].vertex_profile = "vs_2_0";
  cases.push_back({"vertex profile differs", test::BuildDxsl(other_profile), "pass refers to an undeclared shader entry"});
  Effect wrong_stage = SampleEffect();
  // Name and profile both match the declared vertex entry, which leaves the stage as the sole
  // mismatch.
  wrong_stage.passes[0].items[1].pixel_entry = "VS";
  wrong_stage.passes[0].items[1].pixel_profile = "vs_3_0";
  cases.push_back({"pixel names a vertex entry", test::BuildDxsl(wrong_stage), "pass refers to an undeclared shader entry"});

  // A bare header with zero counts. The HLSL offset 23 points at its last byte, a NUL, so the
  // string is readable but empty.
  Bytes minimal(24, 0);
  test::PutWord(minimal, 0, 0x4C535844);
  test::PutWord(minimal, 4, 23);
  cases.push_back({"24 bytes, HLSL at a NUL", minimal, "empty HLSL source"});

  for (const Case& test : cases) {
    EXPECT_EQ(ErrorOf([&] { ParseShaderEffect(test.input); }), test.expected) << test.name;
  }
}

TEST(ShaderAsset, ManyRecordsNamingOneLongStringAreRefused) {
  // 100,000 entries whose names all point at one 1 MiB string.
  Bytes bytes(24 + 12 * 100000, 0);
  test::PutWord(bytes, 0, 0x4C535844);
  const std::size_t text = bytes.size();
  bytes.insert(bytes.end(), 1 << 20, 'n');
  bytes.push_back(0);
  test::PutWord(bytes, 4, static_cast<std::uint32_t>(text));
  test::PutWord(bytes, 16, 100000);
  test::PutWord(bytes, 20, 24);
  for (std::size_t i = 0; i < 100000; ++i) {
    const std::size_t record = 24 + 12 * i;
    // String offsets count from the start of their own record, so each record needs a different
    // value to reach the same text: 1,200,000 for the first, 12 less for each one after it.
    test::PutWord(bytes, record + 4, static_cast<std::uint32_t>(text - record));
    test::PutWord(bytes, record + 8, static_cast<std::uint32_t>(text - record));
  }
  EXPECT_EQ(ErrorOf([&] { ParseShaderEffect(bytes); }), "effect exceeds size limit");
}

TEST(ShaderAsset, FileLoader) {
  const test::TempDir dir;
  const std::string plain = "float4 x;";
  EXPECT_EQ(ReadShaderAssetFile(dir.Write("plain.fx", plain)), Bytes(plain.begin(), plain.end()));
  const Bytes raw(plain.begin(), plain.end());
  const Bytes packed = test::CompressSgsl(raw);
  // The loader expands packed files itself, so callers get the same bytes whether or not the file
  // was packed.
  EXPECT_EQ(ReadShaderAssetFile(dir.Write("packed.fx", std::string(packed.begin(), packed.end()))), raw);
  EXPECT_EQ(ReadShaderAssetFile(dir.Write("empty.fx", "")), Bytes{});
  // Bytes are read raw: no line-end translation.
  EXPECT_EQ(ReadShaderAssetFile(dir.Write("crlf.fx", "a\r\nb\x1a")), (Bytes{'a', '\r', '\n', 'b', 0x1a}));

  const auto missing = dir.path() / "missing.fx";
  EXPECT_EQ(ErrorOf([&] { ReadShaderAssetFile(missing); }), "cannot open " + missing.string());
  // One byte over 16 MiB. This message comes from the loader and names the path, unlike the
  // decoder's message for bad.fx below.
  const auto large = dir.Write("large.fx", std::string(16777217, ' '));
  EXPECT_EQ(ErrorOf([&] { ReadShaderAssetFile(large); }), "invalid shader file size: " + large.string());
  const auto bad = dir.Write("bad.fx", "SGSL\x05");
  EXPECT_EQ(ErrorOf([&] { ReadShaderAssetFile(bad); }), "truncated shader asset");
}

// Damaged copies of valid files end in one of the fixed texts, never in a
// crash or an overrun (the sanitizers watch this one).
TEST(ShaderAsset, RandomCorruptionsEndInAFixedText) {
  const Bytes effect = test::BuildDxsl(SampleEffect());
  const Bytes packed = test::CompressSgsl(effect);
  // "no error" belongs in the list because some damage is harmless, such as a changed letter in
  // the HLSL text or a cut that keeps the whole length.
  const std::vector<std::string> texts = {"truncated shader asset",
                                          "SGSL match exceeds declared output size",
                                          "decoded shader exceeds size limit",
                                          "missing DXSL signature",
                                          "unterminated shader string",
                                          "empty HLSL source",
                                          "invalid shader array extent",
                                          "unknown shader stage",
                                          "pass refers to an undeclared shader entry",
                                          "effect exceeds size limit",
                                          "no error"};
  // The seed is fixed and the generator's sequence is set by the standard, so a failing round
  // number can be reproduced.
  std::mt19937 random(2212);
  for (int round = 0; round < 4000; ++round) {
    Bytes bytes = round % 2 ? packed : effect;
    const int damage = 1 + static_cast<int>(random() % 4);
    for (int d = 0; d < damage; ++d) {
      const std::size_t at = random() % bytes.size();
      switch (random() % 3) {
        case 0: bytes[at] = static_cast<std::uint8_t>(random()); break;
        case 1: bytes[at] ^= static_cast<std::uint8_t>(1u << (random() % 8)); break;
        // Keeps at least one byte, so the modulo by the size on the next pass does not divide by
        // zero.
        default: bytes.resize(at + 1); break;
      }
    }
    const std::string error = ErrorOf([&] { ParseShaderEffect(DecodeShaderAsset(bytes)); });
    EXPECT_NE(std::find(texts.begin(), texts.end(), error), texts.end()) << round << ": " << error;
  }
}

}  // namespace
}  // namespace qel::native
