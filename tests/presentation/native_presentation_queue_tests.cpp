/*
 * Drives a three-slot presentation frame queue from the test's own thread, with fakes in place of
 * GPU work. A frame moves from a free slot through Acquired and Queued to Copied, and its slot can
 * be acquired again once the copies reading it report completion. The tests play both sides:
 * AcquireSlot and Queue as the producer, CopyNext as the consumer and VisitLatest as a mirror that
 * only looks. Completions are finished by hand, so a test decides when a slot comes back. A
 * failure on either side is stored in the queue and thrown again by later calls.
 */
#include "native_graphics/presentation/native_presentation_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace qel::native {
namespace {

using State = NativePresentationFrameQueue::SlotState;

class FakeCompletion final : public NativeBackendCompletion {
 public:
  bool IsComplete() override { return complete.load(); }
  // Atomic because one test sets it from a second thread while AcquireSlot is polling on the
  // first.
  std::atomic<bool> complete{false};
};

// The handles here are null and the queue still accepts the surface: the handles it validates are
// those in the frame. A surface only has to be present.
class FakeSurface final : public NativeBackendSharedSurface {
 public:
  NativeSharedHandle TextureHandle() const override { return nullptr; }
  NativeSharedHandle FenceHandle() const override { return nullptr; }
  std::uint32_t Width() const override { return 4; }
  std::uint32_t Height() const override { return 4; }
  std::uint32_t Format() const override { return 28; }
  std::uint64_t FenceValue() const override { return 1; }
};

// Makes a non-null handle value to pass the queue's null checks. Nothing in these tests opens it.
NativeSharedHandle FakeHandle(std::uintptr_t value) { return reinterpret_cast<NativeSharedHandle>(value); }

NativeBackendPublishedFrame Frame(std::uint64_t sequence) {
  NativeBackendPublishedFrame frame;
  frame.texture_handle = FakeHandle(0x100);
  frame.fence_handle = FakeHandle(0x200);
  // The fence value follows the sequence, so Frame(0) would be invalid on two counts. Tests that
  // want a single defect start from a good frame and spoil one field.
  frame.fence_value = sequence;
  frame.sequence = sequence;
  frame.generation = 1;
  frame.width = 4;
  frame.height = 4;
  frame.format = 28;
  return frame;
}

std::int64_t DeadlineIn(std::chrono::milliseconds delay) {
  // AcquireSlot takes an absolute point on the steady clock in nanoseconds, not a duration. The
  // deadline is therefore fixed when this is called and should be computed right before the wait.
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             (std::chrono::steady_clock::now() + delay).time_since_epoch())
      .count();
}

std::string ErrorOf(const std::function<void()>& call) {
  try {
    call();
  } catch (const std::exception& error) {
    return error.what();
  }
  // A sentinel rather than a failure: comparing it with the expected message makes a call that did
  // not throw fail with readable output.
  return "no error";
}

// A consumer that records the sequences it copied and hands out completions
// the test completes by hand.
struct Consumer {
  std::vector<std::uint64_t> copied;
  // Index i belongs to copied[i], so a test can finish the copy of one chosen frame.
  std::vector<std::shared_ptr<FakeCompletion>> completions;

  NativeFrameCopyFunction Copy() {
    // The function captures this, so the Consumer must stay alive and in place for as long as the
    // function may be called.
    return [this](const NativeBackendPublishedFrame& frame) {
      copied.push_back(frame.sequence);
      completions.push_back(std::make_shared<FakeCompletion>());
      // The queue and the Consumer share the completion; setting complete here later is what the
      // queue sees when it polls.
      return NativeBackendFrameCopied{nullptr, 0, completions.back()};
    };
  }
};

class PresentationQueueTest : public ::testing::Test {
 protected:
  // Acquires a slot and queues the frame of that sequence in it.
  std::size_t Publish(std::uint64_t sequence) {
    // Throws if no slot comes free within 100 ms, so a test must finish copies before publishing
    // more than the three slots can hold.
    const std::size_t slot = queue_.AcquireSlot(DeadlineIn(std::chrono::milliseconds(100)));
    queue_.Queue(slot, Frame(sequence), std::make_shared<FakeSurface>());
    return slot;
  }

  // Starts inactive. Most tests call SetActive first, because an inactive queue keeps just the
  // newest frame.
  NativePresentationFrameQueue queue_;
  Consumer consumer_;
};

TEST_F(PresentationQueueTest, RefusesIncompleteOrStaleFramesAndChangesNothing) {
  queue_.SetActive(true);
  Publish(5);
  // Sequence 5 sits queued in slot 0, and this second slot stays acquired through all the refused
  // attempts below.
  const std::size_t slot = queue_.AcquireSlot(DeadlineIn(std::chrono::milliseconds(100)));
  struct Case {
    const char* name;
    std::function<void(NativeBackendPublishedFrame&)> spoil;
    bool surface;
  };
  const Case cases[] = {
      {"equal sequence", [](auto& frame) { frame.sequence = 5; }, true},
      {"older sequence", [](auto& frame) { frame.sequence = 4; }, true},
      {"zero sequence", [](auto& frame) { frame.sequence = 0; }, true},
      {"zero fence value", [](auto& frame) { frame.fence_value = 0; }, true},
      {"no texture", [](auto& frame) { frame.texture_handle = nullptr; }, true},
      {"no fence", [](auto& frame) { frame.fence_handle = nullptr; }, true},
      {"no surface", [](auto&) {}, false},
  };
  for (const Case& c : cases) {
    // Frame(6) would be accepted as it is, so the one spoiled field is the only reason for a
    // refusal.
    NativeBackendPublishedFrame frame = Frame(6);
    c.spoil(frame);
    std::shared_ptr<NativeBackendSharedSurface> surface;
    if (c.surface) surface = std::make_shared<FakeSurface>();
    // Caught by hand instead of through ErrorOf so that the exception type is checked along with
    // its text.
    try {
      queue_.Queue(slot, frame, std::move(surface));
      ADD_FAILURE() << c.name << ": no error";
    } catch (const std::logic_error& error) {
      EXPECT_STREQ(error.what(), "invalid queued presentation frame") << c.name;
    }
    // A refused frame must leave the slot with the producer. If it moved to another state, the
    // next case would be refused for the wrong reason.
    EXPECT_EQ(queue_.StateOf(slot), State::Acquired) << c.name;
    EXPECT_EQ(queue_.QueuedCount(), 1u) << c.name;
  }
  // A slot that is not acquired, and one that does not exist.
  const std::size_t queued_slot = 0;
  ASSERT_EQ(queue_.StateOf(queued_slot), State::Queued);
  EXPECT_EQ(ErrorOf([&] { queue_.Queue(queued_slot, Frame(6), std::make_shared<FakeSurface>()); }),
            "invalid queued presentation frame");
  // Valid slots are 0 to 2. An index beyond them is reported by a different exception type than a
  // bad frame.
  EXPECT_THROW(queue_.Queue(3, Frame(6), std::make_shared<FakeSurface>()), std::out_of_range);
  // The acquired slot still takes a good frame.
  queue_.Queue(slot, Frame(6), std::make_shared<FakeSurface>());
  EXPECT_EQ(queue_.QueuedCount(), 2u);
}

TEST_F(PresentationQueueTest, NewestOnlyDropsTheOlderFramesAndCopiesTheNewest) {
  queue_.SetActive(true);
  const std::size_t first = Publish(1);
  const std::size_t second = Publish(2);
  const std::size_t third = Publish(3);
  // Frames 1 and 2 were never read by a copy, so their slots go straight to Free. Slot 2 stays
  // Copied because its completion is still open.
  EXPECT_TRUE(queue_.CopyNext(0, consumer_.Copy(), nullptr, true));
  EXPECT_EQ(consumer_.copied, std::vector<std::uint64_t>({3}));
  EXPECT_EQ(queue_.StateOf(first), State::Free);
  EXPECT_EQ(queue_.StateOf(second), State::Free);
  EXPECT_EQ(queue_.StateOf(third), State::Copied);
  EXPECT_EQ(queue_.QueuedCount(), 0u);
}

TEST_F(PresentationQueueTest, AfterRunningDryALoneFrameWaitsForASecond) {
  // With nothing queued there is no frame to copy, yet the call still switches the inactive queue
  // on.
  EXPECT_FALSE(queue_.CopyNext(0, consumer_.Copy(), nullptr, false));  // activates
  EXPECT_TRUE(queue_.Active());
  Publish(1);
  // The queue is not primed, so one frame is not enough: it stays queued and the copy function is
  // not called.
  EXPECT_FALSE(queue_.CopyNext(0, consumer_.Copy(), nullptr, false));
  EXPECT_EQ(queue_.QueuedCount(), 1u);
  Publish(2);
  // Two frames are waiting, which primes the queue. The oldest, sequence 1, is copied first.
  EXPECT_TRUE(queue_.CopyNext(0, consumer_.Copy(), nullptr, false));
  EXPECT_TRUE(queue_.Primed());
  // Sequence 2 is alone now but is copied at once, because a primed queue does not wait for a
  // second frame.
  EXPECT_TRUE(queue_.CopyNext(1, consumer_.Copy(), nullptr, false));
  EXPECT_EQ(consumer_.copied, std::vector<std::uint64_t>({1, 2}));
  // Dry again: a lone frame waits once more; newest-only never waits.
  EXPECT_FALSE(queue_.CopyNext(2, consumer_.Copy(), nullptr, false));
  EXPECT_FALSE(queue_.Primed());
  for (auto& completion : consumer_.completions) completion->complete = true;
  Publish(3);
  EXPECT_FALSE(queue_.CopyNext(2, consumer_.Copy(), nullptr, false));
  EXPECT_TRUE(queue_.CopyNext(2, consumer_.Copy(), nullptr, true));
  EXPECT_EQ(consumer_.copied, std::vector<std::uint64_t>({1, 2, 3}));
}

TEST_F(PresentationQueueTest, FramesAlreadyShownAreDroppedNotCopied) {
  queue_.SetActive(true);
  Publish(4);
  Publish(5);
  // The first argument is the last sequence shown. Sequences 4 and 5 are not above 5, so both are
  // dropped, and their slots are free at once because no copy reads them.
  EXPECT_FALSE(queue_.CopyNext(5, consumer_.Copy(), nullptr, false));
  EXPECT_TRUE(consumer_.copied.empty());
  EXPECT_EQ(queue_.QueuedCount(), 0u);
  EXPECT_EQ(queue_.StateOf(0), State::Free);
  EXPECT_EQ(queue_.StateOf(1), State::Free);
}

TEST_F(PresentationQueueTest, AcquireTimesOutWhileEverySlotIsBusyAndWakesWhenACopyCompletes) {
  queue_.SetActive(true);
  for (std::uint64_t sequence = 1; sequence <= 3; ++sequence) {
    Publish(sequence);
    // Sequences 1 and 2 are taken right after they are published and their copies never finish,
    // while 3 is left queued. That occupies the three slots in two different ways.
    if (sequence < 3) {
      ASSERT_TRUE(queue_.CopyNext(sequence - 1, consumer_.Copy(), nullptr, true));
    }
  }
  // Slots: two copies running, one queued.
  EXPECT_EQ(ErrorOf([&] { queue_.AcquireSlot(DeadlineIn(std::chrono::milliseconds(20))); }),
            "presentation frame queue timed out");
  EXPECT_EQ(queue_.StateOf(0), State::Copied);
  EXPECT_EQ(queue_.StateOf(1), State::Copied);
  EXPECT_EQ(queue_.StateOf(2), State::Queued);

  // The fake only stores a flag and notifies nobody, so the waiting AcquireSlot must ask the
  // completion again by itself. Slot 0 stays busy, which makes slot 1 the only right answer.
  std::thread gpu([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    consumer_.completions[1]->complete = true;  // the copy of sequence 2, slot 1
  });
  // The deadline is far beyond the 30 ms delay, so a slow machine does not turn the wake-up into a
  // timeout.
  const std::size_t slot = queue_.AcquireSlot(DeadlineIn(std::chrono::seconds(5)));
  gpu.join();
  EXPECT_EQ(slot, 1u);
  EXPECT_EQ(queue_.StateOf(1), State::Acquired);
  // The freed slot was cleared: a frame with any newer sequence queues.
  queue_.Queue(slot, Frame(4), std::make_shared<FakeSurface>());
}

TEST_F(PresentationQueueTest, AcquireTimesOutWithEverySlotAcquired) {
  // An acquired slot belongs to the producer until it is queued; the queue does not take it back
  // to serve another acquire.
  for (int i = 0; i < 3; ++i) queue_.AcquireSlot(DeadlineIn(std::chrono::milliseconds(100)));
  EXPECT_EQ(ErrorOf([&] { queue_.AcquireSlot(DeadlineIn(std::chrono::milliseconds(5))); }),
            "presentation frame queue timed out");
}

TEST_F(PresentationQueueTest, AMirrorCopyKeepsADroppedFrameFromTheProducer) {
  queue_.SetActive(true);
  const std::size_t slot = Publish(1);
  Consumer preview;
  // Visiting leaves the frame queued but ties its slot to the preview's completion as well.
  ASSERT_TRUE(queue_.VisitLatest(0, preview.Copy()));
  Publish(2);
  // Newest-only drops sequence 1, which the preview still reads.
  ASSERT_TRUE(queue_.CopyNext(0, consumer_.Copy(), nullptr, true));
  // Dropped without a mirror this slot would be Free. It is Copied because the preview's
  // completion is still open, and giving it away would let the producer draw over pixels being
  // read.
  EXPECT_EQ(queue_.StateOf(slot), State::Copied);
  // This finishes the renderer's copy of sequence 2 in slot 1. The preview's copy of sequence 1
  // has its own completion and stays open.
  consumer_.completions[0]->complete = true;
  // Slot 2 is free, slot 1 (sequence 2) is done; slot 0 waits for the preview.
  EXPECT_EQ(queue_.AcquireSlot(DeadlineIn(std::chrono::milliseconds(100))), 2u);
  EXPECT_EQ(queue_.AcquireSlot(DeadlineIn(std::chrono::milliseconds(100))), 1u);
  EXPECT_EQ(ErrorOf([&] { queue_.AcquireSlot(DeadlineIn(std::chrono::milliseconds(5))); }),
            "presentation frame queue timed out");
  preview.completions[0]->complete = true;
  EXPECT_EQ(queue_.AcquireSlot(DeadlineIn(std::chrono::milliseconds(100))), slot);
}

TEST_F(PresentationQueueTest, VisitLatestSeesTheNewestHeldFrameOnlyAfterTheGivenSequence) {
  queue_.SetActive(true);
  Consumer preview;
  EXPECT_FALSE(queue_.VisitLatest(0, preview.Copy()));
  Publish(1);
  Publish(2);
  ASSERT_TRUE(queue_.CopyNext(0, consumer_.Copy(), nullptr, true));  // sequence 2 is Copied now
  // A frame already taken by CopyNext can still be visited, so the mirror does not depend on
  // winning a race with the renderer.
  EXPECT_TRUE(queue_.VisitLatest(0, preview.Copy()));
  EXPECT_TRUE(queue_.VisitLatest(1, preview.Copy()));
  // The given sequence is excluded: the newest held frame is 2 and 2 is not above 2. The copy
  // function is not called, so the preview has two entries, not three.
  EXPECT_FALSE(queue_.VisitLatest(2, preview.Copy()));
  EXPECT_EQ(preview.copied, std::vector<std::uint64_t>({2, 2}));
  Publish(3);
  EXPECT_TRUE(queue_.VisitLatest(2, preview.Copy()));
  EXPECT_EQ(preview.copied.back(), 3u);
  // The mirror takes nothing out of the queue.
  EXPECT_EQ(queue_.QueuedCount(), 1u);
  EXPECT_EQ(queue_.StateOf(2), State::Queued);
}

// A mirror that could not open the frame recorded nothing: the queue and the
// renderer's own window go on.
TEST_F(PresentationQueueTest, AMirrorThatRecordedNothingLeavesTheQueueWhole) {
  queue_.SetActive(true);
  Publish(1);
  NativeBackendFrameCopied gave_up;
  // This flag tells a mirror that gave up from one that forgot its completion. The same empty
  // result without the flag poisons the queue.
  gave_up.nothing_recorded = true;
  EXPECT_FALSE(queue_.VisitLatest(0, [&](const NativeBackendPublishedFrame&) { return gave_up; }));
  Consumer preview;
  // The failed visit did not use the frame up: the same sequence is offered again.
  EXPECT_TRUE(queue_.VisitLatest(0, preview.Copy()));
  EXPECT_TRUE(queue_.CopyNext(0, consumer_.Copy(), nullptr, true));
  EXPECT_EQ(consumer_.copied, std::vector<std::uint64_t>({1}));
}

TEST_F(PresentationQueueTest, AFailedCopyPoisonsEveryLaterCallAndWakesTheProducer) {
  struct Case {
    const char* name;
    NativeFrameCopyFunction copy;
    bool mirror;
    // Looked for inside the reported message, so the full wording may be longer.
    std::string text;
  };
  const Case cases[] = {
      {"copy throws", [](const NativeBackendPublishedFrame&) -> NativeBackendFrameCopied {
         throw std::runtime_error("device lost");
       }, false, "device lost"},
      {"no completion", [](const NativeBackendPublishedFrame&) { return NativeBackendFrameCopied{}; }, false,
       "frame copy has no completion marker"},
      {"empty function", NativeFrameCopyFunction{}, false, "bad_function_call"},
      {"mirror throws", [](const NativeBackendPublishedFrame&) -> NativeBackendFrameCopied {
         throw std::runtime_error("preview lost");
       }, true, "preview lost"},
      {"mirror without completion", [](const NativeBackendPublishedFrame&) { return NativeBackendFrameCopied{}; },
       true, "mirror copy has no completion marker"},
  };
  for (const Case& c : cases) {
    // A new queue for each case, since a poisoned one would still report the error of the case
    // before.
    NativePresentationFrameQueue queue;
    queue.SetActive(true);
    for (std::uint64_t sequence = 1; sequence <= 2; ++sequence) {
      const std::size_t slot = queue.AcquireSlot(DeadlineIn(std::chrono::milliseconds(100)));
      queue.Queue(slot, Frame(sequence), std::make_shared<FakeSurface>());
    }
    // Does two jobs: with two frames queued it leaves no slot free, so the producer below must
    // block, and it gives the later Queue call a slot that is really acquired.
    const std::size_t held = queue.AcquireSlot(DeadlineIn(std::chrono::milliseconds(100)));
    std::string waiting_error;
    std::thread producer([&] { waiting_error = ErrorOf([&] { queue.AcquireSlot(DeadlineIn(std::chrono::seconds(10))); }); });
    // Lets the producer reach its wait. If it is slower than that, its AcquireSlot meets the
    // stored error directly and the result is the same.
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // Two frames are queued, so CopyNext does not hold back a lone frame and really reaches the
    // failing copy.
    const std::string first = c.mirror ? ErrorOf([&] { queue.VisitLatest(0, c.copy); })
                                       : ErrorOf([&] { queue.CopyNext(0, c.copy, nullptr, false); });
    // The join must come before waiting_error is read, since the other thread writes it.
    producer.join();
    EXPECT_NE(first.find(c.text), std::string::npos) << c.name << ": " << first;
    // The producer must report the copy's error. A producer that was not woken would sit out its
    // 10 seconds and report a timeout instead.
    EXPECT_EQ(waiting_error, first) << c.name;
    Consumer later;
    EXPECT_EQ(ErrorOf([&] { queue.CopyNext(0, later.Copy(), nullptr, true); }), first) << c.name;
    EXPECT_EQ(ErrorOf([&] { queue.VisitLatest(0, later.Copy()); }), first) << c.name;
    // Slot and frame are both valid here, so the only thing left to throw is the stored error.
    EXPECT_EQ(ErrorOf([&] { queue.Queue(held, Frame(3), std::make_shared<FakeSurface>()); }), first) << c.name;
    EXPECT_TRUE(later.copied.empty()) << c.name;
    // Deactivating still flips the flag but keeps the frames.
    queue.SetActive(false);
    EXPECT_FALSE(queue.Active()) << c.name;
    // On a healthy queue deactivating drops the waiting frames. Both are still counted here, so
    // neither the failed copy nor the deactivation removed one.
    EXPECT_EQ(queue.QueuedCount(), 2u) << c.name;
  }
}

TEST_F(PresentationQueueTest, FailFromTheSceneSidePoisonsTheQueue) {
  queue_.Fail(std::make_exception_ptr(std::runtime_error("scene submit failed")));
  // Free slots are available, but the stored error is checked before one is handed out.
  EXPECT_EQ(ErrorOf([&] { queue_.AcquireSlot(DeadlineIn(std::chrono::milliseconds(5))); }), "scene submit failed");
  EXPECT_EQ(ErrorOf([&] { queue_.CopyNext(0, consumer_.Copy(), nullptr, false); }), "scene submit failed");
}

TEST_F(PresentationQueueTest, WhileInactiveOnlyTheNewestFrameWaits) {
  // Six frames pass through three slots with no consumer at all. That works only because queuing a
  // newer frame drops the waiting one and frees its slot.
  for (std::uint64_t sequence = 1; sequence <= 6; ++sequence) {
    Publish(sequence);
    EXPECT_EQ(queue_.QueuedCount(), 1u);
  }
  EXPECT_FALSE(queue_.Active());
  // The first take activates the queue; the lone frame is held back.
  EXPECT_FALSE(queue_.CopyNext(0, consumer_.Copy(), nullptr, false));
  EXPECT_TRUE(queue_.CopyNext(0, consumer_.Copy(), nullptr, true));
  EXPECT_EQ(consumer_.copied, std::vector<std::uint64_t>({6}));
}

TEST_F(PresentationQueueTest, SetActiveActsOnlyOnAChange) {
  queue_.SetActive(true);
  Publish(1);
  Publish(2);
  // Copies sequence 1 and leaves 2 queued, so the queue is primed and not empty when SetActive is
  // repeated.
  ASSERT_TRUE(queue_.CopyNext(0, consumer_.Copy(), nullptr, false));
  ASSERT_TRUE(queue_.Primed());
  queue_.SetActive(true);
  EXPECT_TRUE(queue_.Primed());
  EXPECT_EQ(queue_.QueuedCount(), 1u);
  // A real change clears the priming and drops sequence 2, whose slot 1 becomes Free because no
  // copy was reading it.
  queue_.SetActive(false);
  EXPECT_FALSE(queue_.Primed());
  EXPECT_EQ(queue_.QueuedCount(), 0u);
  EXPECT_EQ(queue_.StateOf(1), State::Free);
  queue_.SetActive(true);
  // Activating again starts unprimed, so a lone frame would wait again.
  EXPECT_FALSE(queue_.Primed());
}

TEST_F(PresentationQueueTest, FrameReadyRunsOutsideTheMutexOnlyWhileActive) {
  int calls = 0;
  queue_.SetFrameReadyCallback([&] {
    ++calls;
    // The frame is already in the queue when the callback runs, so the callback may look at the
    // queue.
    EXPECT_GE(queue_.QueuedCount(), 1u);  // would deadlock under the mutex
  });
  Publish(1);
  EXPECT_EQ(calls, 0);
  queue_.SetActive(true);
  Publish(2);
  Publish(3);
  // Publishing 2 and 3 made one call apiece. Activating made none, although a frame had been
  // published before.
  EXPECT_EQ(calls, 2);
  // A copy that leaves frames queued announces them; the last one does not.
  ASSERT_TRUE(queue_.CopyNext(0, consumer_.Copy(), nullptr, false));
  EXPECT_EQ(calls, 3);
  // Passing 2 as the last shown sequence rules out anything up to 2, so 3 is copied and nothing is
  // left to announce.
  ASSERT_TRUE(queue_.CopyNext(2, consumer_.Copy(), nullptr, false));
  EXPECT_EQ(calls, 3);
  queue_.SetFrameReadyCallback({});
  // Finished copies give their slots back, so the next Publish finds one.
  for (auto& completion : consumer_.completions) completion->complete = true;
  Publish(4);
  EXPECT_EQ(calls, 3);
}

TEST_F(PresentationQueueTest, AFrameReadyFailureAfterACopyPoisonsTheQueue) {
  queue_.SetActive(true);
  Publish(1);
  Publish(2);
  // Set after both frames are published, because those calls would otherwise run the throwing
  // callback.
  queue_.SetFrameReadyCallback([] { throw std::runtime_error("ticker gone"); });
  // The copy of sequence 1 succeeds and leaves 2 queued. Announcing that frame is what throws.
  EXPECT_EQ(ErrorOf([&] { queue_.CopyNext(0, consumer_.Copy(), nullptr, false); }), "ticker gone");
  EXPECT_EQ(ErrorOf([&] { queue_.CopyNext(1, consumer_.Copy(), nullptr, false); }), "ticker gone");
  // Sequence 2 is missing: the second call threw the stored error before it reached the copy.
  EXPECT_EQ(consumer_.copied, std::vector<std::uint64_t>({1}));
}

TEST_F(PresentationQueueTest, TimingMeasuresTheLockAndTheCopy) {
  queue_.SetActive(true);
  Publish(1);
  Publish(2);
  // The lock and release checks would fail on these starting values, which shows that CopyNext
  // writes both fields.
  NativeFrameAcquireTiming timing{9.0, 9.0, 9.0};
  auto slow_copy = [&](const NativeBackendPublishedFrame& frame) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return consumer_.Copy()(frame);
  };
  ASSERT_TRUE(queue_.CopyNext(0, slow_copy, &timing, false));
  EXPECT_GE(timing.lock_ms, 0.0);
  EXPECT_LT(timing.lock_ms, 5.0);
  // Slightly below the 5 ms sleep, to leave room for clock granularity.
  EXPECT_GE(timing.copy_ms, 4.5);
  EXPECT_EQ(timing.release_ms, 0.0);
}

}  // namespace
}  // namespace qel::native
