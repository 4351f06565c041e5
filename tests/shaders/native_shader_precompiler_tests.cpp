/*
 * Drives the shader precompiler through real files in a temporary game folder while fake services
 * stand in for the compiler and the cache check. A run reads the effects, calls compile_entry from
 * its worker threads for their entries, and writes a stamp with a list of the pass's files when
 * nothing failed. A later run that finds both intact and its inputs unchanged skips the pass. The
 * fixture shares its records with the workers under one mutex, so tests wait for a run to end
 * before they read the fields directly. The last test ends a child process in the middle of a pass
 * and checks its exit code.
 */
#include "native_graphics/shaders/native_shader_precompiler.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "native_graphics/backend/native_bridge_user.h"
#include "native_graphics/cache/native_first_use_log.h"
#include "shader_asset_writer.h"
#include "test_support/log_capture.h"
#include "test_support/temp_dir.h"

namespace qel::native {
namespace {

namespace fs = std::filesystem;

// Prefix "A" gives a stage 0 entry "AVS" and a stage 1 entry "APS". The prefix also goes into the
// HLSL text, so two prefixes of equal length give effects that differ in content but not in the
// length of their strings.
Effect TwoEntryEffect(const std::string& prefix) {
  Effect effect;
  effect.hlsl = "// " + prefix;
  effect.entries = {{0, prefix + "VS", "vs_3_0"}, {1, prefix + "PS", "ps_3_0"}};
  return effect;
}

std::string Text(const std::vector<std::uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

// A game folder with a Shader folder and a cache folder, and a compiler
// that records what it was asked for.
class ShaderPrecompile : public ::testing::Test {
 public:
  // One effect is stored plain and the other compressed, so an ordinary pass has to read both
  // forms. notes.txt must not be counted: the tests expect two effects and four entries from this
  // folder.
  ShaderPrecompile() {
    WriteEffect("a.dxsl", TwoEntryEffect("A"));
    WriteEffect("b.dxsl", TwoEntryEffect("B"), /*compressed=*/true);
    dir_.Write("game/Shader/Common.fx", "float4 common;");
    dir_.Write("game/Shader/notes.txt", "not an effect");
  }

  fs::path Game() const { return dir_.path() / "game"; }
  // A single folder name of 300 characters, too long for the file system to hold. It is never
  // created; the test needs just the path.
  fs::path LongGame() const { return dir_.path() / std::string(300, 'g'); }
  fs::path Cache() const { return dir_.path() / "cache"; }
  fs::path Stamp() const { return Cache() / "shaders" / "precompile.stamp"; }

  // Compression wraps the finished DXSL bytes, so it has to come after the build. Writing an
  // existing name again replaces that effect, which the tests use to change one.
  void WriteEffect(const std::string& name, const Effect& effect, bool compressed = false) {
    std::vector<std::uint8_t> bytes = test::BuildDxsl(effect);
    if (compressed) bytes = test::CompressSgsl(bytes);
    dir_.Write("game/Shader/" + name, Text(bytes));
  }

  // The callbacks capture the fixture, which must therefore outlive the precompiler that holds
  // them. The tests keep their precompiler as a local object for this reason.
  NativeShaderPrecompileServices Services() {
    NativeShaderPrecompileServices services;
    services.compile_entry = [this](const Effect&, const GuestShaderEntry& entry, const fs::path& path) {
      // The gate runs before the lock is taken. A gate that waits while holding mutex_ would block
      // the other callbacks that need it, compile_count among them.
      if (gate_) gate_();
      std::lock_guard lock(mutex_);
      compiled_.push_back(entry.name);
      effect_paths_.insert(path);
      ++compiles_;
      // Thrown after the entry is recorded, so a failing compile still appears in compiled_ and in
      // the compile count. The lock is released as the exception leaves.
      if (entry.name == failing_) throw std::runtime_error("X3000: syntax error");
      return std::vector<NativeDigest>{KeyOf(entry.name)};
    };
    // An empty answer means the file is good; other text is the reason it was refused, and the
    // precompiler repeats that text in its log line.
    services.check_cache_file = [this](const NativeDigest& key) {
      std::lock_guard lock(mutex_);
      const auto found = damaged_.find(key);
      return found == damaged_.end() ? std::string() : found->second;
    };
    // Read without the lock, so a test may change identity_ only while no pass is running.
    services.compiler_identity = [this] { return identity_; };
    services.compile_count = [this] {
      std::lock_guard lock(mutex_);
      return compiles_;
    };
    return services;
  }

  NativeShaderPrecompileConfig Config(std::uint32_t workers = 2) {
    NativeShaderPrecompileConfig config;
    config.game_folder = Game();
    config.cache_directory = Cache();
    config.build_version = "1.0+test";
    config.worker_count = workers;
    // Callbacks are kept in the order they arrive, which lets a test tell the first run's status
    // from the second's.
    config.on_complete = [this](const NativeShaderPrecompileStatus& status) {
      std::lock_guard lock(mutex_);
      callbacks_.push_back(status);
    };
    return config;
  }

  // One whole run, as one program start would make it.
  NativeShaderPrecompileStatus Run(std::optional<NativeShaderPrecompileConfig> config = std::nullopt) {
    // A new precompiler for each call, so nothing but the files on disk carries over from one run
    // to the next. That is what makes a warm skip in the second run meaningful.
    NativeShaderPrecompiler precompiler(Services());
    precompiler.Start(config ? std::move(*config) : Config());
    // Start hands the work to other threads; without this wait the status could still be that of a
    // running pass.
    precompiler.Wait();
    return precompiler.Status();
  }

  // Two workers finish in no fixed order, so the names are sorted before a test compares them. The
  // list grows over all the runs of one test and is not reset between them.
  std::vector<std::string> Compiled() {
    std::lock_guard lock(mutex_);
    std::vector<std::string> names = compiled_;
    std::sort(names.begin(), names.end());
    return names;
  }

  // The one cache file an entry stands for.
  static NativeDigest KeyOf(const std::string& entry) {
    // The name's characters become the first bytes of the key and the rest stays zero: "BPS" gives
    // 'B', 'P', 'S' and zeros. Longer names are cut to the key's size, so names used here must
    // differ within it.
    NativeDigest key{};
    std::copy_n(entry.begin(), std::min<std::size_t>(entry.size(), key.size()), key.begin());
    return key;
  }

  test::TempDir dir_;
  std::mutex mutex_;
  std::map<NativeDigest, std::string> damaged_;  // what check_cache_file answers
  std::vector<std::string> compiled_;
  // A set, because the tests ask which different paths were seen, not how often.
  std::set<fs::path> effect_paths_;
  std::vector<NativeShaderPrecompileStatus> callbacks_;
  std::uint64_t compiles_ = 0;
  // The name of the entry whose compile throws; while it is empty no entry matches and none fails.
  std::string failing_;
  std::string identity_ = "10.0.1|4096";
  // Unset by default. When set, it is called on the worker thread at the start of a compile and
  // may hold that compile up.
  std::function<void()> gate_;
};

TEST(ShaderPrecompileWorkers, HalfTheHardwareThreadsOneToFour) {
  struct Case {
    std::int32_t option;
    std::uint32_t hardware;
    std::uint32_t expected;
  };
  // With option -1 the count is half the hardware threads, kept within 1 to 4: 6 gives 3, 10 gives
  // 5 and is cut to 4, and 0 or 1 gives 0 and is raised to 1. An option above zero is taken as it
  // stands, even 12 on a machine with 2 threads.
  const Case cases[] = {{-1, 8, 4}, {-1, 2, 1}, {-1, 6, 3}, {-1, 32, 4}, {-1, 0, 1},
                        {-1, 1, 1}, {-1, 10, 4}, {3, 32, 3}, {12, 2, 12}};
  for (const Case& test : cases) {
    EXPECT_EQ(ShaderPrecompileWorkerCount(test.option, test.hardware), test.expected)
        << test.option << " " << test.hardware;
  }
  EXPECT_EQ(NativeShaderPrecompileStateName(0), "idle");
  EXPECT_EQ(NativeShaderPrecompileStateName(4), "stopped");
  // 5 lies just past the last named state, so it checks that an unknown number gets a placeholder.
  EXPECT_EQ(NativeShaderPrecompileStateName(5), "?");
  EXPECT_EQ(GuestEffectPath("game"), fs::path("game") / "Shader" / "guest.fx");
}

// An option of 0 or an empty game folder gives no config at all. An empty cache folder does give
// one, and the run then reports the skip itself.
TEST(ShaderPrecompileRequest, OffOrWithoutAGameFolderNothingStarts) {
  EXPECT_FALSE(MakeShaderPrecompileConfig(0, "game", "cache", "1.0", 8));
  EXPECT_FALSE(MakeShaderPrecompileConfig(-1, "", "cache", "1.0", 8));
  const std::optional<NativeShaderPrecompileConfig> config = MakeShaderPrecompileConfig(-1, "game", "", "1.0", 6);
  ASSERT_TRUE(config);
  EXPECT_EQ(config->worker_count, 3u);
  EXPECT_EQ(config->cache_directory, fs::path()) << "caching off still starts, to say why it is skipped";
  EXPECT_EQ(ShaderPrecompileStartLine(*config), "Native shader precompile: starting on 3 threads for game");
}

TEST(ShaderPrecompileRequest, OutcomeLines) {
  NativeShaderPrecompileStatus status;
  status.state = kPrecompileFinished;
  // The lines show whole milliseconds, rounded and not cut: 1234.6 becomes 1235.
  status.elapsed = 1234.6;
  status.effects = 2;
  status.entries = 3;
  status.done = 3;
  status.compiles = 3;
  EXPECT_EQ(ShaderPrecompileOutcomeLine(status),
            "Native shader precompile: finished in 1235 ms; effects=2 entries=3 done=3 failed=0 compiles=3");
  // Only the state and the message change here, so the second line shows that the message is added
  // after a semicolon and the counts stay in place.
  status.state = kPrecompileSkipped;
  status.message = "no persistent cache";
  EXPECT_EQ(ShaderPrecompileOutcomeLine(status),
            "Native shader precompile: skipped in 1235 ms; effects=2 entries=3 done=3 failed=0 compiles=3; "
            "no persistent cache");
}

// Wait and Stop must return at once when there is no thread to join, and Stop must not turn an
// idle precompiler into a stopped one.
TEST_F(ShaderPrecompile, NeverStartedStaysIdle) {
  NativeShaderPrecompiler precompiler(Services());
  precompiler.Wait();
  EXPECT_EQ(precompiler.Status().state, kPrecompileIdle);
  precompiler.Stop();
  EXPECT_EQ(precompiler.Status().state, kPrecompileIdle);
}

TEST_F(ShaderPrecompile, AFullPassThenAWarmSkip) {
  const NativeShaderPrecompileStatus first = Run();
  EXPECT_EQ(first.state, kPrecompileFinished);
  EXPECT_EQ(first.message, "");
  EXPECT_EQ(first.effects, 2u);
  EXPECT_EQ(first.entries, 4u);
  EXPECT_EQ(first.done, 4u);
  EXPECT_EQ(first.failed, 0u);
  EXPECT_EQ(first.compiles, 4u);
  EXPECT_EQ(Compiled(), (std::vector<std::string>{"APS", "AVS", "BPS", "BVS"}));
  // The entries come from a.dxsl and b.dxsl, yet compile_entry is handed the same guest.fx path
  // for all four.
  EXPECT_EQ(effect_paths_, (std::set<fs::path>{Game() / "Shader" / "guest.fx"}));
  ASSERT_EQ(callbacks_.size(), 1u);
  EXPECT_EQ(callbacks_[0].state, kPrecompileFinished);
  std::ifstream stamp(Stamp(), std::ios::binary);
  const std::string bytes{std::istreambuf_iterator<char>(stamp), std::istreambuf_iterator<char>()};
  // The stamp has a fixed size: the 8 characters checked below and 32 more bytes. Other tests make
  // it one byte longer or shorter to spoil it.
  ASSERT_EQ(bytes.size(), 40u);
  EXPECT_EQ(bytes.substr(0, 8), "QELPREC1");

  // Nothing changed since the first run, so this one ends as skipped. It still calls on_complete,
  // so a caller that waits for the callback gets an answer from a warm start too.
  const NativeShaderPrecompileStatus second = Run();
  EXPECT_EQ(second.state, kPrecompileSkipped);
  EXPECT_EQ(second.message, "warm: the cache holds this build's pass");
  EXPECT_EQ(second.entries, 0u) << "nothing is parsed";
  EXPECT_EQ(Compiled().size(), 4u) << "nothing is compiled";
  ASSERT_EQ(callbacks_.size(), 2u);
  EXPECT_EQ(callbacks_[1].message, "warm: the cache holds this build's pass");
}

TEST_F(ShaderPrecompile, TheFirstUseLogRecordsTheBatch) {
  NativeFirstUseLog& log = NativeFirstUseLog::Instance();
  // The log is shared by the whole process, so events left by earlier tests are drained before
  // recording begins; otherwise the count of two below could be wrong.
  log.Drain();
  log.SetEnabled(true);
  Run();
  Run();
  log.SetEnabled(false);
  const NativeFirstUseDrain drain = log.Drain();
  ASSERT_EQ(drain.events.size(), 2u);
  EXPECT_EQ(drain.events[0].kind, static_cast<std::uint8_t>(NativeFirstUseKind::Precompile));
  EXPECT_EQ(drain.events[0].key, "finished");
  // The detail is the counts, a space and the message. A clean pass has no message, which is why
  // the text ends in a space.
  EXPECT_EQ(drain.events[0].detail, "effects=2 entries=4 done=4 failed=0 compiles=4 ");
  EXPECT_TRUE(drain.events[0].background);
  EXPECT_EQ(drain.events[1].key, "skipped");
  EXPECT_EQ(drain.events[1].detail, "effects=0 entries=0 done=0 failed=0 compiles=0 warm: the cache holds this build's pass");
}

// Every case first proves that the cache is warm, then makes one change and expects a full pass.
// The changes add up from case to case, since that full pass writes a new stamp over the changed
// folder. Their order matters: Common.fx has to be edited before it is removed.
TEST_F(ShaderPrecompile, ChangesThatRepeatThePass) {
  struct Case {
    const char* name;
    std::function<void(ShaderPrecompile&)> change;
  };
  const Case cases[] = {
      {"Common.fx changed", [](ShaderPrecompile& t) { t.dir_.Write("game/Shader/Common.fx", "float4 common2;"); }},
      {"an effect renamed",
       [](ShaderPrecompile& t) { fs::rename(t.Game() / "Shader" / "b.dxsl", t.Game() / "Shader" / "c.dxsl"); }},
      {"an effect's byte changed", [](ShaderPrecompile& t) { t.WriteEffect("a.dxsl", TwoEntryEffect("Q")); }},
      {"Common.fx removed", [](ShaderPrecompile& t) { fs::remove(t.Game() / "Shader" / "Common.fx"); }},
      {"another compiler", [](ShaderPrecompile& t) { t.identity_ = "10.0.2|4096"; }},
      {"a 41st stamp byte", [](ShaderPrecompile& t) { std::ofstream(t.Stamp(), std::ios::binary | std::ios::app) << 'x'; }},
      {"a stamp of 39 bytes", [](ShaderPrecompile& t) { fs::resize_file(t.Stamp(), 39); }},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    Run();
    // Without this check a case could pass merely because the cache was never warm.
    ASSERT_EQ(Run().state, kPrecompileSkipped);
    test.change(*this);
    EXPECT_EQ(Run().state, kPrecompileFinished);
  }
  // The build version is part of the config and not of the folder, so it is tried apart from the
  // table. The files are left as they were.
  NativeShaderPrecompileConfig config = Config();
  config.build_version = "1.1+test";
  EXPECT_EQ(Run(config).state, kPrecompileFinished) << "another build";
}

// The stamp says the cache held the pass when it was written; a file of
// the pass refused since, or a list of them that is gone, makes it cold.
TEST_F(ShaderPrecompile, AStampOverADamagedFileOfThePassIsCold) {
  // The list lies beside the stamp, and a warm start needs both.
  const fs::path keys = Cache() / "shaders" / "precompile.keys";
  struct Case {
    const char* name;
    std::function<void(ShaderPrecompile&)> change;
    std::string line;  // "" when still warm
  };
  // The refused "ZPS" belongs to no effect in the folder, so the start stays warm: damage counts
  // only for files the pass made. The other four cases must give a full pass and a log line that
  // tells why.
  const Case cases[] = {
      {"a file of the pass refused",
       [](ShaderPrecompile& t) { t.damaged_[KeyOf("BPS")] = "X.dxbc was refused: foreign shader cache file"; },
       "Native shader precompile: the stamp matches, but X.dxbc was refused: foreign shader cache file; the pass runs "
       "again"},
      {"a refused file the pass did not make",
       [](ShaderPrecompile& t) { t.damaged_[KeyOf("ZPS")] = "Z.dxbc was refused: cache file is truncated"; }, ""},
      {"the list removed", [&keys](ShaderPrecompile&) { fs::remove(keys); },
       "Native shader precompile: the stamp matches, but its list of the pass's files, " + keys.string() +
           ", is missing or damaged; the pass runs again"},
      {"the list cut short", [&keys](ShaderPrecompile&) { fs::resize_file(keys, fs::file_size(keys) - 1); },
       "is missing or damaged; the pass runs again"},
      {"the list of another stamp",
       [&keys](ShaderPrecompile&) {
         // Changes one byte and keeps the length, so a size check alone would not notice. An
         // fstream must be repositioned between reading and writing, hence the second seek. XOR
         // with a value other than zero is sure to change the byte.
         std::fstream file(keys, std::ios::binary | std::ios::in | std::ios::out);
         file.seekg(8);
         const char byte = static_cast<char>(file.get());
         file.seekp(8);
         file.put(static_cast<char>(byte ^ 0x5A));
       },
       "is missing or damaged; the pass runs again"},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    // The first case leaves "BPS" marked as refused; if it stayed so, the runs that warm the cache
    // for the next case would never skip.
    damaged_.clear();
    Run();
    ASSERT_EQ(Run().state, kPrecompileSkipped);
    test.change(*this);
    // Capturing starts after the change, so the log holds the lines of the one run being judged.
    const test::LogCapture log;
    const std::size_t compiled_before = Compiled().size();
    const NativeShaderPrecompileStatus status = Run();
    if (test.line.empty()) {
      EXPECT_EQ(status.state, kPrecompileSkipped);
      EXPECT_FALSE(log.Contains("the pass runs again")) << log.Text();
    } else {
      EXPECT_EQ(status.state, kPrecompileFinished);
      // Compiled() adds up over all runs, hence the difference. One refused file costs the full
      // four compiles, not just its own.
      EXPECT_EQ(Compiled().size(), compiled_before + 4) << "the whole pass";
      EXPECT_TRUE(log.Contains(test.line)) << log.Text();
    }
  }
}

// Each of these ends as skipped with a message that names the cause, and no entry is compiled. The
// expected message is built by a function because it contains paths that depend on the temporary
// folder.
TEST_F(ShaderPrecompile, SkippedBeforeAnyCompile) {
  struct Case {
    const char* name;
    std::function<void(ShaderPrecompile&, NativeShaderPrecompileConfig&)> set_up;
    std::function<std::string(ShaderPrecompile&)> message;
  };
  const Case cases[] = {
      {"no persistent cache", [](ShaderPrecompile&, NativeShaderPrecompileConfig& c) { c.cache_directory.clear(); },
       [](ShaderPrecompile&) { return std::string("no persistent cache"); }},
      {"upper-case extension",
       [](ShaderPrecompile& t, NativeShaderPrecompileConfig&) {
         // With both lower-case effects gone, C.DXSL is the one effect left. It must not be found,
         // so the extension is matched by case.
         fs::remove(t.Game() / "Shader" / "a.dxsl");
         fs::remove(t.Game() / "Shader" / "b.dxsl");
         t.WriteEffect("C.DXSL", TwoEntryEffect("C"));
       },
       [](ShaderPrecompile& t) { return "no .dxsl effects in " + (t.Game() / "Shader").string(); }},
      {"over 16 MiB",
       [](ShaderPrecompile& t, NativeShaderPrecompileConfig&) {
         // 16 MiB is 16777216 bytes, so this file is one byte over the limit.
         t.dir_.Write("game/Shader/huge.dxsl", std::string(16777217, ' '));
       },
       [](ShaderPrecompile& t) { return "cannot read " + (t.Game() / "Shader" / "huge.dxsl").string(); }},
      // The system's own error would name another cause.
      {"a path longer than the system takes",
       [](ShaderPrecompile& t, NativeShaderPrecompileConfig& c) { c.game_folder = t.LongGame(); },
       [](ShaderPrecompile& t) {
         // The message names the Shader folder inside the long one. Windows measures the length of
         // the whole path, other systems that of a single name.
         const fs::path folder = t.LongGame() / "Shader";
#ifdef _WIN32
         return "cannot list " + folder.string() + ": its path is " + std::to_string(folder.native().size()) +
                " characters long, more than the 247 Windows takes for a folder";
#else
         return "cannot list " + folder.string() + ": its name " + std::string(300, 'g') +
                " is 300 bytes long, more than the 255 this system takes";
#endif
       }},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    NativeShaderPrecompileConfig config = Config();
    test.set_up(*this, config);
    const NativeShaderPrecompileStatus status = Run(config);
    EXPECT_EQ(status.state, kPrecompileSkipped);
    EXPECT_EQ(status.message, test.message(*this));
    EXPECT_TRUE(Compiled().empty());
    ASSERT_FALSE(callbacks_.empty());
    // A skip reaches on_complete as well, with the same message as the status.
    EXPECT_EQ(callbacks_.back().message, status.message);
  }
  fs::remove_all(Game() / "Shader");
  // The text for a missing folder comes from the system and differs between platforms, so the test
  // asks only that there is one.
  const NativeShaderPrecompileStatus missing = Run();
  EXPECT_EQ(missing.state, kPrecompileSkipped);
  EXPECT_FALSE(missing.message.empty()) << "the file-system error's text";
}

// Writes stopped before their move (the process ended) leave temporaries
// that nothing else removes; the pass does, once they are surely no write in
// progress, and only names the cache's writes give.
TEST_F(ShaderPrecompile, RemovesTheTemporariesOfStoppedCacheWrites) {
  const auto old_time = fs::file_time_type::clock::now() - std::chrono::hours(2);
  const fs::path shaders = Cache() / "shaders";
  const fs::path stale = dir_.Write("cache/shaders/0123abcd.dxbc.tmp4711-3", "half");
  const fs::path stale_manifest = dir_.Write("cache/d3d12_pipelines.bin.tmp12-0", "half");
  const fs::path fresh = dir_.Write("cache/shaders/89ef.dxbc.tmp4711-4", "being written");
  const fs::path mine = dir_.Write("cache/shaders/notes.tmp", "a user's file");
  // Each survivor lacks one reason to be removed: the user's file is old but has no temporary's
  // name, and the fresh file has such a name but a recent time. Ageing the user's file shows that
  // its name alone protects it.
  for (const fs::path& path : {stale, stale_manifest, mine}) fs::last_write_time(path, old_time);
  const test::LogCapture log;
  Run();
  EXPECT_FALSE(fs::exists(stale));
  EXPECT_FALSE(fs::exists(stale_manifest));
  EXPECT_TRUE(fs::exists(fresh));
  EXPECT_TRUE(fs::exists(mine));
  // Two files are removed, but the count is per folder: the one in the shaders folder is reported
  // here, and the pipeline file lies a level higher.
  EXPECT_TRUE(log.Contains("Native shader precompile: removed 1 temporary files that stopped writes left in " +
                           shaders.string()))
      << log.Text();
}

// A failed entry leaves its shader out of the cache: no stamp may claim the
// pass, so the next start repeats it.
TEST_F(ShaderPrecompile, AFailingEntryFinishesWithoutAStamp) {
  // "BPS" still counts as done, so done is 4 and failed is 1. The other three entries are compiled
  // all the same.
  failing_ = "BPS";
  const NativeShaderPrecompileStatus status = Run();
  EXPECT_EQ(status.state, kPrecompileFinished);
  EXPECT_EQ(status.done, 4u);
  EXPECT_EQ(status.failed, 1u);
  EXPECT_EQ(status.message, "BPS: X3000: syntax error");
  EXPECT_FALSE(fs::exists(Stamp()));
  EXPECT_EQ(Run().state, kPrecompileFinished) << "not warm";

  // With the failure gone the pass runs once more and may now leave its stamp.
  failing_.clear();
  EXPECT_EQ(Run().state, kPrecompileFinished);
  EXPECT_TRUE(fs::exists(Stamp()));
}

TEST_F(ShaderPrecompile, AFileThatDoesNotParseCountsAsFailed) {
  // The first four characters miss the signature by one letter, and the text is long enough that
  // the signature and not the length is what fails.
  dir_.Write("game/Shader/broken.dxsl", "DXSX and more bytes than a header holds");
  const NativeShaderPrecompileStatus status = Run();
  EXPECT_EQ(status.state, kPrecompileFinished);
  EXPECT_EQ(status.effects, 2u);
  EXPECT_EQ(status.entries, 4u);
  EXPECT_EQ(status.done, 4u);
  // The broken file adds to failed alone: effects stays 2 and entries 4, since nothing could be
  // read from it. The failure still prevents the stamp.
  EXPECT_EQ(status.failed, 1u);
  EXPECT_EQ(status.message, "broken.dxsl: missing DXSL signature");
  EXPECT_FALSE(fs::exists(Stamp()));
  EXPECT_NE(Run().message, "warm: the cache holds this build's pass");
}

// The gate holds the first compile open while the test asks for a stop, so the stop is certain to
// fall in the middle of the pass and no sleep is needed.
TEST_F(ShaderPrecompile, StopMidPass) {
  std::mutex gate_mutex;
  std::condition_variable gate_changed;
  bool inside = false;
  bool release = false;
  gate_ = [&] {
    std::unique_lock lock(gate_mutex);
    inside = true;
    gate_changed.notify_all();
    gate_changed.wait(lock, [&] { return release; });
  };
  // Declared after the mutex, the condition and the flags, so it is destroyed before them and no
  // worker can touch them once they are gone.
  NativeShaderPrecompiler precompiler(Services());
  // One worker means that at most one compile is in progress, which makes the later done count
  // exactly 1.
  precompiler.Start(Config(1));
  {
    std::unique_lock lock(gate_mutex);
    gate_changed.wait(lock, [&] { return inside; });
  }
  const NativeShaderPrecompileStatus running = precompiler.Status();
  EXPECT_EQ(running.state, kPrecompileRunning);
  // All the entries are counted before the first compile ends.
  EXPECT_EQ(running.entries, 4u);
  // Stop waits for the compile in progress, and that compile waits for release. Called on this
  // thread it would never return.
  std::thread stopper([&] { precompiler.Stop(); });
  // The compile in progress may end only once the stop is asked for.
  while (!precompiler.StopRequested()) std::this_thread::yield();
  {
    std::lock_guard lock(gate_mutex);
    release = true;
    gate_changed.notify_all();
  }
  stopper.join();
  const NativeShaderPrecompileStatus status = precompiler.Status();
  EXPECT_EQ(status.state, kPrecompileStopped);
  EXPECT_EQ(status.message, "stopped");
  EXPECT_EQ(status.done, 1u) << "the compile in progress finished first";
  EXPECT_FALSE(fs::exists(Stamp()));
  // A stopped pass does not call on_complete, unlike a finished or a skipped one.
  EXPECT_TRUE(callbacks_.empty());
  precompiler.Start(Config());
  EXPECT_EQ(precompiler.Status().state, kPrecompileStopped) << "a later start does nothing";
}

// After the bridge's shutdown no thread may start that nothing would join.
TEST_F(ShaderPrecompile, AfterTheBridgeShutDownThePassCannotStart) {
  // The registry's first function takes a name and a stop function and returns an id; the second
  // gives the id back. Here the first throws, so the pass cannot register and must not start.
  SetNativeBridgeUserRegistry({[](std::string, std::function<void()>) -> std::uint64_t {
                                 throw std::logic_error("the native bridge has shut down");
                               },
                               [](std::uint64_t) {}});
  const NativeShaderPrecompileStatus status = Run();
  // The registry is shared by the process, so it is replaced before the checks; left in place, the
  // throwing function would end later passes too.
  SetNativeBridgeUserRegistry({});
  EXPECT_EQ(status.state, kPrecompileStopped);
  EXPECT_EQ(status.message, "cannot start: the native bridge has shut down");
  EXPECT_TRUE(Compiled().empty());
  EXPECT_TRUE(callbacks_.empty());
}

// What the shader cache's state is at exit: used by every compile, gone
// once static destruction reaches it.
struct ExitTimeCache {
  std::atomic<bool> alive{true};
  ~ExitTimeCache() { alive = false; }
  void Use() {
    if (!alive) {
      std::fprintf(stderr, "a compile used the cache after it was destroyed\n");
      // _Exit ends the process at once, without static destructors. The code 3 tells this failure
      // apart from 4 (wrong status) and 5 (a stamp was written) in the test below.
      std::_Exit(3);
    }
  }
};

// Created on first use. In the test below that comes after the static precompiler is built, and
// statics are destroyed in reverse order, so the cache goes first. Joining in the precompiler's
// own destructor would therefore be too late; the stop has to come before exit.
ExitTimeCache& ExitCache() {
  static ExitTimeCache cache;
  return cache;
}

// The program's shutdown stops every bridge user before static destruction;
// the precompile's threads must be among them.
TEST(ShaderPrecompileExit, EndingTheProgramMidPassJoinsThePassFirst) {
  // This style runs the test program again for the child instead of continuing a forked copy, so
  // the child starts its threads in a fresh process. It passes through the lines above EXPECT_EXIT
  // again and gets its own temporary folder.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const test::TempDir dir;
  dir.Write("game/Shader/a.dxsl", Text(test::BuildDxsl(TwoEntryEffect("A"))));
  const fs::path cache = dir.path() / "cache";
  EXPECT_EXIT(
      {
        static std::mutex users_mutex;
        static std::vector<std::function<void()>> users;
        SetNativeBridgeUserRegistry({[](std::string, std::function<void()> stop) {
                                       // Keeps the stop functions so that the child can call them
                                       // as the real shutdown would. The id is the count after the
                                       // push: the first user gets 1.
                                       std::lock_guard lock(users_mutex);
                                       users.push_back(std::move(stop));
                                       return static_cast<std::uint64_t>(users.size());
                                     },
                                     [](std::uint64_t) {}});
        static std::atomic<int> compiles{0};
        NativeShaderPrecompileServices services;
        services.compile_entry = [](const Effect&, const GuestShaderEntry&, const fs::path&) {
          // Counted before the sleep, so the main thread goes on to the shutdown while this
          // compile still has most of its 200 ms to run. If nothing joined the pass, the use below
          // would come after the cache is gone.
          ++compiles;
          std::this_thread::sleep_for(std::chrono::milliseconds(200));
          ExitCache().Use();
          return std::vector<NativeDigest>{};
        };
        static NativeShaderPrecompiler precompiler(std::move(services));
        NativeShaderPrecompileConfig config;
        config.game_folder = dir.path() / "game";
        config.cache_directory = cache;
        config.worker_count = 1;
        precompiler.Start(std::move(config));
        while (compiles == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ExitCache().Use();
        // The shutdown: every registered user stopped, then exit.
        std::vector<std::function<void()>> stops;
        {
          std::lock_guard lock(users_mutex);
          stops = users;
        }
        for (const auto& stop : stops) stop();
        const NativeShaderPrecompileStatus status = precompiler.Status();
        if (status.state != kPrecompileStopped || status.message != "stopped") std::_Exit(4);
        if (fs::exists(cache / "shaders" / "precompile.stamp")) std::_Exit(5);
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace qel::native
