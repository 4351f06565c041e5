#include <algorithm>
#include <fstream>
#include <map>
#include <sstream>

#include <fmt/format.h>
#include <spdlog/spdlog.h>
#include "kuv/config_text.h"

#include "cvar_internal.h"
#include "kuv/cvar.h"
#include "kuv/logging.h"

namespace kuv::cvar {
namespace {

// The per-category log levels live in their own table.
constexpr std::string_view kLogLevelsTable = "log_levels";

std::optional<std::string> NodeText(const toml::node& node) {
  if (const auto* value = node.as_boolean()) return value->get() ? "true" : "false";
  if (const auto* value = node.as_integer()) return fmt::format("{}", value->get());
  if (const auto* value = node.as_floating_point()) return fmt::format("{}", value->get());
  if (const auto* value = node.as_string()) return value->get();
  return std::nullopt;
}

void ApplyTable(const toml::table& table, const std::string& source, spdlog::logger& logger) {
  for (const auto& [key, node] : table) {
    const std::string_view name = key.str();
    if (const auto* nested = node.as_table()) {
      if (name != kLogLevelsTable) ApplyTable(*nested, source, logger);
      continue;
    }
    if (!GetFlagInfo(name)) {
      logger.warn("{}: unknown option '{}' is ignored", source, name);
      continue;
    }
    const auto text = NodeText(node);
    if (!text) {
      logger.warn("{}: option '{}' has a value of an unsupported kind and keeps its value", source, name);
      continue;
    }
    detail::SetFlagFromSource(name, *text, detail::Source::kConfigFile, source);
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
  toml::table table;
  try {
    table = ParseConfigText(contents.str(), path.string());
  } catch (const toml::parse_error& failure) {
    logger->error("The configuration file {} is damaged (line {}, column {}: {}); the defaults stand", path.string(),
                  failure.source().begin.line, failure.source().begin.column, failure.description());
    return false;
  }
  ApplyTable(table, source, *logger);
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
