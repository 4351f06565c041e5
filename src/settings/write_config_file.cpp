#include "settings/write_config_file.h"

#include <algorithm>
#include <cerrno>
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
#include "settings/config_file_target.h"

namespace qel {
namespace {

constexpr std::string_view kHeader = "# QELVANE settings\n";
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

// What reading the file found: its text, or why it could not be opened or
// read (a file another program holds is not damaged).
struct ConfigRead {
  std::optional<std::string> text;
  std::string failure;
  bool too_large = false;
};

ConfigRead ReadConfigText(const std::filesystem::path& path) {
  std::error_code error;
  const std::uintmax_t size = std::filesystem::file_size(path, error);
  if (error) return {std::nullopt, error.message()};
  if (size > kuv::cvar::kMaxConfigBytes) return {std::nullopt, {}, true};
  errno = 0;
  std::ifstream file(path, std::ios::binary);
  if (!file.is_open()) {
    return {std::nullopt, errno != 0 ? std::generic_category().message(errno) : std::string("it could not be opened")};
  }
  std::ostringstream contents;
  contents << file.rdbuf();
  if (!file) return {std::nullopt, "it could not be read"};
  return {contents.str()};
}

// Every place the loader would take the option's value from.
std::vector<kuv::cvar::ConfigSetting> FindValues(const std::vector<kuv::cvar::ConfigSetting>& settings,
                                                 std::string_view name) {
  std::vector<kuv::cvar::ConfigSetting> found;
  for (const kuv::cvar::ConfigSetting& setting : settings) {
    if (setting.key->str() == name && !setting.node->is_table()) found.push_back(setting);
  }
  return found;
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

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

bool IsBareKeyChar(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

// Start of the whole dotted key whose last part starts at `begin`.
std::size_t DottedKeyStart(std::string_view text, std::size_t begin) {
  for (;;) {
    std::size_t at = begin;
    while (at > 0 && IsBlank(text[at - 1])) --at;
    if (at == 0 || text[at - 1] != '.') return begin;
    --at;
    while (at > 0 && IsBlank(text[at - 1])) --at;
    if (at == 0) return begin;
    if (text[at - 1] == '"' || text[at - 1] == '\'') {
      if (at < 2) return begin;
      const std::size_t open = text.rfind(text[at - 1], at - 2);
      if (open == std::string_view::npos) return begin;
      at = open;
    } else {
      while (at > 0 && IsBareKeyChar(text[at - 1])) --at;
    }
    begin = at;
  }
}

// The key and value [begin, end) taken out of an inline table with one of
// the commas around them; the table's other keys stay.
std::pair<std::size_t, std::size_t> InlineEntryAround(std::string_view text, std::size_t begin, std::size_t end) {
  std::size_t to = end;
  while (to < text.size() && IsBlank(text[to])) ++to;
  if (to < text.size() && text[to] == ',') {
    ++to;
    while (to < text.size() && IsBlank(text[to])) ++to;
    return {begin, to};
  }
  std::size_t from = begin;
  while (from > 0 && IsBlank(text[from - 1])) --from;
  if (from > 0 && text[from - 1] == ',') return {from - 1, end};
  return {begin, end};
}

// The file's text with the changes made; none when a value's place in the
// file cannot be found.
std::optional<std::string> EditConfigText(std::string text, const toml::table& table,
                                          const ConfigOverrides& overrides) {
  std::vector<Edit> edits;
  std::string added;
  const std::vector<kuv::cvar::ConfigSetting> settings = kuv::cvar::CollectConfigSettings(table);
  for (const ConfigOverride& change : overrides) {
    if (kuv::cvar::GetFlagInfo(change.name) == nullptr) continue;
    const std::vector<kuv::cvar::ConfigSetting> found = FindValues(settings, change.name);
    if (found.empty() && !change.is_default) added += change.name + " = " + change.value + "\n";
    for (const kuv::cvar::ConfigSetting& place : found) {
      const auto begin = kuv::cvar::ConfigTextOffset(text, place.node->source().begin);
      const auto end = kuv::cvar::ConfigTextOffset(text, place.node->source().end);
      if (!begin || !end || *end < *begin) return std::nullopt;
      if (!change.is_default) {
        edits.push_back({*begin, *end, change.value});
      } else if (place.in_inline_table) {
        const auto key = kuv::cvar::ConfigTextOffset(text, place.key->source().begin);
        if (!key || *key > *begin) return std::nullopt;
        const auto [from, to] = InlineEntryAround(text, DottedKeyStart(text, *key), *end);
        edits.push_back({from, to, std::string()});
      } else {
        const auto [from, to] = LinesAround(text, *begin, *end);
        edits.push_back({from, to, std::string()});
      }
    }
  }
  std::sort(edits.begin(), edits.end(), [](const Edit& a, const Edit& b) { return a.begin < b.begin; });
  // Two keys taken out of one inline table may share the comma between them.
  std::vector<Edit> merged;
  for (Edit& edit : edits) {
    if (!merged.empty() && edit.begin < merged.back().end) {
      if (!edit.text.empty() || !merged.back().text.empty()) return std::nullopt;
      merged.back().end = std::max(merged.back().end, edit.end);
    } else {
      merged.push_back(std::move(edit));
    }
  }
  for (auto edit = merged.rbegin(); edit != merged.rend(); ++edit) {
    text.replace(edit->begin, edit->end - edit->begin, edit->text);
  }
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

bool IsReadOnly(const std::filesystem::file_status& status) {
  return (status.permissions() & std::filesystem::perms::owner_write) == std::filesystem::perms::none;
}

// Temporaries of earlier saves that were stopped before their move: only
// names the writer gives, so a neighbour such as "qelvane.toml.tmpl" stays.
// One that another save still writes cannot be removed and stays.
void RemoveStaleTemporaries(const std::filesystem::path& path) {
  const std::string name = kuv::PathToUtf8(path.filename());
  std::error_code error;
  std::filesystem::directory_iterator items(path.has_parent_path() ? path.parent_path() : ".", error);
  for (; !error && items != std::filesystem::directory_iterator(); items.increment(error)) {
    if (native::AtomicWriteTargetName(kuv::PathToUtf8(items->path().filename())) != name) continue;
    std::error_code ignored;
    if (items->is_regular_file(ignored)) std::filesystem::remove(items->path(), ignored);
  }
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

bool WriteConfigFile(const std::filesystem::path& link, const ConfigOverrides& overrides) {
  if (overrides.empty()) return true;
  // A linked file is written where the link points, so the link stays.
  const ConfigFileTarget target = ResolveConfigFileTarget(link);
  if (!target.refusal.empty()) {
    Core().error("QELVANE: the configuration file {} is not replaced: {}; the changed settings are not saved",
                 kuv::PathToUtf8(link), target.refusal);
    return false;
  }
  const std::filesystem::path& path = target.path;
  std::error_code error;
  const std::filesystem::file_status status = std::filesystem::status(path, error);
  std::optional<std::string> text;
  std::string_view mark;
  if (status.type() == std::filesystem::file_type::not_found) {
    if (!WritesAnything(overrides)) return true;
    text = NewConfigText(overrides);
  } else if (status.type() != std::filesystem::file_type::regular) {
    Core().error("QELVANE: could not write the configuration file {}: it is not a file", kuv::PathToUtf8(path));
    return false;
  } else {
    const ConfigRead old = ReadConfigText(path);
    if (!old.text && !old.too_large) {
      Core().error(
          "QELVANE: the configuration file {} could not be opened ({}); it is kept as it is and the changed "
          "settings are not saved yet",
          kuv::PathToUtf8(path), old.failure);
      return false;
    }
    std::string_view body = old.text ? std::string_view(*old.text) : std::string_view();
    // The parser counts positions after the mark; the mark stays in the file.
    if (body.starts_with(kByteOrderMark)) {
      mark = kByteOrderMark;
      body.remove_prefix(mark.size());
    }
    std::optional<toml::table> table;
    // The parser would pass over a second mark as well, but the loader's
    // parse takes only one: such a file is damaged.
    if (old.text && !body.starts_with(kByteOrderMark)) {
      try {
        table = kuv::cvar::ParseConfigText(body);
      } catch (const toml::parse_error&) {
        // Damaged: handled below.
      }
    }
    if (table) {
      text = EditConfigText(std::string(body), *table, overrides);
      if (text && *text == body) return true;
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
    } else if (!WritesAnything(overrides)) {
      // Only a value to keep is worth moving the user's file aside.
      return true;
    }
    if (IsReadOnly(status)) {
      Core().error("QELVANE: the configuration file {} is read-only; it is kept as it is and the changed settings "
                   "are not saved",
                   kuv::PathToUtf8(path));
      return false;
    }
    if (!table) {
      if (!MoveDamagedAside(path)) return false;
      text = NewConfigText(overrides);
    }
  }
  RemoveStaleTemporaries(path);
  text->insert(0, mark);
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text->data());
  if (!native::WriteFileAtomically(path, std::span<const std::uint8_t>(bytes, text->size()))) {
    Core().error(
        "QELVANE: the configuration file {} could not be written or replaced (is it open in another program?); "
        "the changed settings are not saved yet",
        kuv::PathToUtf8(path));
    return false;
  }
  return true;
}

}  // namespace qel
