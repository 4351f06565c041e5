#pragma once

// Parsing a configuration text. Every reader of qelvane.toml goes through
// here, so that a file the parser cannot take safely is refused the same
// way everywhere.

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

}  // namespace kuv::cvar
