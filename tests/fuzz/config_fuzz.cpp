// qelvane.toml as any text: the loader applies it to options at their
// defaults or refuses it whole, the log-level reader takes it or gives an
// empty map, and what the settings dialog then writes over it is a sound
// file that loads the chosen values. The options are the program's own.

#include <cstddef>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <fstream>
#include <string>

#include "fuzz_support.h"
#include "kuv/config_text.h"
#include "kuv/cvar.h"
#include "kuv/logging.h"
#include "settings/write_config_file.h"

namespace fs = std::filesystem;

namespace {

// Changed as the settings dialog would change them; the text needs quoting.
const qel::ChangedSettings kChanges = {{"qel_fps_cap", "77"}, {"qel_game_path", "D:\\games\\\"x\"\n"}};

void WriteText(const fs::path& path, const std::uint8_t* data, std::size_t size) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  qel::fuzz::QuietLogging();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const fs::path folder = qel::fuzz::Scratch().path() / "config";
  fs::remove_all(folder);
  fs::create_directories(folder);
  const fs::path path = folder / "qelvane.toml";
  WriteText(path, data, size);

  qel::fuzz::ResetOptions();
  const bool sound = kuv::cvar::IsSoundConfigFile(path);
  if (kuv::cvar::LoadConfig(path) != sound) qel::fuzz::Finding("the loader and the soundness check disagree");
  kuv::ParseCategoryLevelsFromConfig(path);

  // What the program writes back must read back. The defaults alone
  // serialize the same every time, so they are checked once.
  static bool defaults_checked = false;
  if (!qel::fuzz::ChangedOptions().empty() || !defaults_checked) {
    defaults_checked = true;
    try {
      kuv::cvar::ParseConfigText(kuv::cvar::SerializeToTOML());
    } catch (const std::exception&) {
      qel::fuzz::Finding("the serialized options do not parse");
    }
  }

  if (!qel::WriteConfigFile(path, kChanges)) return 0;
  if (!kuv::cvar::IsSoundConfigFile(path)) qel::fuzz::Finding("the written configuration is not sound");
  qel::fuzz::ResetOptions();
  kuv::cvar::LoadConfig(path);
  for (const auto& [name, value] : kChanges) {
    if (kuv::cvar::GetFlagByName(name) != value) qel::fuzz::Finding("a written setting does not load back");
  }
  return 0;
}
