#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace qel {

// Option name to the text the user chose for it.
using ChangedSettings = std::map<std::string, std::string>;

// One option to write: its value in TOML form; an option at its registered
// default has its lines removed instead, so the next start takes the default.
struct ConfigOverride {
  std::string name;
  std::string value;
  bool is_default = false;
};
using ConfigOverrides = std::vector<ConfigOverride>;

// log_file, game_data_root, qel_show_settings and settings: never saved.
bool IsTransientConfigKey(std::string_view name);

// The option's text as a TOML value: bare for a number or bool of a number
// or bool option, else quoted with the runtime's TOML quoting.
std::string ConfigTomlValue(std::string_view name, const std::string& text);

// Writes the settings the user changed into the configuration file. The
// rest of the file stays as it is, byte for byte: a changed option's value
// is replaced where the file has it, an option the file lacks is added at
// the top. Values given on the command line or in the environment are
// therefore never saved unless the user changed them. A file that cannot
// be read or parsed is moved aside first ("qelvane.toml.damaged", or the
// next free name) and the move is logged. Nothing is written when nothing
// changed. Written to a temporary name and moved over the file; false
// (logged) when the write failed.
// An override at its default removes the option's lines (where the loader
// reads it, never in [log_levels]); a file that ends up as it was is not
// written again.
bool WriteConfigFile(const std::filesystem::path& path, const ConfigOverrides& overrides);
// Each change as an override that is written whatever its value.
bool WriteConfigFile(const std::filesystem::path& path, const ChangedSettings& changes);

}  // namespace qel
