#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bridge/guest_memory_fixture.h"
#include "guest_records.h"
#include "guest_records_between_frames.h"
#include "native_graphics/bridge/guest_page_cache.h"
#include "native_graphics/hooks/frame/native_preload_slices.h"
#include "native_graphics/hooks/frame/static_geometry_preload.h"
#include "hooks/static_geometry_stand_in.h"
#include "native_graphics/resources/native_worker_pool.h"
#include "test_support/log_capture.h"

namespace qel::native::test {
namespace {

// These addresses lie inside the range that SetUp commits, and the declaration and vertex shader
// addresses are also the keys under which AddGroup registers the host objects.
constexpr demo::StaticGroupShaders kShaders{0x00439000, 0x00439100, 0x00439200};

constexpr std::uint32_t kGroups = 0x00400000;
// Bounds the tests: the highest group index plus one, times the block size, has to fit in here,
// and the 128-group test comes closest.
constexpr std::uint32_t kGroupsSize = 0x40000;

std::uint32_t Group(std::uint32_t i) { return kGroups + demo::kStaticGroupBlockSize * i; }

struct SliceCase {
  std::uint64_t workers;
  std::uint64_t count;
  std::uint64_t slices;
};

TEST(NativePreloadSlicesTest, SliceCountsFollowTheWorkersAndTheGroups) {
  // The rows fit one slice per 32 items, at least one and at most one more than the workers, with
  // the workers counted up to 16. So 63 items give 1 slice, 64 give 2, and 4096 items with 3
  // workers stop at 4. Zero items still give one slice.
  const SliceCase cases[] = {{0, 31, 1},  {3, 31, 1},   {3, 32, 1},       {3, 63, 1},       {3, 64, 2},
                             {3, 128, 4}, {3, 4096, 4}, {16, 100000, 17}, {20, 100000, 17}, {3, 0, 1}};
  for (const SliceCase& c : cases) {
    EXPECT_EQ(NativeSliceCount(c.workers, c.count), c.slices) << c.workers << " workers, " << c.count << " items";
  }
}

TEST(NativePreloadSlicesTest, WorkerCountsFollowTheOptionAndTheCores) {
  const std::array<std::array<unsigned, 3>, 4> cases = {{{0, 16, 0}, {2, 1, 2}, {16, 2, 16}, {40, 2, 16}}};
  // A count of zero or more is taken as given, whatever the cores, up to 16: 2 workers on 1 core
  // stay 2, and 40 become 16.
  for (const auto& c : cases) EXPECT_EQ(NativePreloadWorkerCount(static_cast<std::int32_t>(c[0]), c[1]), c[2]);
  // A negative option derives the count from the cores. The three checks fit half the cores less
  // one: 8 give 3, 4 give 1 and 3 give 0.
  EXPECT_EQ(NativePreloadWorkerCount(-1, 8), 3u);
  EXPECT_EQ(NativePreloadWorkerCount(-1, 4), 1u);
  EXPECT_EQ(NativePreloadWorkerCount(-1, 3), 0u);
}

TEST(NativePreloadSlicesTest, SlicesCoverEveryItemOnceAndAreJoinedWhenTheCallersSliceThrows) {
  NativeWorkerPool workers(3);
  // Atomic, because slices on different threads count here. An item left out would show 0 and an
  // item in two slices would show 2.
  std::vector<std::atomic<int>> seen(128);
  std::atomic<int> slices{0};
  RunNativeSlices(workers, 128, [&](std::uint64_t begin, std::uint64_t end) {
    EXPECT_EQ(end - begin, 32u);
    ++slices;
    for (std::uint64_t i = begin; i < end; ++i) ++seen[i];
  });
  EXPECT_EQ(slices.load(), 4);
  EXPECT_TRUE(std::all_of(seen.begin(), seen.end(), [](const std::atomic<int>& n) { return n.load() == 1; }));

  std::atomic<int> finished{0};
  // The slice starting at 0 throws at once while the other three sleep for 20 ms. If the exception
  // came out before they were joined, finished would be below 3, and the slices would go on using
  // locals of a scope being left.
  EXPECT_THROW(RunNativeSlices(workers, 128,
                               [&](std::uint64_t begin, std::uint64_t) {
                                 if (begin == 0) throw std::runtime_error("slice failed");
                                 std::this_thread::sleep_for(std::chrono::milliseconds(20));
                                 ++finished;
                               }),
               std::runtime_error);
  EXPECT_EQ(finished.load(), 3);
}

class StaticGeometryPreloadTest : public GuestMemoryTest {
 protected:
  void SetUp() override {
    GuestMemoryTest::SetUp();
    Commit(kGroups, kGroupsSize, kReadWrite);
    call.reader = &reader;
    call.workers = &workers;
    // Sampling starts at 8 observations and then falls on multiples of 256. The last value, when
    // true, makes the proof refuse altogether, as the sampling test shows.
    call.settings = {8, 256, false};
    call.scene_tick = 1;
  }

  // Writes the group's guest records and registers the matching buffers, declaration and shader.
  // Calling it again for the same index restores the guest bytes, which tests use to undo their
  // patches. The declaration and program objects are shared by the groups and stay the same
  // objects when a group is added again.
  void AddGroup(std::uint32_t i, std::uint64_t identity = 0x1000) {
    const std::uint32_t group = Group(i);
    demo::WriteStaticSceneGroup(poker, group, kShaders);
    services.SetGroup(group, identity + i);
    services.buffers[demo::StaticGroupVertexBuffer(group)] = {kStaticVertexBufferKind,
                                                              group + demo::kStaticGroupVertexData,
                                                              demo::kStaticGroupVertexDataSize,
                                                              demo::kStaticGroupStride,
                                                              100 + i,
                                                              group + demo::kStaticGroupVertexData,
                                                              true,
                                                              nullptr,
                                                              nullptr};
    services.buffers[demo::StaticGroupIndexBuffer(group)] = {kStaticIndexBufferKind,
                                                             group + demo::kStaticGroupIndexData,
                                                             demo::kStaticGroupIndexDataSize,
                                                             1,
                                                             200 + i,
                                                             group + demo::kStaticGroupIndexData,
                                                             true,
                                                             nullptr,
                                                             nullptr};
    services.declarations[kShaders.declaration] = declaration;
    services.shaders[kShaders.vertex_shader] = {program};
  }

  // The tick moves after the pass, so the first pass runs at tick 1 and a tick set by a test is
  // the one the next pass sees.
  void Step() {
    PreloadStaticSceneGeometryLocked(state, services, call);
    ++call.scene_tick;
  }

  // Empties the host side alone. Guest memory and the preload state keep their contents, so a test
  // that starts over also replaces state and calls AddGroup.
  void ResetServices() {
    services.groups.clear();
    services.buffers.clear();
    services.declarations.clear();
    services.shaders.clear();
    services.published.clear();
    services.cache.entries.clear();
    services.cache.pending.clear();
    services.cache.held = false;
    services.refuse_commit = false;
  }

  // Running totals in the order loaded, reused, verified, unchanged, deferred. One group adds one
  // to a single total per pass.
  std::array<std::uint64_t, 5> Counters() const {
    const StaticGeometryPreloadCounters& c = state.counters;
    return {c.loaded, c.reused, c.verified, c.unchanged, c.deferred};
  }

  demo::GuestPoker poker{memory.virtual_membase()};
  NativeWorkerPool workers{3};
  StaticGeometryStandIn services;
  StaticGeometryPreloadState state;
  StaticGeometryPreloadCall call;
  std::shared_ptr<const void> declaration = std::make_shared<int>(1);
  std::shared_ptr<const void> program = std::make_shared<int>(2);
};

// Counters after each step: loaded, reused, verified, unchanged, deferred.
TEST_F(StaticGeometryPreloadTest, TheFiveOutcomesOverSteps) {
  AddGroup(0);
  const std::array<std::array<std::uint64_t, 5>, 10> expected = {{
      {1, 0, 0, 0, 0},  // first sight: loaded
      {1, 0, 1, 0, 0},  // observations 2 to 7 compare the bytes: verified
      {1, 0, 2, 0, 0},
      {1, 0, 3, 0, 0},
      {1, 0, 4, 0, 0},
      {1, 0, 5, 0, 0},
      {1, 0, 6, 0, 0},
      {1, 1, 6, 0, 0},  // the 8th observation is sampled: reused
      {1, 1, 6, 1, 0},  // now the cheap proof holds: unchanged
      {1, 1, 6, 2, 0},
  }};
  for (std::size_t step = 0; step < expected.size(); ++step) {
    Step();
    EXPECT_EQ(Counters(), expected[step]) << "step " << step + 1;
  }
  // A changed stride is a new geometry: loaded again.
  poker.U32(Group(0) + demo::kStaticGroupGeometry + 60, 32);
  // The registration has to change together with the guest record: a stride that differs between
  // them is deferred, not loaded.
  services.buffers.at(demo::StaticGroupVertexBuffer(Group(0))).stride_or_format = 32;
  Step();
  EXPECT_EQ(Counters(), (std::array<std::uint64_t, 5>{2, 1, 6, 2, 0}));
  // A buffer that is not ready defers, withdraws the publication, then loads once it is ready.
  services.buffers.at(demo::StaticGroupVertexBuffer(Group(0))).ready = false;
  // Six indices still make a valid geometry, as the load below shows, so this deferral comes from
  // the buffer not being ready.
  poker.U32(Group(0) + demo::kStaticGroupGeometry + 140, 6);
  Step();
  EXPECT_EQ(Counters(), (std::array<std::uint64_t, 5>{2, 1, 6, 2, 1}));
  EXPECT_EQ(services.PublishedGeometryCount(), 0u);
  EXPECT_FALSE(state.records.contains(Group(0)));
  services.buffers.at(demo::StaticGroupVertexBuffer(Group(0))).ready = true;
  Step();
  EXPECT_EQ(Counters(), (std::array<std::uint64_t, 5>{3, 1, 6, 2, 1}));
  EXPECT_EQ(services.PublishedGeometryCount(), 1u);
}

TEST_F(StaticGeometryPreloadTest, ARefusedCommitDefersAndTheNextStepLoads) {
  AddGroup(0);
  // The guest records are good here; it is the publication that is turned down. The group must
  // stay eligible, so the next pass loads it without further help.
  services.refuse_commit = true;
  qel::test::LogCapture log;
  Step();
  EXPECT_EQ(state.counters.deferred, 1u);
  EXPECT_TRUE(log.Contains("Native scene geometry preload deferred: native scene geometry changed before publication"));
  services.refuse_commit = false;
  Step();
  EXPECT_EQ(state.counters.loaded, 1u);
}

struct DescriptionCase {
  std::uint32_t offset;  // from the geometry record
  std::uint32_t value;
  const char* error;
};

TEST_F(StaticGeometryPreloadTest, BadGeometryRecordsDeferWithTheirText) {
  // One or two indices are too few for a triangle, while 0 and 0xFFFFFFFF fail the extent check
  // and get its text instead. In the last row the reference starts eight bytes below the end of
  // the 32-bit address space, so reading beyond them would wrap around.
  const DescriptionCase cases[] = {
      {140, 1, "native scene geometry has no triangles"},
      {140, 2, "native scene geometry has no triangles"},
      {140, 0, "unsupported native scene geometry extent"},
      {140, 0xFFFFFFFF, "unsupported native scene geometry extent"},
      {60, 6, "unsupported native scene geometry extent"},
      {60, 2052, "unsupported native scene geometry extent"},
      {60, 0, "unsupported native scene geometry extent"},
      {72, 0, "native scene geometry has no declaration node"},
      {76, 0, "native scene geometry has no declaration node"},
      {76, kGroups + demo::kStaticGroupDeclarationList + 4, "native scene geometry has no declaration node"},
      {0, 0xFFFFFFF8, "guest shader reference overflow"},
  };
  for (const DescriptionCase& c : cases) {
    // Written anew for each case, because the patch of the previous one is still in guest memory.
    AddGroup(0);
    poker.U32(Group(0) + demo::kStaticGroupGeometry + c.offset, c.value);
    // The word at that address is made to hold its own address, a link that leads back to itself.
    // The reader has to report that there is no node instead of following it.
    if (c.offset == 76 && c.value != 0) poker.U32(Group(0) + demo::kStaticGroupDeclarationList + 4, c.value);
    // A new cache per case, so pages read for the previous case cannot hide the patched word.
    GuestPageCache cache(reader, nullptr);
    GuestReadCapture capture;
    const CapturingGuestReader capturing{&cache, &capture};
    EXPECT_EQ(ErrorOf([&] { ReadNativeSceneGroupGeometry(capturing, Group(0)); }), c.error)
        << c.offset << " = " << c.value;
  }
  AddGroup(0);
  // This case runs a whole pass instead of the bare read, which shows that the text also reaches
  // the remembered deferral texts.
  poker.U32(Group(0) + demo::kStaticGroupDeclarationNode + 28, 0);
  Step();
  EXPECT_EQ(state.counters.deferred, 1u);
  EXPECT_EQ(*state.deferral_texts.begin(), "native scene geometry has incomplete inputs");
}

// The change is applied after AddGroup, so each case breaks one thing in an otherwise complete
// registration.
struct MissingInputCase {
  const char* name;
  std::function<void(StaticGeometryStandIn&)> change;
  const char* error;
};

TEST_F(StaticGeometryPreloadTest, MissingRegistrationsDeferWithTheirText) {
  const std::uint32_t vertex = demo::StaticGroupVertexBuffer(Group(0));
  const std::uint32_t index = demo::StaticGroupIndexBuffer(Group(0));
  // The two "invalid ... key" texts have the wording that the MSVC library uses when at() finds no
  // key, so they depend on the container kind.
  const MissingInputCase cases[] = {
      {"no vertex", [&](StaticGeometryStandIn& s) { s.buffers.erase(vertex); },
       "static preload requires registered physical geometry"},
      {"index as vertex", [&](StaticGeometryStandIn& s) { s.buffers.at(index).kind = 0; },
       "static preload requires registered physical geometry"},
      {"stride", [&](StaticGeometryStandIn& s) { s.buffers.at(vertex).stride_or_format = 8; },
       "static preload requires registered physical geometry"},
      {"empty", [&](StaticGeometryStandIn& s) { s.buffers.at(index).data_size = 0; },
       "static preload requires registered physical geometry"},
      {"declaration", [&](StaticGeometryStandIn& s) { s.declarations.clear(); }, "invalid map<K, T> key"},
      {"shader", [&](StaticGeometryStandIn& s) { s.shaders.clear(); }, "invalid unordered_map<K, T> key"},
      {"cache held", [&](StaticGeometryStandIn& s) { s.cache.held = true; },
       "static preload geometry writer transaction is unavailable"},
  };
  for (const MissingInputCase& c : cases) {
    ResetServices();
    // Texts left from the previous case would break the check for exactly one, and an old record
    // would make this pass something other than a first sight.
    state = StaticGeometryPreloadState{};
    AddGroup(0);
    c.change(services);
    Step();
    EXPECT_EQ(state.counters.deferred, 1u) << c.name;
    ASSERT_EQ(state.deferral_texts.size(), 1u) << c.name;
    EXPECT_EQ(*state.deferral_texts.begin(), c.error) << c.name;
  }
}

// Fails at the load itself, with the group's index in the text, so that each group brings a text
// of its own.
class NumberedFailures final : public StaticGeometryStandIn {
 public:
  void LoadGroupGeometry(std::uint32_t group, std::uint64_t, const StaticGeometryDescription&,
                         const StaticGeometryTransaction&) override {
    throw std::runtime_error("failure " + std::to_string((group - kGroups) / demo::kStaticGroupBlockSize));
  }
};

TEST_F(StaticGeometryPreloadTest, EachDeferralTextIsLoggedOnceAndThe33rdNever) {
  NumberedFailures failing;
  for (std::uint32_t i = 0; i < 34; ++i) {
    AddGroup(i);
    failing.SetGroup(Group(i), 0x1000 + i);
  }
  failing.buffers = services.buffers;
  failing.declarations = services.declarations;
  failing.shaders = services.shaders;
  qel::test::LogCapture log;
  PreloadStaticSceneGeometryLocked(state, failing, call);
  PreloadStaticSceneGeometryLocked(state, failing, call);
  // 34 groups deferred in two passes make 68. The count goes on after the set of remembered texts
  // is full at 32.
  EXPECT_EQ(state.counters.deferred, 68u);
  EXPECT_EQ(state.deferral_texts.size(), 32u);
  const std::string text = log.Text();
  for (std::uint32_t i = 0; i < 34; ++i) {
    // The line end belongs to the search text; without it "failure 1" would also be found in
    // "failure 10".
    const std::string line = "Native scene geometry preload deferred: failure " + std::to_string(i) + "\n";
    std::size_t lines = 0;
    for (std::size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) ++lines;
    EXPECT_EQ(lines, i < 32 ? 1u : 0u) << i;
  }
}

TEST_F(StaticGeometryPreloadTest, GroupsThatLeaveTheTableLoseRecordsAndPublications) {
  AddGroup(0);
  AddGroup(1);
  Step();
  ASSERT_EQ(state.records.size(), 2u);
  std::vector<std::uint32_t> pruned_against;
  // Notes which groups the pass hands over, so the test can tell that pruning sees the table after
  // the removal.
  call.prune_materials = [&](const std::vector<StaticSceneGroup>& groups) {
    for (const StaticSceneGroup& group : groups) pruned_against.push_back(group.address);
  };
  services.RemoveGroup(Group(0));
  Step();
  EXPECT_FALSE(state.records.contains(Group(0)));
  EXPECT_TRUE(state.records.contains(Group(1)));
  EXPECT_EQ(services.PublishedGeometryCount(), 1u);
  EXPECT_EQ(pruned_against, std::vector<std::uint32_t>{Group(1)});
  // No revision change: no prune.
  pruned_against.clear();
  Step();
  EXPECT_TRUE(pruned_against.empty());
}

TEST_F(StaticGeometryPreloadTest, ManyGroupsArePrecheckedOnTheWorkersWithTheSameOutcome) {
  for (std::uint32_t i = 0; i < 128; ++i) AddGroup(i);
  // Pass 1 loads, passes 2 to 7 verify, pass 8 reuses and pass 9 proves unchanged. For 128 groups
  // that makes 768 verified and 128 of each of the others.
  for (int step = 0; step < 9; ++step) Step();
  EXPECT_EQ(state.counters.loaded, 128u);
  EXPECT_EQ(state.counters.unchanged, 128u);
  qel::test::LogCapture log;
  // 240 is a multiple of 120, so this pass writes the statistics line, and it adds a second round
  // of 128 unchanged.
  call.scene_tick = 240;
  Step();
  EXPECT_EQ(state.counters.unchanged, 256u);
  EXPECT_TRUE(
      log.Contains("Native scene geometry preload: groups=128 ready=128 loaded=128 reused=128 verified=768 "
                   "unchanged=256 deferred=0 (simulation publication; no draws)"));
}

// Paced steps may grant several ticks at once (here two from an odd tick):
// the statistics still come once each time the tick passes 120 ticks more.
TEST_F(StaticGeometryPreloadTest, TheStatisticsLineComesWhenAMultiStepPassesAMultipleOf120) {
  AddGroup(0);
  call.scene_tick = 1;
  Step();
  qel::test::LogCapture log;
  call.scene_ticks_advanced = 2;
  int lines = 0;
  // The ticks are odd and so do not land on 120, 240 or 360. The pass at 121 covers ticks 120 and
  // 121 and writes the line, and the same holds at 241 and 361.
  for (call.scene_tick = 3; call.scene_tick <= 361; call.scene_tick += 2) {
    const std::size_t before = log.Count("Native scene geometry preload: ");
    // Called directly because Step would move the tick by one on top of the loop's two.
    PreloadStaticSceneGeometryLocked(state, services, call);
    if (log.Count("Native scene geometry preload: ") != before) {
      ++lines;
      EXPECT_TRUE(call.scene_tick == 121 || call.scene_tick == 241 || call.scene_tick == 361) << call.scene_tick;
    }
  }
  EXPECT_EQ(lines, 3);
}

// Starts where the eighth pass has left the group, reused and ready for the cheap proof. Tests
// then call the proof by itself, with no pass in between that would alter counters or records.
class StaticGeometryProofTest : public StaticGeometryPreloadTest {
 protected:
  void SetUp() override {
    StaticGeometryPreloadTest::SetUp();
    AddGroup(0);
    for (int step = 0; step < 8; ++step) Step();
    // Points into state.records, so replacing state leaves it dangling until it is fetched again.
    record = &state.records.at(Group(0));
    identity = services.groups[0].identity;
  }
  bool Prove() {
    // A new page cache per proof, so a byte poked since the last one is read from guest memory.
    GuestPageCache cache(reader, nullptr);
    return ProveStaticGeometryUnchanged(services, call.settings, cache, Group(0), &identity, *record);
  }
  // Sets the count on the entries of both buffers, which spares the test hundreds of passes to
  // reach 255 or 512.
  void SetObservations(std::uint64_t count) {
    for (auto& [address, entry] : services.cache.entries) entry.observations = count;
  }

  const StaticGeometryPreloadRecord* record = nullptr;
  std::uint64_t identity = 0;
};

TEST_F(StaticGeometryProofTest, SamplingSkipsFromTheInitialCountUntilEachIntervalMultiple) {
  // Below 8 the bytes are still compared. From 8 on the proof may stand in for them, except at
  // multiples of 256, where a sample is due: 255 proves, 256 does not, 257 does again.
  const std::array<std::pair<std::uint64_t, bool>, 7> counts = {
      {{7, false}, {8, true}, {9, true}, {255, true}, {256, false}, {257, true}, {512, false}}};
  for (const auto& [count, proved] : counts) {
    SetObservations(count);
    EXPECT_EQ(Prove(), proved) << count;
  }
  SetObservations(9);
  // With an interval of 1 each count is a multiple, so there is no proof left. An interval of 0
  // has to give the same answer and must not be used as a divisor.
  call.settings.interval = 1;
  EXPECT_FALSE(Prove());
  call.settings.interval = 0;
  EXPECT_FALSE(Prove());
  call.settings = {8, 256, true};
  EXPECT_FALSE(Prove());
  // The first settings prove again, which shows that the refusals came from the settings and not
  // from a change of the record.
  call.settings = {8, 256, false};
  EXPECT_TRUE(Prove());
}

TEST_F(StaticGeometryProofTest, PendingWritesBlockOnlyWhereTheyCould) {
  SetObservations(9);
  const std::uint32_t vertex_data = Group(0) + demo::kStaticGroupVertexData;
  // Address, size and state of a write, then the expected proof. Four bytes that end exactly where
  // the vertex data begins do not overlap it, while four bytes inside do. A write in state 2
  // blocks the proof wherever it lies, even farther away than the first row's.
  const std::array<std::pair<StaticGeometryBufferCache::PendingWrite, bool>, 4> writes = {{
      {{vertex_data + 0x1000, 16, 1}, true},
      {{vertex_data + 4, 4, 1}, false},
      {{vertex_data - 4, 4, 1}, true},
      {{vertex_data + 0x8000, 16, 2}, false},
  }};
  for (const auto& [write, proved] : writes) {
    services.cache.pending = {write};
    EXPECT_EQ(Prove(), proved) << std::hex << write.address << " state " << int{write.state};
  }
}

TEST_F(StaticGeometryProofTest, AnyChangeOfWhatTheRecordSawFailsTheProof) {
  SetObservations(9);
  ASSERT_TRUE(Prove());
  // The new declaration and program hold the same numbers as the old ones but are other objects,
  // so the proof has to compare identity, not contents.
  const std::vector<std::pair<const char*, std::function<void()>>> changes = {
      {"identity", [&] { identity += 1; }},
      {"declaration byte", [&] { poker.U8(Group(0) + demo::kStaticGroupDeclarationNode + 31, 0x55); }},
      {"declaration object", [&] { services.declarations[kShaders.declaration] = std::make_shared<int>(1); }},
      {"program", [&] { services.shaders[kShaders.vertex_shader] = {std::make_shared<int>(2)}; }},
      {"registration identity", [&] { services.buffers.at(demo::StaticGroupIndexBuffer(Group(0))).identity += 1; }},
      {"publication", [&] { services.published.clear(); }},
      {"cache held", [&] { services.cache.held = true; }},
      {"capture off", [&] { state.records.at(Group(0)).capture_off = true; }},
  };
  for (const auto& [name, change] : changes) {
    change();
    EXPECT_FALSE(Prove()) << name;
    // Start again from a proven state.
    ResetServices();
    state = StaticGeometryPreloadState{};
    AddGroup(0);
    for (int step = 0; step < 8; ++step) Step();
    // The old pointer went with the state replaced above, and the identity may have been changed
    // by the case, so both are taken again.
    record = &state.records.at(Group(0));
    identity = services.groups[0].identity;
    SetObservations(9);
    ASSERT_TRUE(Prove()) << name;
  }
}

// The steps remember each group's lookups; whatever the record saw that
// changes between two steps still fails the proof there, and lookups made
// anew alike still prove it.
TEST_F(StaticGeometryPreloadTest, StepsProveAgainOnlyWhatTheRecordSaw) {
  const std::uint32_t vertex = demo::StaticGroupVertexBuffer(Group(0));
  const std::uint32_t index = demo::StaticGroupIndexBuffer(Group(0));
  const std::uint32_t vertex_data = Group(0) + demo::kStaticGroupVertexData;
  // Takes a copy out of the map, erases the entry and inserts the copy. Even with an empty change
  // the value then lives in a new map node, so a remembered pointer to the old node must not be
  // used.
  const auto again = [](auto& map, std::uint32_t key, auto change) {
    auto value = map.at(key);
    change(value);
    map.erase(key);
    map[key] = value;
  };
  struct Case {
    const char* name;
    std::function<void()> change;
    bool proved;
  };
  // The first three rows change nothing that matters and must still prove. The others change one
  // thing the record saw, and the next pass must not count the group as unchanged.
  const Case cases[] = {
      {"nothing", [] {}, true},
      {"vertex registered again alike", [&] { again(services.buffers, vertex, [](auto&) {}); }, true},
      {"cache entries made again alike",
       [&] {
         // The entries come back with equal contents but in new nodes, including their observation
         // counts, so the sampling position is kept.
         auto entries = services.cache.entries;
         services.cache.entries.clear();
         for (const auto& [buffer, entry] : entries) services.cache.entries[buffer] = entry;
       },
       true},
      {"index registered anew", [&] { again(services.buffers, index, [](auto& b) { b.identity += 1000; }); },
       false},
      {"vertex not ready", [&] { services.buffers.at(vertex).ready = false; }, false},
      {"index cache entry gone", [&] { services.cache.entries.erase(index); }, false},
      {"declaration object", [&] { services.declarations[kShaders.declaration] = std::make_shared<int>(1); }, false},
      {"program", [&] { services.shaders[kShaders.vertex_shader] = {std::make_shared<int>(2)}; }, false},
      {"publication", [&] { services.published.clear(); }, false},
      {"pending write", [&] { services.cache.pending = {{vertex_data + 4, 4, 1}}; }, false},
      {"source byte", [&] { poker.U8(Group(0) + demo::kStaticGroupDeclarationNode + 31, 0x55); }, false},
  };
  for (const Case& c : cases) {
    ResetServices();
    state = StaticGeometryPreloadState{};
    AddGroup(0);
    // The ninth pass is the first counted as unchanged. One more runs before the change, so that
    // the proof is known to hold from one pass to the next.
    for (int step = 0; step < 9; ++step) Step();
    const std::uint64_t before = state.counters.unchanged;
    Step();
    ASSERT_EQ(state.counters.unchanged, before + 1) << c.name;
    c.change();
    Step();
    // The pass before the change already added one, so 2 means that the pass after it was proved
    // as well.
    EXPECT_EQ(state.counters.unchanged, before + (c.proved ? 2 : 1)) << c.name;
  }
}

TEST_F(StaticGeometryProofTest, TwoThreadsProvingTheSameGroupAgree) {
  SetObservations(9);
  std::atomic<int> proved{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 2; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 200; ++i) proved += Prove() ? 1 : 0;
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(proved.load(), 400);
}

TEST_F(StaticGeometryPreloadTest, TheDemoTitlesGroupReadsWholeThroughTheSourceGroup) {
  // The block and the scene world's records lie in two 64 KiB pages.
  static_assert((demo::kDemoStaticGroupsAddress & ~0xFFFFu) != (demo::kDemoSourceGroupAddress & ~0xFFFFu));
  Commit(demo::kDemoStaticGroupsAddress & ~0xFFFFu, 0x10000, kReadWrite);
  Commit(demo::kDemoSourceGroupAddress & ~0xFFFFu, 0x10000, kReadWrite);
  // The geometry's material holder names the box's queue material.
  Commit(demo::kDemoBoxQueueMaterialAddress & ~0xFFFFu, 0x10000, kReadWrite);
  const std::vector<std::uint8_t> file = demo::BuildDemoBaseFile(0, 0);
  const auto copy = [&](std::uint32_t address, std::uint32_t size) {
    // The file is laid out by address from the image base, so a guest address less that base is
    // the offset to copy from.
    std::memcpy(Host(address), file.data() + (address - demo::kDemoImageBase), size);
  };
  copy(demo::kDemoStaticGroupsAddress, demo::kDemoStaticGroups * demo::kStaticGroupBlockSize);
  copy(demo::kDemoSourceGroupAddress, 0x40);
  copy(demo::kDemoBoxQueueMaterialAddress, demo::kDemoBoxQueueMaterialSize);
  // The image leaves the box's buffer objects to the constructors.
  EXPECT_EQ(Word(demo::StaticGroupVertexBuffer(demo::kDemoStaticGroupsAddress) + demo::kStaticBufferDataOffset), 0u);
  // Does what the constructors would do. Until then the vertex buffer's data word is zero, as just
  // checked, and the checks of data address and size below would fail.
  demo::WriteDemoStaticBoxBufferFetchWords(demo::GuestPoker(memory.virtual_membase()));
  GuestPageCache cache(reader, nullptr);
  GuestReadCapture capture;
  const StaticGeometryDescription description =
      ReadNativeSceneGroupGeometry({&cache, &capture}, demo::kDemoSourceGroupAddress);
  const std::uint32_t block = demo::kDemoStaticGroupsAddress;
  // The first word of the block leads to the source group, and reading from that group must find
  // the buffers that lie in the block.
  EXPECT_EQ(Word(block), demo::kDemoSourceGroupAddress);
  EXPECT_EQ(Word(block + 4), demo::GuestBoxDeclaration().size());
  EXPECT_EQ(description.vertex_buffer, demo::StaticGroupVertexBuffer(block));
  EXPECT_EQ(description.index_buffer, demo::StaticGroupIndexBuffer(block));
  EXPECT_EQ(description.declaration, demo::kDemoBoxDeclarationAddress);
  EXPECT_EQ(description.vertex_shader, demo::kDemoStaticGroupVertexShader);
  EXPECT_EQ(description.stride, demo::kGuestBoxVertexStride);
  EXPECT_EQ(description.index_count, demo::kGuestBoxIndexCount);
  // The data word is the address with its two low bits set, so it does not equal the bare vertex
  // address. The index size is in bytes, two per index.
  EXPECT_EQ(Word(description.vertex_buffer + demo::kStaticBufferDataOffset), demo::kDemoBoxVerticesAddress | 3);
  EXPECT_EQ(Word(description.index_buffer + demo::kStaticBufferSizeOffset), demo::kGuestBoxIndexCount * 2);
  EXPECT_FALSE(capture.spans.empty());
}

TEST_F(StaticGeometryPreloadTest, RandomWordsInGroupRecordsNeverCrash) {
  // The fixed seed gives the same words on each run, so a failure can be repeated.
  std::mt19937 random(29);
  for (std::uint32_t i = 0; i < 8; ++i) AddGroup(i);
  for (int round = 0; round < 40; ++round) {
    for (int n = 0; n < 24; ++n) {
      const std::uint32_t address = kGroups + 4 * (random() % (8 * demo::kStaticGroupBlockSize / 4));
      // About a third of the words point into the groups' own range, so the reader follows some of
      // them to further records instead of failing on the first address. The patches pile up over
      // the 40 rounds, as the groups are not written again.
      const std::uint32_t word = random() % 3 == 0 ? kGroups + (random() % 0x2000) : random();
      poker.U32(address, word);
    }
    EXPECT_NO_THROW(Step());
  }
  const StaticGeometryPreloadCounters& c = state.counters;
  // Whatever the words were, a group ends a pass with exactly one outcome: 8 groups in 40 passes
  // make 320.
  EXPECT_EQ(c.loaded + c.reused + c.verified + c.unchanged + c.deferred, 8u * 40u);
}

}  // namespace
}  // namespace qel::native::test
