#pragma once

// Linear-time matching for the effect rewrites. Guest effects reach a few
// MiB; a backtracking regex engine recurses per character on long runs and
// retries every start position, so these matchers look up precomputed
// "where does this run end" tables and never rescan a span.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qel::native {

inline bool IsHlslSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }
inline bool IsHlslWordChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}
inline bool IsHlslIdentifierStart(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }

// The whole text is one identifier: [A-Za-z_][A-Za-z_0-9]*.
bool IsHlslIdentifier(std::string_view text);

// Start positions of every occurrence of `needle` (KMP, so linear in both).
std::vector<bool> FindAllOccurrences(std::string_view text, std::string_view needle, bool ignore_case = false);

// Run ends over one text: each table gives, for a position, the first
// position at or after it where the run stops (text.size() at the end).
class HlslTextIndex final {
 public:
  explicit HlslTextIndex(std::string_view text);

  std::string_view Text() const { return text_; }
  std::size_t SpaceEnd(std::size_t at) const { return at >= text_.size() ? text_.size() : space_end_[at]; }
  std::size_t WordEnd(std::size_t at) const { return at >= text_.size() ? text_.size() : word_end_[at]; }
  // The first '(' or ')'.
  std::size_t NextParen(std::size_t at) const { return at >= text_.size() ? text_.size() : next_paren_[at]; }
  std::size_t NextCloseParen(std::size_t at) const { return at >= text_.size() ? text_.size() : next_close_[at]; }
  // The first '{' or '}'.
  std::size_t NextBrace(std::size_t at) const { return at >= text_.size() ? text_.size() : next_brace_[at]; }
  // The first '<' or '>'.
  std::size_t NextAngle(std::size_t at) const { return at >= text_.size() ? text_.size() : next_angle_[at]; }

  bool At(std::size_t at, char c) const { return at < text_.size() && text_[at] == c; }
  bool StartsWith(std::size_t at, std::string_view literal, bool ignore_case = false) const;
  // \b before `at`: a word character there and none before it.
  bool WordStart(std::size_t at) const;
  // The maximal identifier at `at`, or nothing.
  std::optional<std::size_t> IdentifierEnd(std::size_t at) const;

 private:
  std::string_view text_;
  std::vector<std::uint32_t> space_end_;
  std::vector<std::uint32_t> word_end_;
  std::vector<std::uint32_t> next_paren_;
  std::vector<std::uint32_t> next_close_;
  std::vector<std::uint32_t> next_brace_;
  std::vector<std::uint32_t> next_angle_;
};

// A run of literal tokens with white space between them, as in
// "N\s*\.\s*z\s*=": each token may demand at least one blank before it.
struct HlslToken {
  std::string_view literal;
  bool needs_space_before = false;
};

// The end of the token run starting exactly at `at`, or nothing. Tokens
// must not begin with white space.
std::optional<std::size_t> MatchHlslTokens(const HlslTextIndex& index, std::size_t at,
                                           const std::vector<HlslToken>& tokens);

struct HlslSpan {
  std::size_t begin = 0;
  std::size_t end = 0;
};

// The leftmost match of a token run.
std::optional<HlslSpan> SearchHlslTokens(const HlslTextIndex& index, const std::vector<HlslToken>& tokens);

// "\b(R)\s+<name>\s*\(([^()]*)\)\s*\{", leftmost; `name` must already be
// an identifier.
struct HlslFunctionHead {
  HlslSpan match;
  std::string return_type;
  std::string parameters;
};
std::optional<HlslFunctionHead> FindHlslFunctionHead(const HlslTextIndex& index, std::string_view name);

// One past the brace that closes the block opened at `open`, counting the
// braces between; nothing when the text ends first.
std::optional<std::size_t> FindHlslBlockEnd(const HlslTextIndex& index, std::size_t open);

// Pieces between commas; an empty list has none, and nothing after a final
// comma is a piece.
std::vector<std::string_view> SplitHlslParameters(std::string_view parameters);

struct HlslParameterForm {
  bool allow_uniform = false;  // "in" or "uniform" before the type, else only "in"
  bool allow_default = false;  // "= digits" after the semantic
};
// The parameter's name when the whole piece has the form
// \s*(in\s+)?Type\s+Name(\s*:\s*Semantic)?(\s*=\s*[0-9]+)?\s*.
std::optional<std::string> MatchHlslParameter(std::string_view piece, const HlslParameterForm& form);

}  // namespace qel::native
