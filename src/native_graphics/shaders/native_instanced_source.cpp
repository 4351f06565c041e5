/*
 * Turns a preprocessed effect into a source with a second entry that takes the world matrix from
 * four per-instance vectors. BuildInstancedSource drives the steps: it turns away text that
 * already holds the names it adds, finds the world declaration, redirects the uses around it to a
 * static matrix, and copies the entry behind an assignment to that matrix. Positions are offsets
 * into the text as it stood when indexed, so the index is rebuilt once the text has changed. Text
 * that does not fit the expected forms ends in an InstancedRefusal.
 */
#include "native_graphics/shaders/native_instanced_source.h"

#include <optional>
#include <string_view>
#include <vector>

#include "native_graphics/shaders/native_effect_rewrites.h"
#include "native_graphics/shaders/native_hlsl_scanner.h"

namespace qel::native {
namespace {

constexpr std::string_view kWorld = "g_mWorld";
constexpr std::string_view kInstanceWorld = "qel_instance_world";
constexpr std::string_view kModifiers[] = {"shared", "uniform", "row_major", "column_major"};

// The end of the declaration tail at a "float4x4":
// float4x4\s+g_mWorld\s*(?::\s*(?:register\s*\(\s*c[0-9]+\s*\)|ident))?\s*(?:<[^<>]*>\s*)?;
std::optional<std::size_t> WorldDeclarationTail(const HlslTextIndex& index, std::size_t at) {
  const std::optional<std::size_t> name_end = MatchHlslTokens(index, at, {{"float4x4"}, {kWorld, true}});
  if (!name_end) return std::nullopt;
  const auto finish = [&](std::size_t position) -> std::optional<std::size_t> {
    position = index.SpaceEnd(position);
    // NextAngle stops at either sign. On a nested '<' the position stays where it is, and the ';'
    // test below then refuses the declaration.
    if (index.At(position, '<')) {
      const std::size_t close = index.NextAngle(position + 1);
      if (index.At(close, '>')) position = index.SpaceEnd(close + 1);
    }
    if (!index.At(position, ';')) return std::nullopt;
    return position + 1;
  };
  const std::size_t colon = index.SpaceEnd(*name_end);
  if (index.At(colon, ':')) {
    const std::size_t binding = index.SpaceEnd(colon + 1);
    // A digit must follow the 'c' directly: "register(c12)" passes, "register(c 12)" does not.
    // When this form or the ';' after it fails, the identifier form is tried from the same
    // position.
    if (const std::optional<std::size_t> open = MatchHlslTokens(index, binding, {{"register"}, {"("}, {"c"}})) {
      std::size_t digits = *open;
      while (digits < index.Text().size() && index.Text()[digits] >= '0' && index.Text()[digits] <= '9') ++digits;
      if (digits > *open) {
        const std::size_t close = index.SpaceEnd(digits);
        if (index.At(close, ')')) {
          if (const std::optional<std::size_t> end = finish(close + 1)) return end;
        }
      }
    }
    if (const std::optional<std::size_t> semantic_end = index.IdentifierEnd(binding)) {
      if (const std::optional<std::size_t> end = finish(*semantic_end)) return end;
    }
  }
  // With a ':' still unread this fails on that sign, so a binding in neither form is refused.
  return finish(*name_end);
}

// The leftmost world declaration with its run of modifiers. The run that
// starts at each position is resolved from the right, once per position.
std::optional<HlslSpan> FindWorldDeclaration(const HlslTextIndex& index) {
  const std::string_view text = index.Text();
  constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  // chain_end[p] is the position of the float4x4 that a modifier run from p leads to. In
  // "row_major float4x4 g_mWorld;" entry 10 is 10 and entry 0 copies it, so the span found is 0 to
  // 28. The extra last element stays kNone for a modifier with only blanks after it.
  std::vector<std::size_t> chain_end(text.size() + 1, kNone);
  for (std::size_t at = text.size(); at-- > 0;) {
    if (index.StartsWith(at, "float4x4")) {
      chain_end[at] = at;
      continue;
    }
    for (const std::string_view modifier : kModifiers) {
      const std::size_t after = at + modifier.size();
      if (index.StartsWith(at, modifier) && after < text.size() && IsHlslSpace(text[after])) {
        chain_end[at] = chain_end[index.SpaceEnd(after)];
        break;
      }
    }
  }
  // Several starts can lead to one float4x4, as in "shared row_major float4x4", so its tail is
  // matched once and a failure is remembered too.
  std::vector<std::optional<std::size_t>> tails(text.size());
  std::vector<bool> tried(text.size(), false);
  for (std::size_t at = 0; at < text.size(); ++at) {
    // The table also has entries inside longer words, such as "myfloat4x4"; WordStart drops them.
    if (chain_end[at] == kNone || !index.WordStart(at)) continue;
    const std::size_t declaration = chain_end[at];
    if (!tried[declaration]) {
      tried[declaration] = true;
      tails[declaration] = WorldDeclarationTail(index, declaration);
    }
    if (tails[declaration]) return HlslSpan{at, *tails[declaration]};
  }
  return std::nullopt;
}

// Every "\bg_mWorld\b" replaced.
std::string ReplaceWorldUses(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  std::size_t copied = 0;
  for (std::size_t at = text.find(kWorld); at != std::string::npos; at = text.find(kWorld, at + 1)) {
    const std::size_t end = at + kWorld.size();
    const bool before = at == 0 || !IsHlslWordChar(text[at - 1]);
    const bool after = end == text.size() || !IsHlslWordChar(text[end]);
    // A longer name such as g_mWorldViewProj is passed over. `copied` does not move, so a later
    // append carries it along unchanged.
    if (!before || !after) continue;
    out.append(text, copied, at - copied);
    out.append(kInstanceWorld);
    copied = end;
    at = end - 1;
  }
  out.append(text, copied, std::string::npos);
  return out;
}

bool ContainsIgnoringCase(std::string_view text, std::string_view needle) {
  const std::vector<bool> found = FindAllOccurrences(text, needle, true);
  for (const bool at : found) {
    if (at) return true;
  }
  return false;
}

}  // namespace

std::variant<InstancedSource, InstancedRefusal> BuildInstancedSource(std::string preprocessed,
                                                                     const std::string& entry,
                                                                     bool transpose_world) {
  // More text is appended behind this one, so trailing NULs would end up in the middle of the
  // source.
  std::string text = TrimTrailingNuls(std::move(preprocessed));
  // The static matrix, the row inputs and the companion entry all begin with this prefix; an
  // effect that has it could clash with them.
  if (text.size() >= 13 && text.find("qel_instance_") != std::string::npos) {
    return InstancedRefusal{"reserved/system-value input"};
  }
  // Semantics ignore case in HLSL, so the search does too. A hit inside a longer name also
  // refuses.
  for (const std::string_view reserved : {"SV_InstanceID", "SV_VertexID", "QELINSTANCE"}) {
    if (ContainsIgnoringCase(text, reserved)) return InstancedRefusal{"reserved/system-value input"};
  }
  std::optional<HlslSpan> declaration;
  {
    // The index only views `text`, which is reassigned below, so it ends with this block. The span
    // is plain offsets and outlives it.
    const HlslTextIndex index(text);
    declaration = FindWorldDeclaration(index);
  }
  if (!declaration) return InstancedRefusal{"unsupported world declaration"};
  // The declaration is kept as written, so the constant layout stays; only
  // its uses read the per-instance matrix.
  const std::string written = text.substr(declaration->begin, declaration->end - declaration->begin);
  text = ReplaceWorldUses(text.substr(0, declaration->begin)) + written +
         ReplaceWorldUses(text.substr(declaration->end));

  // The name goes into a search, so it has to be a plain identifier first.
  if (!IsHlslIdentifier(entry)) return InstancedRefusal{"unsupported entry signature"};
  // Built anew because each replaced use is 10 characters longer (18 against 8) and moves what
  // follows. `text` must stay unchanged from here on.
  const HlslTextIndex index(text);
  const std::optional<HlslFunctionHead> head = FindHlslFunctionHead(index, entry);
  if (!head) return InstancedRefusal{"unsupported entry signature"};
  for (const std::string_view piece : SplitHlslParameters(head->parameters)) {
    // The default form takes neither "uniform" nor a default value, and "out float4 p" has one
    // word too many. An empty list has no pieces and passes.
    if (!MatchHlslParameter(piece, {})) return InstancedRefusal{"unsupported entry parameter"};
  }
  // The head match ends just past the '{', so one back is the brace that opens the body.
  const std::optional<std::size_t> body_end = FindHlslBlockEnd(index, head->match.end - 1);
  if (!body_end) return InstancedRefusal{"unsupported entry signature"};

  // Wine's compiler neither calls user functions nor knows transpose(), so
  // the companion is a copy of the entry that sets the world first, and a
  // column-packed world is spelled out transposed.
  std::string world;
  // float4x4 fills row by row. Transposed, i = 0 to 3 give row0.x, row1.x, row2.x, row3.x and i =
  // 4 gives row0.y; otherwise the four rows go in whole.
  for (int i = 0; i < (transpose_world ? 16 : 4); ++i) {
    world += i > 0 ? "," : "float4x4(";
    world += "qel_instance_row" + std::string(1, static_cast<char>('0' + (transpose_world ? i % 4 : i)));
    if (transpose_world) world += std::string(".") + "xyzw"[i / 4];
  }
  world += ')';

  std::string source = "static float4x4 qel_instance_world;\n" + text + "\n" + head->return_type + " " +
                       kInstancedEntry + "(" + head->parameters;
  for (int row = 0; row < 4; ++row) {
    if (row > 0 || !head->parameters.empty()) source += ',';
    const std::string digit(1, static_cast<char>('0' + row));
    source += "float4 qel_instance_row" + digit + ": QELINSTANCE" + digit;
  }
  // The body is copied with its own braces as an inner block, so the matrix is set before the
  // first statement of the entry runs.
  source += ") { qel_instance_world=" + world + "; ";
  source.append(text, head->match.end - 1, *body_end - (head->match.end - 1));
  source += " }\n";
  return InstancedSource{std::move(source)};
}

}  // namespace qel::native
