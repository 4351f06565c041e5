/*
 * Builds Xbox 360 disc images, runs an IsoExtractor over them and compares the folder it leaves
 * with an expected tree. The fixture writes the image to disc.iso, starts the extractor and polls
 * its state until it has left Reading and Extracting; error text, byte counters and folders are
 * checked after that. The rule behind most cases is that new files gather in a staging folder and
 * take the target's place on success, so a failed or cancelled run leaves the old game as it was.
 * Where one extractor runs again, its state is first set back to Idle.
 */
#include "setup/disc_image_extractor.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "setup/extraction_staging.h"
#include "setup/remove_folder_tree.h"
#include "setup/xdvdfs_image_writer.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace qel {
namespace {

namespace fs = std::filesystem;
using test::DiscFile;
using test::DiscFolder;
using test::XdvdfsNode;
using State = IsoExtractor::State;

// A file that cannot be opened reads as empty, so a missing file and an empty one look the same
// here.
std::vector<std::uint8_t> ReadAll(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// Every regular file below `folder`, relative path to contents.
std::map<std::string, std::vector<std::uint8_t>> Tree(const fs::path& folder) {
  std::map<std::string, std::vector<std::uint8_t>> tree;
  // A missing folder gives an empty map instead of the exception the iterator would throw.
  if (!fs::exists(folder)) return tree;
  for (const auto& item : fs::recursive_directory_iterator(folder)) {
    const std::string name = item.path().lexically_relative(folder).generic_string();
    // A folder is stored as the single byte '/', which keeps it apart from an empty file, stored
    // as {}. An image with media/empty.bin thus gives {"media", {'/'}} and {"media/empty.bin",
    // {}}, and a lost empty folder shows up as a difference.
    tree[name] = item.is_regular_file() ? ReadAll(item.path()) : std::vector<std::uint8_t>{'/'};
  }
  return tree;
}

// Folders below `base`, one inside the other, with a file at the bottom;
// their paths may be longer than the system's ordinary calls take.
void MakeDeepFolders(const fs::path& base, const std::vector<std::string>& names) {
  fs::create_directories(base);
#ifdef _WIN32
  std::wstring path = L"\\\\?\\" + fs::absolute(base).lexically_normal().make_preferred().native();
  for (const std::string& name : names) {
    // Widens char by char, which is right for ASCII names such as the ones passed here, not for
    // UTF-8.
    path += L"\\" + std::wstring(name.begin(), name.end());
    // CreateDirectoryW makes just the last folder of a path, hence one call per level from the top
    // down.
    CreateDirectoryW(path.c_str(), nullptr);
  }
  const HANDLE file =
      CreateFileW((path + L"\\stale.bin").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  // The file was opened without sharing, so a handle left open would stop the extractor from
  // removing the tree.
  if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
#else
  fs::path deepest = base;
  for (const std::string& name : names) deepest /= name;
  fs::create_directories(deepest);
  std::ofstream(deepest / "stale.bin") << "stale";
#endif
}

std::string PartName(int number) {
  std::string name = "part";
  name += std::to_string(number);
  return name;
}

class IsoExtractorTest : public ::testing::Test {
 protected:
  // Each test works in a temp folder named after itself, cleared first in case an earlier run left
  // something there. The target and its parent are not created, so a test without PlaceOldGame
  // also covers extraction to a place that does not exist yet.
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    root_ = fs::temp_directory_path() / ("qel_iso_" + std::string(info->name()));
    fs::remove_all(root_);
    fs::create_directories(root_);
    image_path_ = root_ / "disc.iso";
    target_ = root_ / "user" / "game";
  }
  // RemoveFolderTree rather than fs::remove_all, because a test may leave paths longer than
  // ordinary calls take. The result is dropped: a failed clean-up does not fail the test.
  void TearDown() override { static_cast<void>(RemoveFolderTree(root_)); }

  State Extract(const test::XdvdfsImage& image) {
    image.WriteFile(image_path_);
    extractor_.Start(image_path_, target_);
    return WaitForEnd();
  }
  // Polls each millisecond for up to 60 seconds, so a hung extraction becomes a test failure
  // instead of a stuck program. Whatever is neither Reading nor Extracting counts as the end, Idle
  // included.
  State WaitForEnd() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
      const State state = extractor_.state();
      if (state != State::Reading && state != State::Extracting) {
        // Joined before the caller looks at the folders, so that the worker is no longer running
        // while they are compared.
        extractor_.Join();
        return state;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ADD_FAILURE() << "extraction did not end";
    return extractor_.state();
  }
  void PlaceOldGame() {
    fs::create_directories(target_);
    std::ofstream(target_ / "old.txt") << "old";
  }
  // What Tree gives for the folder PlaceOldGame makes; the two have to change together.
  std::map<std::string, std::vector<std::uint8_t>> OldGame() { return {{"old.txt", {'o', 'l', 'd'}}}; }

  fs::path root_;
  fs::path image_path_;
  fs::path target_;
  IsoExtractor extractor_;
};

TEST_F(IsoExtractorTest, ExtractsFromEachPartitionBase) {
  for (const std::uint64_t base : kDiscPartitionBases) {
    // 2500000 bytes are two full chunks of 1048576 and a rest of 402848, so whole and partial
    // chunks are both copied. The second argument varies the content with the base: 0x0FD90000 >>
    // 20 gives 0xFD, 0x02080000 >> 20 gives 0x20.
    const auto data = test::DiscBytes(2500000, static_cast<std::uint8_t>(base >> 20));
    ASSERT_EQ(Extract(test::SingleXdvdfsImage({DiscFile("default.xex", data),
                                               DiscFolder("media", {DiscFile("empty.bin")})},
                                              base)),
              State::Done)
        << base << ": " << extractor_.ErrorText();
    const std::map<std::string, std::vector<std::uint8_t>> expected = {
        {"default.xex", data}, {"media", {'/'}}, {"media/empty.bin", {}}};
    EXPECT_EQ(Tree(target_), expected) << base;
    // The total counts file data alone: the empty file and the folder add nothing to it.
    EXPECT_EQ(extractor_.bytes_total(), data.size());
    EXPECT_EQ(extractor_.bytes_done(), data.size());
    EXPECT_EQ(extractor_.progress(), 1.0f);
    EXPECT_FALSE(fs::exists(ExtractionStagingFolder(target_)));
    // The extractor is used again for the next base. From the second round on, the target already
    // holds the previous round's game, so replacement is covered too.
    extractor_.set_state(State::Idle);
  }
}

// Both partitions are readable, and the winner is the one at the higher offset. Candidates
// therefore count in their listed order, not by their place in the image: a search by rising
// offset would find late.xex at 0x02080000 first.
TEST_F(IsoExtractorTest, AnEarlierCandidateBaseWins) {
  test::XdvdfsImage image;
  image.AddPartition(0x02080000, test::BuildXdvdfsPartition({DiscFile("late.xex", {1})}));
  image.AddPartition(0x0FD90000, test::BuildXdvdfsPartition({DiscFile("early.xex", {2})}));
  ASSERT_EQ(Extract(image), State::Done) << extractor_.ErrorText();
  EXPECT_EQ(Tree(target_), (std::map<std::string, std::vector<std::uint8_t>>{{"early.xex", {2}}}));
}

// The old tree must be gone as a whole: old.txt has no counterpart in the new image, so copying
// over the old folder would leave it behind. The folder the old game is moved to must not remain
// either.
TEST_F(IsoExtractorTest, ReplacesAnEarlierGameOnlyWhenComplete) {
  PlaceOldGame();
  ASSERT_EQ(Extract(test::SingleXdvdfsImage({DiscFile("default.xex", {7})})), State::Done);
  EXPECT_EQ(Tree(target_), (std::map<std::string, std::vector<std::uint8_t>>{{"default.xex", {7}}}));
  EXPECT_FALSE(fs::exists(ExtractionReplacedFolder(target_)));
}

// The name is matched whole and with its case: $SystemUpdate goes with all its contents, while
// $SystemUpdateX and $systemupdate stay. A left-out folder also does not count as a case twin of
// $systemupdate, or this image would be refused.
TEST_F(IsoExtractorTest, LeavesSystemUpdateOut) {
  ASSERT_EQ(Extract(test::SingleXdvdfsImage(
                {DiscFolder("$SystemUpdate", {DiscFile("su.bin", {1}), DiscFolder("deep", {DiscFile("x", {2})})}),
                 DiscFolder("$SystemUpdateX", {DiscFile("a", {3})}), DiscFolder("$systemupdate", {DiscFile("b", {4})}),
                 DiscFile("default.xex", {5})})),
            State::Done)
      << extractor_.ErrorText();
  const std::map<std::string, std::vector<std::uint8_t>> expected = {
      {"$SystemUpdateX", {'/'}}, {"$SystemUpdateX/a", {3}}, {"$systemupdate", {'/'}},
      {"$systemupdate/b", {4}},  {"default.xex", {5}}};
  EXPECT_EQ(Tree(target_), expected);
  // One byte each from a, b and default.xex; su.bin and x are left out of the total as well as of
  // the tree.
  EXPECT_EQ(extractor_.bytes_total(), 3u);
}

// Each case pairs an image with the exact error text it must give, so a reworded message in the
// extractor needs the same change here. Images are built by functions, so each is made when its
// turn comes.
TEST_F(IsoExtractorTest, FailuresLeaveTheTargetAsItWas) {
  struct Case {
    const char* what;
    std::function<test::XdvdfsImage()> image;
    std::string error;
  };
  const auto truncated = [] {
    test::XdvdfsImage image = test::SingleXdvdfsImage(
        {DiscFile("a.bin", test::DiscBytes(4096, 1)), DiscFile("default.xex", test::DiscBytes(3000000, 2))});
    // 5000 bytes are more than two sectors of 2048, so the cut reaches past any padding of the
    // last sector into the data of default.xex.
    image.Truncate(image.size() - 5000);
    return image;
  };
  const auto bad_magic = [] {
    test::XdvdfsImage image = test::SingleXdvdfsImage({DiscFile("default.xex", {1})});
    // The volume descriptor carries its magic twice, at the start of its sector and again at
    // 0x7EC, in the last 20 of the 2048 bytes. Damaging one letter of the second copy shows that a
    // good first copy is not enough.
    image.Partition(0)[test::kXdvdfsDescriptorSector * 2048 + 0x7EC] = 'm';
    return image;
  };
  const auto oversized_root = [] {
    test::XdvdfsPartition partition = test::BuildXdvdfsPartition({DiscFile("default.xex", {1})});
    // The root table itself stays small and valid; just its stated size grows to 262144 bytes.
    // WriteDescriptor has to follow, since changing the member alone does not change the
    // descriptor already built.
    partition.root_size = 0x40000;
    partition.WriteDescriptor();
    test::XdvdfsImage image;
    image.AddPartition(0, std::move(partition));
    return image;
  };
  // default.xex's entry names the second half of a.bin's data.
  const auto overlapping = [] {
    const std::vector<XdvdfsNode> root = {DiscFile("a.bin", test::DiscBytes(4096, 1)), DiscFile("default.xex", {2})};
    test::XdvdfsPartition partition = test::BuildXdvdfsPartition(root);
    const std::size_t table = partition.SectorOffset(partition.root_sector);
    const std::size_t second = table + test::XdvdfsPartition::EntryOffsets(root)[1];
    std::uint32_t sector = 0;
    // Reads the start sector of the table's first entry, a.bin, stored as four little-endian bytes
    // at offset 4 of the entry.
    for (int i = 0; i < 4; ++i) sector |= std::uint32_t{partition.bytes[table + 4 + i]} << (8 * i);
    // a.bin covers two sectors. If it starts at sector 40 it holds 40 and 41, and default.xex is
    // now said to start at 41 with 2048 bytes: both ranges lie inside the image, and only their
    // overlap is wrong.
    test::PutLe32(partition.bytes, second + 4, sector + 1);
    test::PutLe32(partition.bytes, second + 8, 2048);
    test::XdvdfsImage image;
    image.AddPartition(0, std::move(partition));
    return image;
  };
  const auto damaged_folder = [] {
    const std::vector<XdvdfsNode> root = {DiscFolder("media", {DiscFile("a.bin", {1})}), DiscFile("default.xex", {2})};
    test::XdvdfsPartition partition = test::BuildXdvdfsPartition(root);
    // Byte 13 of an entry is the length of its name, which starts at byte 14. With 250 there, the
    // first entry would reach byte 264, beyond the end of this short table.
    partition.bytes[partition.SectorOffset(partition.root_sector) + 13] = 250;
    test::XdvdfsImage image;
    image.AddPartition(0, std::move(partition));
    return image;
  };
  const Case cases[] = {
      {"truncated", truncated, "the disc image ends inside default.xex"},
      {"overlapping files", overlapping,
       "refused the disc image: the files a.bin and default.xex claim the same bytes of the image"},
      {"a damaged folder table", damaged_folder,
       "cannot read the disc file table: a name in the directory table of the disc root runs past its end"},
      {"bad magic", bad_magic,
       "not a readable Xbox 360 disc image: no XDVDFS volume descriptor in " + image_path_.string()},
      {"oversized root", oversized_root,
       "cannot read the disc file table: directory table of the disc root is implausibly large"},
      {"only folders", [] { return test::SingleXdvdfsImage({DiscFolder("media", {})}); },
       "the disc image contains no files"},
      {"only system update",
       [] { return test::SingleXdvdfsImage({DiscFolder("$SystemUpdate", {DiscFile("su", {1})})}); },
       "the disc image contains no files"},
      {"no entries", [] { return test::SingleXdvdfsImage({}); }, "the disc image contains no files"},
      // An entry the game folder would lack: refused, as damaged tables are.
      {"an unsafe name",
       [] {
         // The bad name sits one folder down, between good files: one such entry refuses the whole
         // image, and the error gives its path from the disc root.
         return test::SingleXdvdfsImage(
             {DiscFile("default.xex", {1}), DiscFolder("media", {DiscFile("LPT1", {2}), DiscFile("a.bin", {3})})});
       },
       "cannot read the disc file table: the entry media/LPT1 cannot be extracted under its name: its name opens the "
       "device LPT1 on Windows"},
      {"case twins",
       [] {
         // The folders hold different files, a and b, so it is the folder names that clash and not
         // anything inside them.
         return test::SingleXdvdfsImage({DiscFile("default.xex", {1}), DiscFolder("Shader", {DiscFile("a", {2})}),
                                         DiscFolder("shader", {DiscFile("b", {3})})});
       },
       "cannot read the disc file table: the entries Shader and shader differ only in letter case, and a file system "
       "that ignores case keeps one of them"},
      {"two default.xex",
       [] {
         // The same name in the same case is reported as listed twice, not as a pair differing in
         // case.
         return test::SingleXdvdfsImage({DiscFile("default.xex", {1}), DiscFile("default.xex", {2})});
       },
       "cannot read the disc file table: the image lists default.xex twice"},
      {"a file on the volume descriptor",
       [] {
         const std::vector<XdvdfsNode> root = {DiscFile("default.xex", test::DiscBytes(100, 1))};
         test::XdvdfsPartition partition = test::BuildXdvdfsPartition(root);
         // Offset 4 of the sole root entry is its start sector. Pointing it at the descriptor's
         // sector makes the 100 bytes of default.xex lie on the descriptor, though still inside
         // the image.
         test::PutLe32(partition.bytes, partition.SectorOffset(partition.root_sector) + 4,
                       test::kXdvdfsDescriptorSector);
         test::XdvdfsImage image;
         image.AddPartition(0, std::move(partition));
         return image;
       },
       "refused the disc image: the file default.xex lies on the volume descriptor"},
  };
  for (const Case& c : cases) {
    // Written anew for each case, so the check below has an old game to find whatever the case
    // before did.
    PlaceOldGame();
    EXPECT_EQ(Extract(c.image()), State::Failed) << c.what;
    EXPECT_EQ(extractor_.ErrorText(), c.error) << c.what;
    EXPECT_EQ(Tree(target_), OldGame()) << c.what;
    EXPECT_FALSE(fs::exists(ExtractionStagingFolder(target_))) << c.what;
    extractor_.set_state(State::Idle);
  }
}

// A tree the system cannot write whole is refused before anything is
// written, naming the length as the cause.
TEST_F(IsoExtractorTest, APathLongerThanTheSystemTakesIsRefusedFirst) {
  XdvdfsNode deepest = DiscFile("default.xex", {1});
  // Each name has 200 characters, short enough for common file systems by itself, so the total is
  // what is too long: 20 * 201 + 11 = 4031 characters before the staging folder's own path is
  // added. The letters run from 'a' to 't'.
  for (int level = 0; level < 20; ++level)
    deepest = DiscFolder(std::string(200, static_cast<char>('a' + level)), {deepest});
  PlaceOldGame();
  ASSERT_EQ(Extract(test::SingleXdvdfsImage({DiscFile("default.xex", {2}), deepest})), State::Failed);
  const std::string error = extractor_.ErrorText();
  // The fixed parts of the message are compared and the rest left open, since the long path and
  // its length depend on the temp folder.
  EXPECT_TRUE(error.starts_with("the disc image's ")) << error;
  EXPECT_NE(error.find(" cannot be written into " + ExtractionStagingFolder(target_).string() + ": its path is "),
            std::string::npos)
      << error;
  // The root's default.xex has a short path and could be written; zero bytes show that paths are
  // checked before the first copy.
  EXPECT_EQ(extractor_.bytes_done(), 0u);
  EXPECT_EQ(Tree(target_), OldGame());
  EXPECT_FALSE(fs::exists(ExtractionStagingFolder(target_)));
}

TEST_F(IsoExtractorTest, TruncationFailsAfterTheChunksThatFit) {
  test::XdvdfsImage image = test::SingleXdvdfsImage({DiscFile("default.xex", test::DiscBytes(3000000, 2))});
  image.Truncate(image.size() - 5000);
  ASSERT_EQ(Extract(image), State::Failed);
  // Of 3000000 bytes the first two chunks, 2097152 bytes, are intact, and the last 902848 are cut
  // short. The counter keeps the full chunks and adds nothing for the broken one, so progress
  // stays below 1.
  EXPECT_EQ(extractor_.bytes_done(), 2u * 1048576);
  EXPECT_LT(extractor_.progress(), 1.0f);
}

TEST_F(IsoExtractorTest, AMissingImageFailsWithTheSystemMessage) {
  // Started directly, because Extract would write an image first.
  extractor_.Start(root_ / "missing.iso", target_);
  ASSERT_EQ(WaitForEnd(), State::Failed);
  // A search from position 0 makes this a prefix test; what follows the prefix is the system's own
  // wording and differs between platforms.
  EXPECT_EQ(extractor_.ErrorText().rfind("cannot read " + (root_ / "missing.iso").string() + ": ", 0), 0u)
      << extractor_.ErrorText();
  EXPECT_FALSE(fs::exists(target_));
}

TEST_F(IsoExtractorTest, CancelLeavesTheTargetAsItWas) {
  PlaceOldGame();
  std::vector<XdvdfsNode> files;
  for (int i = 0; i < 8; ++i) files.push_back(DiscFile(PartName(i), test::DiscBytes(2000000, 3)));
  files.push_back(DiscFile("default.xex", {1}));
  const test::XdvdfsImage image = test::SingleXdvdfsImage(files);
  image.WriteFile(image_path_);
  // Asked once every file is staged (from the check, so that no scheduling
  // can let the copy finish first), the cancel still publishes nothing.
  extractor_.Start(image_path_, target_, [this](const fs::path&) {
    extractor_.Cancel();
    return std::string();
  });
  EXPECT_EQ(WaitForEnd(), State::Cancelled);
  // Equal counters prove that the cancel came after the last byte was copied, so what it stopped
  // was the publishing.
  EXPECT_EQ(extractor_.bytes_done(), extractor_.bytes_total());
  EXPECT_EQ(Tree(target_), OldGame());
  EXPECT_FALSE(fs::exists(ExtractionStagingFolder(target_)));

  // The next run starts afresh.
  extractor_.set_state(State::Idle);
  // The same image without the check callback, so nothing cancels this run and it has to finish.
  extractor_.Start(image_path_, target_);
  EXPECT_EQ(WaitForEnd(), State::Done) << extractor_.ErrorText();
  EXPECT_TRUE(fs::is_regular_file(target_ / "default.xex"));
}

// A leftover from an interrupted run goes whole, also a tree whose paths are
// longer than the system's ordinary calls take; nothing of it reaches the
// game folder.
TEST_F(IsoExtractorTest, ALeftoverStagingFolderIsDiscardedWhole) {
  const fs::path staging = ExtractionStagingFolder(target_);
  // Two names of 200 characters pass the 260 of an ordinary Windows path, while each is a valid
  // name by itself.
  MakeDeepFolders(staging, {std::string(200, 'x'), std::string(200, 'y')});
  std::ofstream(staging / "stale.bin") << "stale";
  ASSERT_EQ(Extract(test::SingleXdvdfsImage({DiscFile("default.xex", {9})})), State::Done) << extractor_.ErrorText();
  // Asserted before Tree is called: Tree walks with ordinary calls, which may fail on paths this
  // long and hide the real cause.
  ASSERT_FALSE(fs::exists(target_ / std::string(200, 'x'))) << "the leftover tree was published";
  EXPECT_EQ(Tree(target_), (std::map<std::string, std::vector<std::uint8_t>>{{"default.xex", {9}}}));
  EXPECT_FALSE(fs::exists(staging));
}

#ifdef _WIN32
// A leftover that cannot be removed is never extracted into.
TEST_F(IsoExtractorTest, ALeftoverStagingFolderThatCannotBeRemovedIsNotUsed) {
  PlaceOldGame();
  const fs::path staging = ExtractionStagingFolder(target_);
  fs::create_directories(staging);
  std::ofstream(staging / "held.bin") << "held";
  // Sharing is limited to reading. Without FILE_SHARE_DELETE Windows refuses to delete the file
  // while this handle is open, which is what makes the staging folder impossible to remove.
  const HANDLE held =
      CreateFileW((staging / "held.bin").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  const State state = Extract(test::SingleXdvdfsImage({DiscFile("default.xex", {9})}));
  // Closed before the first check on the result, since a failed ASSERT returns at once and would
  // leave the file held during TearDown.
  CloseHandle(held);
  ASSERT_EQ(state, State::Failed);
  // Start and end are compared; the text between the parentheses is the system's reason and may
  // vary.
  EXPECT_TRUE(
      extractor_.ErrorText().starts_with("cannot remove " + staging.string() + ", left by an earlier extraction ("))
      << extractor_.ErrorText();
  EXPECT_TRUE(extractor_.ErrorText().ends_with("); remove it and try again")) << extractor_.ErrorText();
  EXPECT_EQ(Tree(target_), OldGame());
}
#endif

TEST_F(IsoExtractorTest, DestroyingCancelsAndJoins) {
  std::vector<XdvdfsNode> files;
  for (int i = 0; i < 8; ++i) files.push_back(DiscFile(PartName(i), test::DiscBytes(2000000, 4)));
  test::SingleXdvdfsImage(files).WriteFile(image_path_);
  {
    // A local extractor, because its destructor is what is tested. The scope closes right after
    // Start, with 16000000 bytes to copy, and the destructor has to stop and join the worker so
    // that the checks below see a settled folder.
    IsoExtractor extractor;
    extractor.Start(image_path_, target_);
  }
  EXPECT_FALSE(fs::exists(target_));
  EXPECT_FALSE(fs::exists(ExtractionStagingFolder(target_)));
}

}  // namespace
}  // namespace qel
