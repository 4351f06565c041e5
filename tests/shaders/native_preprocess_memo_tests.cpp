/*
 * Exercises a memo that keeps preprocessed shader text and hands it out again while the request
 * and the includes behind it are unchanged. A fake session counts its runs, so a test can tell a
 * stored answer from a fresh one: a hit leaves the count alone, while a miss or a stale entry
 * raises it. Include files live in a temporary folder that the tests edit between requests. The
 * last test goes through the effect compilation instead and reads the counters of a fake compiler.
 */
#include "native_graphics/shaders/native_preprocess_memo.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fmt/format.h>
#include <fstream>
#include <thread>

#include "native_graphics/cache/native_cache_directory.h"
#include "native_graphics/shaders/native_effect_bytecode.h"
#include "shaders/fake_shader_compiler.h"

namespace qel::native {
namespace {

// A preprocessor that counts its runs: its text is the source, then the
// defines, then each listed include that it finds (a missing one is left
// out, as by an `#if`), each asked for through the effect include handler.
class CountingSession final : public NativeShaderCompilerSession {
 public:
  CountingSession(std::filesystem::path directory, std::vector<std::string> includes)
      : directory_(std::move(directory)), includes_(std::move(includes)) {}

  // A view of the caller's array, not a copy, so the array has to outlive the run. The Run helper
  // sets it from the request before each call, as the session is not handed the request itself.
  std::span<const NativeShaderMacro> macros;
  int runs = 0;
  bool fail = false;

  NativePreprocessOutput Preprocess(const std::string& source) override {
    ++runs;
    NativePreprocessOutput output;
    // A failed run is still counted, and its output goes back with the text unset.
    if (fail) return output;
    std::string text = source;
    for (const NativeShaderMacro& macro : macros) text += "|" + macro.name + "=" + macro.value;
    for (const std::string& name : includes_) {
      OpenedEffectInclude opened = OpenEffectIncludeFile(directory_, name);
      if (opened.bytes) text.append(opened.bytes->begin(), opened.bytes->end());
      // The fingerprint is recorded even when no bytes were found. This is what lets the memo
      // notice later that a missing include has appeared, as in the "an added include" case.
      output.includes.push_back(std::move(opened.fingerprint));
    }
    output.text = std::move(text);
    return output;
  }
  NativeShaderCompileOutput Compile(const std::string&, const std::string&, const std::string&) override {
    return {};
  }

 private:
  std::filesystem::path directory_;
  std::vector<std::string> includes_;
};

class PreprocessMemoTest : public ::testing::Test {
 public:
  void SetUp() override {
    // The test's name is part of the folder, so tests of this fixture that run at the same time in
    // separate processes do not delete each other's files.
    folder_ = std::filesystem::temp_directory_path() /
              ("qel-preprocess-memo-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    // Clears what an interrupted earlier run may have left; a leftover include would change the
    // expected texts.
    std::filesystem::remove_all(folder_);
    std::filesystem::create_directories(folder_);
  }
  void TearDown() override {
    // The overload with an error code does not throw, so a file that cannot be deleted does not
    // fail the test.
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }
  void Write(const std::string& name, const std::string& text) {
    // Binary mode keeps the bytes as given on each platform. The temporary stream closes at the
    // end of the statement, so the file is complete before the next request reads it.
    std::ofstream(folder_ / name, std::ios::binary) << text;
  }
  NativePreprocessRequest Request(std::string_view source, std::span<const NativeShaderMacro> macros = {}) const {
    return {.source = source, .source_name = "effect.fx", .include_directory = folder_, .macros = macros};
  }
  // Gives the session the same macros as the request, then turns a null result into a marker text
  // so that callers can compare plain strings.
  std::string Run(NativePreprocessMemo& memo, CountingSession& session, const NativePreprocessRequest& request) {
    session.macros = request.macros;
    const NativePreprocessedText text = memo.Preprocess(request, session);
    return text ? *text : std::string("<failed>");
  }

  std::filesystem::path folder_;
};

TEST_F(PreprocessMemoTest, AnUnchangedRequestIsAnsweredWithoutThePreprocessor) {
  Write("Common.fx", "common");
  NativePreprocessMemo memo;
  // Two of the three includes do not exist. "Sub/Common.fx" must not fall back to the Common.fx
  // beside it, or "common" would appear twice in the text.
  CountingSession session(folder_, {"Common.fx", "Missing.fx", "Sub/Common.fx"});
  const NativePreprocessedText first = memo.Preprocess(Request("source;"), session);
  const NativePreprocessedText second = memo.Preprocess(Request("source;"), session);
  ASSERT_TRUE(first);
  EXPECT_EQ(*first, "source;common");
  // Compares the handles, not the characters: the second answer has to be the very same stored
  // text.
  EXPECT_EQ(second, first);
  EXPECT_EQ(session.runs, 1);
  const NativePreprocessMemoStats stats = memo.Stats();
  EXPECT_EQ(stats.hits, 1u);
  EXPECT_EQ(stats.misses, 1u);
  EXPECT_EQ(stats.entries, 1u);
}

// Each change to what an include finds makes the stored text stale.
TEST_F(PreprocessMemoTest, AChangedRemovedOrAddedIncludeRunsThePreprocessorAgain) {
  struct Case {
    const char* name;
    std::vector<std::string> includes;
    std::function<void(PreprocessMemoTest&)> change;
    std::string before;
    std::string after;
    // Whether the change must force a second run. It is false for the row that writes the same
    // bytes again, so a file that was rewritten but not altered must still count as unchanged.
    bool stale = true;
  };
  const std::vector<Case> cases = {
      {"a byte of an include", {"A.fx"}, [](PreprocessMemoTest& t) { t.Write("A.fx", "a2"); }, "s;a1", "s;a2"},
      {"the same bytes written again", {"A.fx"}, [](PreprocessMemoTest& t) { t.Write("A.fx", "a1"); }, "s;a1",
       "s;a1", false},
      {"a removed include", {"A.fx"}, [](PreprocessMemoTest& t) { std::filesystem::remove(t.folder_ / "A.fx"); },
       "s;a1", "s;"},
      {"an added include", {"A.fx", "B.fx"}, [](PreprocessMemoTest& t) { t.Write("B.fx", "b"); }, "s;a1",
       "s;a1b"},
      {"the guest's name for Common.fx", {"../Common.fx"}, [](PreprocessMemoTest& t) { t.Write("Common.fx", "c2"); },
       "s;c1", "s;c2"},
      {"an include that became a folder", {"A.fx"},
       [](PreprocessMemoTest& t) {
         std::filesystem::remove(t.folder_ / "A.fx");
         std::filesystem::create_directories(t.folder_ / "A.fx");
       },
       "s;a1", "s;"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from a fresh folder, since an earlier one may have removed A.fx or turned
    // it into a directory.
    std::filesystem::remove_all(folder_);
    std::filesystem::create_directories(folder_);
    Write("A.fx", "a1");
    Write("Common.fx", "c1");
    NativePreprocessMemo memo;
    CountingSession session(folder_, c.includes);
    EXPECT_EQ(Run(memo, session, Request("s;")), c.before);
    c.change(*this);
    EXPECT_EQ(Run(memo, session, Request("s;")), c.after);
    EXPECT_EQ(session.runs, c.stale ? 2 : 1);
    EXPECT_EQ(memo.Stats().stale, c.stale ? 1u : 0u);
    // The third request follows no further change, so it must be answered from the text stored by
    // the second; the run count stays at 2, or at 1 for the row that is not stale.
    EXPECT_EQ(Run(memo, session, Request("s;")), c.after) << "the new text is stored";
    EXPECT_EQ(session.runs, c.stale ? 2 : 1);
  }
}

TEST_F(PreprocessMemoTest, EachInputOfThePreprocessorHasItsOwnEntry) {
  const NativeShaderMacro dx[] = {{"__DX__", "1"}};
  const NativeShaderMacro dx2[] = {{"__DX__", "2"}};
  const NativeShaderMacro two[] = {{"__DX__", "1"}, {"EXTRA", ""}};
  // Guards against a key that merely joins names and values: "__DX__" with "1" and "__DX__1" with
  // an empty value both give "__DX__1" when run together.
  const NativeShaderMacro joined[] = {{"__DX__1", ""}};
  std::filesystem::create_directories(folder_ / "Other");
  std::vector<NativePreprocessRequest> requests = {
      Request("s;", dx), Request("s;", dx2), Request("s;", two), Request("s;", joined), Request("s;"),
      Request("t;", dx)};
  requests.push_back(Request("s;", dx));
  requests.back().source_name = "other.fx";
  // The session has no includes here, so both folders would give the same text, yet the folder
  // still has to be part of the key.
  requests.push_back(Request("s;", dx));
  requests.back().include_directory = folder_ / "Other";
  NativePreprocessMemo memo;
  CountingSession session(folder_, {});
  for (const NativePreprocessRequest& request : requests) Run(memo, session, request);
  // Eight requests must cause eight runs. The second pass then adds none, which also shows that
  // storing the later ones did not displace the earlier ones.
  EXPECT_EQ(session.runs, static_cast<int>(requests.size())) << "no two requests share an entry";
  for (const NativePreprocessRequest& request : requests) Run(memo, session, request);
  EXPECT_EQ(session.runs, static_cast<int>(requests.size())) << "each is found again";
  EXPECT_EQ(Run(memo, session, requests[1]), "s;|__DX__=2");
}

TEST_F(PreprocessMemoTest, FailuresAreNotStored) {
  NativePreprocessMemo memo;
  CountingSession session(folder_, {});
  session.fail = true;
  // Had the null result been stored, the next request, which is identical, would get it back
  // instead of reaching the session that now works.
  EXPECT_EQ(memo.Preprocess(Request("s;"), session), nullptr);
  session.fail = false;
  EXPECT_EQ(Run(memo, session, Request("s;")), "s;");
  EXPECT_EQ(session.runs, 2);
}

TEST_F(PreprocessMemoTest, EntriesAndBytesStayWithinTheLimitsDroppingTheLeastRecentlyUsed) {
  // With room for three, a, b and c take three runs. The hit on a leaves b the oldest, so d, the
  // fourth run, displaces b. The next requests for a, c and d are hits, and b then needs a fifth
  // run.
  NativePreprocessMemo memo({.entries = 3, .bytes = 1 << 20});
  CountingSession session(folder_, {});
  for (const char* source : {"a", "b", "c"}) Run(memo, session, Request(source));
  Run(memo, session, Request("a"));  // now the most recent
  Run(memo, session, Request("d"));  // drops b
  EXPECT_EQ(memo.Stats().entries, 3u);
  EXPECT_EQ(session.runs, 4);
  Run(memo, session, Request("a"));
  Run(memo, session, Request("c"));
  Run(memo, session, Request("d"));
  EXPECT_EQ(session.runs, 4);
  Run(memo, session, Request("b"));
  EXPECT_EQ(session.runs, 5);

  // The entry limit is out of reach here, so the byte limit decides. Each text is 1001 characters
  // long, and ten of them would come to over 10,000 bytes.
  NativePreprocessMemo small({.entries = 100, .bytes = 3000});
  const std::string big(1000, 'x');
  for (int i = 0; i < 10; ++i) {
    Run(small, session, Request(big + std::to_string(i)));
    EXPECT_LE(small.Stats().bytes, 3000u);
  }
  // Rules out meeting the byte limit by storing nothing at all.
  EXPECT_GE(small.Stats().entries, 1u);
  // Longer than the whole byte budget, so it cannot be kept: both requests run the preprocessor.
  const std::string huge(4000, 'y');
  const int runs = session.runs;
  EXPECT_EQ(Run(small, session, Request(huge)), huge) << "too big to keep, still answered";
  Run(small, session, Request(huge));
  EXPECT_EQ(session.runs, runs + 2);
  EXPECT_LE(small.Stats().bytes, 3000u);
}

TEST_F(PreprocessMemoTest, ThreadsShareOneMemo) {
  Write("A.fx", "a");
  // Five different sources compete for three entries, so lookups, inserts and evictions overlap
  // between the threads.
  NativePreprocessMemo memo({.entries = 3, .bytes = 1 << 20});
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([&, t] {
      // Each thread has its own session because the run counter is a plain int; the memo is the
      // object being shared.
      CountingSession session(folder_, {"A.fx"});
      for (int i = 0; i < 200; ++i) {
        const std::string source = fmt::format("s{};", (i + t) % 5);
        const NativePreprocessedText text = memo.Preprocess(Request(source), session);
        // Mismatches go into an atomic counter that is checked after the join. For source "s3;"
        // the right text is "s3;a".
        if (!text || *text != fmt::format("{}a", source)) ++wrong;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_LE(memo.Stats().entries, 3u);
}

// Through the effect compilation: the entries of one effect and a request
// after the memory cache was emptied preprocess once.
TEST_F(PreprocessMemoTest, EffectCompilationPreprocessesAnUnchangedEffectOnce) {
  testing::ScopedFakeCompiler compiler;
  SetNativeShaderCacheDirectory(folder_ / "cache");
  SetNativeShaderCompilerIdentity("fake-compiler|memo");
  // The memory cache outlives a single test, so it is emptied before counting starts.
  ClearNativeShaderMemoryCache();
  Write("Common.fx", "float4 common() : COLOR { return 1; }\n");
  const Effect effect{"#include \"../Common.fx\"\nfloat4 vs() : POSITION { return 0; }\n"
                      "float4 ps() : COLOR { return 1; }\n",
                      {},
                      {}};
  const std::filesystem::path path = folder_ / "effect.fx";
  CompileGuestEffectBytecode(effect, {0, "vs", "vs_3_0"}, path, false);
  CompileGuestEffectBytecode(effect, {1, "ps", "ps_3_0"}, path, false);
  // After this the third request must neither preprocess nor compile: the counts stay at 1 and 2,
  // so the preprocessed text survives the clearing.
  ClearNativeShaderMemoryCache();
  CompileGuestEffectBytecode(effect, {1, "ps", "ps_3_0"}, path, false);
  EXPECT_EQ(compiler.fake.preprocesses.load(), 1);
  EXPECT_EQ(compiler.fake.compiles.load(), 2);
  // The effect source stays the same and just the include differs, so a key made from the
  // unexpanded source would wrongly find the old bytecode.
  Write("Common.fx", "float4 common() : COLOR { return 0.5; }\n");
  CompileGuestEffectBytecode(effect, {1, "ps", "ps_3_0"}, path, false);
  EXPECT_EQ(compiler.fake.preprocesses.load(), 2);
  EXPECT_EQ(compiler.fake.compiles.load(), 3) << "the changed include changed the key";
  // The cache directory is a global setting, so it is taken off this test's folder before TearDown
  // deletes that folder.
  SetNativeShaderCacheDirectory({});
}

}  // namespace
}  // namespace qel::native
