/*
 * Checks that WriteConfigFile edits a TOML settings file in place: the user's comments, line ends
 * and byte order mark survive, and only the options handed over are changed. Tables of found text,
 * change and expected text are compared byte for byte; other tests cover files that are damaged,
 * read-only, held open, linked or impossible to write, where the old content has to be kept and
 * the folder left without temporaries. Some results are loaded back through kuv::cvar. The options
 * defined here belong to the whole process, so values set by Init or LoadConfig have to be reset
 * before the next test.
 */
#include "settings/write_config_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "kuv/config_text.h"
#include "kuv/cvar.h"
#include "kuv/cvar_define.h"
#include "kuv/toml.h"
#include "test_support/host_links.h"
#include "test_support/log_capture.h"

#ifdef _WIN32
#include <windows.h>
#endif

KUV_DEFINE_int32(config_writer_count, 7, "ConfigWriterTest", "A count", .range(0, 480));
KUV_DEFINE_bool(config_writer_switch, false, "ConfigWriterTest", "A switch");
KUV_DEFINE_string(config_writer_text, "plain", "ConfigWriterTest", "A text");

namespace qel {
namespace {

namespace fs = std::filesystem;

// Gives nullopt when the file cannot be opened, which the tables use for "no file"; an empty file
// gives an empty string. Binary mode keeps Windows from turning \r\n into \n, which would hide
// changed line ends.
std::optional<std::string> ReadText(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(file), {});
}

void WriteText(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// One table header with 10000 parts: the first a and 9999 times .a. The line before it is valid by
// itself, but the file counts as a whole, so its 9 is not carried over.
std::string DeepHeader() {
  std::string text = "config_writer_count = 9\n[a";
  for (int i = 1; i < 10000; ++i) text += ".a";
  return text + "]\n";
}

// Gives each test a path under its own temporary root. SetUp creates no folder, so a test has to
// make user/ itself or leave that to WriteText or the writer.
class WriteConfigFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() /
            ("qel_config_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    fs::remove_all(root_);
    path_ = root_ / "user" / "qelvane.toml";
  }
  void TearDown() override {
    // The options live as long as the process, so a value loaded or given here would otherwise
    // reach the next test.
    for (const char* name : {"config_writer_count", "config_writer_switch", "config_writer_text"}) {
      kuv::cvar::ResetToDefault(name);
    }
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }
  // Shows what a save leaves beside the file. The names are sorted because a directory is listed
  // in no fixed order, and a folder that cannot be read gives an empty list.
  std::vector<std::string> FolderNames() const {
    std::vector<std::string> names;
    std::error_code ignored;
    for (const auto& item : fs::directory_iterator(path_.parent_path(), ignored)) {
      names.push_back(item.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  fs::path root_;
  fs::path path_;
};

TEST_F(WriteConfigFileTest, TheFileKeepsWhatItHeldPlusTheUsersChanges) {
  struct Case {
    const char* what;
    std::optional<std::string> found;  // none: no file
    ChangedSettings changes;
    std::vector<std::string> given;  // command-line options
    std::optional<std::string> after;
    std::optional<std::string> damaged;  // what qelvane.toml.damaged holds afterwards
  };
  const std::string levels = "\n[log_levels]\ncore = \"debug\"\n";
  // tru is no TOML value, so the whole text fails to parse, although its first line and its table
  // are sound.
  const std::string typo = "config_writer_count = 9\nconfig_writer_switch = tru\n" + levels;
  // An option the file lacks goes above the first table header, because a key below a header
  // belongs to that table. The leading comments stay on top: after "# mine\n\n" comes the new
  // line, then [Group]. A value that stands in the file is replaced where it is, so its trailing
  // comment and a \r\n stay. When a file with two byte order marks is moved aside, the new one
  // starts with a single mark.
  const Case cases[] = {
      {"nothing changed, no file", std::nullopt, {}, {}, std::nullopt, std::nullopt},
      {"nothing changed: not a byte differs",
       "# mine\nconfig_writer_count = 9 # cap\n" + levels,
       {},
       {"--config_writer_text=cli"},
       "# mine\nconfig_writer_count = 9 # cap\n" + levels,
       std::nullopt},
      {"nothing changed over a damaged file: it stays", typo, {}, {}, typo, std::nullopt},
      {"a new file holds only the change",
       std::nullopt,
       {{"config_writer_count", "42"}},
       {"--config_writer_text=cli", "--config_writer_switch"},
       "# QELVANE settings\nconfig_writer_count = 42\n",
       std::nullopt},
      {"a change replaces the value where it stands",
       "# mine\nconfig_writer_count = 9 # cap\nconfig_writer_text = \"keep\"\n" + levels,
       {{"config_writer_count", "42"}},
       {"--config_writer_text=cli"},
       "# mine\nconfig_writer_count = 42 # cap\nconfig_writer_text = \"keep\"\n" + levels,
       std::nullopt},
      {"a missing option goes at the top, after the leading comments",
       "# mine\n\n[Group]\nconfig_writer_count = 9\n" + levels,
       {{"config_writer_switch", "true"}},
       {},
       "# mine\n\nconfig_writer_switch = true\n[Group]\nconfig_writer_count = 9\n" + levels,
       std::nullopt},
      {"inside a table, with text that is not ASCII around it",
       "[Group]\nconfig_writer_text = \"\xC3\xA4\xC3\xA4\" # \xC3\xBC\r\nconfig_writer_count = 1\r\n",
       {{"config_writer_text", "b\"c"}, {"config_writer_count", "2"}},
       {},
       "[Group]\nconfig_writer_text = \"b\\\"c\" # \xC3\xBC\r\nconfig_writer_count = 2\r\n",
       std::nullopt},
      {"after a last comment line without its line break",
       "# mine",
       {{"config_writer_switch", "true"}},
       {},
       "# mine\nconfig_writer_switch = true\n",
       std::nullopt},
      {"after a byte order mark",
       "\xEF\xBB\xBF"
       "config_writer_count = 9\n",
       {{"config_writer_switch", "1"}},
       {},
       "\xEF\xBB\xBF"
       "config_writer_switch = 1\nconfig_writer_count = 9\n",
       std::nullopt},
      {"a text that is no number of a number option is quoted",
       "config_writer_count = 9\n",
       {{"config_writer_count", "many"}},
       {},
       "config_writer_count = \"many\"\n",
       std::nullopt},
      {"an unknown name is left out",
       std::nullopt,
       {{"config_writer_unknown", "1"}, {"config_writer_count", "3"}},
       {},
       "# QELVANE settings\nconfig_writer_count = 3\n",
       std::nullopt},
      {"a damaged file is moved aside whole",
       typo,
       {{"config_writer_switch", "true"}},
       {"--config_writer_count=60"},
       "# QELVANE settings\nconfig_writer_switch = true\n",
       typo},
      {"a second byte order mark damages the file: the loader takes only one",
       "\xEF\xBB\xBF\xEF\xBB\xBF# mine\n",
       {{"config_writer_switch", "true"}},
       {},
       "\xEF\xBB\xBF# QELVANE settings\nconfig_writer_switch = true\n",
       "\xEF\xBB\xBF\xEF\xBB\xBF# mine\n"},
      {"a file nested too deep to parse is moved aside",
       DeepHeader(),
       {{"config_writer_switch", "true"}},
       {},
       "# QELVANE settings\nconfig_writer_switch = true\n",
       DeepHeader()},
  };
  for (const Case& c : cases) {
    fs::remove_all(root_);
    fs::create_directories(path_.parent_path());
    if (c.found) WriteText(path_, *c.found);
    // The command line sets values that are not in changes. They are in force during the save, so
    // the comparison would show them if the writer saved what is set and not just what was
    // changed.
    std::vector<std::string> args = {"qelvane.exe"};
    args.insert(args.end(), c.given.begin(), c.given.end());
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    kuv::cvar::Init(static_cast<int>(argv.size()), argv.data());

    const test::LogCapture log;
    // The answer is true even when there is nothing to change; a damaged file then stays where it
    // is and is not moved aside.
    EXPECT_TRUE(WriteConfigFile(path_, c.changes)) << c.what;
    EXPECT_EQ(ReadText(path_), c.after) << c.what;
    const fs::path aside = path_.string() + ".damaged";
    EXPECT_EQ(ReadText(aside), c.damaged) << c.what;
    if (c.damaged) {
      EXPECT_TRUE(log.Contains("QELVANE: the configuration file " + path_.string() + " is damaged; it was moved to " +
                               aside.string()))
          << c.what << "\n"
          << log.Text();
    }
    // Only after a real change must the result parse, since without one a damaged text is left as
    // found.
    if (c.after && !c.changes.empty()) {
      EXPECT_NO_THROW(static_cast<void>(toml::parse(*c.after))) << c.what;
      EXPECT_EQ(FolderNames().size(), c.damaged ? 2u : 1u) << c.what;  // no temporary is left
    }
    // TearDown runs after the whole loop, so the values one case gave on its command line are put
    // back here before the next case.
    for (const char* name : {"config_writer_count", "config_writer_switch", "config_writer_text"}) {
      kuv::cvar::ResetToDefault(name);
    }
  }
}

TEST_F(WriteConfigFileTest, AnEarlierDamagedFileIsKeptAndTheNextFreeNameTaken) {
  WriteText(path_, "broken = \n");
  WriteText(path_.string() + ".damaged", "first");
  WriteText(path_.string() + ".damaged.2", "second");
  // The first name has no number and the count starts at 2, so with .damaged and .damaged.2 taken
  // the answer is .damaged.3. The save below picks the same name and leaves both earlier copies
  // alone.
  EXPECT_EQ(kuv::cvar::FreeDamagedConfigName(path_), fs::path(path_.string() + ".damaged.3"));
  ASSERT_TRUE(WriteConfigFile(path_, ChangedSettings{{"config_writer_count", "5"}}));
  EXPECT_EQ(ReadText(path_.string() + ".damaged"), "first");
  EXPECT_EQ(ReadText(path_.string() + ".damaged.2"), "second");
  EXPECT_EQ(ReadText(path_.string() + ".damaged.3"), "broken = \n");
  EXPECT_EQ(ReadText(path_), "# QELVANE settings\nconfig_writer_count = 5\n");

  // The next write finds a sound file and keeps it.
  ASSERT_TRUE(WriteConfigFile(path_, ChangedSettings{{"config_writer_switch", "true"}}));
  EXPECT_EQ(ReadText(path_), "# QELVANE settings\nconfig_writer_switch = true\nconfig_writer_count = 5\n");
  EXPECT_FALSE(fs::exists(path_.string() + ".damaged.4"));
}

TEST_F(WriteConfigFileTest, OverridesReplaceOrRemoveTheOptionsLines) {
  struct Case {
    const char* what;
    std::optional<std::string> found;
    // Each entry holds a name, the value already in TOML form and a flag that the value is the
    // default. The flag asks for the option to be removed from the file, so the value text is then
    // not written. ChangedSettings differs: it holds plain text, which the writer quotes where
    // needed.
    ConfigOverrides overrides;
    std::optional<std::string> after;
  };
  // The log level has the same name as an option. A removal that went by the key alone would take
  // this line too.
  const std::string levels = "\n[log_levels]\nconfig_writer_count = \"debug\"\n";
  const Case cases[] = {
      {"a string value is quoted, a number bare",
       std::nullopt,
       {{"config_writer_text", ConfigTomlValue("config_writer_text", "d3d11"), false},
        {"config_writer_count", ConfigTomlValue("config_writer_count", "1920"), false}},
       "# QELVANE settings\nconfig_writer_text = \"d3d11\"\nconfig_writer_count = 1920\n"},
      {"a default removes the line, comment and all, never in the log levels",
       "# mine\nconfig_writer_count = 9 # cap\nconfig_writer_switch = true\n" + levels,
       {{"config_writer_count", "7", true}},
       "# mine\nconfig_writer_switch = true\n" + levels},
      {"a default removes the line inside a table the loader reads",
       "[Group]\r\nconfig_writer_switch = true\r\nconfig_writer_count = 9\r\n",
       {{"config_writer_switch", "false", true}},
       "[Group]\r\nconfig_writer_count = 9\r\n"},
      {"a default the file lacks changes nothing",
       "config_writer_count = 9\n",
       {{"config_writer_switch", "false", true}},
       "config_writer_count = 9\n"},
      {"only defaults make no new file", std::nullopt, {{"config_writer_switch", "false", true}}, std::nullopt},
      {"a new option goes before the first table",
       "config_writer_count = 9\n[Group]\nconfig_writer_text = \"x\"\n",
       {{"config_writer_switch", "true", false}},
       "config_writer_switch = true\nconfig_writer_count = 9\n[Group]\nconfig_writer_text = \"x\"\n"},
  };
  for (const Case& c : cases) {
    fs::remove_all(root_);
    fs::create_directories(path_.parent_path());
    if (c.found) WriteText(path_, *c.found);
    // Defaults alone with no file count as done: the answer is true and no file appears.
    EXPECT_TRUE(WriteConfigFile(path_, c.overrides)) << c.what;
    EXPECT_EQ(ReadText(path_), c.after) << c.what;
  }
  // Text with line breaks and quotes stays one TOML string.
  EXPECT_EQ(ConfigTomlValue("config_writer_text", "a\"b\nc"), "\"a\\\"b\\nc\"");
  EXPECT_EQ(ConfigTomlValue("config_writer_switch", "true"), "true");
  // A name that is no option has no type to go by, so even 1 is quoted.
  EXPECT_EQ(ConfigTomlValue("no_such_option", "1"), "\"1\"");
  EXPECT_TRUE(IsTransientConfigKey("settings"));
  EXPECT_TRUE(IsTransientConfigKey("log_file"));
  EXPECT_FALSE(IsTransientConfigKey("settings_x"));
}

TEST_F(WriteConfigFileTest, AChangeLandsWhereTheParserFoundItAndADefaultTakesOnlyItsKey) {
  struct Case {
    const char* what;
    std::string found;
    ConfigOverrides overrides;
    std::string after;
  };
  // The mark puts three bytes ahead of the first line, and \xC3\xA4 is one character in two bytes.
  // An edit that counted characters, or left out the mark, could land some bytes away from the
  // value.
  const std::string mark = "\xEF\xBB\xBF";
  // A key removed from an inline table takes one comma with it, or a stray comma would break the
  // table. The first key takes the one after it, so { switch, count } becomes { count }; the last
  // takes the one before it. With both gone the two inner spaces are left, as "{  }". A dotted key
  // such as a.config_writer_count goes whole.
  const Case cases[] = {
      {"a byte order mark before the value on line 1", mark + "config_writer_count = 9\n",
       {{"config_writer_count", "42", false}}, mark + "config_writer_count = 42\n"},
      {"a mark, CRLF and other keys on line 1",
       mark + "ui = { config_writer_switch = true, config_writer_count = 9 }\r\nconfig_writer_text = \"a\"\r\n",
       {{"config_writer_count", "16", false}, {"config_writer_text", "\"b\"", false}},
       mark + "ui = { config_writer_switch = true, config_writer_count = 16 }\r\nconfig_writer_text = \"b\"\r\n"},
      {"a mark and text beyond ASCII before the value",
       mark + "\"\xC3\xA4\" = 1\nconfig_writer_count = 9 # \xC3\xBC\n",
       {{"config_writer_count", "8", false}}, mark + "\"\xC3\xA4\" = 1\nconfig_writer_count = 8 # \xC3\xBC\n"},
      {"a mark and a default removes only that line", mark + "config_writer_count = 9\nconfig_writer_switch = true\n",
       {{"config_writer_count", "7", true}}, mark + "config_writer_switch = true\n"},
      {"a default in an inline table takes its key and the comma after it",
       "ui = { config_writer_switch = true, config_writer_count = 30 }\n",
       {{"config_writer_switch", "false", true}}, "ui = { config_writer_count = 30 }\n"},
      {"the last key of an inline table takes the comma before it",
       "ui = { config_writer_switch = true, config_writer_count = 30 }\n", {{"config_writer_count", "7", true}},
       "ui = { config_writer_switch = true }\n"},
      {"both keys of an inline table", "ui = { config_writer_switch = true, config_writer_count = 30 }\n",
       {{"config_writer_count", "7", true}, {"config_writer_switch", "false", true}}, "ui = {  }\n"},
      {"a nested inline table", "ui = { a = { config_writer_count = 30 }, config_writer_switch = true } # x\n",
       {{"config_writer_count", "7", true}}, "ui = { a = {  }, config_writer_switch = true } # x\n"},
      {"a dotted key in an inline table", "ui = { a.config_writer_count = 30, b = 1 }\n",
       {{"config_writer_count", "7", true}}, "ui = { b = 1 }\n"},
  };
  for (const Case& c : cases) {
    fs::remove_all(root_);
    WriteText(path_, c.found);
    const test::LogCapture log;
    EXPECT_TRUE(WriteConfigFile(path_, c.overrides)) << c.what << "\n" << log.Text();
    EXPECT_EQ(ReadText(path_), c.after) << c.what;
    EXPECT_FALSE(log.Contains("could not place")) << c.what;
  }
}

#ifdef _WIN32
TEST_F(WriteConfigFileTest, AFileAnotherProgramHoldsIsKeptNotDamaged) {
  struct Case {
    const char* what;
    // What the other handle lets later openers do. Without read sharing the writer cannot even
    // read the text; with read sharing it gets that far and fails when it comes to write or
    // replace the file.
    DWORD share;
    const char* said;
  };
  const Case cases[] = {
      {"held with delete sharing only", FILE_SHARE_DELETE, "could not be opened"},
      {"held with no sharing", 0, "could not be opened"},
      {"held for reading only", FILE_SHARE_READ, "could not be written or replaced"},
  };
  const std::string sound = "# mine\nconfig_writer_count = 9\n";
  for (const Case& c : cases) {
    fs::remove_all(root_);
    WriteText(path_, sound);
    HANDLE held = CreateFileW(path_.wstring().c_str(), GENERIC_READ, c.share, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE) << c.what;
    const test::LogCapture log;
    EXPECT_FALSE(WriteConfigFile(path_, ChangedSettings{{"config_writer_count", "5"}})) << c.what;
    // Closed before the file is compared, because ReadText could not open it either while reading
    // is not shared.
    CloseHandle(held);
    EXPECT_TRUE(log.Contains(c.said)) << c.what << "\n" << log.Text();
    // A file that cannot be opened must not pass for a damaged one, or the user's settings would
    // be moved aside.
    EXPECT_FALSE(log.Contains("damaged")) << c.what << "\n" << log.Text();
    EXPECT_EQ(ReadText(path_), sound) << c.what;
    EXPECT_EQ(FolderNames(), std::vector<std::string>{"qelvane.toml"}) << c.what;
    // Once the file is free the same change is saved.
    EXPECT_TRUE(WriteConfigFile(path_, ChangedSettings{{"config_writer_count", "5"}})) << c.what;
    EXPECT_EQ(ReadText(path_), "# mine\nconfig_writer_count = 5\n") << c.what;
  }
}
#endif

TEST_F(WriteConfigFileTest, AReadOnlyFileIsRefusedAndKept) {
  const std::string sound = "\xEF\xBB\xBF# mine\nconfig_writer_count = 9\n";
  // The second text does not parse and would normally be moved aside. Read-only comes first: the
  // file stays in place, and no .damaged file appears.
  for (const std::string& found : {sound, std::string("broken = \n")}) {
    fs::remove_all(root_);
    WriteText(path_, found);
    fs::permissions(path_, fs::perms::owner_write, fs::perm_options::remove);
    const test::LogCapture log;
    EXPECT_FALSE(WriteConfigFile(path_, ChangedSettings{{"config_writer_count", "5"}}));
    EXPECT_TRUE(log.Contains("QELVANE: the configuration file " + path_.string() + " is read-only")) << log.Text();
    EXPECT_EQ(ReadText(path_), found);
    EXPECT_EQ(FolderNames(), std::vector<std::string>{"qelvane.toml"});
    fs::permissions(path_, fs::perms::owner_write, fs::perm_options::add);
  }
}

TEST_F(WriteConfigFileTest, ALinkedFileIsWrittenThroughTheLinkOrKept) {
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> links;  // link name in user/, what it holds
    std::optional<std::string> after;  // what the link's file holds afterwards; none: the save is refused
  };
  const fs::path real = root_ / "elsewhere" / "real.toml";
  // A relative target counts from the folder of the link, user/, and not from the working
  // directory.
  const std::string relative = "../elsewhere/real.toml";
  // Without a heading, because the linked file already exists and is edited; a file made new
  // starts with "# QELVANE settings".
  const std::string changed = "config_writer_count = 5\n";
  const Case cases[] = {
      {"an absolute link", {{"qelvane.toml", real.string()}}, changed},
      {"a relative link", {{"qelvane.toml", relative}}, changed},
      {"a chain of links", {{"middle.toml", relative}, {"qelvane.toml", "middle.toml"}}, changed},
#ifdef _WIN32
      // Nothing says where a new file would go: refused, with a line.
      {"a link to nothing", {{"qelvane.toml", "../elsewhere/none.toml"}}, std::nullopt},
#else
      {"a link to nothing", {{"qelvane.toml", "../elsewhere/none.toml"}}, "# QELVANE settings\n" + changed},
#endif
  };
  // Wine cannot remove a link whose target is gone.
  const auto remove_links = [&](const Case& c) {
    for (const auto& [name, target] : c.links) test::RemoveHostLink(path_.parent_path() / name);
  };
  for (const Case& c : cases) {
    fs::remove_all(root_);
    WriteText(real, "config_writer_count = 9\n");
    fs::create_directories(path_.parent_path());
    for (const auto& [name, target] : c.links) {
      const test::HostLinkResult made = test::MakeHostLink(fs::path(target), path_.parent_path() / name);
      // A host that cannot make links skips the test. GTEST_SKIP returns at once, so the links
      // already made are removed first.
      if (!made.made) {
        remove_links(c);
        GTEST_SKIP() << made.why_not;
      }
    }
    const test::LogCapture log;
    const bool saved = WriteConfigFile(path_, ChangedSettings{{"config_writer_count", "5"}});
    EXPECT_EQ(saved, c.after.has_value()) << c.what << "\n" << log.Text();
    // Moving a new file over path_ would replace the link and leave the linked file with its old
    // value.
    EXPECT_TRUE(test::IsHostLink(path_)) << c.what << ": the link was replaced by a file";
    const fs::path linked = c.links.back().second.ends_with("none.toml") ? root_ / "elsewhere" / "none.toml" : real;
    if (c.after) {
      EXPECT_EQ(ReadText(linked), c.after) << c.what;
    } else {
      EXPECT_FALSE(fs::exists(linked)) << c.what;
      EXPECT_TRUE(log.Contains("QELVANE: the configuration file " + path_.string() +
                               " is not replaced: it is a link to a file that does not exist"))
          << c.what << "\n"
          << log.Text();
    }
    for (const std::string& name : FolderNames())
      EXPECT_EQ(name.find(".tmp"), std::string::npos) << c.what << ": " << name;
    remove_links(c);
  }
}

TEST_F(WriteConfigFileTest, ASaveRemovesOnlyTheTemporariesOfEarlierStoppedSaves) {
  WriteText(path_, "config_writer_count = 9\n");
  // The writer's own names: the file's name, ".tmp", a process id, "-", a number.
  for (const char* name : {"qelvane.toml.tmp4711-0", "qelvane.toml.tmp12-3"}) WriteText(path_.parent_path() / name, "");
  // Each name misses the writer's pattern somewhere: .tmp12 has no dash, .tmp12- no number after
  // it, .tmp-3 no process id, .tmp1-2x has text after the number, and xqelvane.toml.tmp1-2 starts
  // with another file's name. Deleting by the prefix qelvane.toml.tmp alone would take files that
  // are not the writer's.
  const std::vector<std::string> neighbours = {
      "other.toml.tmp1-0",    "qelvane.toml.tmp",    "qelvane.toml.tmp-notes.txt", "qelvane.toml.tmp12",
      "qelvane.toml.tmp12-",  "qelvane.toml.tmp-3",  "qelvane.toml.tmp1-2.bak",    "qelvane.toml.tmpl",
      "qelvane.toml.tmp1-2x", "xqelvane.toml.tmp1-2"};
  for (const std::string& name : neighbours) WriteText(path_.parent_path() / name, "mine");
  ASSERT_TRUE(WriteConfigFile(path_, ChangedSettings{{"config_writer_count", "5"}}));
  std::vector<std::string> expected = neighbours;
  expected.push_back("qelvane.toml");
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(FolderNames(), expected);
  for (const std::string& name : neighbours) EXPECT_EQ(ReadText(path_.parent_path() / name), "mine") << name;
}

TEST_F(WriteConfigFileTest, AKeyInsideATableOfAnOptionsNameIsNoOption) {
  struct Case {
    const char* what;
    std::string found;
    ConfigOverride change;
    std::string after;
  };
  // The table bears the name of an option, so the loader takes it for that option's value and
  // reads no options in it, unlike a [Group] table. Changing the count to 42 therefore adds a line
  // above it, and the 9 inside stays.
  const std::string table = "[config_writer_switch]\nconfig_writer_count = 9\n";
  const std::string inline_table = "config_writer_switch = { config_writer_count = 9 }\n";
  const Case cases[] = {
      {"a change goes where the loader reads it",
       table,
       {"config_writer_count", "42", false},
       "config_writer_count = 42\n" + table},
      {"in an inline table too",
       inline_table,
       {"config_writer_count", "42", false},
       "config_writer_count = 42\n" + inline_table},
      {"a default takes nothing out of the table", table, {"config_writer_count", "7", true}, table},
      {"beside the value the loader reads",
       "config_writer_count = 3\n" + table,
       {"config_writer_count", "42", false},
       "config_writer_count = 42\n" + table},
  };
  for (const Case& c : cases) {
    fs::remove_all(root_);
    WriteText(path_, c.found);
    EXPECT_TRUE(WriteConfigFile(path_, ConfigOverrides{c.change})) << c.what;
    EXPECT_EQ(ReadText(path_), c.after) << c.what;
    const test::LogCapture log;
    // Without this, a value loaded in the case before could make the comparison pass.
    kuv::cvar::ResetToDefault("config_writer_count");
    ASSERT_TRUE(kuv::cvar::LoadConfig(path_)) << c.what;
    // In the default case the file is left with just the table's 9, and the option still reads 7,
    // which shows that the 9 was not taken.
    EXPECT_EQ(kuv::cvar::GetFlagByName("config_writer_count"), c.change.value) << c.what;
    // The file's user is told once why the table's keys do nothing.
    EXPECT_EQ(log.Count("option 'config_writer_switch' has a table for its value and keeps its value; the keys "
                        "inside that table are not read as options"),
              1u)
        << c.what << "\n"
        << log.Text();
  }
}

TEST_F(WriteConfigFileTest, WhatIsWrittenLoadsBack) {
  ASSERT_TRUE(WriteConfigFile(
      path_, ChangedSettings{{"config_writer_text", "C:/Games/Q \"1\"\\x"}, {"config_writer_count", "42"}}));
  ASSERT_TRUE(kuv::cvar::LoadConfig(path_));
  // Quotes and the backslash have to be escaped in the file and restored by the loader; a bare
  // quote would end the string early.
  EXPECT_EQ(kuv::cvar::GetFlagByName("config_writer_text"), "C:/Games/Q \"1\"\\x");
  EXPECT_EQ(kuv::cvar::GetFlagByName("config_writer_count"), "42");
}

TEST_F(WriteConfigFileTest, AFailedWriteAnswersFalseAndLeavesNothingBehind) {
  const ChangedSettings change = {{"config_writer_count", "5"}};
  // The target is a folder with a file in it: nothing can be moved over it.
  fs::create_directories(path_ / "inside");
  // A file cannot take the place of this folder, so the save has to answer false. The listing
  // below shows that no temporary stayed and that the folder was not moved aside as damaged.
  EXPECT_FALSE(WriteConfigFile(path_, change));
  EXPECT_TRUE(fs::is_directory(path_ / "inside"));
  EXPECT_EQ(FolderNames(), std::vector<std::string>{"qelvane.toml"});

  // The folder cannot be made: a file stands where it would go.
  fs::remove_all(root_);
  fs::create_directories(root_);
  std::ofstream(root_ / "user") << "a file";
  EXPECT_FALSE(WriteConfigFile(path_, change));
  EXPECT_EQ(ReadText(root_ / "user"), "a file");
}

}  // namespace
}  // namespace qel
