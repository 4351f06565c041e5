#include "diagnostics/log_folder.h"

#include <fstream>
#include <set>
#include <string>

#include <gtest/gtest.h>

namespace qel::diag {
namespace {

std::string LogName(int number) {
  std::string digits = std::to_string(number);
  return "qelvane_" + std::string(3 - digits.size(), '0') + digits + ".log";
}

class LogFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = std::filesystem::temp_directory_path() /
              ("qel_log_folder_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    std::filesystem::remove_all(folder_);
    std::filesystem::create_directories(folder_);
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }

  void Touch(const std::string& name) { std::ofstream(folder_ / name) << "x"; }

  std::set<std::string> Names() const {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder_)) names.insert(entry.path().filename().string());
    return names;
  }

  std::filesystem::path folder_;
};

TEST_F(LogFolderTest, AnEmptyFolderStartsAtOne) {
  EXPECT_EQ(NextNumberedLogFile(folder_), folder_ / "qelvane_001.log");
}

TEST_F(LogFolderTest, KeepsNineEarlierRunsAndOtherFiles) {
  for (int i = 1; i <= 12; ++i) Touch(LogName(i));
  Touch("qelvane_012_crash.dmp");
  Touch("qelvane_002_crash.txt");
  Touch("notes.txt");
  EXPECT_EQ(NextNumberedLogFile(folder_), folder_ / "qelvane_013.log");
  std::set<std::string> expected{"notes.txt", "qelvane_012_crash.dmp"};
  for (int i = 4; i <= 12; ++i) expected.insert(LogName(i));
  EXPECT_EQ(Names(), expected);
}

TEST_F(LogFolderTest, NumbersPastThreeDigitsKeepTheirWidth) {
  Touch("qelvane_999.log");
  EXPECT_EQ(NextNumberedLogFile(folder_), folder_ / "qelvane_1000.log");
}

TEST_F(LogFolderTest, FilesThatDoNotCountAreLeftAlone) {
  for (const char* name : {"qelvane_.log", "qelvane_0123456789.log", "qelvane_12", "qelvane_12-a.log"}) Touch(name);
  EXPECT_EQ(NextNumberedLogFile(folder_), folder_ / "qelvane_001.log");
  EXPECT_EQ(Names().size(), 4u);
}

TEST(LogGroupNumber, Names) {
  struct Case {
    const char* name;
    std::optional<std::uint32_t> number;
  };
  const Case cases[] = {
      {"qelvane_001.log", 1},        {"qelvane_004_crash.dmp", 4}, {"qelvane_123456789.log", 123456789},
      {"qelvane_.log", std::nullopt}, {"qelvane_0123456789.log", std::nullopt}, {"qelvane_12", std::nullopt},
      {"qelvane_12-a.log", std::nullopt}, {"other_001.log", std::nullopt}, {"Qelvane_001.log", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(LogGroupNumber(c.name), c.number) << c.name;
}

TEST_F(LogFolderTest, TheFirstWritableCandidateWins) {
  Touch("blocker");
  // A file where a folder should be cannot hold logs.
  const auto chosen = FirstWritableLogFolder({folder_ / "blocker" / "logs", folder_ / "second"});
  ASSERT_TRUE(chosen.has_value());
  EXPECT_EQ(*chosen, folder_ / "second");
  EXPECT_TRUE(std::filesystem::is_empty(folder_ / "second"));
  EXPECT_FALSE(FirstWritableLogFolder({folder_ / "blocker"}).has_value());
}

TEST(LogFolderCandidates, Order) {
  const std::filesystem::path exe = "exe";
  EXPECT_EQ(LogFolderCandidates(exe, "user", "tmp"),
            (std::vector<std::filesystem::path>{exe / "logs", std::filesystem::path("user") / "logs",
                                                std::filesystem::path("tmp") / "qelvane" / "logs"}));
  EXPECT_EQ(LogFolderCandidates(exe, "", ""), (std::vector<std::filesystem::path>{exe / "logs"}));
}

}  // namespace
}  // namespace qel::diag
