#pragma once

// What the fuzz targets share: quiet logging, every option back at its
// default before an input, one scratch folder per process, and a way to
// report a broken promise of a reader as a finding.

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "kuv/cvar.h"
#include "kuv/logging.h"
#include "test_support/temp_dir.h"

namespace qel::fuzz {

// Millions of inputs would otherwise write millions of warnings.
inline void QuietLogging() { kuv::InitLogging(kuv::BuildLogConfig("/dev/null", "off", {})); }

// The names of the options changed since the last ResetOptions.
inline std::vector<std::string>& ChangedOptions() {
  static std::vector<std::string> changed;
  static const bool watching = [] {
    for (const std::string& name : kuv::cvar::ListFlags()) {
      kuv::cvar::RegisterChangeCallback(name, [](std::string_view changed_name, std::string_view) {
        changed.emplace_back(changed_name);
      });
    }
    return true;
  }();
  (void)watching;
  return changed;
}

// A fresh registry as far as the values go: each option holds its default.
// Only the options the last input changed are reset; resetting all of them
// would cost more than most inputs. A target's inputs all set options from
// one source, so the source an option remembers never refuses a later set.
inline void ResetOptions() {
  const std::vector<std::string> names = std::move(ChangedOptions());
  for (const std::string& name : names) kuv::cvar::ResetToDefault(name);
  ChangedOptions().clear();
}

inline const qel::test::TempDir& Scratch() {
  static const qel::test::TempDir dir;
  return dir;
}

// The input as a file of the scratch folder, for readers that take a path.
inline std::filesystem::path InputFile(std::string_view name, std::string_view bytes) {
  const std::filesystem::path path = Scratch().path() / name;
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return path;
}

// The reader answered, but not what it promises; libFuzzer keeps the input.
[[noreturn]] inline void Finding(const char* what) {
  std::fprintf(stderr, "fuzz finding: %s\n", what);
  std::abort();
}

}  // namespace qel::fuzz
