/*
 * Turns console text into commands, words and checked values. A script is cut into lines, lines
 * into commands with their quotes intact, and only SplitWords strips the quotes, so text can be
 * split again after an alias or an 'at' line has rebuilt it. CheckArguments then tests each word
 * against its ArgSpec and answers with an empty string or a message. The number parsers report bad
 * input through an empty optional. Nothing here keeps state between calls.
 */
#include "console/console_parsing.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace qel::console {

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

std::string_view TrimSpace(std::string_view text) {
  while (!text.empty() && IsSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsSpace(text.back())) text.remove_suffix(1);
  return text;
}

std::string LowerAscii(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower;
}

// Compares the lower-cased bytes as unsigned, so bytes above 127 sort after ASCII letters. When
// one text is a prefix of the other, the shorter comes first.
bool LessIgnoringCase(std::string_view a, std::string_view b) {
  const std::string la = LowerAscii(a);
  const std::string lb = LowerAscii(b);
  const std::size_t n = std::min(la.size(), lb.size());
  for (std::size_t i = 0; i < n; ++i) {
    const auto ca = static_cast<unsigned char>(la[i]);
    const auto cb = static_cast<unsigned char>(lb[i]);
    if (ca != cb) return ca < cb;
  }
  return la.size() < lb.size();
}

bool EqualsIgnoringCase(std::string_view a, std::string_view b) { return LowerAscii(a) == LowerAscii(b); }

std::vector<std::string> SplitCommands(std::string_view text) {
  std::vector<std::string> commands;
  std::string current;
  bool quoted = false;
  // True where a comment may begin: at the start of a command or after whitespace. In "say a#b"
  // the '#' follows a letter and stays in the command.
  bool word_start = true;
  auto finish = [&] {
    const std::string_view trimmed = TrimSpace(current);
    if (!trimmed.empty()) commands.emplace_back(trimmed);
    current.clear();
    word_start = true;
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (quoted) {
      current += c;
      if (c == '"') {
        quoted = false;
      } else if (c == '\\' && i + 1 < text.size()) {
        // The escaped character is copied along with its backslash, so \" does not end the quote
        // here and SplitWords can still resolve the escape later.
        current += text[++i];
      }
      continue;
    }
    if (c == '"') {
      current += c;
      quoted = true;
      word_start = false;
      continue;
    }
    if (c == ';') {
      finish();
      continue;
    }
    // A comment ends the scan of the whole text, not just of one line, which is why
    // SplitScriptLines cuts at newlines before calling this.
    if (word_start && (c == '#' || (c == '/' && i + 1 < text.size() && text[i + 1] == '/'))) break;
    current += c;
    word_start = IsSpace(c);
  }
  finish();
  return commands;
}

// A quote counts only at the start of a word; inside a bare word it is an ordinary character. An
// empty pair of quotes yields an empty word, and a quote that is never closed runs to the end of
// the command.
std::vector<std::string> SplitWords(std::string_view command) {
  std::vector<std::string> words;
  std::size_t i = 0;
  while (true) {
    while (i < command.size() && IsSpace(command[i])) ++i;
    if (i >= command.size()) break;
    std::string word;
    if (command[i] == '"') {
      ++i;
      while (i < command.size() && command[i] != '"') {
        if (command[i] == '\\' && i + 1 < command.size()) ++i;
        word += command[i++];
      }
      if (i < command.size()) ++i;  // the closing quote
    } else {
      while (i < command.size() && !IsSpace(command[i])) word += command[i++];
    }
    words.push_back(std::move(word));
  }
  return words;
}

std::vector<std::string> SplitScriptLines(std::string_view text) {
  std::vector<std::string> commands;
  while (true) {
    const std::size_t end = text.find('\n');
    // On the last line `end` is npos and substr takes all that remains, so a script without a
    // final newline loses nothing.
    for (std::string& command : SplitCommands(text.substr(0, end))) commands.push_back(std::move(command));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return commands;
}

// Quotes are not put back, so the result suits display or free text; splitting it again may give
// other words.
std::string JoinArgs(const std::vector<std::string>& words) {
  std::string joined;
  for (std::size_t i = 1; i < words.size(); ++i) {
    if (i > 1) joined += ' ';
    joined += words[i];
  }
  return joined;
}

// Rebuilds the scheduled command from words that already lost their quotes. For example, at 2s
// echo "a b" gives time 120 and the command echo "a b".
std::optional<AtLine> ParseAt(const std::vector<std::string>& words) {
  if (words.size() < 3 || LowerAscii(words[0]) != "at") return std::nullopt;
  const std::optional<std::uint64_t> time = ParseDuration(words[1]);
  if (!time) return std::nullopt;
  AtLine line{*time, {}};
  for (std::size_t i = 2; i < words.size(); ++i) {
    const std::string& word = words[i];
    if (i > 2) line.command += ' ';
    // Without fresh quotes an empty word would vanish, a word with a blank would split in two, and
    // a ';' would start another command when the text is parsed again.
    const bool quote = word.empty() || word.find_first_of(" ;\t") != std::string::npos;
    line.command += quote ? "\"" + word + "\"" : word;
  }
  return line;
}

namespace {

std::optional<std::int64_t> ParseWhole(std::string_view text) {
  text = TrimSpace(text);
  // from_chars takes a minus sign but no plus sign, so a leading '+' is removed first.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, 10);
  // Trailing characters and values outside 64 bits are both refused, so "12x" is not read as 12.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// A complete finite decimal number in fixed or scientific notation (no hex,
// no infinities or NaN), as strtod reads it in the C locale.
std::optional<double> ParseFloatText(std::string_view text) {
  if (text.empty()) return std::nullopt;
  for (const char c : text) {
    // strtod alone would also take hex, "inf", "nan" and leading blanks; this filter keeps them
    // out.
    const bool allowed = (c >= '0' && c <= '9') || c == '.' || c == '-' || c == '+' || c == 'e' || c == 'E';
    if (!allowed) return std::nullopt;
  }
  const std::string copy(text);
  char* end = nullptr;
  const double value = std::strtod(copy.c_str(), &end);
  // Leftover characters, as in "1-2", leave `end` short of the text's end; a value such as 1e999
  // overflows to infinity and is refused too.
  if (end != copy.c_str() + copy.size() || !std::isfinite(value)) return std::nullopt;
  return value;
}

std::optional<double> ParseNumber(std::string_view text) {
  text = TrimSpace(text);
  // One trailing 'f' is dropped, so a float written as in C, such as 1.5f, reads as 1.5.
  if (!text.empty() && (text.back() == 'f' || text.back() == 'F')) text.remove_suffix(1);
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  return ParseFloatText(text);
}

std::string CheckRange(const ArgSpec& arg, double value, const std::string& argument) {
  // Both limits are inclusive.
  if (!(value < arg.min) && !(value > arg.max)) return {};
  return arg.name + " must be between " + FormatLimit(arg.min) + " and " + FormatLimit(arg.max) + " (got " +
         argument + ")";
}

std::string CheckOne(const ArgSpec& arg, const std::string& argument) {
  switch (arg.kind) {
    case ArgKind::WholeNumber: {
      const std::optional<std::int64_t> value = ParseWhole(argument);
      if (!value) return arg.name + " must be a whole number (got '" + argument + "')";
      return CheckRange(arg, static_cast<double>(*value), argument);
    }
    case ArgKind::Number: {
      const std::optional<double> value = ParseNumber(argument);
      if (!value) return arg.name + " must be a number (got '" + argument + "')";
      return CheckRange(arg, *value, argument);
    }
    case ArgKind::Choice: {
      // A choice argument without a provider accepts any word.
      if (!arg.choices) return {};
      const std::vector<std::string> choices = arg.choices();
      for (const std::string& choice : choices) {
        if (EqualsIgnoringCase(choice, argument)) return {};
      }
      std::string list;
      // The message names at most twelve choices; from thirteen on it ends in an ellipsis.
      for (std::size_t i = 0; i < choices.size() && i < 12; ++i) {
        if (i > 0) list += ", ";
        list += choices[i];
      }
      if (choices.size() >= 13) list += ", ...";
      return "unknown " + arg.name + " '" + argument + "' (" + list + ")";
    }
    case ArgKind::OnOff:
      if (!ParseOnOff(argument)) return arg.name + " must be on or off (got '" + argument + "')";
      return {};
    case ArgKind::Duration: {
      const std::optional<std::uint64_t> ticks = ParseDuration(argument);
      if (!ticks) {
        return arg.name + " must be a duration: ticks, or a number with s or ms (got '" + argument + "')";
      }
      // Limits of a duration are in ticks, while the message quotes the argument as typed: 2s is
      // compared as 120.
      return CheckRange(arg, static_cast<double>(*ticks), argument);
    }
    case ArgKind::Text:
      break;
  }
  return {};
}

}  // namespace

// Counts come first, then each argument against its spec, and the command's own validator last, so
// it sees only arguments that passed. A negative max_args allows as many arguments as there are
// specs. With a larger max_args, the extra arguments have no spec and only the validator sees
// them.
std::string CheckArguments(const Command& command, const std::vector<std::string>& args) {
  std::size_t required = 0;
  for (const ArgSpec& arg : command.args) required += arg.optional ? 0 : 1;
  const std::size_t allowed =
      command.max_args < 0 ? command.args.size() : static_cast<std::size_t>(command.max_args);
  if (args.size() < required) return "missing argument; usage: " + UsageText(command);
  if (args.size() > allowed) return "too many arguments; usage: " + UsageText(command);
  for (std::size_t i = 0; i < args.size() && i < command.args.size(); ++i) {
    std::string error = CheckOne(command.args[i], args[i]);
    if (!error.empty()) return error;
  }
  return command.validator ? command.validator(args) : std::string();
}

std::string UsageText(const Command& command) {
  if (!command.usage.empty()) return command.usage;
  std::string usage = command.name;
  for (const ArgSpec& arg : command.args) usage += arg.optional ? " [" + arg.name + "]" : " <" + arg.name + ">";
  return usage;
}

std::optional<bool> ParseOnOff(std::string_view text) {
  const std::string word = LowerAscii(TrimSpace(text));
  if (word == "1" || word == "on" || word == "true" || word == "yes") return true;
  if (word == "0" || word == "off" || word == "false" || word == "no") return false;
  return std::nullopt;
}

std::optional<std::uint64_t> ParseDuration(std::string_view text) {
  text = TrimSpace(text);
  if (text.empty()) return std::nullopt;
  double factor = 1.0;
  // "ms" must be tested before "s", since both end in 's'. At 60 ticks a second a millisecond is
  // 0.06 ticks, so 500ms gives 30.
  if (text.size() >= 3 && LowerAscii(text.substr(text.size() - 2)) == "ms") {
    text.remove_suffix(2);
    factor = 0.06;
  } else if (text.back() == 's' || text.back() == 'S') {
    text.remove_suffix(1);
    factor = kTicksPerSecond;
  } else if (text.back() == 't' || text.back() == 'T') {
    text.remove_suffix(1);
  }
  text = TrimSpace(text);
  if (!text.empty() && (text.back() == 'f' || text.back() == 'F')) text.remove_suffix(1);
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  const std::optional<double> number = ParseFloatText(text);
  if (!number || *number < 0.0) return std::nullopt;
  const double ticks = *number * factor;
  // The cap keeps the conversion to an unsigned integer well within range.
  if (ticks > 1e12) return std::nullopt;
  // Partial ticks round up: 1.01s is 60.6 ticks and becomes 61. The small subtraction keeps a
  // product that lands a hair above a whole number from gaining an extra tick.
  return static_cast<std::uint64_t>(std::ceil(ticks - 1e-9));
}

std::string FormatLimit(double x) {
  if (std::isinf(x)) return x < 0 ? "-inf" : "inf";
  // The largest double prints as 309 digits before the point with %f, so 512 bytes hold any finite
  // value.
  char buffer[512];
  std::snprintf(buffer, sizeof(buffer), "%f", x);
  std::string text(buffer);
  // Zeros are stripped only after a decimal point: 0.500000 becomes 0.5 and 100.000000 becomes
  // 100, with the zeros of the whole part kept.
  if (text.find('.') != std::string::npos) {
    while (!text.empty() && text.back() == '0') text.pop_back();
    if (!text.empty() && text.back() == '.') text.pop_back();
  }
  return text;
}

std::string Invocation::Rest(std::size_t from) const {
  std::string rest;
  for (std::size_t i = from; i < args.size(); ++i) {
    // The test is on the text so far, so leading empty arguments add no space. A `from` past the
    // end gives an empty string.
    if (!rest.empty()) rest += ' ';
    rest += args[i];
  }
  return rest;
}

}  // namespace qel::console
