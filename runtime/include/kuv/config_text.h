#pragma once

// Parsing a configuration text. Every reader of qelvane.toml goes through
// here, so that a file the parser cannot take safely is refused the same
// way everywhere.

#include <filesystem>
#include <string_view>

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

// Where a damaged configuration file is moved before anything replaces it:
// "<name>.damaged", then "<name>.damaged.2" and on, the first that is free.
std::filesystem::path FreeDamagedConfigName(const std::filesystem::path& path);

}  // namespace kuv::cvar
