/*
 * Checks three lookups over one hub: the full one, which may compare guest bytes with retained
 * ones, and a fast and a guarded one, which answer only when no comparison is needed. They share
 * the hub's use counts, revisions, open writers and miss latch, so a call changes what the next
 * one may do. A full lookup has to come first, since it supplies the retained bytes the other two
 * depend on. The tests follow that state through numbered uses, counted from 0.
 */
#include "native_graphics/bridge/scene/native_geometry_lookups.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <memory>
#include <vector>

namespace qel::native {
namespace {

constexpr std::uint32_t kVertex = 0x82100000;
constexpr std::uint32_t kIndex = 0x82100100;
constexpr std::uint32_t kVertexPhysical = 0x00100000;
constexpr std::uint32_t kIndexPhysical = 0x00100100;
constexpr std::uint32_t kSize = 64;

class GeometryLookupsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    vertex_bytes.assign(kSize, 1);
    index_bytes.assign(kSize, 2);
    const std::lock_guard<std::mutex> lock(hub.mutex);
    RegisterNativeGeometryBufferLocked(hub, kVertex, kVertexPhysical, kSize, 11);
    RegisterNativeGeometryBufferLocked(hub, kIndex, kIndexPhysical, kSize, 22);
  }
  NativeGeometryBufferQuery Query(std::uint32_t address, std::uint32_t physical, std::vector<std::uint8_t>& bytes,
                                  NativeGeometryBytes candidate) {
    // Points straight at the vector's bytes, so a test that changes a byte afterwards plays the
    // guest writing to its buffer.
    return {address, physical, bytes.data(), bytes.size(), std::move(candidate)};
  }
  NativeGeometryLookupResult Resolve(const NativeGeometryVerifyPolicy& policy,
                                     NativeGeometryLookupReport* report = nullptr) {
    auto result =
        ResolveNativeGeometryBuffers(hub, Query(kVertex, kVertexPhysical, vertex_bytes, vertex_candidate),
                                     Query(kIndex, kIndexPhysical, index_bytes, index_candidate), report, policy);
    // Feeds the bytes back as the candidates of the next lookup, which is what lets it skip the
    // comparison. A refused lookup keeps the earlier candidates.
    if (result.found) {
      vertex_candidate = result.buffers[0].bytes;
      index_candidate = result.buffers[1].bytes;
    }
    return result;
  }
  // Stores nothing, as a hit returns the candidates it was given. It still counts as a use, which
  // moves the schedule on.
  bool Fast(const NativeGeometryVerifyPolicy& policy) {
    return FindCachedNativeGeometryBuffers(hub, Query(kVertex, kVertexPhysical, vertex_bytes, vertex_candidate),
                                           Query(kIndex, kIndexPhysical, index_bytes, index_candidate), policy)
        .found;
  }

  NativeWriteSubscriptionHub hub;
  std::vector<std::uint8_t> vertex_bytes;
  std::vector<std::uint8_t> index_bytes;
  NativeGeometryBytes vertex_candidate;
  NativeGeometryBytes index_candidate;
};

TEST_F(GeometryLookupsTest, OpenWritersBlockTheLookupsTheyCouldTouch) {
  struct Case {
    const char* title;
    GuestPhysicalRange range;
    std::uint32_t kind;
    bool blocks;
    std::uint64_t unranged;
  };
  // Ranges are a start and a length, with the end exclusive. Offset 63 with length 1 touches the
  // last vertex byte and blocks; a range starting at offset 64 does not, and its 0x80 bytes end at
  // 0x001000C0, short of the index buffer at 0x00100100. A writer without a range could touch
  // anything and blocks everywhere.
  const Case cases[] = {
      {"unranged, far away", {}, 3, true, 1},
      {"unranged of kind 9 counts under 0", {}, 9, true, 1},
      {"overlapping the vertex buffer", {kVertexPhysical + 63, 1, true}, 5, true, 0},
      {"overlapping the index buffer", {kIndexPhysical - 1, 2, true}, 1, true, 0},
      {"starting at the vertex buffer's end", {kVertexPhysical + kSize, 0x80, true}, 1, false, 0},
      {"ending where the vertex buffer starts", {kVertexPhysical - 0x40, 0x40, true}, 1, false, 0},
      {"past both", {kIndexPhysical + kSize, 0x40, true}, 1, false, 0},
  };
  for (const Case& c : cases) {
    NativeWriterTransaction writer(&hub, c.range, static_cast<NativeWriterKind>(c.kind));
    NativeGeometryLookupReport report;
    // Compares on every use, so a refusal here can only come from the writer and not from the
    // schedule.
    const auto result = Resolve({0, 0, true}, &report);
    EXPECT_EQ(result.found, !c.blocks) << c.title;
    EXPECT_FALSE(Fast({0, 16, false})) << c.title;  // any open writer stops the fast path
    if (!c.blocks) continue;
    EXPECT_EQ(report.reason, 2u) << c.title;
    EXPECT_EQ(report.active, 1u) << c.title;
    EXPECT_EQ(report.unranged_writers, c.unranged) << c.title;
    // One writer is open, counted either as unranged or as overlapping, so the two counts add up
    // to 1.
    EXPECT_EQ(report.overlapping_writers, 1 - c.unranged) << c.title;
    EXPECT_EQ(report.same_thread_writers, 1u) << c.title;
    EXPECT_EQ(report.release_writers, c.kind == 5 ? 1u : 0u) << c.title;
    if (c.unranged != 0) {
      // Kinds up to 5 have their own slot; a higher one such as 9 is counted in slot 0 and does
      // not index past the known kinds.
      EXPECT_EQ(report.unranged_by_kind[c.kind <= 5 ? c.kind : 0], 1u) << c.title;
    }
  }
}

TEST_F(GeometryLookupsTest, SamplingScheduleOfInitialEightAndInterval256) {
  const NativeGeometryVerifyPolicy policy{8, 256, false};
  std::vector<int> compared;
  // Each lookup is one use of both buffers, so the loop variable equals the use number the
  // schedule sees. Running to 256 inclusive reaches the first comparison due by the interval.
  for (int use = 0; use <= 256; ++use) {
    const auto result = Resolve(policy);
    ASSERT_TRUE(result.found);
    if (result.buffers[0].compared) compared.push_back(use);
  }
  const std::vector<int> expected = {0, 1, 2, 3, 4, 5, 6, 7, 256};
  EXPECT_EQ(compared, expected);
  // Comparisons are counted per buffer: nine compared uses of two buffers make 18.
  EXPECT_EQ(hub.geometry.comparisons, 2 * expected.size());
}

TEST_F(GeometryLookupsTest, TheFastPathTakesOnlyTrustedUsesOffTheSchedule) {
  const NativeGeometryVerifyPolicy policy{2, 4, false};
  EXPECT_FALSE(Fast(policy));  // no candidates yet
  Resolve(policy);
  Resolve(policy);  // uses 0 and 1 compared
  std::vector<bool> fast;
  for (int i = 0; i < 4; ++i) {
    const bool found = Fast(policy);
    fast.push_back(found);
    // A refused fast lookup leaves its use to the full one, as a caller would do it.
    if (!found) Resolve(policy);
  }
  // Uses 2 and 3 skip; use 4 is due, so the full lookup takes it; 5 skips.
  EXPECT_EQ(fast, (std::vector<bool>{true, true, false, true}));
  // An interval of 0 and the compare-always flag both rule the fast path out, whatever the use
  // number.
  EXPECT_FALSE(Fast({2, 0, false}));
  EXPECT_FALSE(Fast({2, 4, true}));
  // One buffer for both never takes the fast path.
  EXPECT_FALSE(FindCachedNativeGeometryBuffers(hub, Query(kVertex, kVertexPhysical, vertex_bytes, vertex_candidate),
                                               Query(kVertex, kVertexPhysical, vertex_bytes, vertex_candidate), policy)
                   .found);
}

TEST_F(GeometryLookupsTest, GuardedAcquisitionAnswersOnlyForTrustedUsesAndNeverReads) {
  const NativeGeometryVerifyPolicy policy{2, 4, false};
  const auto guarded = [&](const NativeGeometryVerifyPolicy& with) {
    // No guest bytes: a use that must compare gets no answer.
    return AcquireGuarded(hub, Query(kVertex, kVertexPhysical, vertex_bytes, vertex_candidate),
                          Query(kIndex, kIndexPhysical, index_bytes, index_candidate), with);
  };
  EXPECT_FALSE(guarded(policy).found);  // nothing retained yet
  Resolve(policy);
  Resolve(policy);  // uses 0 and 1 compared
  std::vector<bool> answered;
  for (int i = 0; i < 4; ++i) {
    const NativeGeometryLookupResult result = guarded(policy);
    answered.push_back(result.found);
    if (result.found) {
      EXPECT_EQ(result.buffers[0].bytes, vertex_candidate);
      EXPECT_EQ(result.buffers[1].bytes, index_candidate);
      EXPECT_TRUE(result.buffers[0].trusted);
      EXPECT_EQ(result.buffers[0].identity, 11u);
      EXPECT_EQ(result.buffers[1].identity, 22u);
    } else {
      Resolve(policy);
    }
  }
  EXPECT_EQ(answered, (std::vector<bool>{true, true, false, true}));
  EXPECT_EQ(ReadNativeGeometrySchedule(hub).trusted, 6u);
  struct Case {
    const char* title;
    NativeGeometryVerifyPolicy policy;
    std::function<void()> change;
  };
  // Uses 0 to 5 are spent, so the next is 6, which an interval of 4 would let through. Each
  // refusal therefore comes from its own cause. The new revision is last because nothing undoes
  // it.
  const Case refusals[] = {
      {"compare always", {2, 4, true}, [] {}},
      {"interval 0", {2, 0, false}, [] {}},
      {"a writer over the index buffer", policy, [] {}},
      {"a new revision", policy,
       [&] {
         const std::lock_guard<std::mutex> lock(hub.mutex);
         AdvanceNativeGeometryRevision(hub.geometry, hub.geometry.buffers.at(kVertex));
       }},
  };
  for (const Case& c : refusals) {
    c.change();
    // Holds a writer for the one case that needs it and closes it at the end of the iteration,
    // before the next case runs.
    std::optional<NativeWriterTransaction> writer;
    if (std::string(c.title) == "a writer over the index buffer") {
      writer.emplace(&hub, GuestPhysicalRange{kIndexPhysical, 4, true}, NativeWriterKind::kBulk);
    }
    EXPECT_FALSE(guarded(c.policy).found) << c.title;
  }
}

TEST_F(GeometryLookupsTest, AStaleTrustedCandidateSetsTheMissLatch) {
  const NativeGeometryVerifyPolicy policy{0, 4, false};
  Resolve(policy);
  const NativeGeometryBytes first = vertex_candidate;
  auto result = Resolve(policy);  // use 1, trusted: skipped
  EXPECT_FALSE(result.buffers[0].compared);
  EXPECT_EQ(result.buffers[0].bytes, first);
  Resolve(policy);
  Resolve(policy);
  // Changed without a writer or a new revision, so nothing but a comparison can notice it.
  vertex_bytes[5] = 9;
  result = Resolve(policy);  // use 4 compares and finds the change
  EXPECT_TRUE(result.buffers[0].compared);
  EXPECT_TRUE(result.buffers[0].stale);
  EXPECT_NE(result.buffers[0].bytes, first);
  EXPECT_EQ((*result.buffers[0].bytes)[5], 9);
  EXPECT_TRUE(hub.geometry.miss_latch);
  EXPECT_EQ(hub.geometry.stale_candidates, 1u);
  // The latch stops the fast path for the whole hub, although use 5 is off the schedule.
  EXPECT_FALSE(Fast(policy));
  result = Resolve(policy);  // use 5 would skip, but the latch compares
  EXPECT_TRUE(result.buffers[0].compared);
  EXPECT_EQ(result.buffers[0].bytes, vertex_candidate);
}

TEST_F(GeometryLookupsTest, AMovedRevisionIsNeverTrusted) {
  // With an interval of 1000 the schedule asks for no comparison at use 1, so the one seen below
  // is due to the revision.
  const NativeGeometryVerifyPolicy policy{0, 1000, false};
  Resolve(policy);
  {
    const std::lock_guard<std::mutex> lock(hub.mutex);
    // Moves the index buffer's revision but not its bytes. The two sides are judged apart: the
    // vertex side stays trusted and skips, while the index side is compared and found equal, so it
    // is not stale.
    ++hub.geometry.buffers[kIndex].revision;
  }
  EXPECT_FALSE(Fast(policy));
  const auto result = Resolve(policy);
  EXPECT_TRUE(result.buffers[0].trusted);
  EXPECT_FALSE(result.buffers[0].compared);
  EXPECT_FALSE(result.buffers[1].trusted);
  EXPECT_TRUE(result.buffers[1].compared);
  EXPECT_FALSE(result.buffers[1].stale);
}

TEST_F(GeometryLookupsTest, RefusalsReportWhyAndTouchNothing) {
  struct Case {
    const char* title;
    NativeGeometryBufferQuery vertex;
    NativeGeometryBufferQuery index;
    std::uint32_t status;
    std::uint32_t address;
  };
  // Status 3 means the address is not registered, 4 that it is but the physical address or the
  // guest bytes do not fit. If both sides fail, the vertex side is the one reported.
  const Case cases[] = {
      {"both missing", Query(0x1000, 0, vertex_bytes, nullptr), Query(0x2000, 0, index_bytes, nullptr), 3, 0x1000},
      {"index missing", Query(kVertex, kVertexPhysical, vertex_bytes, nullptr), Query(0x2000, 0, index_bytes, nullptr),
       3, 0x2000},
      {"index elsewhere", Query(kVertex, kVertexPhysical, vertex_bytes, nullptr),
       Query(kIndex, kIndexPhysical + 4, index_bytes, nullptr), 4, kIndex},
      {"no guest bytes",
       {kVertex, kVertexPhysical, nullptr, kSize, nullptr},
       Query(kIndex, kIndexPhysical, index_bytes, nullptr),
       4,
       kVertex},
  };
  for (const Case& c : cases) {
    NativeGeometryLookupReport report;
    const auto result = ResolveNativeGeometryBuffers(hub, c.vertex, c.index, &report, {0, 0, false});
    EXPECT_FALSE(result.found) << c.title;
    EXPECT_EQ(report.reason, c.status) << c.title;
    EXPECT_EQ(report.key, c.address) << c.title;
    // The report is optional: with a null pointer the same query is refused in the same way.
    EXPECT_FALSE(ResolveNativeGeometryBuffers(hub, c.vertex, c.index, nullptr, {0, 0, false}).found) << c.title;
  }
  // Eight refused lookups have gone by, and neither a use nor a comparison was counted, so
  // refusals do not shift the schedule.
  EXPECT_EQ(hub.geometry.buffers[kVertex].uses, 0u);
  EXPECT_EQ(hub.geometry.comparisons, 0u);
  {
    const std::lock_guard<std::mutex> lock(hub.mutex);
    // Once revisions have run out, even a valid pair is refused, with reason 1.
    hub.geometry.revisions_exhausted = true;
  }
  NativeGeometryLookupReport report;
  EXPECT_FALSE(Resolve({0, 0, false}, &report).found);
  EXPECT_EQ(report.reason, 1u);
}

TEST_F(GeometryLookupsTest, EqualBytesKeepTheCandidateItself) {
  // Equal to the guest's bytes but a separate object the hub has not seen. The comparison keeps
  // this very vector instead of making a copy, so a caller's pointer stays the same while the
  // contents do.
  auto same = std::make_shared<const std::vector<std::uint8_t>>(vertex_bytes);
  vertex_candidate = same;
  const auto result = Resolve({0, 0, false});
  EXPECT_EQ(result.buffers[0].bytes, same);
  EXPECT_FALSE(result.buffers[0].stale);
  EXPECT_FALSE(hub.geometry.miss_latch);
}

}  // namespace
}  // namespace qel::native
