/*
 * Tests the cache of compiled shaders from its key through its memory table to its files on disk.
 * A lookup tries memory, then disk; on a miss it normally hands the caller a claim, and storing
 * under that claim writes the file, fills the table and wakes threads waiting for the same key.
 * The directory, memory table and counters are shared by the whole process, so the fixture resets
 * the first two and the tests compare counters as differences. Damaged files are tried both
 * directly on the parser and through a full lookup, which must treat them as misses.
 */
#include "native_graphics/shaders/native_shader_cache.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>

#include "native_graphics/cache/native_cache_directory.h"
#include "native_graphics/cache/native_cache_files.h"
#include "native_graphics/cache/native_cache_reader.h"
#include "native_graphics/shaders/native_shader_cache_file.h"
#include "test_support/log_capture.h"

namespace qel::native {
namespace {

const NativeShaderMacro kMacros[] = {{"__DX__", "1"}};

// The compiler identity is passed in explicitly, so these keys do not depend on the process-wide
// identity that another test overrides. Macros and flags stay the same for all keys made here.
NativeDigest KeyOf(std::string_view preprocessed, std::string_view identity = "10.0.19041.1|4175744",
                   std::string_view target = "vs_5_0", std::string_view entry = "main") {
  return ComputeNativeShaderCacheKey({identity, target, entry, 0x9000, kMacros, preprocessed});
}

std::vector<std::uint8_t> Bytes(std::string_view text) { return {text.begin(), text.end()}; }

// Publishing takes shared, immutable bytes, unlike storing, which the tests call with a plain
// vector.
NativeShaderBytes Shared(std::string_view text) {
  return std::make_shared<const std::vector<std::uint8_t>>(Bytes(text));
}

// Each test gets its own folder and key space.
class ShaderCacheTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = std::filesystem::temp_directory_path() /
              ("qel-shader-cache-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Removes what an interrupted earlier run may have left under the same seed and test name; a
    // leftover file could turn an expected miss into a disk hit.
    std::filesystem::remove_all(folder_);
    SetNativeShaderCacheDirectory(folder_);
    ClearNativeShaderMemoryCache();
  }
  void TearDown() override {
    // The cache is switched off before its folder is deleted, so nothing is pointed at a folder
    // that is going away. The error code overload keeps a failed delete from throwing out of the
    // teardown.
    SetNativeShaderCacheDirectory({});
    ClearNativeShaderMemoryCache();
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }

  // A fresh key per call, so that no test sees another's memory entries.
  NativeDigest FreshKey() { return KeyOf(std::to_string(++serial_) + current_name()); }
  static std::string current_name() { return ::testing::UnitTest::GetInstance()->current_test_info()->name(); }

  // Plays a caller that misses, compiles and stores. The key must be in neither memory nor disk,
  // or the assertion ends this helper early; it does not end the calling test.
  void Compile(const NativeDigest& key, std::string_view code) {
    NativeShaderLookup lookup = LookUpNativeShader(key);
    ASSERT_EQ(lookup.source, NativeShaderLookupSource::Miss);
    StoreNativeShader(key, Bytes(code), lookup.claim);
  }

  std::filesystem::path folder_;
  // Restarts at 0 in each test because gtest builds a new fixture object every time. The test name
  // added in FreshKey is what keeps the first key of one test apart from the first key of the
  // next.
  int serial_ = 0;
};

// Pins the key derivation to fixed digests. Cache files are named after their key, so any change
// to the derivation means that files already on disk are no longer found.
TEST(ShaderCacheKey, GoldenDigests) {
  // The length of 43 is given so that the final zero byte is part of the text; without it the view
  // would stop at 42 characters. Text after a zero byte must not be lost from the key.
  EXPECT_EQ(HexLower(KeyOf(std::string_view("float4 main() : SV_POSITION { return 0; }\n\0", 43))),
            "2f3fe6d7557b1247c44621834a2207f5987f1e110840c5589ae01a31b0b98206");
  EXPECT_EQ(HexLower(KeyOf("", "", "ps_5_0", "qel_native_reversed_depth_entry")),
            "79190a22578417fb919b531ab317f79d9946b9655857d994b7751fc6e0a15527");
}

// Each variant differs from the base in one field, mostly by a single character: a digit in either
// half of the identity, the target, the entry point or the shader text.
TEST(ShaderCacheKey, EveryFieldChangesTheKey) {
  const NativeDigest base = KeyOf("text");
  EXPECT_NE(base, KeyOf("text", "10.0.19041.2|4175744"));
  EXPECT_NE(base, KeyOf("text", "10.0.19041.1|4175745"));
  EXPECT_NE(base, KeyOf("text", "10.0.19041.1|4175744", "ps_5_0"));
  EXPECT_NE(base, KeyOf("text", "10.0.19041.1|4175744", "vs_5_0", "main2"));
  EXPECT_NE(base, KeyOf("texu"));
}

TEST(ShaderCacheIdentity, OverrideReplacesTheModuleText) {
  SetNativeShaderCompilerIdentity("test-compiler|1");
  EXPECT_EQ(NativeShaderCompilerIdentity(), "test-compiler|1");
  // The second call guards against an identity that is worked out once and then kept: the later
  // override must win.
  SetNativeShaderCompilerIdentity("test-compiler|2");
  EXPECT_EQ(NativeShaderCompilerIdentity(), "test-compiler|2");
}

TEST_F(ShaderCacheTest, StoreWritesTheFileAndTheMemoryTable) {
  const NativeDigest key = FreshKey();
  const NativeShaderCacheStats before = ReadNativeShaderCacheStats();
  Compile(key, "bytecode");
  EXPECT_EQ(ReadNativeShaderCacheStats().disk_stores, before.disk_stores + 1);
  const std::optional<std::vector<std::uint8_t>> file = ReadWholeFile(NativeShaderCachePath(key), 1 << 20);
  ASSERT_TRUE(file);
  EXPECT_EQ(*file, BuildNativeShaderCacheFile(key, Bytes("bytecode")));
  // 80 bytes come before the bytecode: 8 of magic, 32 of key, 32 of payload digest and 8 that hold
  // the length. "bytecode" adds 8 more.
  EXPECT_EQ(file->size(), 88u);
  EXPECT_EQ(NativeShaderCachePath(key).filename().string(), HexLower(key) + ".dxbc");

  NativeShaderLookup hit = LookUpNativeShader(key);
  EXPECT_EQ(hit.source, NativeShaderLookupSource::Memory);
  EXPECT_EQ(*hit.bytes, Bytes("bytecode"));
  // A claim is the duty to produce a result. A hit already has one, so it comes without a claim.
  EXPECT_FALSE(hit.claim.Held());
  // The counters were read before Compile, so a difference of one also shows that the miss inside
  // Compile was not counted as a memory hit.
  EXPECT_EQ(ReadNativeShaderCacheStats().memory_hits, before.memory_hits + 1);
}

TEST_F(ShaderCacheTest, DiskHitAfterClearingMemory) {
  const NativeDigest key = FreshKey();
  Compile(key, "bytecode");
  ClearNativeShaderMemoryCache();
  const NativeShaderCacheStats before = ReadNativeShaderCacheStats();
  NativeShaderLookup hit = LookUpNativeShader(key);
  EXPECT_EQ(hit.source, NativeShaderLookupSource::Disk);
  EXPECT_EQ(*hit.bytes, Bytes("bytecode"));
  EXPECT_EQ(ReadNativeShaderCacheStats().disk_hits, before.disk_hits + 1);
  // Published under its claim: the next request is a memory hit.
  EXPECT_EQ(LookUpNativeShader(key).source, NativeShaderLookupSource::Memory);
}

TEST_F(ShaderCacheTest, OffReadsAndWritesNothingButStillMerges) {
  SetNativeShaderCacheDirectory({});
  const NativeDigest key = FreshKey();
  EXPECT_TRUE(NativeShaderCachePath(key).empty());
  const NativeShaderCacheStats before = ReadNativeShaderCacheStats();
  Compile(key, "bytecode");
  EXPECT_EQ(ReadNativeShaderCacheStats().disk_stores, before.disk_stores);
  // SetUp did point the cache at this folder, so this also shows that choosing a directory does
  // not create it.
  EXPECT_FALSE(std::filesystem::exists(folder_));
  EXPECT_EQ(LookUpNativeShader(key).source, NativeShaderLookupSource::Memory);
}

// Applies one named kind of damage to a valid file. Offsets follow the layout: magic at 0, key at
// 8, payload digest at 40, length from 72 and bytecode from 80. An unknown name returns the file
// unchanged, which the caller then reports as accepted.
std::vector<std::uint8_t> Damaged(std::vector<std::uint8_t> file, const std::string& how) {
  if (how == "seven bytes") file.resize(7);
  if (how == "other magic") file[7] = '2';
  if (how == "other key") file[8] ^= 1;
  if (how == "cut in payload digest") file.resize(50);
  if (how == "cut before length") file.resize(75);
  if (how == "trailing bytes") file.push_back(0);
  if (how == "changed bytecode") file.back() ^= 0x40;
  if (how == "length too large") file[72] = 0xFF;
  if (how == "length beyond limit") file[74] = 0x01, file[75] = 0x01;
  if (how == "empty bytecode") {
    file.resize(80);
    std::fill(file.begin() + 72, file.end(), 0);
    // The digest is replaced to match an empty payload, so a plain digest comparison would pass.
    // The file must be refused all the same, since no shader compiles to nothing.
    const NativeDigest empty = Sha256Digest({});
    std::copy(empty.begin(), empty.end(), file.begin() + 40);
  }
  return file;
}

TEST_F(ShaderCacheTest, EachDamagedFileIsRefusedOnceAndRewritten) {
  struct Case {
    const char* how;
    const char* message;
  };
  const Case cases[] = {
      {"seven bytes", "cache file is truncated"},
      {"other magic", "foreign shader cache file"},
      {"other key", "foreign shader cache file"},
      {"cut in payload digest", "cache file is truncated"},
      {"cut before length", "cache file is truncated"},
      {"length too large", "cache blob is out of range"},
      {"length beyond limit", "cache blob is out of range"},
      {"trailing bytes", "shader cache payload does not match its digest"},
      {"changed bytecode", "shader cache payload does not match its digest"},
      {"empty bytecode", "shader cache payload does not match its digest"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.how);
    const NativeDigest key = FreshKey();
    const std::vector<std::uint8_t> good = BuildNativeShaderCacheFile(key, Bytes("bytecode"));
    const std::vector<std::uint8_t> bad = Damaged(good, c.how);
    // The parser is called directly first because a lookup shows only a miss and a counter, not
    // the reason for the refusal.
    try {
      ParseNativeShaderCacheFile(bad, key);
      ADD_FAILURE() << "accepted";
    } catch (const NativeCacheFormatError& error) {
      EXPECT_STREQ(error.what(), c.message);
    }
    ASSERT_TRUE(WriteFileAtomically(NativeShaderCachePath(key), bad));
    const NativeShaderCacheStats before = ReadNativeShaderCacheStats();
    NativeShaderLookup lookup = LookUpNativeShader(key);
    EXPECT_EQ(lookup.source, NativeShaderLookupSource::Miss);
    // A refused file must still leave the caller with a claim, or the store below could not
    // publish its result to waiting threads.
    EXPECT_TRUE(lookup.claim.Held());
    EXPECT_EQ(ReadNativeShaderCacheStats().disk_rejects, before.disk_rejects + 1);
    StoreNativeShader(key, Bytes("bytecode"), lookup.claim);
    // Comparing the whole file shows that the store replaced the damaged one; otherwise each later
    // start would refuse it again.
    EXPECT_EQ(ReadWholeFile(NativeShaderCachePath(key), 1 << 20), good);
  }
}

// The count alone does not say which file: the log does, once a run.
TEST_F(ShaderCacheTest, ARefusedFileIsNamedWithItsReasonOnce) {
  const NativeDigest key = FreshKey();
  const std::filesystem::path path = NativeShaderCachePath(key);
  std::vector<std::uint8_t> bad = BuildNativeShaderCacheFile(key, Bytes("bytecode"));
  bad.back() ^= 1;
  ASSERT_TRUE(WriteFileAtomically(path, bad));
  const std::string line = "Native shader cache: refused " + path.string() +
                           ": shader cache payload does not match its digest; its shader is compiled again";
  const test::LogCapture log;
  for (int i = 0; i < 3; ++i) {
    // Nothing is stored, so the bad file stays in place and is refused all three times. The claim
    // is dropped at the end of each round; if it were kept, the next lookup on this thread would
    // wait for itself.
    NativeShaderLookup lookup = LookUpNativeShader(key);
    EXPECT_EQ(lookup.source, NativeShaderLookupSource::Miss);
  }
  const std::string text = log.Text();
  EXPECT_NE(text.find(line), std::string::npos) << text;
  // The first and the last match are at the same position, so the line appears once.
  EXPECT_EQ(text.find(line), text.rfind(line)) << "once";
  EXPECT_EQ(CheckNativeShaderCacheFile(key),
            path.string() + " was refused: shader cache payload does not match its digest");
}

TEST_F(ShaderCacheTest, AnOversizedFileIsNamedButNotCounted) {
  const NativeDigest key = FreshKey();
  const std::filesystem::path path = NativeShaderCachePath(key);
  // The limit covers the whole file, not just the bytecode: a payload of exactly 16777216 bytes
  // plus the 80 bytes before it gives the 16777296 in the message.
  ASSERT_TRUE(WriteFileAtomically(path, BuildNativeShaderCacheFile(key, std::vector<std::uint8_t>(16u << 20, 7))));
  const test::LogCapture log;
  const NativeShaderCacheStats before = ReadNativeShaderCacheStats();
  EXPECT_EQ(LookUpNativeShader(key).source, NativeShaderLookupSource::Miss);
  EXPECT_EQ(ReadNativeShaderCacheStats().disk_rejects, before.disk_rejects);
  const std::string why = "it is 16777296 bytes, over the limit of 16777216";
  EXPECT_TRUE(log.Contains("Native shader cache: refused " + path.string() + ": " + why)) << log.Text();
  EXPECT_EQ(CheckNativeShaderCacheFile(key), path.string() + " was refused: " + why);
}

// A folder where a cache file goes can never be replaced: each start would
// compile the shader again without a word. It is named, once.
TEST_F(ShaderCacheTest, AFolderInACacheFilesPlaceIsNamedOnce) {
  const NativeDigest key = FreshKey();
  const std::filesystem::path path = NativeShaderCachePath(key);
  // The inner folder keeps the outer one from being empty, so it cannot be swept aside by a plain
  // remove or rename. The last check makes sure that its contents survive.
  std::filesystem::create_directories(path / "inside");
  const test::LogCapture log;
  for (int i = 0; i < 3; ++i) {
    // Without this the second round would be a memory hit and Compile would fail its assertion.
    // Clearing makes every round miss and try the store again.
    ClearNativeShaderMemoryCache();
    Compile(key, "bytecode");
  }
  EXPECT_EQ(log.Count("Native shader cache: cannot store " + path.string() +
                      ": a folder stands in its place; its shader is compiled again at each start"),
            1u)
      << log.Text();
  EXPECT_TRUE(std::filesystem::is_directory(path / "inside"));
}

TEST_F(ShaderCacheTest, TheCheckSaysWhetherAFileCanBeUsed) {
  const NativeDigest key = FreshKey();
  EXPECT_EQ(CheckNativeShaderCacheFile(key), NativeShaderCachePath(key).string() + " is missing or cannot be read");
  Compile(key, "bytecode");
  EXPECT_EQ(CheckNativeShaderCacheFile(key), "");
  // Taken after the compile and the first check, so the comparison below measures the second check
  // alone.
  const NativeShaderCacheStats stats = ReadNativeShaderCacheStats();
  EXPECT_EQ(CheckNativeShaderCacheFile(key), "");
  EXPECT_EQ(ReadNativeShaderCacheStats().disk_hits, stats.disk_hits) << "a check is no hit";
}

// What a precompile records: the keys its lookups found and its stores
// wrote, on its own thread only.
TEST_F(ShaderCacheTest, ARecordingCollectsTheKeysOfThisThread) {
  const NativeDigest stored = FreshKey();
  const NativeDigest from_memory = FreshKey();
  const NativeDigest from_disk = FreshKey();
  const NativeDigest elsewhere = FreshKey();
  // This key is left on disk only, as memory is cleared after it. Both keys are compiled before
  // the recording starts, so they can enter it only through the lookups below.
  Compile(from_disk, "b");
  ClearNativeShaderMemoryCache();
  Compile(from_memory, "a");
  NativeShaderKeyRecording recording;
  Compile(stored, "c");
  EXPECT_EQ(LookUpNativeShader(from_memory).source, NativeShaderLookupSource::Memory);
  EXPECT_EQ(LookUpNativeShader(from_disk).source, NativeShaderLookupSource::Disk);
  std::thread([&] { Compile(elsewhere, "d"); }).join();
  // The keys come in the order they were used. The stored key appears once although Compile both
  // looked it up and stored it, and the key of the other thread is absent.
  EXPECT_EQ(recording.Take(), (std::vector<NativeDigest>{stored, from_memory, from_disk}));
}

TEST_F(ShaderCacheTest, OversizedFileIsAnUncountedMiss) {
  const NativeDigest key = FreshKey();
  std::vector<std::uint8_t> huge = BuildNativeShaderCacheFile(key, std::vector<std::uint8_t>(16u << 20, 7));
  ASSERT_TRUE(WriteFileAtomically(NativeShaderCachePath(key), huge));
  const NativeShaderCacheStats before = ReadNativeShaderCacheStats();
  NativeShaderLookup lookup = LookUpNativeShader(key);
  EXPECT_EQ(lookup.source, NativeShaderLookupSource::Miss);
  EXPECT_EQ(ReadNativeShaderCacheStats().disk_rejects, before.disk_rejects);
  // A file over the limit moves neither counter, so the sum of hits and rejects does not tell how
  // many files were found.
  EXPECT_EQ(ReadNativeShaderCacheStats().disk_hits, before.disk_hits);
}

TEST_F(ShaderCacheTest, TwoThreadsOnOneKeyCompileOnce) {
  const NativeDigest key = FreshKey();
  NativeShaderLookup first = LookUpNativeShader(key);
  ASSERT_TRUE(first.claim.Held());
  const NativeShaderCacheStats before = ReadNativeShaderCacheStats();
  // Written by the waiter thread and read here only after join, so it needs no lock.
  NativeShaderLookup second;
  std::thread waiter([&] { second = LookUpNativeShader(key); });
  // The waiter counts its wait only once woken, so give it time to block.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  StoreNativeShader(key, Bytes("once"), first.claim);
  waiter.join();
  EXPECT_EQ(second.source, NativeShaderLookupSource::Waited);
  EXPECT_EQ(*second.bytes, Bytes("once"));
  const NativeShaderCacheStats after = ReadNativeShaderCacheStats();
  EXPECT_EQ(after.waits, before.waits + 1);
  // A wait that ends with bytes counts twice, as a wait and as a memory hit.
  EXPECT_EQ(after.memory_hits, before.memory_hits + 1);
}

TEST_F(ShaderCacheTest, FailingClaimerWakesTheWaiterToGoOnAlone) {
  const NativeDigest key = FreshKey();
  std::optional<NativeShaderLookup> first = LookUpNativeShader(key);
  ASSERT_TRUE(first->claim.Held());
  NativeShaderLookup second;
  std::thread waiter([&] { second = LookUpNativeShader(key); });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // A claimer leaving by exception drops its claim.
  try {
    // Moving the claim into this scope makes the unwinding destroy it, which frees the key without
    // a result and wakes the waiter.
    NativeShaderClaim dropped = std::move(first->claim);
    throw std::runtime_error("compile failed");
  } catch (const std::runtime_error&) {
  }
  waiter.join();
  EXPECT_EQ(second.source, NativeShaderLookupSource::Miss);
  // The woken thread gets a miss without a claim: it compiles for itself, and other threads do not
  // wait for it.
  EXPECT_FALSE(second.claim.Held());
  // The key is free again: the next request claims it.
  NativeShaderLookup third = LookUpNativeShader(key);
  EXPECT_TRUE(third.claim.Held());
}

TEST_F(ShaderCacheTest, PublishingTwiceOrWithoutClaimDoesNothing) {
  const NativeDigest key = FreshKey();
  NativeShaderLookup lookup = LookUpNativeShader(key);
  PublishNativeShaderResult(lookup.claim, Shared("first"));
  EXPECT_FALSE(lookup.claim.Held());
  // The first publish used up the claim, so this one has no right to the key and must leave the
  // stored bytes alone.
  PublishNativeShaderResult(lookup.claim, Shared("second"));
  EXPECT_EQ(*LookUpNativeShader(key).bytes, Bytes("first"));
}

// Random damage to a valid file: always a counted miss or, for a change the
// digest cannot see, never a crash (run under the sanitizers).
TEST_F(ShaderCacheTest, RandomCorruptionsAreMissesNeverCrashes) {
  const NativeDigest key = FreshKey();
  const std::vector<std::uint8_t> good = BuildNativeShaderCacheFile(key, Bytes("some compiled bytecode"));
  // Fixed seeds make a failure repeatable: each of the 2000 rounds builds the same damage on every
  // run.
  for (const unsigned seed : {1u, 2u, 3u, 4u}) {
    std::mt19937 random(seed);
    for (int round = 0; round < 500; ++round) {
      std::vector<std::uint8_t> bad = good;
      const int edits = 1 + static_cast<int>(random() % 4);
      for (int e = 0; e < edits; ++e) {
        // Flips a byte, cuts the file or inserts a byte. The flip uses a value from 1 to 255,
        // since 0 would change nothing.
        switch (random() % 3) {
          case 0: bad[random() % bad.size()] ^= static_cast<std::uint8_t>(1 + random() % 255); break;
          case 1: bad.resize(random() % (bad.size() + 1)); break;
          default: bad.insert(bad.begin() + static_cast<long>(random() % (bad.size() + 1)), static_cast<std::uint8_t>(random())); break;
        }
        // A cut can leave no bytes at all, and the next flip would then take a remainder by zero.
        if (bad.empty()) break;
      }
      // Edits can cancel out, for example a cut to the full length or two equal flips of one byte.
      // The file is then still valid and must not be expected to throw.
      if (bad == good) continue;
      EXPECT_THROW(ParseNativeShaderCacheFile(bad, key), NativeCacheFormatError);
    }
  }
}

}  // namespace
}  // namespace qel::native
