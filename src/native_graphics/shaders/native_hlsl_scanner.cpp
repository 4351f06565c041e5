/*
 * Finds tokens, function heads, blocks and parameters in HLSL text without building a syntax tree.
 * The index constructor precomputes, for each position, where the current run ends or the next
 * bracket lies, and the matchers then move through the text by table lookups. Candidate starts
 * come from FindAllOccurrences and are confirmed step by step from there. Positions are byte
 * offsets, an end is one past the last matched character, and a failed match is an empty optional.
 */
#include "native_graphics/shaders/native_hlsl_scanner.h"

#include <limits>
#include <stdexcept>

namespace qel::native {
namespace {

// Folds ASCII letters only, so the result does not depend on the locale.
char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Walks backwards, so each position gets the nearest stop at or after itself, or the text's length
// if there is none. For "a  b" with non-spaces as stops the table is 0, 3, 3, 3.
template <typename Stops>
std::vector<std::uint32_t> RunEnds(std::string_view text, Stops stops) {
  std::vector<std::uint32_t> ends(text.size());
  std::uint32_t next = static_cast<std::uint32_t>(text.size());
  for (std::size_t i = text.size(); i-- > 0;) {
    if (stops(text[i])) next = static_cast<std::uint32_t>(i);
    ends[i] = next;
  }
  return ends;
}

}  // namespace

bool IsHlslIdentifier(std::string_view text) {
  if (text.empty() || !IsHlslIdentifierStart(text.front())) return false;
  for (const char c : text) {
    if (!IsHlslWordChar(c)) return false;
  }
  return true;
}

// Marks the start of each match, overlapping ones included, in time linear in the text and the
// needle. The result is as long as the text even when nothing can match, so callers may index it
// by position.
std::vector<bool> FindAllOccurrences(std::string_view text, std::string_view needle, bool ignore_case) {
  std::vector<bool> found(text.size(), false);
  if (needle.empty() || needle.size() > text.size()) return found;
  const auto same = [ignore_case](char a, char b) { return ignore_case ? Lower(a) == Lower(b) : a == b; };
  // For each prefix of the needle, the length of its longest proper prefix that is also its
  // suffix; "abab" gives 0, 0, 1, 2. On a mismatch the scan falls back to that length and never
  // rereads the text.
  std::vector<std::size_t> failure(needle.size(), 0);
  for (std::size_t i = 1, k = 0; i < needle.size(); ++i) {
    while (k > 0 && !same(needle[i], needle[k])) k = failure[k - 1];
    if (same(needle[i], needle[k])) ++k;
    failure[i] = k;
  }
  for (std::size_t i = 0, k = 0; i < text.size(); ++i) {
    while (k > 0 && !same(text[i], needle[k])) k = failure[k - 1];
    if (same(text[i], needle[k])) ++k;
    if (k == needle.size()) {
      found[i + 1 - needle.size()] = true;
      // Falling back keeps overlapping matches, so "aa" is found at 0 and 1 in "aaa". It also
      // keeps k inside the needle for the next comparison.
      k = failure[k - 1];
    }
  }
  return found;
}

HlslTextIndex::HlslTextIndex(std::string_view text) : text_(text) {
  // The tables hold 32-bit positions, and the length itself is stored as the value for no further
  // stop, so it has to fit too.
  if (text.size() >= std::numeric_limits<std::uint32_t>::max()) throw std::length_error("effect text is too long");
  // A stop is where the run ends, so the space table stops at non-space.
  space_end_ = RunEnds(text, [](char c) { return !IsHlslSpace(c); });
  word_end_ = RunEnds(text, [](char c) { return !IsHlslWordChar(c); });
  next_paren_ = RunEnds(text, [](char c) { return c == '(' || c == ')'; });
  next_close_ = RunEnds(text, [](char c) { return c == ')'; });
  next_brace_ = RunEnds(text, [](char c) { return c == '{' || c == '}'; });
  next_angle_ = RunEnds(text, [](char c) { return c == '<' || c == '>'; });
}

bool HlslTextIndex::StartsWith(std::size_t at, std::string_view literal, bool ignore_case) const {
  // The position is checked first; past the end, the unsigned subtraction would wrap and let the
  // loop read outside the text.
  if (at > text_.size() || text_.size() - at < literal.size()) return false;
  for (std::size_t i = 0; i < literal.size(); ++i) {
    const char a = text_[at + i];
    if (ignore_case ? Lower(a) != Lower(literal[i]) : a != literal[i]) return false;
  }
  return true;
}

bool HlslTextIndex::WordStart(std::size_t at) const {
  return at < text_.size() && IsHlslWordChar(text_[at]) && (at == 0 || !IsHlslWordChar(text_[at - 1]));
}

std::optional<std::size_t> HlslTextIndex::IdentifierEnd(std::size_t at) const {
  if (at >= text_.size() || !IsHlslIdentifierStart(text_[at])) return std::nullopt;
  return WordEnd(at);
}

std::optional<std::size_t> MatchHlslTokens(const HlslTextIndex& index, std::size_t at,
                                           const std::vector<HlslToken>& tokens) {
  std::size_t position = at;
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    if (i > 0) {
      const std::size_t after = index.SpaceEnd(position);
      // Keeps words apart where the grammar needs it: "float3tex2D_DXT5N_xGxR" does not match a
      // pattern whose second token asks for a space. White space before the first token is not
      // skipped, so the match begins exactly at the given position.
      if (tokens[i].needs_space_before && after == position) return std::nullopt;
      position = after;
    }
    if (!index.StartsWith(position, tokens[i].literal)) return std::nullopt;
    position += tokens[i].literal.size();
  }
  return position;
}

std::optional<HlslSpan> SearchHlslTokens(const HlslTextIndex& index, const std::vector<HlslToken>& tokens) {
  if (tokens.empty()) return HlslSpan{};
  const std::vector<bool> starts = FindAllOccurrences(index.Text(), tokens.front().literal);
  for (std::size_t at = 0; at < starts.size(); ++at) {
    if (!starts[at]) continue;
    if (const std::optional<std::size_t> end = MatchHlslTokens(index, at, tokens)) return HlslSpan{at, *end};
  }
  return std::nullopt;
}

std::optional<HlslFunctionHead> FindHlslFunctionHead(const HlslTextIndex& index, std::string_view name) {
  const std::string_view text = index.Text();
  const std::vector<bool> name_at = FindAllOccurrences(text, name);
  for (std::size_t at = 0; at < text.size(); ++at) {
    if (!index.WordStart(at)) continue;
    const std::optional<std::size_t> type_end = index.IdentifierEnd(at);
    if (!type_end) {
      // A word that starts with a digit cannot be a type. The loop's increment then steps over the
      // character after the word, which is no word character and so cannot start one.
      at = index.WordEnd(at);
      continue;
    }
    const std::size_t name_begin = index.SpaceEnd(*type_end);
    if (name_begin == *type_end || name_begin >= text.size() || !name_at[name_begin]) continue;
    const std::size_t open = index.SpaceEnd(name_begin + name.size());
    if (!index.At(open, '(')) continue;
    // NextParen stops at either parenthesis, so a parameter list with a nested '(' is not accepted
    // as a head.
    const std::size_t close = index.NextParen(open + 1);
    if (!index.At(close, ')')) continue;
    const std::size_t brace = index.SpaceEnd(close + 1);
    // A mere declaration ends in ';' here and is passed over, as is a head with a semantic after
    // its parameters. From "Out main(float4 p) {" the type is "Out" and the parameters are "float4
    // p".
    if (!index.At(brace, '{')) continue;
    HlslFunctionHead head;
    head.match = {at, brace + 1};
    head.return_type = std::string(text.substr(at, *type_end - at));
    head.parameters = std::string(text.substr(open + 1, close - open - 1));
    return head;
  }
  return std::nullopt;
}

// The given position must be on a '{', so that the depth is at least 1 before the first '}' lowers
// it. "{a{b}c}" returns 7, one past the outer brace, and unbalanced text returns nothing.
std::optional<std::size_t> FindHlslBlockEnd(const HlslTextIndex& index, std::size_t open) {
  std::size_t depth = 0;
  for (std::size_t at = open; index.At(at, '{') || index.At(at, '}'); at = index.NextBrace(at + 1)) {
    if (index.At(at, '{')) {
      ++depth;
    } else if (--depth == 0) {
      return at + 1;
    }
  }
  return std::nullopt;
}

// The pieces are views into the argument and keep their white space. An empty list gives no pieces
// and a trailing comma adds none, but "a,,b" gives an empty middle piece, which MatchHlslParameter
// refuses.
std::vector<std::string_view> SplitHlslParameters(std::string_view parameters) {
  std::vector<std::string_view> pieces;
  std::size_t begin = 0;
  while (begin < parameters.size()) {
    const std::size_t comma = parameters.find(',', begin);
    if (comma == std::string_view::npos) {
      pieces.push_back(parameters.substr(begin));
      break;
    }
    pieces.push_back(parameters.substr(begin, comma - begin));
    begin = comma + 1;
  }
  return pieces;
}

std::optional<std::string> MatchHlslParameter(std::string_view piece, const HlslParameterForm& form) {
  const HlslTextIndex index(piece);
  // From the type on; every run is taken whole, as the pattern's
  // continuations leave no other way to match.
  const auto from_type = [&](std::size_t at) -> std::optional<std::string> {
    const std::optional<std::size_t> type_end = index.IdentifierEnd(at);
    if (!type_end) return std::nullopt;
    const std::size_t name_begin = index.SpaceEnd(*type_end);
    if (name_begin == *type_end) return std::nullopt;
    const std::optional<std::size_t> name_end = index.IdentifierEnd(name_begin);
    if (!name_end) return std::nullopt;
    std::size_t position = *name_end;
    if (const std::size_t colon = index.SpaceEnd(position); index.At(colon, ':')) {
      // If no identifier follows the colon, the position stays in front of it and the final check
      // refuses the piece.
      if (const std::optional<std::size_t> semantic_end = index.IdentifierEnd(index.SpaceEnd(colon + 1))) {
        position = *semantic_end;
      }
    }
    if (form.allow_default) {
      if (const std::size_t equals = index.SpaceEnd(position); index.At(equals, '=')) {
        // Only a run of decimal digits counts as a default. "= 1.5" stops at the point, and the
        // rest fails the final check.
        std::size_t digits = index.SpaceEnd(equals + 1);
        const std::size_t first_digit = digits;
        while (digits < piece.size() && piece[digits] >= '0' && piece[digits] <= '9') ++digits;
        if (digits > first_digit) position = digits;
      }
    }
    if (index.SpaceEnd(position) != piece.size()) return std::nullopt;
    return std::string(piece.substr(name_begin, *name_end - name_begin));
  };
  const std::size_t start = index.SpaceEnd(0);
  for (const std::string_view prefix : {std::string_view("in"), std::string_view("uniform")}) {
    if (prefix == "uniform" && !form.allow_uniform) continue;
    if (!index.StartsWith(start, prefix)) continue;
    const std::size_t after = start + prefix.size();
    const std::size_t type = index.SpaceEnd(after);
    // Without a space the prefix is just the start of a longer name: "inType x" falls through to
    // the last line, which reads inType as the type.
    if (type == after) continue;
    if (std::optional<std::string> name = from_type(type)) return name;
  }
  return from_type(start);
}

}  // namespace qel::native
