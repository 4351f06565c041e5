/*
 * Drives the D3D12 pipeline cache through a fake builder whose shared state lets a test hold
 * builds back, make them fail and count them. A fixture writes manifest files with chosen
 * generations into a temporary folder, and a cache made over that folder loads them, so one test
 * can play several runs of the program. The tests then acquire pipelines, take snapshots or save,
 * and read the outcome from the statistics, the status text and the log. Where threads meet, their
 * order is forced by spinning on counters, and held builds must be released before anything joins
 * or waits for them.
 */
#include "native_graphics/backend/d3d12/native_d3d12_pipeline_cache.h"

#include "d3d12/native_pipeline_manifest_test_support.h"
#include "kuv/utf8_path.h"
#include "native_graphics/backend/native_bridge_user.h"
#include "native_graphics/cache/native_cache_files.h"
#include "native_graphics/cache/native_first_use_log.h"
#include "test_support/log_capture.h"
#include "test_support/temp_dir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <thread>
#include <vector>

namespace qel::native {
namespace {

using test::FakePipelineBuilder;
using test::TestDescription;
using test::TestRequest;

using State = NativeD3D12PipelineCache::State;

// The builder state lives here and not in a cache, because each cache owns a builder object of its
// own. The counters therefore stay readable after a cache is gone and add up over several caches
// of one fixture. A cache declared after the fixture is destroyed before it, so the folder
// outlives it.
struct CacheFixture {
  std::shared_ptr<FakePipelineBuilder::Shared> builder = std::make_shared<FakePipelineBuilder::Shared>();
  test::TempDir dir;

  // The adapter and driver fields repeat the identity that WriteManifest puts into its files. A
  // loaded manifest thus counts as written on this adapter unless a test changes a field
  // afterwards. With `with_manifest` false the path stays empty, which turns loading and saving
  // off.
  NativeD3D12PipelineCacheOptions Options(bool with_manifest = true) const {
    NativeD3D12PipelineCacheOptions options;
    if (with_manifest) options.manifest_path = dir.path() / "d3d12_pipelines.bin";
    const NativePipelineManifestIdentity id = test::TestIdentity();
    options.adapter_vendor_id = id.adapter_vendor_id;
    options.adapter_device_id = id.adapter_device_id;
    options.adapter_subsystem_id = id.adapter_subsystem_id;
    options.adapter_revision = id.adapter_revision;
    options.driver_version = id.driver_version;
    return options;
  }
  // The root digest has to be the one WriteManifest computes its keys with; with another digest a
  // request would not find the entry loaded for it.
  std::unique_ptr<NativeD3D12PipelineCache> Make(NativeD3D12PipelineCacheOptions options) const {
    return std::make_unique<NativeD3D12PipelineCache>(std::make_unique<FakePipelineBuilder>(builder),
                                                      test::TestRootDigest(), std::move(options));
  }
  std::unique_ptr<NativeD3D12PipelineCache> Make() const { return Make(Options()); }

  // A manifest of the given seeds written at a generation, each entry last
  // used at `used[i]`.
  void WriteManifest(const std::vector<std::uint32_t>& seeds, std::uint32_t generation,
                     const std::vector<std::uint32_t>& used) const {
    std::vector<NativeD3D12PipelineDescription> descriptions;
    std::vector<NativePipelineKey> keys;
    for (std::uint32_t seed : seeds) {
      descriptions.push_back(TestDescription(seed));
      keys.push_back(ComputeNativeD3D12PipelineKey(descriptions.back(), test::TestRootDigest()));
    }
    // Made only after both vectors are complete: the records point into them, and a later
    // push_back could move the elements and leave the pointers dangling.
    std::vector<NativePipelineManifestRecord> records;
    // `used` needs one value per seed, since it is read with the seed's index.
    for (std::size_t i = 0; i < seeds.size(); ++i) records.push_back({&keys[i], &descriptions[i], used[i]});
    const std::vector<NativeSamplerTableRecords> tables = {{NativeSamplerRecord{}}};
    // ASSERT_TRUE leaves only this helper. The test that called it runs on and then fails at its
    // own checks.
    ASSERT_TRUE(WriteFileAtomically(Options().manifest_path,
                                    SerializeNativePipelineManifest(test::TestIdentity(), generation, records, tables)));
  }
};

// The held builder keeps the first thread inside its build while the second asks for the same
// pipeline, so the second must wait for that entry instead of starting another build.
TEST(NativeD3D12PipelineCache, TwoThreadsAskingAtOnceBuildOnce) {
  CacheFixture f;
  auto cache = f.Make(f.Options(false));
  f.builder->hold = true;
  TestRequest request(1);
  NativeD3D12PipelineStateObject* first = nullptr;
  NativeD3D12PipelineStateObject* second = nullptr;
  std::thread a([&] { first = cache->Acquire(request.request); });
  while (f.builder->started == 0) std::this_thread::yield();
  // Started only once the build of `a` has begun, which settles who builds and who waits.
  std::thread b([&] { second = cache->Acquire(request.request); });
  while (cache->Statistics().waits == 0) std::this_thread::yield();
  // Released only after the cache has counted a wait. Any earlier, `b` could arrive at a finished
  // entry and `waits` would stay 0.
  FakePipelineBuilder::Release(*f.builder);
  a.join();
  b.join();

  const NativeD3D12PipelineCacheStatistics s = cache->Statistics();
  EXPECT_EQ(f.builder->builds, 1u);
  EXPECT_NE(first, nullptr);
  EXPECT_EQ(first, second);
  EXPECT_EQ(s.built_on_demand, 1u);
  EXPECT_EQ(s.waits, 1u);
  // The waiter is counted twice, as a wait and as a ready hit, because it ends up with the
  // finished object.
  EXPECT_EQ(s.ready_hits, 1u);
  EXPECT_EQ(s.entries, 1u);
}

// The three acquires take three different ways: the first builds, the second is an unknown request
// whose content leads to the existing entry (a ready hit), and the third is a request already seen
// (a request hit). Hence 2 requests but 1 entry and 1 build.
TEST(NativeD3D12PipelineCache, SameContentUnderOtherIdentitiesSharesOneObject) {
  CacheFixture f;
  auto cache = f.Make(f.Options(false));
  TestRequest one(4, 0x100), other(4, 0x200);
  NativeD3D12PipelineStateObject* a = cache->Acquire(one.request);
  EXPECT_EQ(cache->Acquire(other.request), a);
  EXPECT_EQ(cache->Acquire(one.request), a);
  const NativeD3D12PipelineCacheStatistics s = cache->Statistics();
  EXPECT_EQ(cache->RequestCount(), 2u);
  EXPECT_EQ(s.entries, 1u);
  EXPECT_EQ(s.request_hits, 1u);
  EXPECT_EQ(s.ready_hits, 1u);
  EXPECT_EQ(f.builder->builds, 1u);
}

// The builder's exception reaches the caller and the request is not remembered, so the next
// Acquire starts afresh. Only the build that succeeded is counted: 1, not 2.
TEST(NativeD3D12PipelineCache, AFailedBuildIsTriedAgainByTheNextRequest) {
  CacheFixture f;
  auto cache = f.Make(f.Options(false));
  f.builder->failures_left = 1;
  TestRequest request(2);
  EXPECT_THROW(cache->Acquire(request.request), std::runtime_error);
  EXPECT_EQ(cache->RequestCount(), 0u);
  EXPECT_NE(cache->Acquire(request.request), nullptr);
  EXPECT_EQ(cache->BuiltOnDemandCount(), 1u);
}

TEST(NativeD3D12PipelineCache, WithoutAManifestPathNothingLoadsOrSaves) {
  CacheFixture f;
  auto cache = f.Make(f.Options(false));
  EXPECT_EQ(cache->StatusText(), "none");
  EXPECT_EQ(cache->Generation(), 1u);
  EXPECT_FALSE(cache->SaveManifest({}));
  // This call returns nothing to check. Joining makes sure that a writer, had one been started,
  // would be done before the count and the folder are looked at.
  cache->StartManifestSnapshot({});
  cache->JoinSnapshotWriter();
  EXPECT_EQ(cache->Statistics().saves, 0u);
  EXPECT_TRUE(std::filesystem::is_empty(f.dir.path()));
}

TEST(NativeD3D12PipelineCache, StatusTellsHowTheManifestFared) {
  CacheFixture f;
  // The status is known as soon as a cache is constructed, so a temporary one that dies at the end
  // of the statement is enough.
  EXPECT_EQ(f.Make()->StatusText(), "missing");
  EXPECT_EQ(f.Make()->ReportText(0),
            "pipeline manifest missing, entries=0, prebuilt=0, prebuild_failures=0, saves=0, "
            "sampler_tables_prewarmed=0");

  f.dir.Write("d3d12_pipelines.bin", "QELPSO01 but nothing else, surely not a manifest");
  auto rejected = f.Make();
  EXPECT_EQ(rejected->StatusText(), "rejected: the manifest digest does not match");
  // A rejected file is treated like no file: the run starts at generation 1 with no entries and no
  // sampler tables.
  EXPECT_EQ(rejected->Generation(), 1u);
  EXPECT_EQ(rejected->Statistics().entries, 0u);
  EXPECT_TRUE(rejected->LoadedSamplerTables().empty());
}

// Three blocks cover a damaged file, one that is too large and an absent one. Each has a log
// capture of its own, so the last can demand silence: a missing manifest is what a first start
// finds and deserves no warning.
TEST(NativeD3D12PipelineCache, AnUnusableManifestIsLoggedOnceAsAWarningWithWhy) {
  CacheFixture f;
  const std::string path = kuv::PathToUtf8(f.dir.path() / "d3d12_pipelines.bin");
  {
    const test::LogCapture log;
    f.dir.Write("d3d12_pipelines.bin", "QELPSO01 but nothing else, surely not a manifest");
    EXPECT_EQ(f.Make()->StatusText(), "rejected: the manifest digest does not match");
    const std::string line = "D3D12 pipeline manifest " + path + " is rejected: the manifest digest does not match";
    const std::string text = log.Text();
    ASSERT_NE(text.find(line), std::string::npos) << text;
    // Searching again from one character past the first match would find a second copy of the
    // line.
    EXPECT_EQ(text.find(line, text.find(line) + 1), std::string::npos) << text;
  }
  {
    // Sparse where the file system allows: the size is what counts.
    const test::LogCapture log;
    // One byte over the limit is enough: 268435456 + 1 gives the 268435457 in the message. Such a
    // file is never opened for parsing, so the status is "missing" and not "rejected".
    std::filesystem::resize_file(f.dir.path() / "d3d12_pipelines.bin", kNativePipelineManifestMaxBytes + 1);
    EXPECT_EQ(f.Make()->StatusText(), "missing");
    EXPECT_TRUE(log.Contains("D3D12 pipeline manifest " + path +
                             " is 268435457 bytes, more than the limit of "
                             "268435456 bytes; it is not read"))
        << log.Text();
  }
  {
    const test::LogCapture log;
    std::filesystem::remove(f.dir.path() / "d3d12_pipelines.bin");
    EXPECT_EQ(f.Make()->StatusText(), "missing");
    EXPECT_FALSE(log.Contains("D3D12 pipeline manifest")) << log.Text();
  }
}

// A folder in the manifest's place can be neither read nor replaced. Acquire still works, and both
// ways of saving fail without counting a save.
TEST(NativeD3D12PipelineCache, AManifestThatIsAFolderIsNamedAsOneAndItsSavesFailAloud) {
  CacheFixture f;
  const std::filesystem::path manifest = f.dir.path() / "d3d12_pipelines.bin";
  std::filesystem::create_directories(manifest);
  const std::string path = kuv::PathToUtf8(manifest);
  const test::LogCapture log;
  auto cache = f.Make();
  EXPECT_EQ(cache->StatusText(), "rejected: it is a folder, not a file");
  EXPECT_TRUE(log.Contains("D3D12 pipeline manifest " + path +
                           " is a folder, not a file; it is not read, no manifest is saved"))
      << log.Text();
  TestRequest request(5);
  // Gives the cache an entry, so there is something a save would have to write.
  cache->Acquire(request.request);
  EXPECT_FALSE(cache->SaveManifest({}));
  cache->StartManifestSnapshot({});
  cache->JoinSnapshotWriter();
  EXPECT_EQ(cache->Statistics().saves, 0u);
  const std::string line = "D3D12 pipeline manifest " + path +
                           " could not be saved: it is a folder, not a file; the next start builds its pipelines as "
                           "the game asks for them";
  const std::string text = log.Text();
  ASSERT_NE(text.find(line), std::string::npos) << text;
  // The first and the last match coincide only if the line occurs once, although two saves were
  // tried.
  EXPECT_EQ(text.find(line), text.rfind(line)) << "once";
  EXPECT_TRUE(std::filesystem::is_directory(manifest));
}

// The shader map never shrinks, so a rejected file must not leave slots in it.
TEST(NativeD3D12PipelineCache, ARejectedManifestLeavesNoShaderSlots) {
  CacheFixture f;
  f.WriteManifest({1, 2, 3}, 9, {9, 9, 9});
  std::vector<std::uint8_t> file = *ReadWholeFile(f.Options().manifest_path, kNativePipelineManifestMaxBytes);
  // The extra byte goes in ahead of the last 32 bytes and the file is then signed again. With the
  // digest right, loading gets past that check and as far as the trailing bytes, which is where
  // shader slots could already have been made.
  file.insert(file.end() - 32, std::uint8_t{0});
  test::Resign(file);
  ASSERT_TRUE(WriteFileAtomically(f.Options().manifest_path, file));
  auto rejected = f.Make();
  EXPECT_EQ(rejected->StatusText(), "rejected: the manifest has trailing bytes");
  EXPECT_EQ(rejected->ShaderSlotCount(), 0u);

  f.WriteManifest({1, 2, 3}, 9, {9, 9, 9});
  auto loaded = f.Make();
  EXPECT_EQ(loaded->StatusText(), "loaded");
  // Three pipelines with a vertex and a pixel shader each: 3 * 2 = 6 slots.
  EXPECT_EQ(loaded->ShaderSlotCount(), 6u);
  // A request over a loaded bytecode finds the loaded entry.
  loaded->Acquire(TestRequest(2).request);
  EXPECT_EQ(loaded->ShaderSlotCount(), 6u);
  EXPECT_EQ(loaded->Statistics().entries, 3u);
}

// The file stores three shaders, but its one pipeline names only indexes 0 and 1. Slots are made
// for what pipelines refer to, so there are 2 and not 3.
TEST(NativeD3D12PipelineCache, AStoredShaderNoPipelineUsesGetsNoSlot) {
  CacheFixture f;
  test::CraftedManifest manifest;
  manifest.shaders = {test::TestShader(1), test::TestShader(2), test::TestShader(3)};
  // The reference stays valid because no further pipeline is added to the vector.
  test::CraftedManifest::Pipeline& pipeline = manifest.pipelines.emplace_back();
  pipeline.vertex_index = 0;
  pipeline.pixel_index = 1;
  pipeline.description = TestDescription(1);
  pipeline.description.input_elements.clear();
  pipeline.description.vertex_shader = manifest.shaders[0];
  pipeline.description.pixel_shader = manifest.shaders[1];
  // Computed last, over the finished description. A key taken before the layout and the shaders
  // were changed would not belong to it.
  pipeline.key = ComputeNativeD3D12PipelineKey(pipeline.description, test::TestRootDigest());
  ASSERT_TRUE(WriteFileAtomically(f.Options().manifest_path, manifest.Bytes()));
  auto cache = f.Make();
  EXPECT_EQ(cache->StatusText(), "loaded");
  EXPECT_EQ(cache->ShaderSlotCount(), 2u);
}

TEST(NativeD3D12PipelineCache, LoadedManifestIsPrebuiltAndNothingIsBuiltOnTheDrawingThread) {
  CacheFixture f;
  // Seed 2 appears twice, last used in 38 and in 36, so four records make three entries.
  f.WriteManifest({1, 2, 3, 2}, 39, {39, 38, 37, 36});
  auto cache = f.Make();
  cache->WaitForPrebuild();
  EXPECT_EQ(cache->StatusText(), "loaded");
  // One more than the 39 in the file, since each run that loads a manifest is a new generation.
  EXPECT_EQ(cache->Generation(), 40u);
  // Loading alone makes the cache dirty, before any request. A test that wants to see a request
  // set the flag must clear it first with a snapshot.
  EXPECT_TRUE(cache->IsDirty());
  EXPECT_EQ(cache->LoadedSamplerTables().size(), 1u);
  NativeD3D12PipelineCacheStatistics s = cache->Statistics();
  EXPECT_EQ(s.loaded_entries, 3u);  // the repeated key is queued once
  EXPECT_EQ(s.prebuilt, 3u);
  EXPECT_EQ(s.pending, 0u);

  for (std::uint32_t seed : {1u, 2u, 3u}) {
    TestRequest request(seed);
    EXPECT_NE(cache->Acquire(request.request), nullptr);
  }
  s = cache->Statistics();
  EXPECT_EQ(s.built_on_demand, 0u);
  EXPECT_EQ(s.ready_hits, 3u);
  EXPECT_EQ(f.builder->builds, 3u);
  // Workers run elsewhere: none of the builds ran on this thread.
  for (std::thread::id id : f.builder->threads) EXPECT_NE(id, std::this_thread::get_id());
}

// With one worker and a held builder, the worker is stuck in its first build while the second
// entry stays queued. The requester takes that entry and builds it itself, and the worker must
// then pass over it: 2 builds in all, one on demand and one prebuilt.
TEST(NativeD3D12PipelineCache, AQueuedRequestIsBuiltByTheRequesterAndSkippedByTheWorker) {
  CacheFixture f;
  f.WriteManifest({1, 2}, 5, {5, 5});
  NativeD3D12PipelineCacheOptions options = f.Options();
  options.prebuild_threads = 1;
  f.builder->hold = true;
  NativeFirstUseLog& log = NativeFirstUseLog::Instance();
  // The log is shared by the whole process, so events left by earlier tests are thrown away before
  // it is switched on.
  log.Drain();
  log.SetEnabled(true);
  auto cache = f.Make(options);
  while (f.builder->started == 0) std::this_thread::yield();
  // The worker holds entry 1; entry 2 is still queued.
  std::thread requester([&] {
    TestRequest request(2);
    cache->Acquire(request.request);
  });
  while (f.builder->started < 2) std::this_thread::yield();
  // Both builds are under way here, one on the worker and one on the requester. Released sooner,
  // the worker could get to entry 2 first and nothing would be built on demand.
  FakePipelineBuilder::Release(*f.builder);
  requester.join();
  cache->WaitForPrebuild();
  log.SetEnabled(false);

  const NativeD3D12PipelineCacheStatistics s = cache->Statistics();
  EXPECT_EQ(s.built_on_demand, 1u);
  EXPECT_EQ(s.prebuilt, 1u);
  EXPECT_EQ(f.builder->builds, 2u);
  const NativeFirstUseDrain drain = log.Drain();
  ASSERT_EQ(drain.events.size(), 1u);
  EXPECT_EQ(drain.events[0].kind, static_cast<std::uint8_t>(NativeFirstUseKind::PipelineBuild));
  EXPECT_EQ(drain.events[0].key.size(), 16u);
  // rfind from position 0 can match only at the very start, so this compares a prefix. The single
  // event belongs to the requester's build; the worker's prebuild logs none.
  EXPECT_EQ(drain.events[0].detail.rfind("source=manifest_queue vs=0x2 ", 0), 0u);
}

// The bridge's shutdown stops the prebuild while it builds and the manifest
// writer: the build in progress finishes, what is still queued is built on
// request, and no writer thread starts afterwards.
TEST(NativeD3D12PipelineCache, TheShutdownStopsThePrebuildAndTheWriter) {
  CacheFixture f;
  f.WriteManifest({1, 2, 3}, 5, {5, 5, 5});
  NativeD3D12PipelineCacheOptions options = f.Options();
  options.prebuild_threads = 1;
  f.builder->hold = true;
  // Ordered by token, and tokens count up, so walking it backwards visits the newest registration
  // first.
  std::map<std::uint64_t, std::pair<std::string, std::function<void()>>> users;
  std::uint64_t next = 1;
  SetNativeBridgeUserRegistry({[&](std::string name, std::function<void()> stop) {
                                 users.emplace(next, std::make_pair(std::move(name), std::move(stop)));
                                 return next++;
                               },
                               [&](std::uint64_t token) { users.erase(token); }});
  {
    // The cache dies at the end of this block, while the registry is still set, so that its
    // unregistering shows in `users`.
    auto cache = f.Make(options);
    ASSERT_EQ(users.size(), 2u);
    EXPECT_EQ(users.begin()->second.first, "the pipeline manifest writer");
    EXPECT_EQ(users.rbegin()->second.first, "the pipeline prebuild workers");
    while (f.builder->started == 0) std::this_thread::yield();
    // The newest first, from another thread; the held build is let go once
    // the stop has begun.
    std::thread shutdown([&] {
      for (auto it = users.rbegin(); it != users.rend(); ++it) it->second.second();
    });
    // A stop that has begun leaves no counter to spin on, so the pause gives the other thread time
    // to get there. If the build were released first, the worker could take the next queued entry
    // and `builds` would pass 1.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    FakePipelineBuilder::Release(*f.builder);
    shutdown.join();
    EXPECT_EQ(f.builder->builds, 1u) << "only the build in progress ran";

    for (std::uint32_t seed : {1u, 2u, 3u}) {
      TestRequest request(seed);
      EXPECT_NE(cache->Acquire(request.request), nullptr) << seed;
    }
    // Three requests, of which one meets the build that was let finish: 3 - 1 = 2.
    EXPECT_EQ(cache->Statistics().built_on_demand, 2u);
    cache->StartManifestSnapshot({});
    cache->JoinSnapshotWriter();
    EXPECT_EQ(cache->Statistics().saves, 0u) << "a writer started after the shutdown";
  }
  EXPECT_TRUE(users.empty()) << "the cache unregisters when it goes";
  // The callbacks hold references to locals of this test, so they must not stay registered after
  // it.
  SetNativeBridgeUserRegistry({});
}

TEST(NativeD3D12PipelineCache, SnapshotKeepsRecentEntriesForThirtyTwoRuns) {
  CacheFixture f;
  // Generation 39 on disk: this run is 40. Seed 1 was last used in 9, seed 2
  // in 8, seed 3 in 8 but is requested now.
  f.WriteManifest({1, 2, 3}, 39, {9, 8, 8});
  // Seed 1 is 40 - 9 = 31 generations old and stays; seed 2 is 40 - 8 = 32 old and goes. Seed 3 is
  // as old as seed 2, but its Acquire below moves it to 40.
  auto cache = f.Make();
  cache->WaitForPrebuild();
  TestRequest request(3);
  cache->Acquire(request.request);
  const NativeD3D12PipelineCache::Snapshot snapshot = cache->MakeSnapshot({});
  // Taking a snapshot clears the flag, even though nothing has been written.
  EXPECT_FALSE(cache->IsDirty());
  ASSERT_EQ(snapshot.entries.size(), 2u);
  EXPECT_EQ(snapshot.generation, 40u);
  // The latest use comes first: seed 3 at 40, then seed 1 at 9.
  EXPECT_EQ(snapshot.entries[0].last_used_generation, 40u);
  EXPECT_EQ(snapshot.entries[0].entry->key, ComputeNativeD3D12PipelineKey(TestDescription(3), test::TestRootDigest()));
  EXPECT_EQ(snapshot.entries[1].last_used_generation, 9u);
}

// The only entry fails to prebuild and nobody asks for it, so the snapshot drops it, although
// generation 10 is recent enough for run 11.
TEST(NativeD3D12PipelineCache, AnEntryThatFailedToPrebuildLeavesUnlessRequested) {
  CacheFixture f;
  f.WriteManifest({1}, 10, {10});
  NativeD3D12PipelineCacheOptions options = f.Options();
  options.prebuild_threads = 1;
  // Set before the cache exists, because its worker may begin to build at once.
  f.builder->failures_left = 1;
  auto cache = f.Make(options);
  cache->WaitForPrebuild();
  EXPECT_EQ(cache->Statistics().prebuild_failures, 1u);
  EXPECT_TRUE(cache->MakeSnapshot({}).entries.empty());
}

// All 50 entries are used in the same generation, so age cannot order them and the 40 that are
// kept come out by rising key.
TEST(NativeD3D12PipelineCache, SnapshotKeepsTheMostRecentlyUsedUpToTheCapInKeyOrder) {
  CacheFixture f;
  NativeD3D12PipelineCacheOptions options = f.Options(false);
  options.max_manifest_entries = 40;
  auto cache = f.Make(options);
  for (std::uint32_t seed = 0; seed < 50; ++seed) {
    TestRequest request(seed);
    cache->Acquire(request.request);
  }
  // A snapshot can be taken without a manifest path; only writing needs one.
  const NativeD3D12PipelineCache::Snapshot snapshot = cache->MakeSnapshot({});
  ASSERT_EQ(snapshot.entries.size(), 40u);
  for (std::size_t i = 1; i < snapshot.entries.size(); ++i) {
    // Strictly less, which also rules out a key listed twice.
    EXPECT_LT(snapshot.entries[i - 1].entry->key, snapshot.entries[i].entry->key);
  }
}

TEST(NativeD3D12PipelineCache, FiveThousandPipelinesLeaveTheNewest4096) {
  CacheFixture f;
  std::vector<std::uint32_t> seeds, used;
  for (std::uint32_t i = 0; i < 5000; ++i) {
    seeds.push_back(i);
    used.push_back(20 + i % 20);  // generations 20..39, all within reach of 40
  }
  f.WriteManifest(seeds, 39, used);
  NativeD3D12PipelineCacheOptions options = f.Options();
  // No workers, so nothing is prebuilt. Choosing entries for a snapshot does not depend on their
  // having been built, and the test is spared 5000 builds.
  options.prebuild_threads = 0;
  auto cache = f.Make(options);
  const NativeD3D12PipelineCache::Snapshot snapshot = cache->MakeSnapshot({});
  ASSERT_EQ(snapshot.entries.size(), 4096u);
  // 250 per generation: the 16 newest generations whole (4000) and 96 of gen 23.
  EXPECT_EQ(snapshot.entries.front().last_used_generation, 39u);
  EXPECT_EQ(snapshot.entries.back().last_used_generation, 23u);
  for (std::size_t i = 1; i < snapshot.entries.size(); ++i) {
    const auto& a = snapshot.entries[i - 1];
    const auto& b = snapshot.entries[i];
    // Neighbours must fall in generation, or rise in key within the same one, so equal contents
    // give one fixed order.
    ASSERT_TRUE(a.last_used_generation > b.last_used_generation ||
                (a.last_used_generation == b.last_used_generation && a.entry->key < b.entry->key));
  }
}

TEST(NativeD3D12PipelineCache, SavedManifestLoadsInTheNextRun) {
  CacheFixture f;
  NativeSamplerRecord record{};
  record[3] = 9;
  {
    auto cache = f.Make();
    for (std::uint32_t seed : {5u, 6u}) {
      TestRequest request(seed);
      cache->Acquire(request.request);
    }
    cache->StartManifestSnapshot({{record}});
    EXPECT_TRUE(cache->SaveManifest({{record}, {record, record}}));
    // The count is already 2 without a join, so SaveManifest has to let the background writer
    // finish before it writes. The next run finds two sampler tables, those of this later save.
    EXPECT_EQ(cache->Statistics().saves, 2u);
  }
  auto next = f.Make();
  next->WaitForPrebuild();
  EXPECT_EQ(next->StatusText(), "loaded");
  // The first run found no file and was generation 1; this one follows it.
  EXPECT_EQ(next->Generation(), 2u);
  EXPECT_EQ(next->Statistics().prebuilt, 2u);
  ASSERT_EQ(next->LoadedSamplerTables().size(), 2u);
  EXPECT_EQ(next->LoadedSamplerTables()[1].size(), 2u);
}

TEST(NativeD3D12PipelineCache, ReportNotesAnotherAdapter) {
  CacheFixture f;
  f.WriteManifest({1}, 3, {3});
  NativeD3D12PipelineCacheOptions options = f.Options();
  // A driver version that differs from the file's does not reject the manifest. Its entry is still
  // prebuilt from the description, and only the report mentions the difference.
  options.driver_version += 1;
  auto cache = f.Make(options);
  cache->WaitForPrebuild();
  // The 4 passed in comes back as the number of prewarmed sampler tables; the cache does not count
  // these itself.
  EXPECT_EQ(cache->ReportText(4),
            "pipeline manifest loaded (written on another adapter or driver; rebuilt from descriptions), entries=1, "
            "prebuilt=1, prebuild_failures=0, saves=0, sampler_tables_prewarmed=4");
}

TEST(NativeD3D12PipelineCache, FirstRequestOfAPrebuiltPipelineTouchesItsGeneration) {
  CacheFixture f;
  f.WriteManifest({1}, 3, {3});
  auto cache = f.Make();
  cache->WaitForPrebuild();
  // Taken only to clear the flag that loading set.
  cache->MakeSnapshot({});
  TestRequest request(1);
  cache->Acquire(request.request);
  // The first request in this run moves the entry's last use from 3 to 4, which is a change that
  // needs saving.
  EXPECT_TRUE(cache->IsDirty());
  cache->MakeSnapshot({});
  // The same content under another identity. The entry already carries generation 4, so the new
  // request changes nothing that would be saved.
  TestRequest again(1, 0x77);
  cache->Acquire(again.request);
  EXPECT_FALSE(cache->IsDirty());
}

}  // namespace
}  // namespace qel::native
