/*
 * Checks text rewrites of shader source by comparing whole output strings: one repairs a DXT5
 * normal function in place, the other appends a copy of a vertex entry that reverses depth. Input
 * that a rewrite cannot handle raises std::runtime_error, and the exact message is part of what is
 * checked. The depth rewrite also takes a stage, an entry name and a preprocessing callback, so
 * these tests pass small lambdas instead of running a preprocessor. The last test feeds both
 * rewrites inputs of about a megabyte.
 */
#include "native_graphics/shaders/native_effect_rewrites.h"

#include <gtest/gtest.h>


namespace qel::native {
namespace {

// The N.z statement has blanks around the dot and inside the parentheses, so a matcher tied to one
// spacing would miss it.
constexpr const char kAuthored[] =
    "float3 tex2D_DXT5N_xGxR(sampler2D s, float2 uv)\n"
    "{\n"
    "    float3 N;\n"
    "    N.xy = tex2D(s, uv).ag * 2 - 1;\n"
    "    N . z = sqrt( 1 - dot( N.xy , N.xy ) ) ;\n"
    "    return N;\n"
    "}\n";

// Differs from kAuthored in the N.z statement alone. For N.xy = (0.8, 0.8) the difference is 1 -
// 1.28 = -0.28; the conditional turns that into 0, so sqrt never gets a negative operand.
constexpr const char kFixed[] =
    "float3 tex2D_DXT5N_xGxR(sampler2D s, float2 uv)\n"
    "{\n"
    "    float3 N;\n"
    "    N.xy = tex2D(s, uv).ag * 2 - 1;\n"
    "    float QelNormalZSquared=1-dot(N.xy,N.xy); N.z=sqrt(QelNormalZSquared<0?0:QelNormalZSquared);\n"
    "    return N;\n"
    "}\n";

TEST(NormalizePrelude, IsTheFixedText) {
  // The length covers the middle of the text, which the two checks on its ends do not look at.
  EXPECT_EQ(kNativeNormalizePrelude.size(), 379u);
  EXPECT_TRUE(kNativeNormalizePrelude.starts_with("\nfloat QelNativeNormalize(float v) {"));
  // The define has to come last: a macro affects only the text after it, so the prelude's own
  // function above it is not redirected to itself.
  EXPECT_TRUE(kNativeNormalizePrelude.ends_with("#define normalize QelNativeNormalize\n"));
}

TEST(Dxt5FixUp, ReplacesTheAuthoredReconstructionAndIsIdempotent) {
  const std::string source = std::string("// before\n") + kAuthored + "float4 main() : COLOR { return 0; }\n";
  const std::string fixed = FixAuthoredDxt5NormalReconstruction(source);
  EXPECT_EQ(fixed, std::string("// before\n") + kFixed + "float4 main() : COLOR { return 0; }\n");
  // A body without a known reconstruction throws, so the repaired form has to count as known for a
  // second pass to succeed.
  EXPECT_EQ(FixAuthoredDxt5NormalReconstruction(fixed), fixed);
}

// Both inputs come back unchanged instead of throwing. The second does hold the authored formula,
// but in an inner block, and a body with nested braces is not treated as the function to repair.
TEST(Dxt5FixUp, LeavesOtherShapesAlone) {
  struct Case {
    const char* name;
    std::string source;
  };
  const Case cases[] = {
      {"no function", "float4 main() : COLOR { return 0; }"},
      {"nested braces",
       "float3 tex2D_DXT5N_xGxR(float2 uv) { float3 N = 0; { N.z = sqrt(1 - dot(N.xy, N.xy)); } return N; }"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(FixAuthoredDxt5NormalReconstruction(c.source), c.source);
  }
}

TEST(Dxt5FixUp, OnlyTheFirstDefinitionIsExamined) {
  const std::string source = std::string(kAuthored) + kAuthored;
  EXPECT_EQ(FixAuthoredDxt5NormalReconstruction(source), std::string(kFixed) + kAuthored);
}

// The function is found and its body is flat, but z is computed in no known way. That is an error,
// unlike the shapes above that pass through.
TEST(Dxt5FixUp, RefusesAnUnknownReconstruction) {
  try {
    FixAuthoredDxt5NormalReconstruction("float3 tex2D_DXT5N_xGxR(float2 uv) { return float3(uv, 1); }");
    ADD_FAILURE();
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "unrecognized authored DXT5 normal reconstruction");
  }
}

// Returns the text with two NUL characters appended. The expected strings below contain none, so a
// rewrite that let this padding through would fail the exact comparisons.
NativePreprocess Identity() {
  return [](const std::string& text) { return std::optional<std::string>(text + std::string(2, '\0')); };
}

constexpr const char kVertexEffect[] =
    "struct VS_OUT { float4 Pos : POSITION; float2 uv : TEXCOORD0; };\n"
    "VS_OUT main(float4 p : POSITION, float2 uv : TEXCOORD0) { VS_OUT o; o.Pos = p; o.uv = uv; return o; }\n";

// The reversed entry copies the entry's body (Wine's compiler cannot call
// user functions) and reverses the position at each return.
TEST(ReversedDepth, ExactCopyForMain) {
  const ReversedDepthSource result = RewriteForReversedDepth(kVertexEffect, 0, "main", Identity());
  EXPECT_EQ(result.entry, "qel_native_reversed_depth_entry");
  // The original text stays in front and the new entry is appended. Setting z to w - z turns depth
  // z/w into 1 - z/w after the divide: w = 2, z = 0.5 gives z = 1.5, so 0.25 becomes 0.75.
  EXPECT_EQ(result.source,
            std::string(kVertexEffect) +
                "\nVS_OUT qel_native_reversed_depth_entry(float4 p : POSITION, float2 uv : TEXCOORD0) { VS_OUT o; "
                "o.Pos = p; o.uv = uv; { VS_OUT qel_native_result=o; qel_native_result.Pos.z=qel_native_result.Pos.w-"
                "qel_native_result.Pos.z; return qel_native_result; } }\n");
}

TEST(ReversedDepth, EveryReturnIsReversedAndOnlyWholeWords) {
  // The variable named returned must survive untouched, while return(o) without a blank must still
  // be recognised as a return.
  const std::string source =
      "struct O { float4 P : SV_Position; };\n"
      "O main(float4 p : POSITION) { O o; o.P = p; float returned = 1; if (p.x > 0) return(o); { o.P.x = returned; "
      "return o; } }\n";
  const std::string reversed = RewriteForReversedDepth(source, 0, "main", Identity()).source.substr(source.size());
  const std::string step = "qel_native_result.P.z=qel_native_result.P.w-qel_native_result.P.z; return qel_native_result; }";
  // Each return becomes a braced block because it turns into several statements. Under the
  // unbraced if, only the first of them would otherwise be conditional.
  EXPECT_EQ(reversed, "\nO qel_native_reversed_depth_entry(float4 p : POSITION) { O o; o.P = p; float returned = 1; "
                      "if (p.x > 0) { O qel_native_result=(o); " + step + " { o.P.x = returned; { O qel_native_result=o; " +
                      step + " } }\n");
  try {
    // The missing semicolon after return o leaves the statement without an end, and the whole
    // entry is refused rather than copied with a return left unreversed.
    RewriteForReversedDepth("struct O { float4 P : POSITION; };\nO main() { O o; return o }\n", 0, "main", Identity());
    ADD_FAILURE() << "accepted";
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "unsupported reversed-depth entry signature: main");
  }
}

// Also covers spellings of the position semantic: sv_position in lower case and POSITION0 are both
// accepted, while POSITION1 is refused further down.
TEST(ReversedDepth, EmptyParameterListAndTrailingComma) {
  const std::string empty = "struct O { float4 P : sv_position; };\nO main() { O o; o.P = 0; return o; }\n";
  EXPECT_EQ(RewriteForReversedDepth(empty, 0, "main", Identity()).source,
            empty +
                "\nO qel_native_reversed_depth_entry() { O o; o.P = 0; { O qel_native_result=o; "
                "qel_native_result.P.z=qel_native_result.P.w-qel_native_result.P.z; return qel_native_result; } }\n");
  const std::string trailing =
      "struct O { float4 P : POSITION0; };\nO main(in float4 p : POSITION, uniform float s = 2,) { O o; o.P = p; "
      "return o; }\n";
  EXPECT_NE(RewriteForReversedDepth(trailing, 0, "main", Identity())
                .source.find("qel_native_reversed_depth_entry(in float4 p : POSITION, uniform float s = 2,) {"),
            std::string::npos);
}

TEST(ReversedDepth, Refusals) {
  struct Case {
    const char* name;
    std::string source;
    std::uint8_t stage;
    std::string entry;
    std::string message;
  };
  const std::string position = "struct O { float4 P : POSITION; };\n";
  // Each message names the step that refused. The register(c0) clause fails at the signature,
  // whereas the doubled semantic gets as far as the parameter check. Parameters are quoted as cut
  // at the comma, hence the two blanks before uniform in the last message. The entry name is
  // checked as an identifier, so .* cannot act as a pattern.
  const Case cases[] = {
      {"pixel", kVertexEffect, 1, "main", "depth reversal requires a vertex shader"},
      {"preprocessing", "#error", 0, "main", "cannot preprocess reversed-depth vertex shader"},
      {"not an identifier", kVertexEffect, 0, "ma(in", "invalid reversed-depth entry identifier"},
      {"pattern characters", kVertexEffect, 0, ".*", "invalid reversed-depth entry identifier"},
      {"missing", kVertexEffect, 0, "other", "unsupported reversed-depth entry signature: other"},
      {"return semantic", "float4 main(float4 p : POSITION) : POSITION { return p; }", 0, "main",
       "unsupported reversed-depth entry signature: main"},
      {"plain float4", "float4 main(float4 p : POSITION) { return p; }", 0, "main",
       "reversed-depth entry must return a structure"},
      {"position1", "struct O { float4 P : POSITION1; };\nO main() { O o; return o; }", 0, "main",
       "reversed-depth entry needs a float4 position"},
      {"out parameter", position + "O main(out float4 p : POSITION) { O o; return o; }", 0, "main",
       "unsupported reversed-depth entry parameter: out float4 p : POSITION"},
      {"array parameter", position + "O main(float4 p[2]) { O o; return o; }", 0, "main",
       "unsupported reversed-depth entry parameter: float4 p[2]"},
      {"register clause", position + "O main(uniform float4 c : register(c0)) { O o; return o; }", 0, "main",
       "unsupported reversed-depth entry signature: main"},
      {"register on a plain semantic", position + "O main(float4 p : POSITION, uniform float4 c : C0 : X) { O o; return o; }",
       0, "main", "unsupported reversed-depth entry parameter:  uniform float4 c : C0 : X"},
  };
  // An empty optional stands for failed preprocessing; here just the source starting with #error
  // takes that path.
  const NativePreprocess preprocess = [](const std::string& text) -> std::optional<std::string> {
    if (text.starts_with("#error")) return std::nullopt;
    return text;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      RewriteForReversedDepth(c.source, c.stage, c.entry, preprocess);
      ADD_FAILURE() << "accepted";
    } catch (const std::runtime_error& error) {
      EXPECT_EQ(error.what(), c.message);
    }
  }
}

// A 1 MiB effect whose function body is one long run: the rewrites finish
// quickly and on a bounded stack (a backtracking engine recursed once per
// character here and overflowed).
TEST(Rewrites, OneMebibyteBodyRunsInBoundedStackAndTime) {
  std::string body(1u << 20, 'x');
  // A blank every 64 characters breaks the run into words of 63 letters, giving the matchers 16384
  // word boundaries to try.
  for (std::size_t i = 0; i < body.size(); i += 64) body[i] = ' ';
  const std::string fix_source = "float3 tex2D_DXT5N_xGxR(float2 uv) {" + body + "N.z = sqrt(1 - dot(N.xy, N.xy));}";
  EXPECT_NE(FixAuthoredDxt5NormalReconstruction(fix_source).find("QelNormalZSquared"), std::string::npos);
  const std::string params(1u << 20, ' ');
  const std::string vertex = "struct O { float4 P : POSITION; " + body + "};\nO main(float4 p : POSITION" + params +
                             ") {" + body + "}\n";
  EXPECT_NE(RewriteForReversedDepth(vertex, 0, "main", Identity()).source.find("qel_native_reversed_depth_entry(float4 p"),
            std::string::npos);
  // Many false starts: every one must not rescan the rest.
  std::string starts;
  // Each start is 24 characters, so the text is 960000 long and no parenthesis ever closes.
  // Scanning to the end from every start would cost about 19 billion steps.
  for (int i = 0; i < 40000; ++i) starts += "float3 tex2D_DXT5N_xGxR(";
  EXPECT_EQ(FixAuthoredDxt5NormalReconstruction(starts), starts);
}

}  // namespace
}  // namespace qel::native
