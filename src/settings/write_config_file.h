#pragma once

#include <filesystem>
#include <map>
#include <string>

namespace qel {

// Option name to the text the user chose for it.
using ChangedSettings = std::map<std::string, std::string>;

// Writes the settings the user changed into the configuration file. The
// rest of the file stays as it is, byte for byte: a changed option's value
// is replaced where the file has it, an option the file lacks is added at
// the top. Values given on the command line or in the environment are
// therefore never saved unless the user changed them. A file that cannot
// be read or parsed is moved aside first ("qelvane.toml.damaged", or the
// next free name) and the move is logged. Nothing is written when nothing
// changed. Written to a temporary name and moved over the file; false
// (logged) when the write failed.
bool WriteConfigFile(const std::filesystem::path& path, const ChangedSettings& changes);

}  // namespace qel
