#include <algorithm>
#include <fstream>
#include <map>
#include <sstream>
#include <vector>

#include <fmt/format.h>
#include <spdlog/spdlog.h>
#include "kuv/config_text.h"

#include "cvar_internal.h"
#include "kuv/cvar.h"
#include "kuv/logging.h"

namespace kuv::cvar {
namespace {

std::optional<std::string> NodeText(const toml::node& node) {
  if (const auto* value = node.as_boolean()) return value->get() ? "true" : "false";
  if (const auto* value = node.as_integer()) return fmt::format("{}", value->get());
  if (const auto* value = node.as_floating_point()) return fmt::format("{}", value->get());
  if (const auto* value = node.as_string()) return value->get();
  return std::nullopt;
}

const char* KindName(const toml::node& node) {
  if (node.is_array()) return "an array";
  if (node.is_table()) return "a table";
  if (node.is_date()) return "a date";
  if (node.is_time()) return "a time";
  if (node.is_date_time()) return "a date and time";
  return "a value of an unsupported kind";
}

// The value's text as the file spells it, so a number follows the same rule
// as on the command line (0x10, 1_0 or +30 is no whole number there either).
std::optional<std::string> ValueText(const toml::node& node, std::string_view text) {
  if (node.is_integer() || node.is_floating_point()) {
    if (const auto spelled = ConfigSourceText(text, node.source())) return std::string(*spelled);
  }
  return NodeText(node);
}

void ApplyTable(const toml::table& table, std::string_view text, const std::string& source, spdlog::logger& logger) {
  std::vector<ConfigSetting> found = CollectConfigSettings(table);
  // The file's order, whatever the tables: the later of two values wins.
  std::stable_sort(found.begin(), found.end(), [](const ConfigSetting& a, const ConfigSetting& b) {
    const toml::source_position& at = a.key->source().begin;
    const toml::source_position& bt = b.key->source().begin;
    return at.line != bt.line ? at.line < bt.line : at.column < bt.column;
  });
  std::map<std::string_view, toml::source_index> first_line;
  for (const ConfigSetting& setting : found) {
    const std::string_view name = setting.key->str();
    const toml::source_index line = setting.key->source().begin.line;
    if (!GetFlagInfo(name)) {
      logger.warn("{}: unknown option '{}' is ignored", source, name);
      continue;
    }
    if (const auto [earlier, fresh] = first_line.emplace(name, line); !fresh) {
      logger.warn("{}: option '{}' is given again on line {} (first on line {}); the later value is used", source, name,
                  line, earlier->second);
    }
    const auto value = ValueText(*setting.node, text);
    if (!value) {
      const toml::table* keys = setting.node->as_table();
      logger.warn("{}: option '{}' has {} for its value and keeps its value{}", source, name, KindName(*setting.node),
                  keys != nullptr && !keys->empty() ? "; the keys inside that table are not read as options" : "");
      continue;
    }
    detail::SetFlagFromSource(name, *value, detail::Source::kConfigFile, source);
  }
}

std::string TomlValue(const FlagEntry& entry, const std::string& text) {
  switch (entry.type) {
    case kTypeBool:
    case kTypeInt32:
    case kTypeUint32:
    case kTypeInt64:
    case kTypeUint64:
    case kTypeDouble:
      return text;
    default:
      return QuoteTomlString(text);
  }
}

}  // namespace

std::string QuoteTomlString(std::string_view text) {
  std::string quoted = "\"";
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '"':
        quoted += "\\\"";
        break;
      case '\\':
        quoted += "\\\\";
        break;
      case '\n':
        quoted += "\\n";
        break;
      case '\t':
        quoted += "\\t";
        break;
      case '\r':
        quoted += "\\r";
        break;
      default:
        if (byte < 0x20 || byte == 0x7F) {
          quoted += fmt::format("\\u{:04X}", byte);
        } else {
          quoted += c;
        }
    }
  }
  quoted += '"';
  return quoted;
}

bool LoadConfig(const std::filesystem::path& path) {
  auto logger = GetLogger("core");
  const std::string source = path.filename().string();
  std::error_code error;
  const std::uintmax_t size = std::filesystem::file_size(path, error);
  if (error) {
    logger->error("Could not read the configuration file {}: {}; the defaults stand", path.string(), error.message());
    return false;
  }
  if (size > kMaxConfigBytes) {
    logger->error("The configuration file {} is {} bytes, too large to be one; the defaults stand", path.string(),
                  size);
    return false;
  }
  std::ifstream file(path, std::ios::binary);
  std::ostringstream contents;
  contents << file.rdbuf();
  if (!file) {
    logger->error("Could not read the configuration file {}; the defaults stand", path.string());
    return false;
  }
  const std::string text = contents.str();
  toml::table table;
  try {
    table = ParseConfigText(text, path.string());
  } catch (const toml::parse_error& failure) {
    logger->error("The configuration file {} is damaged (line {}, column {}: {}); the defaults stand", path.string(),
                  failure.source().begin.line, failure.source().begin.column, failure.description());
    return false;
  }
  ApplyTable(table, text, source, *logger);
  return true;
}

std::string SerializeToTOML() {
  struct Line {
    std::string category;
    std::string text;
  };
  std::vector<std::string> categories;
  std::vector<Line> lines;
  for (const std::string& name : ListFlags()) {
    const FlagEntry* entry = GetFlagInfo(name);
    if (!entry || entry->type == kTypeCommand) continue;
    if (std::find(categories.begin(), categories.end(), entry->category) == categories.end()) {
      categories.push_back(entry->category);
    }
    lines.push_back({entry->category, fmt::format("{} = {}", name, TomlValue(*entry, GetFlagByName(name)))});
  }
  std::string out;
  for (const std::string& category : categories) {
    if (!out.empty()) out += '\n';
    out += fmt::format("# {}\n", category.empty() ? "General" : category);
    for (const Line& line : lines) {
      if (line.category == category) out += line.text + '\n';
    }
  }
  return out;
}

}  // namespace kuv::cvar
