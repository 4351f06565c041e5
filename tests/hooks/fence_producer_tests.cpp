/*
 * Checks how the host captures guest fences: a native production hands back the command pointer 40
 * bytes further on, advances the device's issued sequence by two and adds one entry to the
 * device's completion queue. The fixture plugs in a back end whose completion a test controls and
 * seeds the device words in guest memory that the producer reads. Tests go either through the
 * overridden guest routine, where a host refusal falls back to the guest, or straight into the
 * host body, where the error text can be read. Two tests close the host gate to run the guest
 * producer with and without the probe.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "hooks/fence_test_fixture.h"
#include "native_graphics/hooks/fences/native_fence_producer.h"
#include "native_graphics/native_bridge.h"
#include "native_graphics/resources/native_completion_queue.h"
#include "test_support/fake_render_backend.h"
#include "test_support/log_capture.h"

namespace qel::native::fence_test {
namespace {

// A scene back end named as the Direct3D 12 one, whose completion markers
// complete when the test says so.
class FakeCompletionBackend final : public testing::FakeRenderBackend {
 public:
  class Marker final : public NativeBackendCompletion {
   public:
    Marker(const FakeCompletionBackend& owner, std::uint64_t serial) : owner_(owner), serial_(serial) {}
    // Asks the back end afresh on each call, so raising completed_through completes markers in
    // serial order: at 2, serials 1 and 2 are complete and 3 is not. The reference owns nothing,
    // so the back end has to outlive its markers.
    bool IsComplete() override { return serial_ <= owner_.completed_through; }

   private:
    const FakeCompletionBackend& owner_;
    std::uint64_t serial_;
  };
  FakeCompletionBackend() : FakeRenderBackend("d3d12") {}
  std::shared_ptr<NativeBackendCompletion> CreateCompletion() override {
    // Serials start at 1, so while completed_through keeps its initial 0 no marker is complete.
    return std::make_shared<Marker>(*this, ++markers);
  }
  std::uint64_t markers = 0;
  std::uint64_t completed_through = 0;
};

// Room for 4,097 fence commands.
constexpr std::uint32_t kCommandRing = 0x82100000;

class FenceProducerTest : public FenceHooksTest {
 protected:
  void SetUp() override {
    FenceHooksTest::SetUp();
    // 0x30000 is 196,608 bytes; 4,097 commands of 40 bytes need 163,880.
    ASSERT_TRUE(memory.LookupHeap(kCommandRing)->AllocFixed(kCommandRing, 0x30000, kReserveCommit, kReadWrite));
    backend = std::make_shared<FakeCompletionBackend>();
    Bridge& bridge = BridgeInstance();
    BridgeLock lock(bridge);
    bridge.scene_backend = backend;
    // The next fence takes sequence 10. The cursor has its low two bits clear and the epoch has
    // them set, so a report that mixes the two differs visibly from the plain cursor.
    SetWord(kDevice + kDeviceIssuedSequenceOffset, 10);
    SetWord(kDevice + kDeviceRingCursorOffset, 0x00012340);
    SetWord(kDevice + kDeviceEpochOffset, 0x00000007);
  }
  // Null while the device has no queue, which is how a test tells that nothing was ever captured.
  NativeCompletionQueue* Queue() {
    Bridge& bridge = BridgeInstance();
    BridgeLock lock(bridge);
    return FindDeviceCompletionQueueLocked(bridge, kDevice);
  }
  PPCContext Produce(std::uint32_t command = kCommandSpace) {
    return Call(kGuestFenceProducer, Context(kPcrA, kDevice, command));
  }

  std::shared_ptr<FakeCompletionBackend> backend;
};

TEST_F(FenceProducerTest, TwoProductionsCaptureTwoFencesAndMoveTheSequenceByFour) {
  std::vector<std::uint8_t> command_before(2 * kFenceCommandSize, 0x5A);
  std::memcpy(PPCHostAddress(base(), kCommandSpace), command_before.data(), command_before.size());
  qel::test::LogCapture log;
  const PPCContext first = Produce(kCommandSpace);
  // The returned pointer is where the next command goes, so the second production continues from
  // the first one's r3.
  const PPCContext second = Produce(first.r3.u32);
  EXPECT_EQ(first.r3.u64, kCommandSpace + 40u);
  EXPECT_EQ(second.r3.u64, kCommandSpace + 80u);
  EXPECT_EQ(Word(kDevice + kDeviceIssuedSequenceOffset), 14u);
  EXPECT_EQ(Word(kDevice + kDeviceProducedCursorOffset), 0x00012340u);
  EXPECT_EQ(Word(kDevice + kDeviceProducedEpochOffset), 0x00000007u);
  EXPECT_EQ(std::memcmp(PPCHostAddress(base(), kCommandSpace), command_before.data(), command_before.size()), 0)
      << "no command word is written";
  EXPECT_EQ(Seen::producers.load(), 0);

  NativeCompletionQueue* queue = Queue();
  ASSERT_NE(queue, nullptr);
  EXPECT_EQ(queue->Capacity(), kDeviceCompletionCapacity);
  EXPECT_EQ(queue->Size(), 2u);
  // This is the sequence the newest fence took, not the device word: the fences took 10 and 12,
  // while the word already stands at 14.
  EXPECT_EQ(queue->LastSequence(), (NativeFenceSequence{12, true}));
  // Once submitted and completed, the fences report the cursor ORed with the
  // epoch's low two bits, and the next production copies them to the guest.
  EXPECT_EQ(queue->SubmitCaptured(FencePhysicalAddress(kCommandSpace), 80), 2u);
  // Completes the markers handed out so far. Any created later get a higher serial and stay
  // pending.
  backend->completed_through = backend->markers;
  Produce(kCommandSpace + 80);
  EXPECT_EQ(Word(kFenceBlock), 12u);
  // 0x12340 | (7 & 3) = 0x12343.
  EXPECT_EQ(Word(kFenceBlock + 4), 0x00012343u);
  EXPECT_TRUE(
      log.Contains("Native fence ownership: captured=10, cursor=0x12343, device=0x82004000; awaits actual "
                   "submission, no GPU packet emitted"))
      << log.Text();
}

TEST_F(FenceProducerTest, TheCaptureAfterTheQueueIsFullIsRefused) {
  qel::test::LogCapture log;
  // Each fence in command space of its own, as a ring hands it out.
  for (std::uint32_t i = 0; i < kDeviceCompletionCapacity; ++i) Produce(kCommandRing + i * kFenceCommandSize);
  ASSERT_EQ(Word(kDevice + kDeviceIssuedSequenceOffset), 10u + 2 * 4096);
  EXPECT_EQ(Queue()->Size(), 4096u);
  std::string error;
  {
    PPCContext ctx = Context(kPcrA, kDevice, kCommandRing + 4096 * kFenceCommandSize);
    GuestOverride site{"producer test", kGuestFenceProducer};
    OverrideCall call(site, ctx, base());
    // Calls the host body directly, because the override would catch the refusal and its text
    // could not be compared.
    error = ErrorOf([&] { ProduceNativeFence(call); });
  }
  EXPECT_EQ(error, "native completion queue capacity exceeded");
  EXPECT_EQ(Word(kDevice + kDeviceIssuedSequenceOffset), 10u + 2 * 4096) << "the device words stay";
  // Through the override the guest routine produces the fence instead.
  EXPECT_NO_THROW(Produce(kCommandRing + 4096 * kFenceCommandSize));
  EXPECT_EQ(Seen::producers.load(), 1);
  EXPECT_FALSE(NativeOverridesStopped());
  // The ownership line is kept for the first eight productions.
  std::size_t lines = 0;
  const std::string text = log.Text();
  for (std::size_t at = text.find("Native fence ownership:"); at != std::string::npos;
       at = text.find("Native fence ownership:", at + 1)) {
    ++lines;
  }
  EXPECT_EQ(lines, 8u);
}

TEST_F(FenceProducerTest, CommandSpaceAtTheTopOfTheAddressSpaceIsRefused) {
  PPCContext ctx = Context(kPcrA, kDevice, 0xFFFFFFE0);
  GuestOverride site{"producer test", kGuestFenceProducer};
  OverrideCall call(site, ctx, base());
  // 0xFFFFFFE0 + 40 is 0x100000008, past the 32-bit guest range. The sequence still reads 10
  // afterwards, so a refused production must not have moved it.
  EXPECT_EQ(ErrorOf([&] { ProduceNativeFence(call); }), "guest shader reference overflow");
  EXPECT_EQ(Word(kDevice + kDeviceIssuedSequenceOffset), 10u);
}

TEST_F(FenceProducerTest, TheProbeWatchesTheGuestProducerAndDisablesItselfOnAWrongStep) {
  FLAGS_qel_native_host_storage_() = false;
  // Clearing the flag alone may not close the gate, so the test asks for the combined result and
  // skips if tracking is still on.
  if (NativeFenceTrackingOn()) GTEST_SKIP() << "the feature-gate mask opens the host gate in this process";
  FLAGS_qel_native_shader_bridge_storage_() = true;
  FLAGS_qel_native_fence_probe_storage_() = true;
  qel::test::LogCapture log;
  const PPCContext first = Produce();
  EXPECT_EQ(first.r3.u64, kCommandSpace + 40u) << "the guest result stands";
  EXPECT_EQ(Word(kDevice + kDeviceIssuedSequenceOffset), 12u);
  EXPECT_TRUE(
      log.Contains("Native fence probe: device=0x82004000, submitted=10, completed_valid=false, completed=0, "
                   "pending=1; guest counters unchanged"))
      << log.Text();

  // The fake guest producer now advances the word by three, 12 to 15. The probe relies on steps of
  // two, so it has to give up on this device while leaving the guest's own result in place.
  Seen::producer_step = 3;
  Produce();
  EXPECT_EQ(Word(kDevice + kDeviceIssuedSequenceOffset), 15u);
  EXPECT_TRUE(
      log.Contains("Native fence probe disabled for device 0x82004000: guest fence producer did not "
                   "advance by two"))
      << log.Text();
  Seen::producer_step = 2;
  Produce();
  EXPECT_EQ(Seen::producers.load(), 3);
  // Only the first production was pushed: the second had the wrong step, and the third, though
  // correct again, does not re-enable the probe.
  EXPECT_EQ(Queue()->Size(), 1u) << "a disabled probe pushes nothing more";
}

TEST_F(FenceProducerTest, WithoutTheProbeTheGuestProducerRunsAlone) {
  FLAGS_qel_native_host_storage_() = false;
  if (NativeFenceTrackingOn()) GTEST_SKIP() << "the feature-gate mask opens the host gate in this process";
  Produce();
  EXPECT_EQ(Seen::producers.load(), 1);
  EXPECT_EQ(Queue(), nullptr);
}

TEST_F(FenceProducerTest, PhysicalAddressesOfTheGuestViews) {
  struct Case {
    std::uint32_t address;
    std::uint32_t physical;
  };
  // Each address keeps its low 29 bits, and from 0xE0000000 upwards another 0x1000 is added. The
  // last case shows that the sum is not masked again: 0x1FFFF000 + 0x1000 stays 0x20000000.
  for (const Case c : {Case{0x82013100, 0x02013100}, Case{0xA0001000, 0x00001000}, Case{0xE0000000, 0x00001000},
                       Case{0xFFFFF000, 0x20000000}}) {
    EXPECT_EQ(FencePhysicalAddress(c.address), c.physical) << std::hex << c.address;
  }
}

}  // namespace
}  // namespace qel::native::fence_test
