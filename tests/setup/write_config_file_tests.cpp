#include "settings/write_config_file.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "kuv/cvar.h"
#include "kuv/cvar_define.h"
#include "kuv/toml.h"

KUV_DEFINE_int32(config_writer_count, 7, "ConfigWriterTest", "A count", .range(0, 480));
KUV_DEFINE_bool(config_writer_switch, false, "ConfigWriterTest", "A switch");
KUV_DEFINE_string(config_writer_text, "plain", "ConfigWriterTest", "A text");

namespace qel {
namespace {

namespace fs = std::filesystem;

std::string ReadText(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), {});
}

std::string LineOf(const std::string& text, const std::string& name) {
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with(name + " = ")) return line;
  }
  return {};
}

class WriteConfigFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() /
            ("qel_config_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    fs::remove_all(root_);
    path_ = root_ / "user" / "qelvane.toml";
  }
  void TearDown() override {
    for (const char* name : {"config_writer_count", "config_writer_switch", "config_writer_text"}) {
      kuv::cvar::ResetToDefault(name);
    }
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }
  // Only the file itself is in its folder: no temporary is left behind.
  void ExpectOnlyTheFile() {
    int entries = 0;
    for (const auto& item : fs::directory_iterator(path_.parent_path())) {
      ++entries;
      EXPECT_EQ(item.path().filename(), path_.filename());
    }
    EXPECT_EQ(entries, 1);
  }

  fs::path root_;
  fs::path path_;
};

TEST_F(WriteConfigFileTest, WritesTheHeaderAndEveryOptionIntoANewFolder) {
  ASSERT_TRUE(kuv::cvar::SetFlagByName("config_writer_text", "C:/Games/Q \"1\""));
  ASSERT_TRUE(WriteConfigFile(path_));
  const std::string text = ReadText(path_);
  EXPECT_EQ(text, "# Auto-generated cvar configuration\n" + kuv::cvar::SerializeToTOML());
  ExpectOnlyTheFile();

  kuv::cvar::ResetToDefault("config_writer_text");
  ASSERT_TRUE(kuv::cvar::LoadConfig(path_));
  EXPECT_EQ(kuv::cvar::GetFlagByName("config_writer_text"), "C:/Games/Q \"1\"");
}

TEST_F(WriteConfigFileTest, StagedValuesGoIntoTheFileButNotTheRegistry) {
  struct Case {
    const char* name;
    const char* staged;
    const char* line;
    const char* loaded;
  };
  const Case cases[] = {
      {"config_writer_count", "42", "config_writer_count = 42", "42"},
      // Not a TOML number: quoted, so the file still parses (the loader then refuses the value).
      {"config_writer_count", "many", "config_writer_count = \"many\"", "7"},
      {"config_writer_switch", "true", "config_writer_switch = true", "true"},
      {"config_writer_text", "a\\b \"c\"", "config_writer_text = \"a\\\\b \\\"c\\\"\"", "a\\b \"c\""},
  };
  for (const Case& c : cases) {
    const std::string before = kuv::cvar::GetFlagByName(c.name);
    ASSERT_TRUE(WriteConfigFile(path_, {{c.name, c.staged}, {"config_writer_unknown", "1"}})) << c.name;
    const std::string text = ReadText(path_);
    EXPECT_EQ(LineOf(text, c.name), c.line) << c.staged;
    EXPECT_EQ(text.find("config_writer_unknown"), std::string::npos);
    EXPECT_EQ(kuv::cvar::GetFlagByName(c.name), before) << c.staged;
    EXPECT_NO_THROW(toml::parse(text)) << c.staged;
    ASSERT_TRUE(kuv::cvar::LoadConfig(path_));
    EXPECT_EQ(kuv::cvar::GetFlagByName(c.name), c.loaded) << c.staged;
    kuv::cvar::ResetToDefault(c.name);
  }
}

TEST_F(WriteConfigFileTest, ReplacesTheOldFileWholeAndKeepsItsLogLevels) {
  fs::create_directories(path_.parent_path());
  std::ofstream(path_, std::ios::binary) << "config_writer_count = 9\n\n[log_levels]\ncore = \"debug\"\n";
  ASSERT_TRUE(WriteConfigFile(path_));
  const std::string text = ReadText(path_);
  EXPECT_EQ(text.rfind("# Auto-generated cvar configuration\n", 0), 0u);
  EXPECT_EQ(LineOf(text, "config_writer_count"), "config_writer_count = 7");
  const toml::table table = toml::parse(text);
  EXPECT_EQ(table["log_levels"]["core"].value_or(std::string()), "debug");
  ExpectOnlyTheFile();
}

TEST_F(WriteConfigFileTest, AFailedWriteAnswersFalseAndLeavesNothingBehind) {
  // The target is a folder with a file in it: nothing can be moved over it.
  fs::create_directories(path_ / "inside");
  EXPECT_FALSE(WriteConfigFile(path_));
  EXPECT_TRUE(fs::is_directory(path_ / "inside"));
  ExpectOnlyTheFile();

  // The folder cannot be made: a file stands where it would go.
  fs::remove_all(root_);
  fs::create_directories(root_);
  std::ofstream(root_ / "user") << "a file";
  EXPECT_FALSE(WriteConfigFile(path_));
  EXPECT_EQ(ReadText(root_ / "user"), "a file");
}

}  // namespace
}  // namespace qel
