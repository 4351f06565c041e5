#pragma once

// The application options as listed in data/app_options.golden.txt, one
// tab-separated line each in registration order:
//   name, type, category, default, range or allowed list, help text.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "kuv/cvar.h"
#include "kuv/runtime_options.h"

namespace qel::test {

struct GoldenOption {
  std::string line;
  std::string name;
};

inline std::filesystem::path TestDataFolder() {
  const char* folder = std::getenv("QELVANE_TEST_DATA");
  return folder ? std::filesystem::path(folder) : std::filesystem::path("data");
}

inline std::vector<GoldenOption> ReadGoldenOptions() {
  std::vector<GoldenOption> options;
  std::ifstream in(TestDataFolder() / "app_options.golden.txt", std::ios::binary);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    options.push_back({line, line.substr(0, line.find('\t'))});
  }
  return options;
}

// Options are process-wide: every test that changes one puts all of them,
// and the runtime options the operations touch, back to their defaults.
class AppOptionsFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    // The operations under test set runtime options by name.
    kuv::LinkRuntimeOptions();
    options_ = ReadGoldenOptions();
    ASSERT_EQ(options_.size(), 49u) << "golden listing not found under " << TestDataFolder();
  }

  void TearDown() override {
    for (const GoldenOption& option : options_) kuv::cvar::ResetToDefault(option.name);
    for (const char* name : {"mnk_mode", "mnk_mouse", "hid_mappings_file"}) kuv::cvar::ResetToDefault(name);
  }

  std::vector<GoldenOption> options_;
};

}  // namespace qel::test
