/*
 * Checks how the staging and replaced folders are named after a target, and that a failed publish
 * leaves the target alone.
 */
#include "setup/extraction_staging.h"

#include <gtest/gtest.h>

namespace qel {
namespace {

namespace fs = std::filesystem;

TEST(ExtractionStaging, NamesHiddenSiblingsThatAreNeverGameFolders) {
  struct Case {
    fs::path target;
    fs::path staging;
  };
  // A path ending in a slash has an empty filename(), so the name must come from the last real
  // part: both spellings have to give the same sibling.
  const Case cases[] = {
      {"user/game", "user/.game.qelvane-extracting"},
      {"user/game/", "user/.game.qelvane-extracting"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ExtractionStagingFolder(c.target), c.staging) << c.target;
    EXPECT_TRUE(IsExtractionStagingFolder(ExtractionStagingFolder(c.target))) << c.target;
    EXPECT_TRUE(IsExtractionStagingFolder(ExtractionReplacedFolder(c.target))) << c.target;
    EXPECT_FALSE(IsExtractionStagingFolder(c.target)) << c.target;
  }
  EXPECT_TRUE(IsExtractionStagingFolder("user/.game.qelvane-extracting/"));
}

TEST(ExtractionStaging, PublishingFailsWithoutTouchingTheTarget) {
  const fs::path root = fs::temp_directory_path() / "qel_staging_publish";
  fs::remove_all(root);
  fs::create_directories(root / "game");
  // The source does not exist, so the move fails; the existing game folder must then be back or
  // still in its place, with no replaced folder beside it.
  const std::error_code error = PublishExtractedFolder(root / "absent", root / "game");
  EXPECT_TRUE(error);
  EXPECT_TRUE(fs::is_directory(root / "game"));
  EXPECT_FALSE(fs::exists(ExtractionReplacedFolder(root / "game")));
  fs::remove_all(root);
}

}  // namespace
}  // namespace qel
