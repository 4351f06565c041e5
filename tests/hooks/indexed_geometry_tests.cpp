/*
 * Tests how an indexed draw finds its vertex and index bytes and gets a native mesh from them. A
 * draw first has its ownership resolved, from buffer registrations or else from guest headers, and
 * then has its geometry acquired; the fixture's Run keeps that order. The registrations share one
 * write hub, whose stamps and compare schedule decide whether a buffer's bytes are compared again
 * or its snapshot is trusted. Flags outlive a test, so the fixture puts them back around each one.
 * Results are judged by counters, log lines, error texts and what the registrations hold
 * afterwards.
 */
#include "native_graphics/hooks/draw/native_indexed_geometry.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "guest_records.h"
#include "kuv/byte_order.h"
#include "kuv/memory/memory.h"
#include "native_graphics/bridge/guest_reader.h"
#include "native_graphics/options/native_renderer_options.h"
#include "resources/mesh_test_fixture.h"
#include "test_support/log_capture.h"

KUV_DECLARE_bool(qel_native_guest_heap_reads);

namespace qel::native::test {
namespace {

// The tests work in one committed guest arena: the two buffer headers sit 0x100 apart at its
// start, the vertex bytes at +0x1000 and the index bytes at +0x2000.
constexpr std::uint32_t kArena = 0x00100000;
constexpr std::uint32_t kArenaSize = 0x10000;
constexpr std::uint32_t kVertexBuffer = kArena;
constexpr std::uint32_t kIndexBuffer = kArena + 0x100;
constexpr std::uint32_t kVertexData = kArena + 0x1000;
constexpr std::uint32_t kIndexData = kArena + 0x2000;
constexpr std::uint32_t kVertexCount = 4;
// Caller address with which a draw is eligible for the prepared path, as the prepared hit test
// asserts. Draw() defaults to a different caller, and the tests that count compares rely on
// reaching acquisition each time.
constexpr std::uint32_t kQueuedSite = 0x821D97E8;

// A mesh watch audit that accepts every range and counts what it saw.
class CountingMeshWatch final : public NativeIndexedMeshWatch {
 public:
  // The ticket keeps the announced size in 32 bits so that Record can hold the delivered bytes
  // against it. Equal begun and recorded counts show that no announced range was left unread.
  NativeMeshAuditTicket Begin(std::uint32_t guest_address, std::uint64_t size) override {
    ++begun;
    return {guest_address, static_cast<std::uint32_t>(size), 0, nullptr, true};
  }
  void Record(const NativeMeshAuditTicket& ticket, NativeByteSpan bytes) override {
    if (ticket.size != bytes.size()) throw std::runtime_error("invalid mesh audit observation");
    ++recorded;
  }
  std::string CountersLine() const override { return "Native mesh watch audit: checked=" + std::to_string(begun); }
  int begun = 0;
  int recorded = 0;
};

// Flag values a test can change by name. The defaults are the state the fixture starts from and
// returns to, so Apply({}) is also the reset, and a test that names one field puts the others back
// to their defaults.
struct Options {
  bool prepared = true;
  bool seam = true;
  bool owned_mesh_hit = true;
  bool retirement_audit = false;
  std::int32_t initial = 8;
  std::int32_t interval = 256;
};

void Apply(const Options& options) {
  FLAGS_qel_native_prepared_geometry_storage_() = options.prepared;
  FLAGS_qel_native_seam_draws_storage_() = options.seam;
  FLAGS_qel_native_owned_mesh_hit_storage_() = options.owned_mesh_hit;
  FLAGS_qel_native_retirement_audit_storage_() = options.retirement_audit;
  FLAGS_qel_native_geometry_verify_initial_storage_() = options.initial;
  FLAGS_qel_native_geometry_verify_interval_storage_() = options.interval;
}

class IndexedGeometryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    FLAGS_qel_native_guest_heap_reads_storage_() = true;
    Apply({});
    ResetIndexedGeometryCountersForTest();
    // An ASSERT, because the copies below write through host addresses that must be backed by
    // committed pages; going on after a failed allocation could crash the whole run.
    ASSERT_TRUE(memory.LookupHeap(kArena)->AllocFixed(
        kArena, kArenaSize, kuv::memory::kMemoryAllocationReserve | kuv::memory::kMemoryAllocationCommit,
        kuv::memory::kMemoryProtectRead | kuv::memory::kMemoryProtectWrite));
    WriteBytes(kVertexData, ColoredVertices(kVertexCount));
    // Two triangles over the four vertices, 0 1 2 and 2 1 3. Six 16-bit indices make 12 bytes, the
    // size that RegisterBoth and WriteHeaders describe.
    WriteBytes(kIndexData, Indices16({0, 1, 2, 2, 1, 3}));
    services.buffers = &buffers;
    services.meshes = &meshes;
    services.backend = &backend;
  }
  void TearDown() override { Apply({}); }

  void WriteBytes(std::uint32_t address, const std::vector<std::uint8_t>& bytes) {
    std::copy(bytes.begin(), bytes.end(), memory.TranslateVirtual(address));
  }
  // Stores the word big-endian, as the guest reads it. Nothing is reported to the write hub, so a
  // test can use this to change bytes without the guards noticing.
  void SetWord(std::uint32_t address, std::uint32_t value) { kuv::StoreBE32(memory.TranslateVirtual(address), value); }
  // Both buffers registered in the physical window (physical = guest address here).
  void RegisterBoth(bool physical = true) {
    // Without a physical address a buffer is not guarded, and its bytes are compared on each draw.
    const auto at = [&](std::uint32_t data) { return physical ? std::optional<std::uint32_t>(data) : std::nullopt; };
    buffers.Register(kVertexBuffer, NativeModelBufferKind::kVertex, kVertexData, demo::kGuestMeshVertexStride,
                     kVertexCount, at(kVertexData));
    buffers.Register(kIndexBuffer, NativeModelBufferKind::kIndex, kIndexData, 2, 6, at(kIndexData));
  }
  // The guest headers a buffer without a registration is read from.
  void WriteHeaders(std::uint32_t vertex_bytes = kVertexCount * demo::kGuestMeshVertexStride) {
    // Extra bits are mixed into both words, and the reader has to strip them: the address gets its
    // two low bits set, the size gets bits 1 and 28. A size of 64 is stored as 0x10000042 and must
    // come back as 64.
    SetWord(kVertexBuffer + 0x18, kVertexData | 3);
    SetWord(kVertexBuffer + 0x1C, vertex_bytes | 0x10000002);
    SetWord(kIndexBuffer, 0x20000002);
    SetWord(kIndexBuffer + 0x18, kIndexData);
    SetWord(kIndexBuffer + 0x1C, 12);
  }

  // Describes a draw of the two triangles but leaves its ownership open: the data address, byte
  // count and registration results are filled in by ResolveIndexedGeometryOwnership. The request
  // number rises with each call, so two draws of one test never share it.
  NativeIndexedGeometryDraw Draw(std::uint32_t caller = 0x82300000) {
    NativeIndexedGeometryDraw draw;
    draw.request = ++requests;
    draw.primitive = 4;
    draw.count = 6;
    draw.caller = caller;
    draw.vertex_buffer = kVertexBuffer;
    draw.stride = demo::kGuestMeshVertexStride;
    draw.index_buffer = kIndexBuffer;
    draw.declaration = 0x82400000;
    draw.declaration_identity = declaration;
    draw.vertex_shader = 0x82500000;
    draw.pixel_shader = 0x82500100;
    return draw;
  }
  // Ownership then acquisition, as the override runs them.
  NativeIndexedGeometry Run(NativeIndexedGeometryDraw& draw, bool* rejected = nullptr) {
    // Writes its findings into the caller's draw, which acquisition then reads. Run takes the draw
    // by reference so that a test can pass the resolved draw on to LogIndexedGeometryStatistics.
    ResolveIndexedGeometryOwnership(services, reader, draw);
    bool geometry_rejected = false;
    NativeIndexedGeometry result;
    try {
      result = AcquireIndexedGeometry(services, reader, shader.View(), draw, geometry_rejected);
    } catch (...) {
      // A refused draw leaves by exception, so the flag is copied out here as well as on the
      // normal path; otherwise a test could not tell a guarded rejection from some other error.
      if (rejected) *rejected = geometry_rejected;
      throw;
    }
    if (rejected) *rejected = geometry_rejected;
    return result;
  }
  // Takes the draw by value, so what Run resolves does not show up in the caller's copy.
  std::string ErrorOfDraw(NativeIndexedGeometryDraw draw, bool* rejected = nullptr) {
    return ErrorOf([&] { Run(draw, rejected); });
  }

  // Members are destroyed in reverse order, so the reader goes before the memory it reads and the
  // subscriptions before the hub they point to. Keep each member below the ones it refers to.
  kuv::memory::Memory memory;
  GuestReader reader{memory.virtual_membase(), &memory};
  NativeWriteSubscriptionHub hub;
  NativeWriteSubscriptions buffers{&hub};
  NativeMeshCache meshes{0x4000000, 1024, false};
  MeshTestBackend backend;
  MeshTestShader shader{{FloatInput("POSITION"), FloatInput("COLOR")}};
  std::shared_ptr<const NativeDeclaration> declaration = MakeNativeDeclaration(demo::GuestColoredVertexDeclaration());
  NativeIndexedGeometryServices services;
  std::uint64_t requests = 0;
};

// Only ownership is resolved here, so no mesh is built. A missing vertex registration beside a
// present index registration counts as category 2. Its line is logged for the first eight counts
// and then at powers of two: 40 draws give 1 to 8, 16 and 32, ten lines in all.
TEST_F(IndexedGeometryTest, TheGuestHeaderFallbackLineIsSampledByCategoryCount) {
  // The index buffer is registered, the vertex buffer is not.
  buffers.Register(kIndexBuffer, NativeModelBufferKind::kIndex, kIndexData, 2, 6, kIndexData);
  WriteHeaders();
  const qel::test::LogCapture log;
  for (int draw = 0; draw < 40; ++draw) {
    NativeIndexedGeometryDraw made = Draw();
    ResolveIndexedGeometryOwnership(services, reader, made);
    EXPECT_EQ(made.vertex_data, kVertexData);
    EXPECT_EQ(made.vertex_bytes, kVertexCount * demo::kGuestMeshVertexStride);
    EXPECT_FALSE(made.native_vb);
    EXPECT_TRUE(made.native_ib);
  }
  for (std::uint64_t count = 1; count <= 40; ++count) {
    const bool logged = count <= 8 || count == 16 || count == 32;
    // The text after the number is part of the match; without it, count 1 would also be found in
    // 16 and count 3 in 32.
    EXPECT_EQ(log.Contains("missing creator/lifetime ownership") &&
                  log.Contains(", category_count=" + std::to_string(count) + " (before header read"),
              logged)
        << count;
  }
  EXPECT_TRUE(log.Contains("Native indexed guest-header fallback: registered_vb=false, registered_ib=true, "
                           "VB=0x100000, IB=0x100100, caller=0x82300000, VS=0x82500000, category_count=1"));
  const NativeIndexedGeometryCounters counters = IndexedGeometryCountersForTest();
  EXPECT_EQ(counters.categories[2], 40u);
  EXPECT_EQ(counters.attempts, 40u);
  EXPECT_EQ(log.Count("Native indexed ownership coverage: attempts="), 8u + 2u);  // 1..8, 16, 32
}

// The headers supply addresses and sizes, but that is not enough to draw: with neither buffer
// registered, acquisition throws and sets the rejected flag. The one refusal shows up twice in the
// counters, as unavailable and under reason 3.
TEST_F(IndexedGeometryTest, AnUnregisteredPairIsReadFromItsHeadersAndRejected) {
  WriteHeaders();
  NativeIndexedGeometryDraw draw = Draw();
  bool rejected = false;
  const qel::test::LogCapture log;
  EXPECT_EQ(ErrorOfDraw(draw, &rejected), "native geometry guarded acquisition failed; live fallback rejected");
  EXPECT_TRUE(rejected);
  EXPECT_EQ(IndexedGeometryCountersForTest().unavailable, 1u);
  EXPECT_EQ(IndexedGeometryCountersForTest().rejections[3], 1u);  // missing
  EXPECT_TRUE(log.Contains("Native geometry snapshot rejection: unavailable=1, unknown=0, active=0, missing=1"));
  EXPECT_TRUE(log.Contains("Native geometry active write ranges: overlapping=0"));
  EXPECT_TRUE(log.Contains("Native geometry unknown writer providers: unspecified=0"));
}

// Initial is held to 0 through 65536 and interval to at most 1048576. Either audit overrides both
// with zero and asks for a compare on each use, whatever the flags say.
TEST_F(IndexedGeometryTest, TheVerifyScheduleIsClampedAndZeroUnderAnAudit) {
  struct Case {
    const char* title;
    Options options;
    bool mesh_watch;
    std::uint64_t initial, interval;
    bool compare_always;
  };
  const Case cases[] = {
      {"defaults", {}, false, 8, 256, false},
      {"interval above the limit", {.interval = 2000000}, false, 8, 1048576, false},
      {"negative initial", {.initial = -5}, false, 0, 256, false},
      {"initial above the limit", {.initial = 70000}, false, 65536, 256, false},
      {"mesh watch audit", {}, true, 0, 0, true},
      {"retirement audit", {.retirement_audit = true}, false, 0, 0, true},
  };
  for (const Case& c : cases) {
    Apply(c.options);
    const NativeGeometryVerifyPolicy policy = IndexedGeometryVerifySchedule(c.mesh_watch);
    EXPECT_EQ(policy.initial, c.initial) << c.title;
    EXPECT_EQ(policy.interval, c.interval) << c.title;
    EXPECT_EQ(policy.compare_always, c.compare_always) << c.title;
  }
}

// An audit must see the bytes of each draw, so no snapshot may be trusted while a watch is
// attached. Three draws with a vertex and an index range each give 6 observations.
TEST_F(IndexedGeometryTest, AMeshWatchAuditObservesBothRangesAndTheScheduleIsSentAsZero) {
  RegisterBoth();
  auto watch = std::make_shared<CountingMeshWatch>();
  services.mesh_watch = watch;
  const qel::test::LogCapture log;
  for (int i = 0; i < 3; ++i) {
    NativeIndexedGeometryDraw draw = Draw();
    ASSERT_NE(Run(draw).mesh, nullptr);
  }
  // Every draw compared (no guarded reuse), each observing two ranges.
  EXPECT_EQ(watch->begun, 6);
  EXPECT_EQ(watch->recorded, 6);
  EXPECT_TRUE(log.Contains("interval=0, initial=0 (trusted observations"));
  EXPECT_EQ(ReadNativeGeometrySchedule(hub).trusted, 0u);
}

TEST_F(IndexedGeometryTest, GuardedSnapshotsAreTrustedOnceProven) {
  Apply({.initial = 2, .interval = 4});
  RegisterBoth();
  std::vector<bool> guarded_without_read;
  for (int i = 0; i < 6; ++i) {
    // Read before the draw, so an unchanged value afterwards means that this draw compared no
    // bytes and relied on its snapshots.
    const std::uint64_t compared = ReadNativeGeometrySchedule(hub).compared;
    NativeIndexedGeometryDraw draw = Draw();
    const NativeIndexedGeometry geometry = Run(draw);
    ASSERT_NE(geometry.mesh, nullptr);
    EXPECT_TRUE(geometry.guarded);
    guarded_without_read.push_back(ReadNativeGeometrySchedule(hub).compared == compared);
  }
  // Uses 0 and 1 compare (initial), 4 is sampled; 2, 3 and 5 are trusted.
  EXPECT_EQ(guarded_without_read, (std::vector<bool>{false, false, true, true, false, true}));
  EXPECT_EQ(IndexedGeometryCountersForTest().guarded, 6u);
  // The first draw handed its storages and snapshots to the registrations.
  EXPECT_TRUE(buffers.Find(kVertexBuffer)->vertex_storage);
  EXPECT_TRUE(buffers.Find(kIndexBuffer)->index_buffer);
  EXPECT_TRUE(buffers.Find(kVertexBuffer)->vertex_snapshot);
  // Six draws of unchanged bytes share one mesh, including the three that compared; a compare that
  // finds no change must not cause a rebuild.
  EXPECT_EQ(meshes.counters().builds, 1u);
}

// With initial 1 and interval 3, use 0 compares, uses 1 and 2 are trusted and use 3 is sampled.
// The two draws before the change take uses 0 and 1, so the change goes unseen for exactly one
// draw.
TEST_F(IndexedGeometryTest, AnUnreportedChangeWarnsForEachBufferAndStillDraws) {
  Apply({.initial = 1, .interval = 3});
  RegisterBoth();
  for (int i = 0; i < 2; ++i) {
    NativeIndexedGeometryDraw draw = Draw();
    Run(draw);
  }
  // Both buffers change without any write report; use 3 compares.
  SetWord(kVertexData, 0x3F800000);  // vertex 0's x becomes 1.0
  // Swapping the second and third index turns entry 1 from 1 into 2. The check on the mesh's
  // indices below uses that entry to prove that the new bytes were drawn, not only reported.
  WriteBytes(kIndexData, Indices16({0, 2, 1, 2, 1, 3}));
  const qel::test::LogCapture log;
  NativeIndexedGeometryDraw trusted = Draw();
  Run(trusted);  // use 2: trusted, the change goes unseen
  EXPECT_FALSE(log.Contains("unreported change"));
  NativeIndexedGeometryDraw sampled = Draw();
  const NativeIndexedGeometry geometry = Run(sampled);
  ASSERT_NE(geometry.mesh, nullptr);
  EXPECT_EQ(log.Count("Native geometry revision audit: unreported change"), 2u);
  EXPECT_TRUE(log.Contains("owner=0x100000, index=false"));
  EXPECT_TRUE(log.Contains("owner=0x100100, index=true"));
  EXPECT_EQ(geometry.mesh->index_buffer()->indices()[1], 2u);
  // Sampling is revoked for the run: every later draw compares.
  const std::uint64_t compared = ReadNativeGeometrySchedule(hub).compared;
  // This is use 4, which the schedule alone would have trusted: it is past the initial use and no
  // multiple of 3. The two added compares, one for each buffer, therefore come from the
  // revocation.
  NativeIndexedGeometryDraw after = Draw();
  Run(after);
  EXPECT_EQ(ReadNativeGeometrySchedule(hub).compared, compared + 2);
  EXPECT_TRUE(ReadNativeGeometrySchedule(hub).revoked);
}

// A compare needs an earlier snapshot. The first draw has none and counts as without a baseline
// for both buffers; the second is checked against what the first one left behind.
TEST_F(IndexedGeometryTest, TheRetirementAuditCountsCoverage) {
  Apply({.retirement_audit = true});
  RegisterBoth();
  const qel::test::LogCapture log;
  for (int i = 0; i < 2; ++i) {
    NativeIndexedGeometryDraw draw = Draw();
    Run(draw);
  }
  const NativeIndexedGeometryCounters counters = IndexedGeometryCountersForTest();
  EXPECT_EQ(counters.without_baseline_vb, 1u);
  EXPECT_EQ(counters.without_baseline_ib, 1u);
  EXPECT_EQ(counters.checked_vb, 1u);
  EXPECT_EQ(counters.checked_ib, 1u);
  EXPECT_TRUE(log.Contains("Native geometry revision audit coverage: checked_vb=1, checked_ib=1, without_baseline_vb=1"));
}

// With initial 0 and interval 1000 the second use is not due for a compare, so nothing stands in
// the way of the prepared hit. The hit must return the same mesh and cached draw, leave the
// acquisition counters alone and hand nothing new to the registrations.
TEST_F(IndexedGeometryTest, APreparedHitSkipsAcquisitionAndReportsNothing) {
  Apply({.initial = 0, .interval = 1000});
  RegisterBoth();
  NativeIndexedGeometryDraw first = Draw(kQueuedSite);
  const NativeIndexedGeometry built = Run(first);
  ASSERT_NE(built.cached_draw, nullptr);
  EXPECT_TRUE(built.prepared_eligible);
  EXPECT_FALSE(built.prepared_hit);
  // Held as copies, not as references into the registration, so that the comparison after the
  // second draw would notice a replaced storage or snapshot.
  const auto vertex_storage = buffers.Find(kVertexBuffer)->vertex_storage;
  const auto vertex_snapshot = buffers.Find(kVertexBuffer)->vertex_snapshot;
  ASSERT_TRUE(vertex_storage);
  const NativeIndexedGeometryCounters before = IndexedGeometryCountersForTest();
  const qel::test::LogCapture log;
  NativeIndexedGeometryDraw again = Draw(kQueuedSite);
  const NativeIndexedGeometry hit = Run(again);
  EXPECT_TRUE(hit.prepared_hit);
  EXPECT_EQ(hit.mesh, built.mesh);
  EXPECT_EQ(hit.cached_draw, built.cached_draw);
  const NativeIndexedGeometryCounters after = IndexedGeometryCountersForTest();
  EXPECT_EQ(after.prepared_hits, 1u);
  EXPECT_EQ(after.guarded, before.guarded);
  EXPECT_EQ(after.unavailable, before.unavailable);
  EXPECT_EQ(buffers.Find(kVertexBuffer)->vertex_storage, vertex_storage);
  EXPECT_EQ(buffers.Find(kVertexBuffer)->vertex_snapshot, vertex_snapshot);
  EXPECT_FALSE(log.Contains("Native geometry snapshot acquisition"));
}

// The buffers, shaders and caller match the first draw, and only the index count differs. Reusing
// the prepared draw would submit 6 indices where 3 were asked for, so the range has to be part of
// the match.
TEST_F(IndexedGeometryTest, APreparedDrawOfAnotherRangeIsNoHit) {
  Apply({.initial = 0, .interval = 1000});
  RegisterBoth();
  NativeIndexedGeometryDraw first = Draw(kQueuedSite);
  Run(first);
  NativeIndexedGeometryDraw other = Draw(kQueuedSite);
  other.count = 3;
  const NativeIndexedGeometry geometry = Run(other);
  EXPECT_FALSE(geometry.prepared_hit);
  ASSERT_NE(geometry.cached_draw, nullptr);
  EXPECT_EQ(geometry.cached_draw->index_count, 3u);
  EXPECT_EQ(IndexedGeometryCountersForTest().prepared_hits, 0u);
}

TEST_F(IndexedGeometryTest, BadGeometryFailsWithTheFixedTexts) {
  struct Case {
    const char* title;
    std::function<void(NativeIndexedGeometryDraw&)> change;
    bool registered;
    std::string error;
  };
  // The numbers sit just past each limit. First 3 plus count 6 ends at 9 of 6 indices; base 2 plus
  // index 3 gives vertex 5 of 4; an offset of all four vertices leaves no bytes. A header at
  // 0xFFFFFFE8 has its address word at +0x18, which is 0x100000000 and no longer fits 32 bits.
  const Case cases[] = {
      {"count 0", [](auto& d) { d.count = 0; }, true, "invalid native mesh index range/topology"},
      {"count 7", [](auto& d) { d.count = 7; }, true, "invalid native mesh index range/topology"},
      {"range past the indices", [](auto& d) { d.first = 3; }, true, "invalid native mesh index range/topology"},
      {"base past the vertices", [](auto& d) { d.base = 2; }, true, "native mesh index outside vertex buffer: index="},
      {"vertex header at 0xFFFFFFE8", [](auto& d) { d.vertex_buffer = 0xFFFFFFE8; }, false,
       "guest shader reference overflow"},
      {"index header at 0xFFFFFFF0", [](auto& d) { d.index_buffer = 0xFFFFFFF0; }, false,
       "guest shader reference overflow"},
      {"bytes at the offset", [](auto& d) { d.offset = kVertexCount * demo::kGuestMeshVertexStride; }, true,
       "unsupported indexed geometry bounds/topology"},
      {"no declaration", [](auto& d) { d.declaration_identity.reset(); }, true, ""},
  };
  // The cases that move a buffer's address miss its registration and fall back to the guest
  // headers; the others find both buffers registered and fail later.
  RegisterBoth();
  WriteHeaders();
  for (const Case& c : cases) {
    NativeIndexedGeometryDraw draw = Draw();
    c.change(draw);
    std::string error;
    try {
      Run(draw);
    } catch (const std::exception& thrown) {
      error = thrown.what();
    }
    // Only the opening of the message is compared, since it may go on with the offending values.
    // An empty expected text matches any message, and the next check then still demands that the
    // draw threw.
    EXPECT_EQ(error.substr(0, c.error.size()), c.error) << c.title << ": " << error;
    EXPECT_FALSE(error.empty()) << c.title;
  }
}

TEST_F(IndexedGeometryTest, VertexBytesAbove128MiBFromAHeaderAreRefused) {
  WriteHeaders(0x03FFFFFC);
  NativeIndexedGeometryDraw draw = Draw();
  ResolveIndexedGeometryOwnership(services, reader, draw);
  EXPECT_EQ(draw.vertex_bytes, 0x03FFFFFCu);
  // Four bytes above 128 MiB, set on the draw itself because the size read from the header,
  // 0x03FFFFFC, is still below that limit.
  draw.vertex_bytes = 0x8000004;
  EXPECT_EQ(ErrorOf([&] { ResolveIndexedGeometrySpans(reader, draw); }), "unsupported indexed geometry bounds/topology");
  // The size is fine again and the address is now the problem: 0xFFFFFFF0 plus offset 0x20 passes
  // the end of the 32-bit guest space.
  draw.vertex_bytes = 64;
  draw.vertex_data = 0xFFFFFFF0;
  draw.offset = 0x20;
  EXPECT_EQ(ErrorOf([&] { ResolveIndexedGeometrySpans(reader, draw); }), "guest shader reference overflow");
}

// With no physical address there is no guard to trust, so three draws of two buffers make six
// compares. The storages are still handed to the registrations.
TEST_F(IndexedGeometryTest, BuffersOutsideThePhysicalWindowCompareEveryDrawAndKeepTheirStorage) {
  RegisterBoth(false);
  for (int i = 0; i < 3; ++i) {
    NativeIndexedGeometryDraw draw = Draw();
    const NativeIndexedGeometry geometry = Run(draw);
    EXPECT_FALSE(geometry.guarded);
  }
  EXPECT_EQ(ReadNativeGeometrySchedule(hub).trusted, 0u);
  EXPECT_EQ(ReadNativeGeometrySchedule(hub).compared, 6u);
  EXPECT_TRUE(buffers.Find(kVertexBuffer)->vertex_storage);
  EXPECT_TRUE(buffers.Find(kIndexBuffer)->index_buffer);
}

// The upload line appears while uploaded is at most 20, and after that when submitted reaches a
// new multiple of 1000; the other two lines follow the same pattern with 100000.
TEST_F(IndexedGeometryTest, TheUploadLineAndItsHundredThousandLinesAreSampled) {
  RegisterBoth();
  NativeIndexedGeometryDraw draw = Draw();
  Run(draw);
  struct Case {
    NativeIndexedDrawTotals totals;
    bool upload;
    bool hundred_thousand;
  };
  const Case cases[] = {
      {{1, 0, 0}, true, true},
      {{20, 0, 5}, true, false},
      {{21, 0, 5}, false, false},
      {{500, 0, 1000}, true, false},
      {{501, 0, 1000}, false, false},  // the same multiple again
      {{502, 0, 1001}, false, false},
      {{500, 0, 200000}, true, true},
  };
  // The order of the cases matters: the statistics remember the last multiple logged, so 1000
  // counts the first time and not the second. Each case has its own log capture, which keeps the
  // earlier lines out of its result.
  for (const Case& c : cases) {
    const qel::test::LogCapture log;
    LogIndexedGeometryStatistics(services, draw, c.totals);
    EXPECT_EQ(log.Contains("Native indexed upload: uploaded="), c.upload) << c.totals.uploaded;
    EXPECT_EQ(log.Contains("Native prepared geometry: hits="), c.hundred_thousand) << c.totals.uploaded;
    EXPECT_EQ(log.Contains("Native model storage: vertices=1"), c.hundred_thousand) << c.totals.uploaded;
  }
}

TEST_F(IndexedGeometryTest, DrawsThatNeverSubmitLogTheUploadLineOnlyForTheirFirstTwenty) {
  RegisterBoth();
  const qel::test::LogCapture log;
  for (std::uint64_t uploaded = 1; uploaded <= 200; ++uploaded) {
    NativeIndexedGeometryDraw draw = Draw();
    Run(draw);
    LogIndexedGeometryStatistics(services, draw, {uploaded, uploaded, 0});
  }
  // Every one of the first 20 logs the lines (0 is a multiple of both);
  // submitted staying 0 afterwards does not make every later draw log them.
  EXPECT_EQ(log.Count("Native indexed upload: uploaded="), 20u);
  EXPECT_EQ(log.Count("Native prepared geometry: hits="), 20u);
}

TEST_F(IndexedGeometryTest, AWriteBatchBetweenTheReadAndTheReportRefusesTheReport) {
  RegisterBoth();
  NativeIndexedGeometryDraw draw = Draw();
  const NativeIndexedGeometry geometry = Run(draw);
  const NativeTrackedModelBuffer& vertex = *buffers.Find(kVertexBuffer);
  const NativeTrackedModelBuffer& index = *buffers.Find(kIndexBuffer);
  // Reads the hub's present stamp for a buffer. The report below stores the result, so it keeps
  // the state from before the invalidation even after the hub has moved on.
  const auto stamp = [&](std::uint32_t key) {
    const auto found = NativeGeometryRegistrationStamp(hub, key);
    return NativeGeometryStamp{found->first, found->second, true};
  };
  const NativeGeometryPairReport report{{kVertexBuffer, vertex.generation, stamp(kVertexBuffer), vertex.vertex_snapshot},
                                        {kIndexBuffer, index.generation, stamp(kIndexBuffer), index.index_snapshot},
                                        geometry.mesh->vertex_buffer(),
                                        geometry.mesh->index_buffer()};
  // Accepted, because nothing was written between the draw and the stamps. This shows that the
  // later refusal of the very same report is due to the write alone.
  EXPECT_TRUE(buffers.NotifyGeometryPair(report));
  // A batch marks the vertex buffer written: what was read before is stale.
  ASSERT_TRUE(buffers.Invalidate(kVertexBuffer));
  EXPECT_FALSE(buffers.Find(kVertexBuffer)->vertex_storage);
  EXPECT_FALSE(buffers.NotifyGeometryPair(report));
  // The single-buffer report has to be refused like the pair, and it carries the old stamp on
  // purpose; asking stamp() again would give the current one.
  EXPECT_FALSE(buffers.NotifyVertexRange(kVertexBuffer, vertex.generation, report.vertex.stamp,
                                         geometry.mesh->vertex_buffer()));
  EXPECT_FALSE(buffers.Find(kVertexBuffer)->vertex_storage);
  EXPECT_FALSE(buffers.Find(kVertexBuffer)->vertex_snapshot);
  // A physical buffer takes no stampless storage.
  EXPECT_FALSE(buffers.NotifyVertexStorage(kVertexBuffer, vertex.generation, geometry.mesh->vertex_buffer()));
  // The next draw reads the bytes again and reports them under the new stamp.
  NativeIndexedGeometryDraw again = Draw();
  Run(again);
  EXPECT_TRUE(buffers.Find(kVertexBuffer)->vertex_storage);
  EXPECT_TRUE(buffers.Find(kVertexBuffer)->vertex_snapshot);
}

TEST_F(IndexedGeometryTest, ARegistrationOfAnotherOwnerIsUsedAsItStands) {
  RegisterBoth();
  // Another owner (the static preload) registered the vertex buffer under
  // its own identity and key.
  {
    // The registration call expects the hub's mutex to be held already. The block ends the lock
    // before the draws, since a std::mutex must not be locked again by the thread that holds it.
    const std::lock_guard<std::mutex> lock(hub.mutex);
    RegisterNativeGeometryBufferLocked(hub, kVertexBuffer, 0x1234000, kVertexCount * demo::kGuestMeshVertexStride, 77);
  }
  const auto before = NativeGeometryRegistrationStamp(hub, kVertexBuffer);
  for (int i = 0; i < 3; ++i) {
    NativeIndexedGeometryDraw draw = Draw();
    ASSERT_NE(Run(draw).mesh, nullptr);
  }
  // Neither replaced nor moved on.
  EXPECT_EQ(NativeGeometryRegistrationStamp(hub, kVertexBuffer), before);
  EXPECT_EQ(hub.geometry.buffers.at(kVertexBuffer).physical, 0x1234000u);
  // The index buffer's registration is this step's own, under its lifetime.
  EXPECT_EQ(hub.geometry.buffers.at(kIndexBuffer).identity, buffers.Find(kIndexBuffer)->generation);
  // A new lifetime of an own registration's buffer replaces it.
  buffers.Register(kIndexBuffer, NativeModelBufferKind::kIndex, kIndexData, 2, 6, kIndexData);
  NativeIndexedGeometryDraw again = Draw();
  Run(again);
  EXPECT_EQ(hub.geometry.buffers.at(kIndexBuffer).identity, buffers.Find(kIndexBuffer)->generation);
}

TEST_F(IndexedGeometryTest, ThePreloadsMeshOverTheSameWordsIsNotTakenOver) {
  RegisterBoth();
  // The static preload keys its meshes by the same four words, fifth 0.
  const NativeMeshKey preload{{kVertexBuffer, kIndexBuffer, 0x82400000, 0x82500000, 0}};
  NativeMeshRequest request;
  const std::vector<std::uint8_t> vertices = ColoredVertices(kVertexCount);
  const std::vector<std::uint8_t> indices = Indices16({0, 1, 2, 2, 1, 3});
  request.declaration = declaration->bytes;
  request.guest_stride = demo::kGuestMeshVertexStride;
  request.vertices = vertices;
  request.indices = indices;
  request.index_size = 2;
  MeshTestShader other{{FloatInput("POSITION"), FloatInput("COLOR")}};
  ASSERT_NE(meshes.Acquire(backend, other.View(), preload, std::move(request)), nullptr);
  for (int i = 0; i < 3; ++i) {
    NativeIndexedGeometryDraw draw = Draw();
    Run(draw);
  }
  // One entry is the preloaded mesh and the other is shared by the three draws. One build would
  // mean that the draws took over the preloaded mesh; more than two, that they rebuilt their own.
  EXPECT_EQ(meshes.entry_count(), 2u);
  EXPECT_EQ(meshes.counters().builds, 2u);
}

TEST_F(IndexedGeometryTest, RandomDrawArgumentsAndHeaderWordsNeverCrash) {
  Apply({.initial = 1, .interval = 2});
  RegisterBoth();
  // A fixed seed makes the sequence the same on each run, so a failure can be repeated. The state
  // must not be zero, because the shifts and xors below would then yield nothing but zeros.
  std::uint64_t state = 0x9E3779B97F4A7C15ull;
  const auto next = [&] {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return static_cast<std::uint32_t>(state);
  };
  // Mostly the real value, else a value near it or an arbitrary word.
  const auto pick = [&](std::uint32_t near) {
    // One in eight picks is an arbitrary word and one in eight lies within 4 of the real value.
    // The sum wraps, so a pick near 0 can be 0xFFFFFFFC, which the cast for the base vertex turns
    // into -4.
    const std::uint32_t choice = next() % 8;
    return choice == 0 ? next() : choice == 1 ? near + (next() % 9) - 4 : near;
  };
  int drawn = 0;
  for (int i = 0; i < 4000; ++i) {
    // About a quarter of the draws use the prepared path's caller, so prepared draws are mixed
    // with changed bytes and odd arguments too.
    NativeIndexedGeometryDraw draw = Draw((next() & 3) == 0 ? kQueuedSite : 0x82300000);
    draw.first = pick(0);
    draw.count = pick(6);
    draw.base = static_cast<std::int32_t>(pick(0));
    draw.offset = (next() & 3) == 0 ? pick(0) : 0;
    draw.stride = (next() & 3) == 0 ? pick(demo::kGuestMeshVertexStride) : demo::kGuestMeshVertexStride;
    if ((next() & 3) == 0) draw.vertex_buffer = pick(kVertexBuffer);
    if ((next() & 3) == 0) draw.index_buffer = pick(kIndexBuffer);
    draw.reversed_depth = (next() & 1) != 0;
    if ((next() & 7) == 0) {
      SetWord(kVertexBuffer + 0x18, pick(kVertexData));
      SetWord(kVertexBuffer + 0x1C, pick(64));
      SetWord(kIndexBuffer, next());
      SetWord(kIndexBuffer + 0x18, pick(kIndexData));
      SetWord(kIndexBuffer + 0x1C, pick(12));
    }
    // Overwrites one of the three words that hold the six indices, without a write report. Indices
    // past the four vertices are the usual outcome.
    if ((next() & 15) == 0) SetWord(kIndexData + 4 * (next() % 3), next());
    try {
      Run(draw);
      ++drawn;
    } catch (const std::exception&) {
    }
  }
  // Refusals by exception are expected in the loop; this makes sure that some draws got through,
  // since a run of refusals alone would prove little.
  EXPECT_GT(drawn, 0);
  // Attempts are counted while ownership is resolved, so draws that throw later are included.
  EXPECT_EQ(IndexedGeometryCountersForTest().attempts, 4000u);
}

}  // namespace
}  // namespace qel::native::test
