/*
 * Checks the rewrite that gives a vertex entry a companion reading its world matrix from four
 * per-instance inputs instead of the g_mWorld constant. BuildInstancedSource returns a variant
 * holding either the new source or a refusal with a message; two helpers flatten that to a string
 * for comparison. The new source keeps the original text, sends uses of the matrix to a static
 * global, and appends an entry that fills the global before running a copy of the body. The
 * closing test throws random token mixes at this rewrite and at the two other effect rewrites.
 */
#include "native_graphics/shaders/native_instanced_source.h"

#include <gtest/gtest.h>

#include <random>
#include <stdexcept>

#include "native_graphics/shaders/native_effect_rewrites.h"

namespace qel::native {
namespace {

std::string Refusal(const std::string& source, const std::string& entry = "main") {
  auto built = BuildInstancedSource(source, entry, true);
  if (auto* refusal = std::get_if<InstancedRefusal>(&built)) return refusal->message;
  return "accepted";
}

// A refusal comes back as text with a prefix, so a failed exact comparison prints the reason
// instead of ending in a bad variant access.
std::string Built(const std::string& source, bool transpose, const std::string& entry = "main") {
  auto built = BuildInstancedSource(source, entry, transpose);
  if (auto* refusal = std::get_if<InstancedRefusal>(&built)) return "refused: " + refusal->message;
  return std::get<InstancedSource>(built).source;
}

TEST(InstancedSource, RefusalsInStepOrder) {
  struct Case {
    const char* name;
    std::string source;
    std::string entry;
    std::string message;
  };
  const std::string world = "float4x4 g_mWorld;\n";
  // Some inputs break several rules to pin the order of checks: reserved names, then the world
  // declaration, then the entry signature, then its parameters. The first case also lacks a
  // declaration and has a bad entry name, yet reports the reserved name. A list holding just a
  // blank is refused, while an empty pair of parentheses is accepted below.
  const Case cases[] = {
      {"reserved prefix beats everything", "qel_instance_x; SV_VertexID", "ma(in", "reserved/system-value input"},
      {"vertex id in lower case", world + "float4 main(uint i : sv_vertexid) : POSITION { return 0; }", "main",
       "reserved/system-value input"},
      {"existing instance input", world + "float4 main(float4 r : QELINSTANCE0) : POSITION { return r; }", "main",
       "reserved/system-value input"},
      {"b register", "float4x4 g_mWorld : register(b0);\nfloat4 main() { return 0; }", "main",
       "unsupported world declaration"},
      {"no declaration", "float4 main() { return g_mWorld[0]; }", "main", "unsupported world declaration"},
      {"non-identifier name", world + "float4 main() { return 0; }", "m.*", "unsupported entry signature"},
      {"name with a parenthesis", world + "float4 main() { return 0; }", "main(", "unsupported entry signature"},
      {"return semantic", world + "float4 main(float4 p : POSITION) : POSITION { return p; }", "main",
       "unsupported entry signature"},
      {"blank list", world + "float4 main( ) { return 0; }", "main", "unsupported entry parameter"},
      {"out parameter", world + "float4 main(out float4 p : POSITION) { return 0; }", "main",
       "unsupported entry parameter"},
      {"uniform parameter", world + "float4 main(uniform float4 c) { return 0; }", "main",
       "unsupported entry parameter"},
      {"empty piece", world + "float4 main(float4 a,,float4 b) { return 0; }", "main", "unsupported entry parameter"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Refusal(c.source, c.entry), c.message);
  }
}

TEST(InstancedSource, RowMajorRegisterWorldIsNotTransposed) {
  const std::string source =
      "uniform row_major float4x4 g_mWorld : register(c12) < string ui = \"x\"; > ;\n"
      "float4 main(in float4 p : POSITION, float3 n : NORMAL0) { return mul(p, g_mWorld); }\n";
  // The three trailing NULs must not appear in the result. The declaration keeps g_mWorld while
  // its use in the original entry is replaced too, so both entries read the static global. With
  // the flag false, the four inputs become the matrix rows as they are.
  EXPECT_EQ(Built(source + std::string(3, '\0'), false),
            "static float4x4 qel_instance_world;\n"
            "uniform row_major float4x4 g_mWorld : register(c12) < string ui = \"x\"; > ;\n"
            "float4 main(in float4 p : POSITION, float3 n : NORMAL0) { return mul(p, qel_instance_world); "
            "}\n\n"
            "float4 qel_instance_entry(in float4 p : POSITION, float3 n : NORMAL0,float4 qel_instance_row0: "
            "QELINSTANCE0,float4 qel_instance_row1: QELINSTANCE1,float4 qel_instance_row2: QELINSTANCE2,float4 "
            "qel_instance_row3: QELINSTANCE3) { qel_instance_world=float4x4(qel_instance_row0,qel_instance_row1,"
            "qel_instance_row2,qel_instance_row3); { return mul(p, qel_instance_world); } }\n");
}

// The companion copies the entry's body rather than calling it, and spells
// the transpose out: Wine's compiler has neither user calls nor transpose().
TEST(InstancedSource, DefaultPackingIsTransposedAndEmptyListHasNoLeadingComma) {
  const std::string built = Built("float4x4 g_mWorld;\nfloat4 main() { return g_mWorld._11; }\n", true);
  EXPECT_NE(built.find("float4 qel_instance_entry(float4 qel_instance_row0: QELINSTANCE0,"), std::string::npos);
  // The constructor fills the matrix row by row, so listing every x first puts each input into a
  // column. An input row0 of (1, 2, 3, 4) ends up with _11 = 1 and _21 = 2.
  EXPECT_NE(built.find("qel_instance_world=float4x4(qel_instance_row0.x,qel_instance_row1.x,qel_instance_row2.x,"
                       "qel_instance_row3.x,qel_instance_row0.y,qel_instance_row1.y,qel_instance_row2.y,"
                       "qel_instance_row3.y,qel_instance_row0.z,qel_instance_row1.z,qel_instance_row2.z,"
                       "qel_instance_row3.z,qel_instance_row0.w,qel_instance_row1.w,qel_instance_row2.w,"
                       "qel_instance_row3.w); { return qel_instance_world._11; } }\n"),
            std::string::npos);
  EXPECT_EQ(built.find("transpose"), std::string::npos);
  // The search starts at the companion, because the original main() stands earlier in the text. If
  // the companion were absent this check would pass by itself; the earlier search for its
  // signature rules that out.
  EXPECT_EQ(built.find("main()", built.find("qel_instance_entry")), std::string::npos);
  EXPECT_NE(built.find("float4x4 g_mWorld;\nfloat4 main() { return qel_instance_world._11; }"), std::string::npos);
}

TEST(InstancedSource, TheCopiedBodyEndsAtItsOwnClosingBrace) {
  const std::string built = Built(
      "float4x4 g_mWorld;\nfloat4 main(float4 p : POSITION) { if (p.x > 0) { p = mul(p, g_mWorld); } return p; }\n"
      "float4 other() { return 1; }\n",
      false);
  // The first closing brace belongs to the if, so the end of the body has to be found by counting
  // depth. The last brace in the expected text closes the companion around the copied block, and
  // other() must not be drawn in.
  EXPECT_NE(built.find("qel_instance_row3); { if (p.x > 0) { p = mul(p, qel_instance_world); } return p; } }\n"),
            std::string::npos)
      << built;
  // One closing brace too few means the body never ends, which is reported as a signature error.
  EXPECT_EQ(Built("float4x4 g_mWorld;\nfloat4 main() { { return g_mWorld[0]; }\n", true),
            "refused: unsupported entry signature");
}

TEST(InstancedSource, TrailingCommaIsAccepted) {
  const std::string built = Built("float4x4 g_mWorld;\nfloat4 main(float4 p : POSITION,) { return p; }\n", true);
  EXPECT_NE(built.find("qel_instance_entry(float4 p : POSITION,,float4 qel_instance_row0"), std::string::npos);
  EXPECT_NE(built.find("; { return p; } }"), std::string::npos);
}

TEST(InstancedSource, UsesAreReplacedOnlyAsWholeWords) {
  // g_mWorldView begins with the matrix name, so a plain substring replacement would damage both
  // its declaration and its use.
  const std::string built =
      Built("shared float4x4 g_mWorld;\nfloat4 g_mWorldView;\nfloat4 main() { return g_mWorld[0] + g_mWorldView; }\n",
            true);
  EXPECT_NE(built.find("shared float4x4 g_mWorld;\nfloat4 g_mWorldView;"), std::string::npos);
  EXPECT_NE(built.find("return qel_instance_world[0] + g_mWorldView;"), std::string::npos);
}

TEST(InstancedSource, LongModifierRunsAndBodiesStayLinear) {
  std::string modifiers;
  // Each run is 800000 characters. The first ends at an unrelated float3, so a matcher that
  // restarted at every modifier and walked the rest of the run would take about 5 billion steps
  // before reaching the real declaration.
  for (int i = 0; i < 100000; ++i) modifiers += "uniform ";
  std::string body(1u << 20, 'a');
  const std::string source = modifiers + "float3 x;\n" + modifiers + "float4x4 g_mWorld;\nfloat4 main() {" + body + "}";
  EXPECT_EQ(Built(source, true).find("refused"), std::string::npos);
}

}  // namespace
}  // namespace qel::native

namespace qel::native {
namespace {

// Hostile effect text: random mixes of the tokens the matchers look for.
// Every rewrite answers with text or its refusal, never a crash (run under
// the sanitizers).
TEST(HostileEffects, RandomTokenSoupIsRefusedOrRewrittenCleanly) {
  const char* tokens[] = {"float3", "float4", "float4x4", "g_mWorld", "tex2D_DXT5N_xGxR", "struct", "O", "main",
                          "(", ")", "{", "}", "<", ">", ":", ";", ",", " ", "\n", "register", "c12", "b0",
                          "uniform", "row_major", "in", "out", "POSITION", "sv_position", "N.z", "=", "sqrt",
                          "1 - dot(N.xy, N.xy)", "QelNormalZSquared", "?", "0", "qel_instance_", "\0"};
  // Fixed seeds and the raw generator output make the 900 texts the same on every run, so a
  // failure can be repeated.
  for (const unsigned seed : {11u, 12u, 13u}) {
    std::mt19937 random(seed);
    for (int round = 0; round < 300; ++round) {
      std::string text;
      const int length = static_cast<int>(random() % 200);
      for (int i = 0; i < length; ++i) text += tokens[random() % std::size(tokens)];
      try {
        FixAuthoredDxt5NormalReconstruction(text);
      } catch (const std::runtime_error& error) {
        // This rewrite has a single permitted error text; any other message or exception type
        // fails the test.
        EXPECT_STREQ(error.what(), "unrecognized authored DXT5 normal reconstruction");
      }
      try {
        // Many refusals are possible here, so any std::runtime_error is accepted, while another
        // exception type would escape and fail the test.
        RewriteForReversedDepth(text, 0, "main", [](const std::string& t) { return std::optional<std::string>(t); });
      } catch (const std::runtime_error&) {
      }
      // Stands outside a try block because refusals come back as values; an exception from here
      // fails the test. The random flag draws from the same generator, so it also shifts the texts
      // of later rounds.
      BuildInstancedSource(text, "main", random() % 2 == 0);
    }
  }
}

}  // namespace
}  // namespace qel::native
