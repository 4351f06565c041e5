/*
 * Patches HLSL source text before it is compiled, by matching short token patterns instead of
 * parsing the language. One rewrite edits a known normal reconstruction in place, and the other
 * appends a transformed copy of a vertex shader entry after the preprocessed text. Both build an
 * HlslTextIndex over the text, locate spans with it and splice strings by byte position, so an
 * index answers for exactly the text it was built from. A shape that the matchers do not recognize
 * raises a runtime_error, so a half-rewritten shader is not returned.
 */
#include "native_graphics/shaders/native_effect_rewrites.h"

#include <stdexcept>
#include <string_view>
#include <vector>

#include "native_graphics/shaders/native_hlsl_scanner.h"

namespace qel::native {
namespace {

// Matches "N.z=sqrt(1-dot(N.xy,N.xy));" with any white space, or none, between the tokens. No
// token here demands a space before it.
const std::vector<HlslToken>& AuthoredReconstruction() {
  static const std::vector<HlslToken> tokens = {
      {"N"}, {"."}, {"z"}, {"="}, {"sqrt"}, {"("}, {"1"}, {"-"}, {"dot"}, {"("}, {"N"}, {"."}, {"xy"},
      {","}, {"N"}, {"."}, {"xy"}, {")"}, {")"}, {";"}};
  return tokens;
}

// The token form of kFixedReconstruction. The two must change together: if they drift apart, a
// source that was already rewritten matches neither list and FixAuthoredDxt5NormalReconstruction
// throws on it.
const std::vector<HlslToken>& AlreadyFixed() {
  static const std::vector<HlslToken> tokens = {
      {"float"}, {"QelNormalZSquared", true}, {"="}, {"1"}, {"-"}, {"dot"}, {"("}, {"N"}, {"."}, {"xy"},
      {","},     {"N"},  {"."},  {"xy"},  {")"},  {";"},   {"N"},  {"."}, {"z"}, {"="},
      {"sqrt"},  {"("},  {"QelNormalZSquared"}, {"<"}, {"0"}, {"?"}, {"0"}, {":"}, {"QelNormalZSquared"},
      {")"},     {";"}};
  return tokens;
}

// With N.xy = (0.8, 0.7) the dot product is 1.13, so the plain form takes the square root of
// -0.13, which is not a number. Here the negative value becomes 0 first.
constexpr std::string_view kFixedReconstruction =
    "float QelNormalZSquared=1-dot(N.xy,N.xy); N.z=sqrt(QelNormalZSquared<0?0:QelNormalZSquared);";

// "float3\s+tex2D_DXT5N_xGxR\s*\([^)]*\)\s*\{[^{}]*\}", leftmost.
std::optional<HlslSpan> FindReconstructionFunction(const HlslTextIndex& index) {
  const std::vector<bool> starts = FindAllOccurrences(index.Text(), "float3");
  for (std::size_t at = 0; at < starts.size(); ++at) {
    if (!starts[at]) continue;
    const std::optional<std::size_t> open = MatchHlslTokens(index, at, {{"float3"}, {"tex2D_DXT5N_xGxR", true}, {"("}});
    if (!open) continue;
    const std::size_t close = index.NextCloseParen(*open);
    if (!index.At(close, ')')) continue;
    const std::size_t brace = index.SpaceEnd(close + 1);
    if (!index.At(brace, '{')) continue;
    // NextBrace stops at either kind of brace, so a nested '{' in the body fails the check below
    // and this candidate is passed over.
    const std::size_t end = index.NextBrace(brace + 1);
    if (!index.At(end, '}')) continue;
    return HlslSpan{at, end + 1};
  }
  return std::nullopt;
}

// "\bstruct\s+<type>\s*\{([^{}]*)\}", leftmost: the body.
std::optional<std::string> FindStructureBody(const HlslTextIndex& index, std::string_view type) {
  const std::string_view text = index.Text();
  const std::vector<bool> type_at = FindAllOccurrences(text, type);
  const std::vector<bool> struct_at = FindAllOccurrences(text, "struct");
  for (std::size_t at = 0; at < text.size(); ++at) {
    if (!struct_at[at] || !index.WordStart(at)) continue;
    const std::size_t after = at + 6;
    const std::size_t name = index.SpaceEnd(after);
    // White space must separate "struct" from the name. The name is only compared as a prefix
    // here; the brace check below turns down longer ones, since for "Out" a "struct Out2 {" leaves
    // '2' where '{' is needed.
    if (name == after || name >= text.size() || !type_at[name]) continue;
    const std::size_t brace = index.SpaceEnd(name + type.size());
    if (!index.At(brace, '{')) continue;
    const std::size_t end = index.NextBrace(brace + 1);
    if (!index.At(end, '}')) continue;
    return std::string(text.substr(brace + 1, end - brace - 1));
  }
  return std::nullopt;
}

// "\bfloat4\s+(ident)\s*:\s*(?:SV_POSITION|POSITION)0?\s*;", any case.
std::optional<std::string> FindPositionMember(std::string_view body) {
  const HlslTextIndex index(body);
  const std::vector<bool> starts = FindAllOccurrences(body, "float4", true);
  for (std::size_t at = 0; at < body.size(); ++at) {
    if (!starts[at] || !index.WordStart(at)) continue;
    const std::size_t after = at + 6;
    const std::size_t name = index.SpaceEnd(after);
    // This also drops "float4x4", where the character right after "float4" is 'x' and not a space.
    if (name == after) continue;
    const std::optional<std::size_t> name_end = index.IdentifierEnd(name);
    if (!name_end) continue;
    const std::size_t colon = index.SpaceEnd(*name_end);
    if (!index.At(colon, ':')) continue;
    std::size_t semantic = index.SpaceEnd(colon + 1);
    if (index.StartsWith(semantic, "SV_POSITION", true)) {
      semantic += 11;
    } else if (index.StartsWith(semantic, "POSITION", true)) {
      semantic += 8;
    } else {
      continue;
    }
    // One '0' is optional, so POSITION and POSITION0 both pass, while POSITION1 leaves a '1' in
    // front of the semicolon and is skipped.
    if (index.At(semantic, '0')) ++semantic;
    if (!index.At(index.SpaceEnd(semantic), ';')) continue;
    return std::string(body.substr(name, *name_end - name));
  }
  return std::nullopt;
}

// The entry's body with every "return <value>;" turned into a block that
// keeps the value, turns its position's z into w - z and returns it. Wine's
// compiler cannot call user functions, so the reversed entry is a copy of
// the body rather than a call to it.
std::optional<std::string> ReverseReturns(std::string_view body, const std::string& type,
                                          const std::string& position) {
  constexpr std::string_view kReturn = "return";
  std::string out;
  out.reserve(body.size() + 128);
  std::size_t copied = 0;
  for (std::size_t at = body.find(kReturn); at != std::string_view::npos; at = body.find(kReturn, at + 1)) {
    const std::size_t after = at + kReturn.size();
    // Takes "return" only as a whole word, so a name such as returnValue is copied through
    // untouched.
    if ((at > 0 && IsHlslWordChar(body[at - 1])) || (after < body.size() && IsHlslWordChar(body[after]))) continue;
    const std::size_t end = body.find(';', after);
    if (end == std::string_view::npos) return std::nullopt;
    std::size_t value = after;
    while (value < end && IsHlslSpace(body[value])) ++value;
    out.append(body, copied, at - copied);
    // With type Out and member pos, "return o;" becomes "{ Out qel_native_result=o;
    // qel_native_result.pos.z=qel_native_result.pos.w-qel_native_result.pos.z; return
    // qel_native_result; }". The braces keep it a single statement under an unbraced if, and give
    // each return its own scope for the variable. For z = 0.25 and w = 1 the new z is 0.75.
    out += "{ " + type + " qel_native_result=";
    out.append(body, value, end - value);
    out += "; " + position + ".z=" + position + ".w-" + position + ".z; return qel_native_result; }";
    copied = end + 1;
    // The search resumes after the semicolon, so the value just copied is not scanned again.
    at = end;
  }
  out.append(body, copied, std::string_view::npos);
  return out;
}

}  // namespace

// Each overload returns zero for a zero vector, where the intrinsic would divide by a zero length.
// The test is on the square, so components whose squares underflow to 0 give zero as well.
const std::string_view kNativeNormalizePrelude =
    "\n"
    "float QelNativeNormalize(float v) { if(v*v==0) return 0; return normalize(v); }\n"
    "float2 QelNativeNormalize(float2 v) { if(dot(v,v)==0) return 0; return normalize(v); }\n"
    "float3 QelNativeNormalize(float3 v) { if(dot(v,v)==0) return 0; return normalize(v); }\n"
    "float4 QelNativeNormalize(float4 v) { if(dot(v,v)==0) return 0; return normalize(v); }\n"
    "#define normalize QelNativeNormalize\n";

std::string TrimTrailingNuls(std::string text) {
  while (!text.empty() && text.back() == '\0') text.pop_back();
  return text;
}

std::string FixAuthoredDxt5NormalReconstruction(std::string source) {
  // Every effect passes here on every request; most have no such function.
  if (source.find("tex2D_DXT5N_xGxR") == std::string::npos) return source;
  const HlslTextIndex index(source);
  const std::optional<HlslSpan> function = FindReconstructionFunction(index);
  if (!function) return source;
  const std::string body = source.substr(function->begin, function->end - function->begin);
  const HlslTextIndex body_index(body);
  // This test has to come before the replacement loop. The fixed text no longer holds the authored
  // token run, so without it a second pass would replace nothing and end in the throw below.
  if (SearchHlslTokens(body_index, AlreadyFixed())) return source;

  std::string fixed;
  std::size_t copied = 0;
  bool replaced = false;
  const std::vector<bool> starts = FindAllOccurrences(body, "N");
  for (std::size_t at = 0; at < body.size(); ++at) {
    if (!starts[at]) continue;
    const std::optional<std::size_t> end = MatchHlslTokens(body_index, at, AuthoredReconstruction());
    if (!end) continue;
    fixed.append(body, copied, at - copied);
    fixed.append(kFixedReconstruction);
    copied = *end;
    replaced = true;
    // The loop's own increment then lands on the first character after the match. Positions stay
    // valid because the output grows in a separate string.
    at = *end - 1;
  }
  if (!replaced) throw std::runtime_error("unrecognized authored DXT5 normal reconstruction");
  fixed.append(body, copied, std::string::npos);
  source.replace(function->begin, function->end - function->begin, fixed);
  return source;
}

ReversedDepthSource RewriteForReversedDepth(const std::string& source, std::uint8_t stage, const std::string& entry,
                                            const NativePreprocess& preprocess) {
  if (stage != 0) throw std::runtime_error("depth reversal requires a vertex shader");
  // Scanning the preprocessed text means that structures from includes and names produced by
  // macros are already spelled out where the matchers look.
  std::optional<std::string> preprocessed = preprocess(source);
  if (!preprocessed) throw std::runtime_error("cannot preprocess reversed-depth vertex shader");
  // The second entry is appended to this text, so trailing NULs must go first or they would end up
  // in the middle of the source.
  std::string text = TrimTrailingNuls(std::move(*preprocessed));
  if (!IsHlslIdentifier(entry)) throw std::runtime_error("invalid reversed-depth entry identifier");

  const HlslTextIndex index(text);
  const std::optional<HlslFunctionHead> head = FindHlslFunctionHead(index, entry);
  if (!head) throw std::runtime_error("unsupported reversed-depth entry signature: " + entry);
  const std::optional<std::string> body = FindStructureBody(index, head->return_type);
  if (!body) throw std::runtime_error("reversed-depth entry must return a structure");
  const std::optional<std::string> member = FindPositionMember(*body);
  if (!member) throw std::runtime_error("reversed-depth entry needs a float4 position");

  // The loop only validates. The parameter list is copied word for word into the new entry, and an
  // empty list yields no pieces and passes.
  for (const std::string_view piece : SplitHlslParameters(head->parameters)) {
    if (!MatchHlslParameter(piece, {.allow_uniform = true, .allow_default = true})) {
      throw std::runtime_error("unsupported reversed-depth entry parameter: " + std::string(piece));
    }
  }
  // The head's match ends one past the opening brace, so the subtraction puts the scan on that
  // brace, where the depth count has to begin.
  const std::optional<std::size_t> body_end = FindHlslBlockEnd(index, head->match.end - 1);
  if (!body_end) throw std::runtime_error("unsupported reversed-depth entry signature: " + entry);
  const std::optional<std::string> reversed =
      ReverseReturns(std::string_view(text).substr(head->match.end - 1, *body_end - (head->match.end - 1)),
                     head->return_type, "qel_native_result." + *member);
  if (!reversed) throw std::runtime_error("unsupported reversed-depth entry signature: " + entry);
  // The original entry stays as it was. The copy goes at the end, after the declarations that its
  // body and return type refer to.
  text += "\n" + head->return_type + " " + std::string(kReversedDepthEntry) + "(" + head->parameters + ") " +
          *reversed + "\n";
  return {std::move(text), std::string(kReversedDepthEntry)};
}

}  // namespace qel::native
