#include "kuv/config_text.h"

#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <system_error>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "kuv/cvar.h"

namespace kuv::cvar {
namespace {

// Follows keys, table headers, arrays and inline tables just far enough to
// know how deep they nest; everything else is left to the parser, which
// reports what is wrong with it.
class NestingScanner {
 public:
  explicit NestingScanner(std::string_view text) : text_(text) {}

  // Where the nesting first passes the limit; none when it never does.
  std::optional<toml::source_position> FindExcess() {
    while (pos_ < text_.size()) {
      const char c = text_[pos_];
      if (c == '#') {
        while (pos_ < text_.size() && text_[pos_] != '\n') Advance();
        continue;
      }
      if (c == '"' || c == '\'') {
        if (!SkipString()) return std::nullopt;  // unterminated: the parser says so
        continue;
      }
      if (c == '\n') {
        EndLine();
        Advance();
        continue;
      }
      const toml::source_position here = position_;
      if (!Step(c)) return here;
      Advance();
    }
    return std::nullopt;
  }

 private:
  enum class Context { kKey, kHeader, kValue };
  struct Container {
    char kind;
    std::size_t depth;  // depth of what it holds
  };

  bool Within(std::size_t depth) const { return depth <= kMaxConfigNesting; }

  // False when `c` makes the nesting too deep.
  bool Step(char c) {
    switch (context_) {
      case Context::kHeader:
        if (c == '.') return Within(base_ + ++dots_ + 1);
        if (c == ']') {
          header_depth_ = dots_ + 1;
          StartKey(header_depth_);
        }
        return true;
      case Context::kKey:
        if (c == '[' && open_.empty()) {
          context_ = Context::kHeader;
          base_ = 0;
          dots_ = 0;
          if (pos_ + 1 < text_.size() && text_[pos_ + 1] == '[') Advance();
          return true;
        }
        if (c == '.') return Within(base_ + ++dots_ + 1);
        if (c == '=') {
          current_ = base_ + dots_ + 1;
          context_ = Context::kValue;
          return Within(current_);
        }
        if (c == '}') Close();  // an empty inline table
        return true;
      case Context::kValue:
        if (c == '[') {
          open_.push_back({'[', ++current_});
          return Within(current_);
        }
        if (c == '{') {
          open_.push_back({'{', current_ + 1});
          StartKey(current_ + 1);
          return Within(current_ + 1);
        }
        if (c == ']' || c == '}') Close();
        if (c == ',' && !open_.empty() && open_.back().kind == '{') StartKey(open_.back().depth);
        return true;
    }
    return true;
  }

  void StartKey(std::size_t base) {
    context_ = Context::kKey;
    base_ = base;
    dots_ = 0;
  }

  void Close() {
    if (!open_.empty()) open_.pop_back();
    context_ = Context::kValue;
    if (!open_.empty() && open_.back().kind == '[') current_ = open_.back().depth;
  }

  // A line break ends a key-value pair only outside arrays and inline tables.
  void EndLine() {
    if (open_.empty()) StartKey(header_depth_);
  }

  bool SkipString() {
    const char quote = text_[pos_];
    const bool basic = quote == '"';
    const bool multi_line = text_.substr(pos_, 3) == std::string(3, quote);
    const std::size_t opening = multi_line ? 3 : 1;
    for (std::size_t i = 0; i < opening; ++i) Advance();
    while (pos_ < text_.size()) {
      const char c = text_[pos_];
      if (basic && c == '\\') {
        Advance();
        if (pos_ < text_.size()) Advance();
        continue;
      }
      if (c == '\n' && !multi_line) return false;
      if (c == quote && (!multi_line || text_.substr(pos_, 3) == std::string(3, quote))) {
        for (std::size_t i = 0; i < opening; ++i) Advance();
        // A closing run may hold up to two more quotes of the content.
        while (multi_line && pos_ < text_.size() && text_[pos_] == quote) Advance();
        return true;
      }
      Advance();
    }
    return false;
  }

  // Lines and columns as the parser counts them: columns in code points.
  void Advance() {
    const auto byte = static_cast<unsigned char>(text_[pos_]);
    ++pos_;
    if (byte == '\n') {
      ++position_.line;
      position_.column = 1;
    } else if ((byte & 0xC0) != 0x80) {
      ++position_.column;
    }
  }

  std::string_view text_;
  std::size_t pos_ = 0;
  toml::source_position position_{1, 1};
  Context context_ = Context::kKey;
  std::size_t header_depth_ = 0;
  std::size_t base_ = 0;
  std::size_t dots_ = 0;
  std::size_t current_ = 0;
  std::vector<Container> open_;
};

// The per-category log levels live in their own table.
constexpr std::string_view kLogLevelsTable = "log_levels";

void Collect(const toml::table& table, bool inside_inline, std::vector<ConfigSetting>& found) {
  inside_inline = inside_inline || table.is_inline();
  for (const auto& [key, node] : table) {
    if (const auto* nested = node.as_table(); nested != nullptr && GetFlagInfo(key.str()) == nullptr) {
      if (key.str() != kLogLevelsTable) Collect(*nested, inside_inline, found);
      continue;
    }
    found.push_back({&key, &node, inside_inline});
  }
}

}  // namespace

std::vector<ConfigSetting> CollectConfigSettings(const toml::table& table) {
  std::vector<ConfigSetting> found;
  Collect(table, false, found);
  return found;
}

toml::table ParseConfigText(std::string_view text, std::string_view source_path) {
  if (const auto excess = NestingScanner(text).FindExcess()) {
    auto path = source_path.empty() ? toml::source_path_ptr{} : std::make_shared<const std::string>(source_path);
    // The error copies the text.
    const std::string description = fmt::format("keys or tables nest deeper than {} levels", kMaxConfigNesting);
    throw toml::parse_error(description.c_str(), *excess, path);
  }
  return toml::parse(text, source_path);
}

bool IsSoundConfigFile(const std::filesystem::path& path) {
  std::error_code error;
  const std::uintmax_t size = std::filesystem::file_size(path, error);
  if (error || size > kMaxConfigBytes) return false;
  std::ifstream file(path, std::ios::binary);
  std::ostringstream contents;
  contents << file.rdbuf();
  if (!file) return false;
  try {
    static_cast<void>(ParseConfigText(contents.str()));
  } catch (const toml::parse_error&) {
    return false;
  }
  return true;
}

std::optional<std::size_t> ConfigTextOffset(std::string_view text, const toml::source_position& position) {
  constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
  std::size_t offset = text.starts_with(kByteOrderMark) ? kByteOrderMark.size() : 0;
  for (toml::source_index line = 1; line < position.line; ++line) {
    offset = text.find('\n', offset);
    if (offset == std::string_view::npos) return std::nullopt;
    ++offset;
  }
  for (toml::source_index column = 1; column < position.column; ++column) {
    if (offset >= text.size() || text[offset] == '\n') return std::nullopt;
    ++offset;
    while (offset < text.size() && (static_cast<unsigned char>(text[offset]) & 0xC0) == 0x80) ++offset;
  }
  return offset;
}

std::optional<std::string_view> ConfigSourceText(std::string_view text, const toml::source_region& region) {
  const auto begin = ConfigTextOffset(text, region.begin);
  const auto end = ConfigTextOffset(text, region.end);
  if (!begin || !end || *end < *begin) return std::nullopt;
  return text.substr(*begin, *end - *begin);
}

std::filesystem::path FreeDamagedConfigName(const std::filesystem::path& path) {
  std::filesystem::path candidate = path;
  candidate += ".damaged";
  for (int number = 2; std::filesystem::symlink_status(candidate).type() != std::filesystem::file_type::not_found;
       ++number) {
    candidate = path;
    candidate += ".damaged." + std::to_string(number);
  }
  return candidate;
}

}  // namespace kuv::cvar
