/*
 * Drives SetupFlow through folder and disc image picks and checks what comes out: the accepted
 * folder, the message, the view and the files on disk. No real dialog opens; the fixture's
 * callback records the request and keeps the mailbox, and a test delivers a path into that mailbox
 * in the dialog's place. The pick takes effect when Update runs, which Settle repeats until the
 * flow waits for a choice again. Extraction tests compare the whole target tree with the expected
 * one, which shows stray files as well as lost ones.
 */
#include "setup/setup_flow.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "setup/extraction_staging.h"
#include "setup/xdvdfs_image_writer.h"

namespace qel {
namespace {

namespace fs = std::filesystem;
using test::DiscFile;
using test::DiscFolder;
using View = SetupFlow::View;
using Tree = std::map<std::string, std::string>;

constexpr std::uint32_t kExpectedId = 0x51450001;
constexpr const char* kNoDefaultXex = "No default.xex found in that folder.";

// Stores the most significant byte first: 0x51450001 becomes 51 45 00 01. A buffer that is too
// short grows with zeros up to the end of the field, so gaps between fields read as zero.
void PutBe32(std::vector<std::uint8_t>& bytes, std::size_t at, std::uint32_t value) {
  if (bytes.size() < at + 4) bytes.resize(at + 4, 0);
  for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<std::uint8_t>(value >> (24 - 8 * i));
}

// The head of a default.xex whose execution info carries `title_id`.
std::vector<std::uint8_t> XexWithTitle(std::uint32_t title_id) {
  std::vector<std::uint8_t> bytes;
  PutBe32(bytes, 0, 0x58455832);
  PutBe32(bytes, 0x14, 1);
  PutBe32(bytes, 0x18, 0x00040006);
  PutBe32(bytes, 0x1C, 0x40);
  // The word at 0x1C is 0x40, and the id goes 12 bytes past that, at 0x4C, which makes the whole
  // head 0x50 bytes long. The two have to move together.
  PutBe32(bytes, 0x40 + 12, title_id);
  return bytes;
}

void WriteBytes(const fs::path& path, const std::vector<std::uint8_t>& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Maps each path below the folder, with forward slashes on every platform, to the file's bytes.
// Folders are entered as "/", so an added or lost empty folder changes the map too. A folder that
// does not exist gives the same empty map as one with nothing in it.
Tree ReadTree(const fs::path& folder) {
  Tree tree;
  if (!fs::exists(folder)) return tree;
  for (const auto& item : fs::recursive_directory_iterator(folder)) {
    std::ifstream file(item.path(), std::ios::binary);
    tree[item.path().lexically_relative(folder).generic_string()] =
        item.is_regular_file() ? std::string(std::istreambuf_iterator<char>(file), {}) : "/";
  }
  return tree;
}

// The id in found has to be eight uppercase hex digits, as the message prints it. A head from
// which no id could be read shows up as 00000000.
std::string Mismatch(const char* found) {
  return std::string("This is not Qelvane (title id mismatch). (found title id ") + found + ", expected 51450001)";
}

// Gives each test its own temporary root and at most one flow at a time. SetUp makes root_ but not
// target_ or its parent, so a test starts without a target and has to place an old game itself.
class SetupFlowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("qel_setup_flow_" +
                                         std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    fs::remove_all(root_);
    fs::create_directories(root_);
    target_ = root_ / "user" / "game";
  }
  void TearDown() override {
    // The flow goes first, so that it no longer exists when its folders are removed. The error
    // code overload keeps a failed cleanup from throwing.
    flow_.reset();
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }

  // Builds the flow on first use, so a test can fill target_ beforehand and can reset flow_ to get
  // a fresh one. The callback only notes the kind and keeps the mailbox; the answer has to come
  // from Answer, Pick or a direct Deliver. opened_ and mailbox_ outlive a reset of the flow.
  SetupFlow& Flow() {
    if (!flow_) {
      flow_ = std::make_unique<SetupFlow>(target_, kExpectedId,
                                          [this](PickKind kind, std::shared_ptr<PickMailbox> mailbox) {
                                            opened_.push_back(kind);
                                            mailbox_ = std::move(mailbox);
                                          });
    }
    return *flow_;
  }

  // What the platform dialog answers for the last opening.
  void Answer(const fs::path& path, bool is_image) {
    const std::string text = path.string();
    const char* list[] = {text.c_str(), nullptr};
    Flow().mailbox()->Deliver(list, is_image);
  }
  void Pick(const fs::path& path, bool is_image) {
    if (is_image) Flow().SelectImage(); else Flow().SelectFolder();
    Answer(path, is_image);
  }

  // Frames until no extraction runs; the accepted folders seen meanwhile.
  std::vector<fs::path> Settle() {
    std::vector<fs::path> accepted;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    do {
      // Update comes before the check because the flow can already look idle right after a pick;
      // checking first would return before the pick was taken.
      if (auto folder = Flow().Update()) accepted.push_back(*folder);
      const View view = Flow().view();
      // kConfirmReplace also counts as settled, so a test that expects the question has to answer
      // it and settle a second time.
      if ((view == View::kChoosing || view == View::kConfirmReplace) &&
          Flow().extractor().state() == IsoExtractor::State::Idle) {
        return accepted;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    } while (std::chrono::steady_clock::now() < deadline);
    ADD_FAILURE() << "the setup never came back to a choice";
    return accepted;
  }

  fs::path GameFolder(const std::string& name, std::uint32_t title_id) {
    const fs::path folder = root_ / name;
    WriteBytes(folder / "default.xex", XexWithTitle(title_id));
    return folder;
  }
  fs::path Image(const std::vector<test::XdvdfsNode>& root) {
    const fs::path path = root_ / "disc.iso";
    test::SingleXdvdfsImage(root).WriteFile(path);
    return path;
  }
  void PlaceOldGame() {
    WriteBytes(target_ / "default.xex", {'o', 'l', 'd'});
    WriteBytes(target_ / "media" / "a.bin", {'a'});
  }
  static Tree OldGame() { return {{"default.xex", "old"}, {"media", "/"}, {"media/a.bin", "a"}}; }

  fs::path root_;
  fs::path target_;
  std::unique_ptr<SetupFlow> flow_;
  std::vector<PickKind> opened_;
  std::shared_ptr<PickMailbox> mailbox_;
};

TEST_F(SetupFlowTest, AFolderOfTheTitleIsAcceptedOnce) {
  const fs::path folder = GameFolder("good", kExpectedId);
  Pick(folder, false);
  EXPECT_EQ(opened_, std::vector<PickKind>{PickKind::kFolder});
  EXPECT_EQ(Settle(), std::vector<fs::path>{folder});
  // Once a folder has been accepted, a further pick is neither accepted nor refused with a
  // message.
  Pick(folder, false);
  EXPECT_TRUE(Settle().empty());
  EXPECT_EQ(Flow().message(), "");
}

TEST_F(SetupFlowTest, AFolderThatIsNotTheTitleIsRefusedWithItsReason) {
  struct Case {
    const char* what;
    std::vector<std::uint8_t> xex;
    bool xex_is_folder;
    std::string message;
  };
  std::vector<std::uint8_t> bad_magic = XexWithTitle(kExpectedId);
  bad_magic[0] = 'Y';
  // The magic and the id are right here; just the distance is too great. The id starts at 4090 +
  // 12 = 4102, past the first 4096 bytes, so it counts as not found.
  std::vector<std::uint8_t> id_too_far;
  PutBe32(id_too_far, 0, 0x58455832);
  PutBe32(id_too_far, 0x14, 1);
  PutBe32(id_too_far, 0x18, 0x00040006);
  PutBe32(id_too_far, 0x1C, 4090);
  PutBe32(id_too_far, 4090 + 12, kExpectedId);
  const Case cases[] = {
      {"no default.xex", {}, false, kNoDefaultXex},
      {"default.xex is a folder", {}, true, kNoDefaultXex},
      {"another title", XexWithTitle(0x4D5307E6), false, Mismatch("4D5307E6")},
      {"shorter than 24 bytes", {'X', 'E', 'X', '2', 0, 0}, false, Mismatch("00000000")},
      {"another magic", bad_magic, false, Mismatch("00000000")},
      {"id beyond 4096 bytes", id_too_far, false, Mismatch("00000000")},
  };
  int n = 0;
  for (const Case& c : cases) {
    // One flow takes all the cases in turn, which also shows that a refusal leaves it ready for
    // the next pick.
    const fs::path folder = root_ / ("case" + std::to_string(n++));
    fs::create_directories(folder);
    if (c.xex_is_folder) fs::create_directories(folder / "default.xex");
    else if (!c.xex.empty()) WriteBytes(folder / "default.xex", c.xex);
    Pick(folder, false);
    EXPECT_TRUE(Settle().empty()) << c.what;
    EXPECT_EQ(Flow().message(), c.message) << c.what;
    EXPECT_EQ(Flow().view(), View::kChoosing) << c.what;
  }
  // A path the system cannot take is named as the cause, not a missing file.
  Pick(root_ / std::string(300, 'd'), false);
  EXPECT_TRUE(Settle().empty());
  // The name is 300 characters long, above the 255 that common file systems allow for one part of
  // a path. The comparison stops before the cause itself.
  EXPECT_TRUE(Flow().message().starts_with("That folder cannot be used: its ")) << Flow().message();
}

TEST_F(SetupFlowTest, ASecondPressWhileAFileDialogIsOpenOpensNothing) {
  Flow().SelectFolder();
  Flow().SelectImage();
  Flow().SelectFolder();
  EXPECT_EQ(opened_, std::vector<PickKind>{PickKind::kFolder});
  EXPECT_TRUE(mailbox_->dialog_open());
  const char* cancelled[] = {nullptr};
  mailbox_->Deliver(cancelled, false);
  EXPECT_FALSE(mailbox_->dialog_open());
  Flow().SelectImage();
  EXPECT_EQ(opened_, (std::vector<PickKind>{PickKind::kFolder, PickKind::kImage}));
}

TEST_F(SetupFlowTest, ACancelledOrFailedFileDialogLeavesTheMessage) {
  Pick(root_ / "empty", false);
  Settle();
  ASSERT_EQ(Flow().message(), kNoDefaultXex);
  const char* cancelled[] = {nullptr};
  // The first answer is an empty list, a cancel; the second is a null list, a failure. The casts
  // give both one type, without which the braced list could not be deduced.
  for (const char* const* answer : {static_cast<const char* const*>(cancelled), static_cast<const char* const*>(nullptr)}) {
    Flow().SelectImage();
    // The platform dialog may answer from a thread of its own.
    std::thread([&] { mailbox_->Deliver(answer, true); }).join();
    EXPECT_TRUE(Settle().empty());
    EXPECT_EQ(Flow().message(), kNoDefaultXex);
    EXPECT_FALSE(mailbox_->dialog_open());
  }
}

TEST_F(SetupFlowTest, ANewerPickReplacesOneNotYetTaken) {
  const fs::path good = GameFolder("good", kExpectedId);
  const fs::path bad = root_ / "bad";
  // Both answers arrive before any Update, so the second overwrites the first. The pair runs in
  // both orders to show that the later one counts, not the valid one.
  Answer(good, false);
  Answer(bad, false);
  EXPECT_TRUE(Settle().empty());
  EXPECT_EQ(Flow().message(), kNoDefaultXex);
  Answer(bad, false);
  Answer(good, false);
  EXPECT_EQ(Settle(), std::vector<fs::path>{good});
}

TEST_F(SetupFlowTest, ReplacingFilesIsAskedOnlyWhenTheTargetHoldsSome) {
  struct Case {
    const char* what;
    bool make_empty_target;
    bool old_game;
    bool asked;
  };
  const Case cases[] = {
      {"no target", false, false, false},
      {"empty target", true, false, false},
      {"target with files", false, true, true},
  };
  const fs::path image = Image({DiscFile("default.xex", XexWithTitle(kExpectedId)), DiscFile("new.bin", {'n'})});
  for (const Case& c : cases) {
    fs::remove_all(target_);
    if (c.make_empty_target) fs::create_directories(target_);
    if (c.old_game) PlaceOldGame();
    // A flow gives out an accepted folder once, so each case needs a new one.
    flow_.reset();
    Pick(image, true);
    std::vector<fs::path> accepted = Settle();
    EXPECT_EQ(Flow().view() == View::kConfirmReplace, c.asked) << c.what;
    if (c.asked) {
      EXPECT_NE(Flow().ReplaceQuestion().find(" already holds files. Replace them with the disc image's contents?"),
                std::string::npos);
      EXPECT_EQ(ReadTree(target_), OldGame()) << c.what;
      Flow().ConfirmReplace();
      accepted = Settle();
    }
    EXPECT_EQ(accepted, std::vector<fs::path>{target_}) << c.what;
    // The image has new.bin but no media folder: together the two checks show that the old files
    // were replaced and not merged with the new ones.
    EXPECT_EQ(ReadTree(target_).count("new.bin"), 1u) << c.what;
    EXPECT_EQ(ReadTree(target_).count("media"), 0u) << c.what;
  }
}

TEST_F(SetupFlowTest, DecliningTheReplaceChangesNothing) {
  PlaceOldGame();
  Pick(Image({DiscFile("default.xex", XexWithTitle(kExpectedId))}), true);
  Settle();
  ASSERT_EQ(Flow().view(), View::kConfirmReplace);
  Flow().DeclineReplace();
  EXPECT_TRUE(Settle().empty());
  EXPECT_EQ(Flow().view(), View::kChoosing);
  EXPECT_EQ(Flow().extractor().state(), IsoExtractor::State::Idle);
  EXPECT_EQ(ReadTree(target_), OldGame());
}

TEST_F(SetupFlowTest, AFailedOrCancelledExtractionLeavesTheTargetUnchanged) {
  PlaceOldGame();
  const fs::path garbage = root_ / "garbage.iso";
  WriteBytes(garbage, std::vector<std::uint8_t>(100000, 0x5A));
  Pick(garbage, true);
  Settle();
  // The old game in the target made the pick stop at the question, so the extraction starts here.
  Flow().ConfirmReplace();
  EXPECT_TRUE(Settle().empty());
  EXPECT_EQ(Flow().message().rfind("Extraction failed: not a readable Xbox 360 disc image", 0), 0u)
      << Flow().message();
  EXPECT_EQ(ReadTree(target_), OldGame());

  std::vector<test::XdvdfsNode> files;
  for (int i = 0; i < 8; ++i) files.push_back(DiscFile("part" + std::to_string(i), test::DiscBytes(2000000, 3)));
  files.push_back(DiscFile("default.xex", XexWithTitle(kExpectedId)));
  Pick(Image(files), true);
  Settle();
  ASSERT_EQ(Flow().message(), "");
  Flow().ConfirmReplace();
  // Asked while the image is read, the cancel comes before any file.
  Flow().CancelExtraction();
  EXPECT_TRUE(Settle().empty());
  EXPECT_EQ(Flow().message(), "Extraction cancelled.");
  EXPECT_EQ(ReadTree(target_), OldGame());
  EXPECT_FALSE(fs::exists(ExtractionStagingFolder(target_)));
}

TEST_F(SetupFlowTest, TheCallersMessageStaysUntilTheNextPick) {
  Flow().ShowMessage("The game folder Z:\\x given by qel_game_path was not taken: it does not exist.");
  EXPECT_EQ(Flow().Update(), std::nullopt);
  EXPECT_EQ(Flow().message(), "The game folder Z:\\x given by qel_game_path was not taken: it does not exist.");
  Pick(root_ / "empty", false);
  EXPECT_EQ(Flow().Update(), std::nullopt);
  EXPECT_EQ(Flow().message(), kNoDefaultXex);
}

TEST_F(SetupFlowTest, AnImageThatIsNotTheTitleReplacesNothing) {
  struct Case {
    const char* what;
    std::vector<test::XdvdfsNode> files;
    const char* message;
  };
  const Case cases[] = {
      {"default.xex not at the top",
       {DiscFolder("sub", {DiscFile("default.xex", XexWithTitle(kExpectedId))})},
       "Extraction failed: the disc image holds no default.xex at its top; the game folder was left as it was"},
      {"another title",
       {DiscFile("default.xex", XexWithTitle(0x41420001)), DiscFile("new.bin", {'n'})},
       "Extraction failed: the disc image is not Qelvane (found title id 41420001, expected 51450001); the game "
       "folder was left as it was"},
  };
  for (const Case& c : cases) {
    // Without an old game the extraction starts with the pick and must leave nothing in the
    // target; with one it starts at ConfirmReplace, and the old files must still be there byte for
    // byte.
    for (const bool old_game : {false, true}) {
      fs::remove_all(target_);
      if (old_game) PlaceOldGame();
      flow_.reset();
      Pick(Image(c.files), true);
      Settle();
      if (old_game) Flow().ConfirmReplace();
      EXPECT_TRUE(Settle().empty()) << c.what;
      EXPECT_EQ(Flow().message(), c.message) << c.what;
      EXPECT_EQ(ReadTree(target_), old_game ? OldGame() : Tree{}) << c.what;
      EXPECT_FALSE(fs::exists(ExtractionStagingFolder(target_))) << c.what;
      EXPECT_FALSE(fs::exists(ExtractionReplacedFolder(target_))) << c.what;
    }
  }
}

TEST_F(SetupFlowTest, AnAnswerAfterTheSetupIsGoneLandsInTheMailboxOnly) {
  Flow().SelectFolder();
  const std::shared_ptr<PickMailbox> mailbox = mailbox_;
  // With the flow and the fixture's pointer gone, the local pointer alone keeps the mailbox alive,
  // as a dialog that answers late would.
  flow_.reset();
  mailbox_.reset();
  const std::string text = (root_ / "late").string();
  const char* list[] = {text.c_str(), nullptr};
  mailbox->Deliver(list, false);
  const std::optional<PickedPath> pick = mailbox->Take();
  ASSERT_TRUE(pick.has_value());
  EXPECT_EQ(pick->path, root_ / "late");
}

}  // namespace
}  // namespace qel
