#include "settings/write_config_file.h"

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <optional>
#include <span>
#include <sstream>
#include <string_view>
#include <system_error>
#include <vector>

#include <spdlog/spdlog.h>

#include "kuv/config_text.h"
#include "kuv/cvar.h"
#include "kuv/logging.h"
#include "kuv/toml.h"
#include "kuv/utf8_path.h"
#include "native_graphics/cache/native_cache_files.h"

namespace qel {
namespace {

constexpr std::string_view kHeader = "# QELVANE settings\n";
// The loader reads options from every table but this one.
constexpr std::string_view kLogLevelsTable = "log_levels";
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

spdlog::logger& Core() { return *kuv::GetLogger("core"); }

// A number or bool of a numeric or bool option goes in bare when it is a
// TOML value of that kind; anything else is quoted, which the loader also
// takes, so a chosen text can never damage the file.
bool IsBareTomlScalar(const std::string& text) {
  try {
    const toml::table table = toml::parse("v = " + text);
    const toml::node* node = table.get("v");
    return node != nullptr && (node->is_boolean() || node->is_integer() || node->is_floating_point());
  } catch (const toml::parse_error&) {
    return false;
  }
}

constexpr std::string_view kTransientKeys[] = {"log_file", "game_data_root", "qel_show_settings", "settings"};

// The whole line (or lines, for a value spanning several) holding [begin, end).
std::pair<std::size_t, std::size_t> LinesAround(std::string_view text, std::size_t begin, std::size_t end) {
  const std::size_t line_start = begin == 0 ? 0 : text.rfind('\n', begin - 1);
  const std::size_t from = line_start == std::string_view::npos || begin == 0 ? 0 : line_start + 1;
  const std::size_t line_end = text.find('\n', end);
  return {from, line_end == std::string_view::npos ? text.size() : line_end + 1};
}

// The whole file; none when it cannot be read or is too large to be one.
std::optional<std::string> ReadConfigText(const std::filesystem::path& path) {
  std::error_code error;
  const std::uintmax_t size = std::filesystem::file_size(path, error);
  if (error || size > kuv::cvar::kMaxConfigBytes) return std::nullopt;
  std::ifstream file(path, std::ios::binary);
  std::ostringstream contents;
  contents << file.rdbuf();
  if (!file) return std::nullopt;
  return contents.str();
}

// Every value the loader would take for `name`, in every table but the log levels.
void FindValues(const toml::table& table, std::string_view name, std::vector<const toml::node*>& found) {
  for (const auto& [key, node] : table) {
    if (const auto* nested = node.as_table()) {
      if (key.str() != kLogLevelsTable) FindValues(*nested, name, found);
    } else if (key.str() == name) {
      found.push_back(&node);
    }
  }
}

// Byte offset of a parser position (lines from 1, columns in code points from 1).
std::optional<std::size_t> OffsetOf(std::string_view text, const toml::source_position& position) {
  std::size_t offset = 0;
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

// Past the byte order mark, comments and blank lines at the start: lines
// put there are in the top-level table whatever follows.
std::size_t TopInsertionPoint(std::string_view text) {
  std::size_t offset = text.starts_with(kByteOrderMark) ? kByteOrderMark.size() : 0;
  while (offset < text.size()) {
    const std::size_t end = text.find('\n', offset);
    const std::string_view line =
        text.substr(offset, end == std::string_view::npos ? text.size() - offset : end - offset);
    const std::size_t first = line.find_first_not_of(" \t\r");
    if (first != std::string_view::npos && line[first] != '#') break;
    if (end == std::string_view::npos) return text.size();
    offset = end + 1;
  }
  return offset;
}

struct Edit {
  std::size_t begin;
  std::size_t end;
  std::string text;
};

// The file's text with the changes made; none when a value's place in the
// file cannot be found.
std::optional<std::string> EditConfigText(std::string text, const toml::table& table,
                                          const ConfigOverrides& overrides) {
  std::vector<Edit> edits;
  std::string added;
  for (const ConfigOverride& change : overrides) {
    if (kuv::cvar::GetFlagInfo(change.name) == nullptr) continue;
    std::vector<const toml::node*> found;
    FindValues(table, change.name, found);
    if (found.empty() && !change.is_default) added += change.name + " = " + change.value + "\n";
    for (const toml::node* node : found) {
      const auto begin = OffsetOf(text, node->source().begin);
      const auto end = OffsetOf(text, node->source().end);
      if (!begin || !end || *end < *begin) return std::nullopt;
      if (change.is_default) {
        const auto [from, to] = LinesAround(text, *begin, *end);
        edits.push_back({from, to, std::string()});
      } else {
        edits.push_back({*begin, *end, change.value});
      }
    }
  }
  std::sort(edits.begin(), edits.end(), [](const Edit& a, const Edit& b) { return a.begin > b.begin; });
  for (const Edit& edit : edits) text.replace(edit.begin, edit.end - edit.begin, edit.text);
  if (!added.empty()) {
    const std::size_t at = TopInsertionPoint(text);
    // A last comment line without its line break would take the first
    // added line into the comment.
    if (at == text.size() && !text.empty() && text.back() != '\n') added.insert(0, "\n");
    text.insert(at, added);
  }
  return text;
}

std::string NewConfigText(const ConfigOverrides& overrides) {
  std::string text(kHeader);
  for (const ConfigOverride& change : overrides) {
    if (!change.is_default && kuv::cvar::GetFlagInfo(change.name) != nullptr) {
      text += change.name + " = " + change.value + "\n";
    }
  }
  return text;
}

// Whether a new file would hold any option.
bool WritesAnything(const ConfigOverrides& overrides) {
  return std::any_of(overrides.begin(), overrides.end(), [](const ConfigOverride& change) {
    return !change.is_default && kuv::cvar::GetFlagInfo(change.name) != nullptr;
  });
}

bool MoveDamagedAside(const std::filesystem::path& path) {
  const std::filesystem::path aside = kuv::cvar::FreeDamagedConfigName(path);
  std::error_code error;
  std::filesystem::rename(path, aside, error);
  if (error) {
    Core().error(
        "QELVANE: the configuration file {} is damaged and could not be moved to {} ({}); the changed "
        "settings are not saved",
        kuv::PathToUtf8(path), kuv::PathToUtf8(aside), error.message());
    return false;
  }
  Core().warn(
      "QELVANE: the configuration file {} is damaged; it was moved to {} and a new one holds the changed "
      "settings",
      kuv::PathToUtf8(path), kuv::PathToUtf8(aside));
  return true;
}

}  // namespace

bool IsTransientConfigKey(std::string_view name) {
  return std::find(std::begin(kTransientKeys), std::end(kTransientKeys), name) != std::end(kTransientKeys);
}

std::string ConfigTomlValue(std::string_view name, const std::string& text) {
  const kuv::cvar::FlagEntry* entry = kuv::cvar::GetFlagInfo(name);
  const bool bare_kind =
      entry != nullptr && entry->type != kuv::cvar::kTypeString && entry->type != kuv::cvar::kTypeCommand;
  return bare_kind && IsBareTomlScalar(text) ? text : kuv::cvar::QuoteTomlString(text);
}

bool WriteConfigFile(const std::filesystem::path& path, const ChangedSettings& changes) {
  ConfigOverrides overrides;
  for (const auto& [name, value] : changes) overrides.push_back({name, ConfigTomlValue(name, value), false});
  return WriteConfigFile(path, overrides);
}

bool WriteConfigFile(const std::filesystem::path& path, const ConfigOverrides& overrides) {
  if (overrides.empty()) return true;
  std::error_code error;
  const std::filesystem::file_status status = std::filesystem::symlink_status(path, error);
  std::optional<std::string> text;
  if (status.type() == std::filesystem::file_type::not_found) {
    if (!WritesAnything(overrides)) return true;
    text = NewConfigText(overrides);
  } else if (!std::filesystem::is_regular_file(path, error)) {
    Core().error("QELVANE: could not write the configuration file {}: it is not a file", kuv::PathToUtf8(path));
    return false;
  } else {
    const std::optional<std::string> old = ReadConfigText(path);
    std::optional<toml::table> table;
    if (old) {
      try {
        table = kuv::cvar::ParseConfigText(*old);
      } catch (const toml::parse_error&) {
        // Damaged: handled below.
      }
    }
    if (table) {
      text = EditConfigText(*old, *table, overrides);
      if (text && *text == *old) return true;
      // Never replace a sound file with one the loader would not take.
      if (text) {
        try {
          static_cast<void>(kuv::cvar::ParseConfigText(*text));
        } catch (const toml::parse_error&) {
          text.reset();
        }
      }
      if (!text) {
        Core().error("QELVANE: could not place the changed settings in the configuration file {}; it stays as it was",
                     kuv::PathToUtf8(path));
        return false;
      }
    } else {
      // Only a value to keep is worth moving the user's file aside.
      if (!WritesAnything(overrides)) return true;
      if (!MoveDamagedAside(path)) return false;
      text = NewConfigText(overrides);
    }
  }
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text->data());
  if (!native::WriteFileAtomically(path, std::span<const std::uint8_t>(bytes, text->size()))) {
    Core().error("QELVANE: could not write the configuration file {}", kuv::PathToUtf8(path));
    return false;
  }
  return true;
}

}  // namespace qel
