/*
 * Drives CompileGuestEffectBytecode through a fake shader compiler and checks what it passes on,
 * what it caches and what it reports on failure. The fixture gives each test its own temporary
 * folder, disk cache and compiler identity and empties the in-memory cache. A request can then be
 * answered from memory, from disk or by a compile, and the tests tell these apart by the fake's
 * compile count and the cache statistics. Those statistics run on from test to test, so a test
 * compares them with a reading taken beforehand.
 */
#include "native_graphics/shaders/native_effect_bytecode.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fmt/format.h>
#include <fstream>
#include <thread>

#include "native_graphics/cache/native_cache_directory.h"
#include "native_graphics/cache/native_first_use_log.h"
#include "shaders/fake_shader_compiler.h"

namespace qel::native {
namespace {

using testing::ScopedFakeCompiler;

std::string Text(const NativeShaderBytes& bytes) { return {bytes->begin(), bytes->end()}; }

class EffectBytecodeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The test name goes into the folder and the compiler identity, so two tests of this fixture
    // do not share files.
    const std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    folder_ = std::filesystem::temp_directory_path() / ("qel-effect-bytecode-" + name);
    // Removes what an interrupted earlier run may have left, since an old cache file could turn an
    // expected compile into a disk hit.
    std::filesystem::remove_all(folder_);
    std::filesystem::create_directories(folder_ / "Shader");
    SetNativeShaderCacheDirectory(folder_ / "cache");
    SetNativeShaderCompilerIdentity("fake-compiler|" + name);
    // The memory cache outlives a single test, so it must be emptied here or the compile counts
    // would depend on which tests ran before.
    ClearNativeShaderMemoryCache();
  }
  void TearDown() override {
    SetNativeShaderCacheDirectory({});
    // Recording is switched off before the drain, so no leftover events reach the next test.
    NativeFirstUseLog::Instance().SetEnabled(false);
    NativeFirstUseLog::Instance().Drain();
    std::error_code ignored;
    // The error_code overload does not throw, so a file that is still held open cannot fail the
    // test during clean-up.
    std::filesystem::remove_all(folder_, ignored);
  }
  // Replaces an existing file. The stream is a temporary, so the text is flushed and closed before
  // the next statement compiles against it.
  void Write(const std::string& name, const std::string& text) {
    std::ofstream(folder_ / "Shader" / name, std::ios::binary) << text;
  }
  // No test writes this file. The source is passed as a string, and the path supplies the include
  // folder and the name shown in messages.
  std::filesystem::path EffectPath() const { return folder_ / "Shader" / "effect.fx"; }

  NativeEffectBytecode Compile(const std::string& hlsl, GuestShaderEntry entry, bool reversed = false) {
    return CompileGuestEffectBytecode(Effect{hlsl, {}, {}}, entry, EffectPath(), reversed);
  }

  ScopedFakeCompiler compiler_;
  std::filesystem::path folder_;
};

// The first field tells the shader kinds apart, 0 for vertex and 1 for pixel. The profile is the
// guest's, and the compiler is handed a different one.
const GuestShaderEntry kVertexMain{0, "main", "vs_3_0"};
const GuestShaderEntry kPixelMain{1, "main", "ps_3_0"};

TEST_F(EffectBytecodeTest, GuestProfilesGetShaderModelFiveTargets) {
  // The fake puts target and entry at the front of its output, so 17 characters are enough to see
  // that vs_3_0 was compiled as vs_5_0.
  EXPECT_EQ(Text(Compile("float4 main() : POSITION { return 0; }", kVertexMain).bytes).substr(0, 17),
            "DXBC:vs_5_0:main:");
  EXPECT_EQ(Text(Compile("float4 main() : COLOR { return 1; }", kPixelMain).bytes).substr(0, 17),
            "DXBC:ps_5_0:main:");
}

TEST_F(EffectBytecodeTest, SourceGetsThePreludeAndTheFixUp) {
  // The square root goes negative when the x and y parts are longer than 1, which is the case the
  // fix-up has to catch.
  const std::string hlsl =
      "float3 tex2D_DXT5N_xGxR(float2 uv) { float3 N = 0; N.z = sqrt(1 - dot(N.xy, N.xy)); return N; }\n"
      "float4 main() : COLOR { return 1; }";
  const NativeEffectBytecode compiled = Compile(hlsl, kPixelMain);
  // Hash and length describe the text the caller gave, not the longer text that reaches the
  // compiler.
  EXPECT_EQ(compiled.source_hash, NativeSourceHash(hlsl));
  EXPECT_EQ(compiled.source_length, hlsl.size());
  EXPECT_TRUE(compiler_.fake.last_compiled_source.starts_with("\nfloat QelNativeNormalize(float v)"));
  // The rewritten source clamps the value under the root to 0 when it is negative.
  EXPECT_NE(compiler_.fake.last_compiled_source.find("QelNormalZSquared<0?0:QelNormalZSquared"), std::string::npos);
}

TEST_F(EffectBytecodeTest, SecondRequestIsAMemoryHitThenADiskHit) {
  const std::string hlsl = "float4 main() : COLOR { return 1; }";
  const NativeShaderCacheStats before = ReadNativeShaderCacheStats();
  const std::uint64_t hits = ShaderEventCounters().shader_cache_hits.load();
  const std::string first = Text(Compile(hlsl, kPixelMain).bytes);
  EXPECT_EQ(Text(Compile(hlsl, kPixelMain).bytes), first);
  // Dropping the memory copy leaves the disk entry, so the next request has to be answered from
  // there.
  ClearNativeShaderMemoryCache();
  EXPECT_EQ(Text(Compile(hlsl, kPixelMain).bytes), first);
  EXPECT_EQ(compiler_.fake.compiles.load(), 1);
  const NativeShaderCacheStats after = ReadNativeShaderCacheStats();
  EXPECT_EQ(after.compiled, before.compiled + 1);
  EXPECT_EQ(after.memory_hits, before.memory_hits + 1);
  EXPECT_EQ(after.disk_hits, before.disk_hits + 1);
  // The shared event counter takes both kinds of hit: one from memory and one from disk.
  EXPECT_EQ(ShaderEventCounters().shader_cache_hits.load(), hits + 2);
}

TEST_F(EffectBytecodeTest, BothCommonNamesIncludeTheFixedFileAndItsBytesKeyTheEntry) {
  Write("Common.fx",
        "float3 tex2D_DXT5N_xGxR(float2 uv) { float3 N = 0; N.z = sqrt(1 - dot(N.xy, N.xy)); return N; }\n");
  for (const char* include : {"#include \"Common.fx\"\n", "#include \"../Common.fx\"\n"}) {
    SCOPED_TRACE(include);
    Compile(std::string(include) + "float4 main() : COLOR { return 1; }", kPixelMain);
    // The compiler receives the source with its include line still in place, and the preprocessed
    // text serves the key. On the second pass nothing is compiled, so this still sees the text of
    // the first.
    EXPECT_NE(compiler_.fake.last_compiled_source.find("#include"), std::string::npos);
  }
  EXPECT_EQ(compiler_.fake.compiles.load(), 1) << "both names give the same preprocessed text";
  // Only one digit changes, N = 0 to N = 1, while the effect source itself stays the same.
  Write("Common.fx",
        "float3 tex2D_DXT5N_xGxR(float2 uv) { float3 N = 1; N.z = sqrt(1 - dot(N.xy, N.xy)); return N; }\n");
  Compile("#include \"Common.fx\"\nfloat4 main() : COLOR { return 1; }", kPixelMain);
  EXPECT_EQ(compiler_.fake.compiles.load(), 2) << "a changed include byte changes the key";
}

// Only a plain file inside the effect's folder may be included. The list tries a directory, a
// parent path, a subfolder path, an absolute path, the dot names, an empty name and a missing
// file.
TEST_F(EffectBytecodeTest, IncludesOutsideTheFolderOrOfFoldersFailUnkeyed) {
  Write("Other.fx", "// other\n");
  // A directory with a file-like name, so a check that the path merely exists would not be enough.
  std::filesystem::create_directories(folder_ / "Shader" / "Folder.fx");
  std::ofstream(folder_ / "Secret.fx") << "// above\n";
  for (const std::string& name : std::vector<std::string>{"Folder.fx", "../Secret.fx", "Shader/Other.fx", (folder_ / "Shader" / "Other.fx").string(),
                                 "..", ".", "", "Missing.fx"}) {
    SCOPED_TRACE(name);
    const NativeShaderCacheStats before = ReadNativeShaderCacheStats();
    try {
      Compile("#include \"" + name + "\"\nfloat4 main() : COLOR { return 1; }", kPixelMain);
      ADD_FAILURE() << "compiled";
    } catch (const std::runtime_error& error) {
      EXPECT_STREQ(error.what(), "native compilation failed: effect.fx:main\nfake(1): cannot open include");
    }
    // With an include that cannot be read there is no complete text to build a key from, so the
    // request is counted as unkeyed.
    EXPECT_EQ(ReadNativeShaderCacheStats().unkeyed, before.unkeyed + 1);
  }
  // The counterpart to the refusals: the same Other.fx opens under its bare name, so above it was
  // the path that was refused and not the file.
  EXPECT_NO_THROW(Compile("#include \"Other.fx\"\nfloat4 main() : COLOR { return 1; }", kPixelMain));
}

TEST_F(EffectBytecodeTest, FailureMessagesWithAndWithoutCompilerText) {
  try {
    Compile("float4 other() : COLOR { return 1; }", kPixelMain);
    ADD_FAILURE();
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "native compilation failed: effect.fx:main\nfake(1): entry point 'main' not found");
  }
  try {
    // The marker makes the fake fail without any text. The message then ends after the entry name,
    // with no empty second line.
    Compile("float4 main() : COLOR { return 1; } // SILENT_FAIL", kPixelMain);
    ADD_FAILURE();
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "native compilation failed: effect.fx:main");
  }
}

TEST_F(EffectBytecodeTest, ReversedDepthCompilesTheWrapperEntry) {
  const std::string hlsl =
      "struct O { float4 P : POSITION; };\nO main(float4 p : POSITION) { O o; o.P = p; return o; }\n";
  // The 44 characters cover the target and the wrapper's entry name, which replaces main.
  EXPECT_EQ(Text(Compile(hlsl, kVertexMain, true).bytes).substr(0, 44),
            "DXBC:vs_5_0:qel_native_reversed_depth_entry:");
  try {
    Compile(hlsl, kPixelMain, true);
    ADD_FAILURE();
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "depth reversal requires a vertex shader");
  }
}

TEST_F(EffectBytecodeTest, FirstUseRecordsCompileAndDisk) {
  NativeFirstUseLog::Instance().SetEnabled(true);
  // Clears events from before this point, so the counts below belong to this test alone.
  NativeFirstUseLog::Instance().Drain();
  const std::string hlsl = "float4 main() : COLOR { return 1; }";
  Compile(hlsl, kPixelMain);
  // This request is a memory hit and records nothing, which is why three requests leave two
  // events: kind 0 for the compile and kind 1 for the disk hit.
  Compile(hlsl, kPixelMain);
  ClearNativeShaderMemoryCache();
  Compile(hlsl, kPixelMain);
  const NativeFirstUseDrain drain = NativeFirstUseLog::Instance().Drain();
  ASSERT_EQ(drain.events.size(), 2u);
  EXPECT_EQ(drain.events[0].kind, 0);
  EXPECT_EQ(drain.events[1].kind, 1);
  EXPECT_EQ(drain.events[0].key.size(), 16u);
  // The hash is padded to 16 hexadecimal digits, so leading zeros are part of the expected text.
  EXPECT_EQ(drain.events[0].detail, "entry=main target=ps_5_0 variant=plain source=effect.fx fnv=" +
                                        fmt::format("{:016x}", NativeSourceHash(hlsl)));
}

// Concurrent requests for one key share a single compile. The first thread is held inside the fake
// until the second has had time to arrive.
TEST_F(EffectBytecodeTest, TwoThreadsCompileOnceAndAFailingClaimerReleasesTheWaiter) {
  std::atomic<bool> entered{false};
  std::atomic<bool> release{false};
  // Signals that the compile has begun and then holds it there until the test lets go.
  compiler_.fake.during_compile = [&] {
    entered = true;
    while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  };
  const std::string hlsl = "float4 main() : COLOR { return 1; }";
  NativeShaderBytes first;
  std::thread claimer([&] { first = Compile(hlsl, kPixelMain).bytes; });
  while (!entered) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  compiler_.fake.during_compile = nullptr;
  NativeShaderBytes second;
  std::thread waiter([&] { second = Compile(hlsl, kPixelMain).bytes; });
  // Time for the second thread to reach the wait. If it comes late it finds the finished entry
  // instead, so the checks hold either way.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  release = true;
  claimer.join();
  waiter.join();
  // Both results are read after the joins, which make the threads' writes visible here.
  EXPECT_EQ(Text(first), Text(second));
  EXPECT_EQ(compiler_.fake.compiles.load(), 1);

  // A failing compile ends its claim, so the waiter compiles on its own.
  entered = false;
  release = false;
  compiler_.fake.during_compile = [&] {
    entered = true;
    while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  };
  const std::string failing = "float4 other() : COLOR { return 1; }";
  // The expectation sits inside the thread, because an exception that leaves a thread function
  // ends the whole process.
  std::thread failing_claimer([&] { EXPECT_THROW(Compile(failing, kPixelMain), std::runtime_error); });
  while (!entered) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  compiler_.fake.during_compile = nullptr;
  std::thread second_waiter([&] { EXPECT_THROW(Compile(failing, kPixelMain), std::runtime_error); });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  release = true;
  failing_claimer.join();
  second_waiter.join();
  // One compile from the first half and two failed ones here: a failure is not kept, so the second
  // thread has to try for itself.
  EXPECT_EQ(compiler_.fake.compiles.load(), 3);
}

}  // namespace
}  // namespace qel::native
