/*
 * Checks how guest writes to physical memory are recorded, merged into batches and reported.
 * NotePhysicalGuestWriteOn filters a write and records it in the registry, which notifies
 * subscriptions on the touched pages. Drain hands over the collected batch and starts an empty
 * one, and AuditGeneratedWrites turns batches into log lines, keeping its counters in a separate
 * state object. Writes come from generated code or from a provider, and the two are counted apart.
 */
#include <gtest/gtest.h>

#include <memory>
#include <utility>
#include <vector>

#include "bridge/guest_memory_fixture.h"
#include "native_graphics/bridge/native_physical_writer_registry.h"
#include "native_graphics/bridge/native_tracked_model_buffers.h"
#include "native_graphics/options/native_renderer_options.h"
#include "test_support/log_capture.h"

namespace qel::native::test {
namespace {

// Stands for a write that carries no source location.
constexpr PhysicalWriterSite kNoSite{};

class PhysicalWriterRegistryTest : public GuestMemoryTest {
 protected:
  // Both audit options are cleared here, so a test that turns one on does not change the next test
  // of this fixture.
  void SetUp() override {
    GuestMemoryTest::SetUp();
    FLAGS_qel_native_shader_bridge_storage_() = true;
    FLAGS_qel_native_retirement_audit_storage_() = false;
    FLAGS_qel_native_mesh_watch_audit_storage_() = false;
  }
  void TearDown() override {
    FLAGS_qel_native_shader_bridge_storage_() = false;
    GuestMemoryTest::TearDown();
  }

  // A write through the 0xA0000000 view, where guest = 0xA0000000 + physical.
  void Write(std::uint32_t physical, std::uint32_t length, bool generated = true,
             const PhysicalWriterSite& site = kNoSite) {
    NotePhysicalGuestWriteOn(&memory, registry_, memory.virtual_membase(), 0xA0000000 + physical, length, false,
                             generated, site);
  }

  std::unique_ptr<PhysicalWriterRegistry> owned_ = std::make_unique<PhysicalWriterRegistry>();
  // Initialised from owned_, so it must stay declared after it.
  PhysicalWriterRegistry& registry_ = *owned_;
};

// Each row breaks one condition: the option, a nonzero length, an address inside the physical
// views, or the base of this memory. 0x9FFFFFFF lies one byte below the first view. The registry
// is shared by the rows, so Written() must still be false after every one.
TEST_F(PhysicalWriterRegistryTest, RefusedReportsRecordNothing) {
  struct Refused {
    const char* what;
    std::uint32_t address;
    std::uint32_t length;
    bool gate;
    const std::uint8_t* base;
  };
  const Refused cases[] = {
      {"gate off", 0xA0001000, 0x100, false, memory.virtual_membase()},
      {"length 0", 0xA0001000, 0, true, memory.virtual_membase()},
      {"below the views", 0x9FFFFFFF, 0x100, true, memory.virtual_membase()},
      {"virtual heap", 0x00100000, 0x100, true, memory.virtual_membase()},
      {"foreign base", 0xA0001000, 0x100, true, memory.virtual_membase() + 0x1000},
  };
  for (const Refused& refused : cases) {
    FLAGS_qel_native_shader_bridge_storage_() = refused.gate;
    NotePhysicalGuestWriteOn(&memory, registry_, refused.base, refused.address, refused.length, false, true, kNoSite);
    EXPECT_FALSE(registry_.Written()) << refused.what;
  }
}

// The first three writes touch end to end and become one range of 0x300 bytes. The gap from 0x1300
// to 0x1400 keeps the next range apart. The result is sorted by address although 0x5000 was
// written before 0x1400, and the call count still shows all five writes.
TEST_F(PhysicalWriterRegistryTest, TouchingRangesMerge) {
  Write(0x1000, 0x100);
  Write(0x1100, 0x100);
  Write(0x1200, 0x100);
  Write(0x5000, 0x10);
  Write(0x1400, 0x100);
  const PhysicalWriteBatch batch = registry_.Drain();
  const std::vector<PhysicalRange> expected = {{0x1000, 0x300}, {0x1400, 0x100}, {0x5000, 0x10}};
  EXPECT_EQ(batch.dirty_ranges, expected);
  EXPECT_EQ(batch.generated_calls, 5u);
  EXPECT_EQ(batch.write_samples.size(), 5u);
  EXPECT_FALSE(batch.all_dirty);
  EXPECT_FALSE(registry_.Written()) << "the drain resets the batch";
}

TEST_F(PhysicalWriterRegistryTest, TheRangeAfterTwoHundredFiftySixTurnsIntoPages) {
  // The writes lie 0x2000 apart, so they cannot merge and each falls in its own 4 KiB page. Up to
  // 256 ranges are kept as ranges; the 257th makes the batch switch to one bit per page. That last
  // write starts at 0x210000, which is page 528.
  for (std::uint32_t i = 0; i < 257; ++i) Write(0x10000 + i * 0x2000, 0x10);
  const PhysicalWriteBatch batch = registry_.Drain();
  ASSERT_TRUE(batch.page_bits);
  EXPECT_EQ(batch.page_bits->count(), 257u);
  EXPECT_TRUE(batch.page_bits->test((0x10000 + 256 * 0x2000) / 4096));
  EXPECT_EQ(batch.write_samples.size(), 32u) << "samples are capped";
  EXPECT_EQ(batch.generated_calls, 257u);
}

// The write ends at 0xE0000100, in another view than it started in, so it has no single physical
// range. Everything is then treated as dirty and both subscriptions are notified, though neither
// was overlapped. The hit counter rises by one for the write, not once per subscription.
TEST_F(PhysicalWriterRegistryTest, CrossHeapRangeNotifiesEverySubscriptionAndDirtiesAll) {
  registry_.Subscribe(7, 0x100000, 0x1000);
  registry_.Subscribe(8, 0x300000, 0x1000);
  // From the last 16 MiB page of the 0xC0000000 view into the 0xE0000000 view.
  NotePhysicalGuestWriteOn(&memory, registry_, memory.virtual_membase(), 0xDFFFFF00, 0x200, false, true, kNoSite);
  const PhysicalWriteBatch batch = registry_.Drain();
  EXPECT_TRUE(batch.all_dirty);
  EXPECT_EQ(registry_.NotificationCount(7), 1u);
  EXPECT_EQ(registry_.NotificationCount(8), 1u);
  EXPECT_EQ(batch.generated_page_hits, 1u);
}

// Provider writes are counted whether or not they hit a subscribed page, hence 3 calls but 2 owner
// hits. The two hits share one site and are folded into a single entry that keeps the address of
// the first.
TEST_F(PhysicalWriterRegistryTest, SubscribedPagesAreNotifiedAndInventoried) {
  FLAGS_qel_native_retirement_audit_storage_() = true;
  registry_.Subscribe(7, 0x100000, 0x1000);
  const PhysicalWriterSite site{"writer.cpp", 12, 0x82001000, 0x82002000};
  Write(0x100800, 0x10, false, site);
  Write(0x100900, 0x10, false, site);
  Write(0x200000, 0x10, false, site);  // no subscribed page: no notification
  const PhysicalWriteBatch batch = registry_.Drain();
  EXPECT_EQ(registry_.NotificationCount(7), 2u);
  EXPECT_EQ(batch.provider_calls, 3u);
  EXPECT_EQ(batch.provider_owner_hits, 2u);
  ASSERT_EQ(batch.sites.size(), 1u);
  EXPECT_EQ(batch.sites[0].calls, 2u);
  EXPECT_EQ(batch.sites[0].first_physical, 0x100800u);

  FLAGS_qel_native_retirement_audit_storage_() = false;
  Write(0x100800, 0x10, false, site);
  EXPECT_TRUE(registry_.Drain().sites.empty()) << "provider sites are dropped without the retirement audit";
}

TEST_F(PhysicalWriterRegistryTest, CompletedProviderExtentReachesTheRuntimeWatches) {
  // Callback state is passed through the context pointer because the lambda captures nothing. It
  // must live until the callback is unregistered.
  struct Seen {
    std::vector<std::pair<std::uint32_t, std::uint32_t>> calls;
  } seen;
  void* handle = memory.RegisterPhysicalMemoryInvalidationCallback(
      [](void* context, std::uint32_t start, std::uint32_t length, bool) {
        static_cast<Seen*>(context)->calls.emplace_back(start, length);
        return std::make_pair(start, length);
      },
      &seen);
  // Puts the range under watch first; the callback is expected to see the write as physical
  // 0x1000, not as the guest address 0xA0001000.
  ASSERT_TRUE(memory.EnablePhysicalMemoryAccessCallbacks(0x1000, 0x2000, true, false));
  FLAGS_qel_native_mesh_watch_audit_storage_() = true;
  NotePhysicalGuestWriteOn(&memory, registry_, memory.virtual_membase(), 0xA0001000, 0x2000, true, false, kNoSite);
  memory.UnregisterPhysicalMemoryInvalidationCallback(handle);
  ASSERT_FALSE(seen.calls.empty());
  EXPECT_EQ(seen.calls[0].first, 0x1000u);
  // 0x1FFFF000 + 0x2000 is 0x20001000, which runs past the end of the 512 MiB physical range, so
  // the extent is refused.
  EXPECT_EQ(ErrorOf([&] { TriggerCompletedProviderExtent(memory, 0x1FFFF000, 0x2000); }),
            "invalid completed physical provider extent");
}

// Each round writes once and drains, so every batch holds exactly one generated call. The comma in
// the searched text matters: without it, batch=1 would also match batch=16.
TEST_F(PhysicalWriterRegistryTest, AuditLinesFollowTheirCadence) {
  PhysicalWriteAuditState state;
  qel::test::LogCapture log;
  for (int batch = 1; batch <= 40; ++batch) {
    Write(0x1000, 0x10);
    AuditGeneratedWrites(state, registry_.Drain());
  }
  const std::string text = log.Text();
  for (const int shown : {1, 8, 16, 32}) {
    EXPECT_NE(text.find("Native generated write audit: batch=" + std::to_string(shown) + ","), std::string::npos)
        << shown;
  }
  for (const int hidden : {9, 17, 33}) {
    EXPECT_EQ(text.find("Native generated write audit: batch=" + std::to_string(hidden) + ","), std::string::npos)
        << hidden;
  }
  EXPECT_NE(text.find("generated_calls=1, provider_calls=0, samples=1, omitted=0"), std::string::npos);
}

TEST_F(PhysicalWriterRegistryTest, HitSamplesAreMatchedAgainstTrackedBuffers) {
  NativeWriteSubscriptions tracked;
  // Registers a buffer by byte size. The element count follows from the stride, so 0x180 bytes of
  // 2-byte indices become 192 elements. Without a physical start the buffer cannot be matched to a
  // physical write.
  const auto track = [&](std::uint32_t key, NativeModelBufferKind kind, std::uint32_t start, std::uint32_t bytes,
                         bool physical = true) {
    const std::uint32_t stride = kind == NativeModelBufferKind::kIndex ? 2 : 4;
    tracked.Register(key, kind, 0xA0000000 + start, stride, bytes / stride,
                     physical ? std::optional<std::uint32_t>(start) : std::nullopt);
  };
  track(0x8200A000, NativeModelBufferKind::kVertex, 0x1000, 0x100);
  track(0x8200A100, NativeModelBufferKind::kIndex, 0x1080, 0x180);
  track(0x8200A200, NativeModelBufferKind::kVertex, 0x1000, 0x100, false);  // no physical range
  track(0x8200A300, NativeModelBufferKind::kVertex, 0x5000, 0x100);
  registry_.Subscribe(1, 0x1000, 0x1000);
  PhysicalWriteAuditState state;
  qel::test::LogCapture log;
  for (int batch = 1; batch <= 10; ++batch) {
    // The bytes 0x1090 to 0x109F lie in both the vertex buffer at 0x1000 and the index buffer at
    // 0x1080, which gives sample_owner_overlaps=2. The buffer at 0x5000 is out of reach.
    Write(0x1090, 0x10);
    Write(0x3000, 0x10);  // no subscribed page: no hit sample
    AuditGeneratedWrites(state, registry_.Drain(), &tracked);
  }
  const std::string text = log.Text();
  EXPECT_NE(text.find("batch=1, generated_calls=2, provider_calls=0, samples=2, omitted=0, sample_owner_overlaps=2,"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("Native generated write overlap: physical=0x1090, bytes=16, owner=0x8200a100, generation=2, "
                      "kind=index (sampled; owner at drain, not writer PC)"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("owner=0x8200a000, generation=1, kind=vertex"), std::string::npos);
  std::size_t lines = 0;
  for (std::size_t at = text.find("Native generated write overlap:"); at != std::string::npos;
       at = text.find("Native generated write overlap:", at + 1)) {
    ++lines;
  }
  // Ten batches with two overlaps each would give 20 lines; the log stops at 16.
  EXPECT_EQ(lines, 16u);
  EXPECT_EQ(text.find("owner=0x8200a200"), std::string::npos);
}

}  // namespace
}  // namespace qel::native::test
