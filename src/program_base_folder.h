#pragma once

#include <filesystem>
#include <optional>

namespace qel {

// The folder that holds the program's executable; empty when the system
// cannot tell.
std::optional<std::filesystem::path> ProgramBaseFolder();

}  // namespace qel
