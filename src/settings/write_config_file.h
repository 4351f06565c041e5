#pragma once

#include <filesystem>
#include <map>
#include <string>

namespace qel {

// Writes every option to the configuration file, with `staged` values
// applied over the registry's. Written to a temporary name and moved over
// the file; false (logged) when the write failed.
bool WriteConfigFile(const std::filesystem::path& path, const std::map<std::string, std::string>& staged = {});

}  // namespace qel
