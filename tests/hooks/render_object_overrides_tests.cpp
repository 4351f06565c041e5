/*
 * Runs the guest routines that construct, release and set the state of a render object through
 * their overrides, and checks which events reach the native render registry. That registry comes
 * from a global accessor, so the fixture empties its events and known objects around each test,
 * holding event_mutex for each access. A test turns an option on, runs a routine, then compares
 * the recorded events with the calls the guest routine received.
 */
#include "native_graphics/hooks/scene/render_object_overrides.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "guest_records_render_objects.h"
#include "hooks/scene_hooks_test_world.h"
#include "native_graphics/bridge/native_render_registry.h"
#include "test_support/log_capture.h"

namespace qel::native::scene_hooks_test {
namespace {

using namespace demo;

constexpr std::uint32_t kObject = kDemoLifecycleObjectAddress;

class RenderObjectOverridesTest : public SceneHooksTest {
 protected:
  void SetUp() override {
    SceneHooksTest::SetUp();
    ClearRegistry();
  }
  void TearDown() override {
    // Reset here because the tests that turn this flag on do not restore it, and a failed ASSERT
    // returns early.
    FLAGS_qel_native_render_registry_storage_() = false;
    ClearRegistry();
    SceneHooksTest::TearDown();
  }
  static void ClearRegistry() {
    NativeRenderRegistry& registry = GetNativeRenderRegistry();
    const std::lock_guard<std::mutex> lock(registry.event_mutex);
    registry.events.clear();
    registry.known_objects.clear();
  }
  static std::vector<NativeRenderEvent> Events() {
    NativeRenderRegistry& registry = GetNativeRenderRegistry();
    const std::lock_guard<std::mutex> lock(registry.event_mutex);
    // Returns a copy taken under the lock, so callers can inspect it after the lock is gone.
    return registry.events;
  }
  static bool Known(std::uint32_t object) {
    NativeRenderRegistry& registry = GetNativeRenderRegistry();
    const std::lock_guard<std::mutex> lock(registry.event_mutex);
    return registry.known_objects.contains(object);
  }
  static void MarkKnown(std::uint32_t object) {
    NativeRenderRegistry& registry = GetNativeRenderRegistry();
    const std::lock_guard<std::mutex> lock(registry.event_mutex);
    registry.known_objects.insert_or_assign(object, 1);
  }
};

TEST_F(RenderObjectOverridesTest, WithTheOptionsOffNothingIsRecorded) {
  Run(kGuestRenderObjectConstruct, kObject);
  Run(kGuestRenderObjectStateSet, kObject, 1);
  Run(kGuestRenderObjectRelease, kObject);
  EXPECT_TRUE(Events().empty());
  // With recording off, the guest routines must still run once each.
  EXPECT_EQ(Calls(kGuestRenderObjectConstruct), 1);
  EXPECT_EQ(Calls(kGuestRenderObjectStateSet), 1);
  EXPECT_EQ(Calls(kGuestRenderObjectRelease), 1);
  EXPECT_EQ(Word(kObject), 0u);
}

TEST_F(RenderObjectOverridesTest, EachRoutineRecordsItsEvent) {
  FLAGS_qel_native_render_registry_storage_() = true;
  struct Case {
    std::uint32_t routine;
    std::uint32_t state;
    std::uint8_t kind;
    bool forgets;
  };
  // For the state routine the value picks the kind: 1 gives kind 2, while 0, 2 and 0xFFFFFFFF give
  // kind 3, so nonzero is not enough.
  const Case cases[] = {
      {kGuestRenderObjectConstruct, 0, 0, true},  {kGuestRenderObjectRelease, 0, 1, true},
      {kGuestRenderObjectStateSet, 1, 2, false},  {kGuestRenderObjectStateSet, 0, 3, false},
      {kGuestRenderObjectStateSet, 2, 3, false},  {kGuestRenderObjectStateSet, 0xFFFFFFFFu, 3, false},
  };
  for (const Case& c : cases) {
    ClearRegistry();
    // Without this, Known() would be false in the state rows too, and a forgotten object could not
    // be told from one never known.
    MarkKnown(kObject);
    const int before = Calls(c.routine);
    Run(c.routine, kObject, c.state);
    EXPECT_EQ(Calls(c.routine), before + 1);
    const std::vector<NativeRenderEvent> events = Events();
    ASSERT_EQ(events.size(), 1u) << c.routine << " " << c.state;
    EXPECT_EQ(events[0].object, kObject);
    EXPECT_EQ(events[0].kind, c.kind) << c.routine << " " << c.state;
    EXPECT_EQ(Known(kObject), !c.forgets) << c.routine;
  }
}

TEST_F(RenderObjectOverridesTest, DeathBeforeTheDestructorOthersAfterTheirRoutine) {
  FLAGS_qel_native_render_registry_storage_() = true;
  // The number is how many events the guest routine finds when it runs: 1 means recorded before
  // it, 0 after it.
  const std::pair<std::uint32_t, std::size_t> cases[] = {
      {kGuestRenderObjectRelease, 1}, {kGuestRenderObjectConstruct, 0}, {kGuestRenderObjectStateSet, 0}};
  for (const auto& [routine, seen] : cases) {
    ClearRegistry();
    // No row expects 99, so a routine that never ran cannot pass on a leftover value.
    RenderEventsSeenByGuest() = 99;
    Run(routine, kObject, 1);
    EXPECT_EQ(RenderEventsSeenByGuest(), seen) << std::hex << routine;
    EXPECT_EQ(Events().size(), 1u);
  }
}

TEST_F(RenderObjectOverridesTest, TheFullFrameOptionAlsoRecordsAndEventsAreLogged) {
  test::LogCapture log;
  FLAGS_qel_native_full_frame_storage_() = true;
  Run(kGuestRenderObjectConstruct, kObject);
  // TearDown resets just the registry flag, so this one is switched back here, ahead of the
  // checks.
  FLAGS_qel_native_full_frame_storage_() = false;
  EXPECT_EQ(Events().size(), 1u);
  EXPECT_TRUE(log.Contains("Native render object event: kind=birth object=0x8202a000 count="));
}

}  // namespace
}  // namespace qel::native::scene_hooks_test
