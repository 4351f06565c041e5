/*
 * Builds linked lists of camera views in guest memory and checks how they are read, compared and
 * published. The fixture writes a scene head, its nodes and their matrices. ReadNativeCameraViews
 * walks from the head to the end value and returns a map keyed by view address.
 * NativeCameraViewPublisher::Step does that walk against what it saw before, and the store holds
 * the current map behind a pointer. The tests compare that pointer to tell a replaced map from a
 * kept one, so equal contents under a new pointer would fail them.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "bridge/guest_memory_fixture.h"
#include "guest_records_render_registry.h"
#include "native_graphics/hooks/frame/native_camera_views.h"

namespace qel::native::test {
namespace {

constexpr std::uint32_t kScene = kWritable;
constexpr std::uint32_t kNodes = kWritable + 0x100;
constexpr std::uint32_t kViews = 0x00400000;

class CameraViewsTest : public GuestMemoryTest {
 protected:
  void SetUp() override {
    GuestMemoryTest::SetUp();
    // Has to precede WriteList, which writes matrices here. At a stride of 0x100 the 0x40000 bytes
    // hold 1024 views, more than the 257 the longest list needs.
    Commit(kViews, 0x40000, kReadWrite);
  }

  static std::uint32_t Node(std::uint32_t i) { return kNodes + 16 * i; }
  static std::uint32_t View(std::uint32_t i) { return kViews + 0x100 * i; }

  // A list of `count` nodes naming views[i]; the end value follows the last.
  void WriteList(std::uint32_t count, const std::function<std::uint32_t(std::uint32_t)>& view_of) {
    poker.U32(kScene, Node(0));
    // The walk ends on reaching this address, not on a null link. With a count of 0 the head
    // already equals it, so the list is empty.
    poker.U32(kScene + 12, Node(count));
    for (std::uint32_t i = 0; i < count; ++i) {
      poker.U32(Node(i), Node(i + 1));
      poker.U32(Node(i) + 8, view_of(i));
      // The 48 floats are three matrices in a row: projection from 32, view from 96,
      // view_projection from 160. The value i * 100 + m tells which view and which float was read:
      // view 2, float 16 holds 216.
      for (std::uint32_t m = 0; m < 48; ++m) poker.F32(view_of(i) + 32 + 4 * m, static_cast<float>(i * 100 + m));
    }
  }

  demo::GuestPoker poker{memory.virtual_membase()};
};

TEST_F(CameraViewsTest, ReadsUpTo256Views) {
  WriteList(256, View);
  const NativeCameraViewMap views = ReadNativeCameraViews(reader, kScene);
  ASSERT_EQ(views.size(), 256u);
  const NativeScenePassCamera& last = views.at(View(255));
  // View 255 starts at 25500; its view matrix is 16 floats on and its view_projection ends 47
  // floats on, at 25547.
  EXPECT_EQ(last.projection[0], 25500.0f);
  EXPECT_EQ(last.view[0], 25516.0f);
  EXPECT_EQ(last.view_projection[15], 25547.0f);

  // One node past the limit gives the same error as a true cycle, since the walk is bounded by a
  // count of nodes.
  WriteList(257, View);
  EXPECT_EQ(ErrorOf([&] { ReadNativeCameraViews(reader, kScene); }),
            "native camera publication view list is cyclic or excessive");
  WriteList(3, View);
  poker.U32(Node(2), Node(0));  // back to the first
  EXPECT_EQ(ErrorOf([&] { ReadNativeCameraViews(reader, kScene); }),
            "native camera publication view list is cyclic or excessive");
  // The view word of a node at 0xFFFFFFF8 would lie at 0x100000000, past 32 bits, so the walk must
  // report the overflow instead of wrapping to address 0.
  poker.U32(Node(2), 0xFFFFFFF8);
  poker.U32(kScene + 12, 0);
  EXPECT_EQ(ErrorOf([&] { ReadNativeCameraViews(reader, kScene); }), "guest shader reference overflow");
}

TEST_F(CameraViewsTest, AViewNamedTwiceKeepsTheMatricesReadLast) {
  // Both nodes name View(0), so the floats written for i = 1 replace those for i = 0, and the
  // single entry starts with 1 * 100 + 0 = 100.
  WriteList(2, [](std::uint32_t) { return View(0); });
  const NativeCameraViewMap views = ReadNativeCameraViews(reader, kScene);
  ASSERT_EQ(views.size(), 1u);
  EXPECT_EQ(views.at(View(0)).projection[0], 100.0f);
}

TEST_F(CameraViewsTest, PublishesOnlyChangedCameras) {
  std::mutex bridge_mutex;
  NativeCameraViewStore store;
  const NativeCameraViewMapPtr empty = store.current;
  NativeCameraViewPublisher publisher;
  WriteList(0, View);
  // A publisher's first step returns true even for an empty list, yet the store keeps its initial
  // pointer because the maps are equal. A true result therefore does not prove that the pointer
  // changed.
  EXPECT_TRUE(publisher.Step(reader, kScene, store, bridge_mutex));
  EXPECT_EQ(store.current, empty);
  EXPECT_FALSE(publisher.Step(reader, kScene, store, bridge_mutex));

  WriteList(2, View);
  EXPECT_TRUE(publisher.Step(reader, kScene, store, bridge_mutex));
  const NativeCameraViewMapPtr two = store.current;
  EXPECT_EQ(two->size(), 2u);
  // The publisher shares the store's map rather than holding an equal one; the pointers themselves
  // match.
  EXPECT_EQ(publisher.last(), two);
  EXPECT_FALSE(publisher.Step(reader, kScene, store, bridge_mutex));
  EXPECT_EQ(store.current, two);

  // 0.0 to -0.0 is a change: the comparison is bitwise.
  poker.F32(View(0) + 32, -0.0f);
  EXPECT_TRUE(publisher.Step(reader, kScene, store, bridge_mutex));
  EXPECT_NE(store.current, two);
  EXPECT_TRUE(std::signbit(store.current->at(View(0)).projection[0]));
}

TEST_F(CameraViewsTest, AStepAfterAPublicationComparesTheWholeListAgain) {
  struct Case {
    const char* name;
    std::function<void(demo::GuestPoker&)> edit;
    bool published;
    const char* error;  // "" for none; "any" for a read error
  };
  const Case cases[] = {
      {"nothing", [](demo::GuestPoker&) {}, false, ""},
      {"the last word of the third view's last matrix", [](demo::GuestPoker& p) { p.F32(View(2) + 220, -1.0f); },
       true, ""},
      {"the first word of the first view", [](demo::GuestPoker& p) { p.F32(View(0) + 32, 0.5f); }, true, ""},
      {"other nodes naming the same views",
       [](demo::GuestPoker& p) {
         // Nodes 10 to 12 name views 0 to 2 again. The nodes' addresses are not part of the
         // comparison, so nothing is published.
         p.U32(kScene, Node(10));
         p.U32(kScene + 12, Node(13));
         for (std::uint32_t i = 0; i < 3; ++i) {
           p.U32(Node(10 + i), Node(11 + i));
           p.U32(Node(10 + i) + 8, View(i));
         }
       },
       false, ""},
      {"a view named twice", [](demo::GuestPoker& p) { p.U32(Node(2) + 8, View(0)); }, true, ""},
      {"an earlier end", [](demo::GuestPoker& p) { p.U32(kScene + 12, Node(2)); }, true, ""},
      {"a node in unmapped memory", [](demo::GuestPoker& p) { p.U32(Node(1), 0x7F000000); }, false, "any"},
      {"a cycle", [](demo::GuestPoker& p) { p.U32(Node(2), Node(0)); }, false,
       "native camera publication view list is cyclic or excessive"},
  };
  // Guest memory carries over from case to case, so WriteList(3) first puts back the head, end,
  // nodes and matrices that the previous edit changed. The store and publisher are new, which
  // makes the first step publish.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::mutex bridge_mutex;
    NativeCameraViewStore store;
    NativeCameraViewPublisher publisher;
    WriteList(3, View);
    ASSERT_TRUE(publisher.Step(reader, kScene, store, bridge_mutex));
    const NativeCameraViewMapPtr first = store.current;
    c.edit(poker);
    // Stays false when Step throws, since the assignment is then never reached.
    bool published = false;
    const std::string error = ErrorOf([&] { published = publisher.Step(reader, kScene, store, bridge_mutex); });
    if (std::string(c.error) == "any") {
      EXPECT_NE(error, "");
    } else {
      EXPECT_EQ(error, c.error);
    }
    EXPECT_EQ(published, c.published);
    EXPECT_EQ(store.current != first, c.published);
    // A failed read keeps what the next step compares with.
    if (!error.empty()) {
      // With the original list back, a false result shows that the failed walk did not disturb the
      // remembered views; had it dropped them, this step would publish again.
      WriteList(3, View);
      EXPECT_FALSE(publisher.Step(reader, kScene, store, bridge_mutex));
    }
  }
}

// Publishing compares contents first: an equal map leaves the pointer alone, and one changed float
// replaces it.
TEST(NativeCameraViewStoreTest, AnEqualMapIsNotRepublished) {
  NativeCameraViewStore store;
  NativeCameraViewMap views;
  views[0x100].view[3] = 1.0f;
  PublishNativeCameraViews(store, views);
  const NativeCameraViewMapPtr first = store.current;
  PublishNativeCameraViews(store, views);
  EXPECT_EQ(store.current, first);
  views[0x100].view[3] = 2.0f;
  PublishNativeCameraViews(store, views);
  EXPECT_NE(store.current, first);
}

}  // namespace
}  // namespace qel::native::test
