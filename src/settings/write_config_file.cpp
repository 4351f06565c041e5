#include "settings/write_config_file.h"

#include <cstdint>
#include <fstream>
#include <span>
#include <sstream>
#include <string_view>
#include <system_error>

#include <spdlog/spdlog.h>

#include "kuv/cvar.h"
#include "kuv/logging.h"
#include "kuv/toml.h"
#include "kuv/utf8_path.h"
#include "native_graphics/cache/native_cache_files.h"

namespace qel {
namespace {

constexpr std::string_view kHeader = "# Auto-generated cvar configuration\n";
// The registry does not hold the per-category log levels; they survive a rewrite.
constexpr std::string_view kLogLevelsTable = "log_levels";

// A number or bool of a numeric or bool option goes in bare when it is a
// TOML value of that kind; anything else is quoted, which the loader also
// takes, so a staged text can never damage the file.
bool IsBareTomlScalar(const std::string& text) {
  try {
    const toml::table table = toml::parse("v = " + text);
    const toml::node* node = table.get("v");
    return node != nullptr && (node->is_boolean() || node->is_integer() || node->is_floating_point());
  } catch (const toml::parse_error&) {
    return false;
  }
}

std::string StagedTomlValue(const kuv::cvar::FlagEntry& entry, const std::string& text) {
  const bool bare_kind = entry.type != kuv::cvar::kTypeString && entry.type != kuv::cvar::kTypeCommand;
  return bare_kind && IsBareTomlScalar(text) ? text : kuv::cvar::QuoteTomlString(text);
}

std::string ApplyStaged(const std::string& serialized, const std::map<std::string, std::string>& staged) {
  if (staged.empty()) return serialized;
  std::istringstream lines(serialized);
  std::string out;
  for (std::string line; std::getline(lines, line);) {
    const std::size_t equals = line.find(" = ");
    if (!line.starts_with('#') && equals != std::string::npos) {
      const std::string name = line.substr(0, equals);
      const auto found = staged.find(name);
      const kuv::cvar::FlagEntry* entry = kuv::cvar::GetFlagInfo(name);
      if (found != staged.end() && entry != nullptr) line = name + " = " + StagedTomlValue(*entry, found->second);
    }
    out += line;
    out += '\n';
  }
  return out;
}

// The [log_levels] table of the file being replaced, as TOML text; empty
// when there is none or the file cannot be read.
std::string KeptLogLevels(const std::filesystem::path& path) {
  std::error_code error;
  const std::uintmax_t size = std::filesystem::file_size(path, error);
  if (error || size > kuv::cvar::kMaxConfigBytes) return {};
  std::ifstream file(path, std::ios::binary);
  std::ostringstream contents;
  contents << file.rdbuf();
  if (!file) return {};
  try {
    const toml::table old = toml::parse(contents.str());
    const toml::table* levels = old.get_as<toml::table>(kLogLevelsTable);
    if (levels == nullptr || levels->empty()) return {};
    toml::table kept;
    kept.insert(kLogLevelsTable, *levels);
    std::ostringstream text;
    text << '\n' << toml::toml_formatter(kept) << '\n';
    return text.str();
  } catch (const toml::parse_error&) {
    return {};
  }
}

}  // namespace

bool WriteConfigFile(const std::filesystem::path& path, const std::map<std::string, std::string>& staged) {
  std::string text(kHeader);
  text += ApplyStaged(kuv::cvar::SerializeToTOML(), staged);
  text += KeptLogLevels(path);
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  if (!native::WriteFileAtomically(path, std::span<const std::uint8_t>(bytes, text.size()))) {
    kuv::GetLogger("core")->error("QELVANE: could not write the configuration file {}", kuv::PathToUtf8(path));
    return false;
  }
  return true;
}

}  // namespace qel
