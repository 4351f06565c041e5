#pragma once

// Parsing a configuration text. Every reader of qelvane.toml goes through
// here, so that a file the parser cannot take safely is refused the same
// way everywhere.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "kuv/toml.h"

namespace kuv::cvar {

// The parser's own limit for nested arrays and inline tables; keys and
// table headers may not nest deeper either.
inline constexpr std::size_t kMaxConfigNesting = TOML_MAX_NESTED_VALUES;

// Parses `text` as TOML. Throws toml::parse_error for a damaged text, and,
// before parsing, for one whose keys, tables and arrays nest deeper than
// kMaxConfigNesting: the parser would run out of stack on those.
toml::table ParseConfigText(std::string_view text, std::string_view source_path = {});

// Whether the file at `path` is one the loader would take: it can be read,
// is not too large and parses. False also for a missing file.
bool IsSoundConfigFile(const std::filesystem::path& path);

// A value the loader takes for an option: every key in every table but the
// log levels and the tables that bear an option's name. Such a table is
// that option's value, of the wrong kind, and the keys inside it are no
// options; `node` is then the table. The loader and the writer both go by
// this, so a change is written where the next start reads it.
struct ConfigSetting {
  const toml::key* key;
  const toml::node* node;
  bool in_inline_table;  // shares its line with the table's other keys
};
std::vector<ConfigSetting> CollectConfigSettings(const toml::table& table);

// Byte offset in `text` of a parser position (lines from 1, columns in code
// points from 1); the parser counts after a byte order mark, and so does
// this. None when the text has no such place.
std::optional<std::size_t> ConfigTextOffset(std::string_view text, const toml::source_position& position);
// The text of a value as the file spells it; none when its place is unknown.
std::optional<std::string_view> ConfigSourceText(std::string_view text, const toml::source_region& region);

// Where a damaged configuration file is moved before anything replaces it:
// "<name>.damaged", then "<name>.damaged.2" and on, the first that is free.
std::filesystem::path FreeDamagedConfigName(const std::filesystem::path& path);

}  // namespace kuv::cvar
