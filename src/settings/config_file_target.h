#pragma once

#include <filesystem>
#include <string>

namespace qel {

// Where a save of the configuration file at `path` writes. A link there is
// followed to the file it finally names, so that the link stays a link and
// its target gets the change. `refusal` says why the path may not be
// written at all (a link whose target cannot be reached); empty otherwise.
struct ConfigFileTarget {
  std::filesystem::path path;
  std::string refusal;
};
ConfigFileTarget ResolveConfigFileTarget(const std::filesystem::path& path);

}  // namespace qel
