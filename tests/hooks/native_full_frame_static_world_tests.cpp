/*
 * Checks that ReadNativeStaticPassView takes a view's matrix, planes and distances from the right
 * offsets, and that a view too close to the end of the address space is refused. Both tests read
 * through the reader of a SceneGuestMemory; the second compares error texts, because the text
 * tells an address overflow from an unreadable address.
 */
#include "native_graphics/hooks/frame/native_full_frame_static_world.h"

#include <gtest/gtest.h>

#include "scene/scene_guest_memory.h"

namespace qel::native {
namespace {

using scene_test::ErrorOf;
using scene_test::SceneGuestMemory;

constexpr std::uint32_t kView = 0x82001000;

TEST(NativeStaticPassViewTest, TheViewBlockIsReadFromItsThreeOffsets) {
  SceneGuestMemory guest;
  for (std::uint32_t i = 0; i < 16; ++i) guest.SetFloat(kView + 96 + 4 * i, static_cast<float>(i));
  // Plane floats fill +288 to +383, so planes[23] is read at +380 and holds 123. The near and far
  // distances follow directly at +384 and +388.
  for (std::uint32_t i = 0; i < 24; ++i) guest.SetFloat(kView + 288 + 4 * i, 100.0f + static_cast<float>(i));
  guest.SetFloat(kView + 384, 1.0f);
  guest.SetFloat(kView + 388, 900.0f);
  guest.SetFloat(kView + 400, -2.0f);
  const NativeVisibilityView view = ReadNativeStaticPassView(guest.reader, kView);
  EXPECT_EQ(view.matrix[5], 5.0f);
  EXPECT_EQ(view.planes[23], 123.0f);
  EXPECT_EQ(view.near_distance, 1.0f);
  EXPECT_EQ(view.far_distance, 900.0f);
  EXPECT_EQ(view.distance_scale, -2.0f);
}

TEST(NativeStaticPassViewTest, ViewsPastTheAddressSpaceThrowTheOverflow) {
  SceneGuestMemory guest;
  struct Case {
    std::uint32_t view;
    const char* error;
  };
  // The first, third and fourth views plus 96, 288 and 400 each give exactly 0x100000000, one
  // limit for each offset. 0xFFFFFE6F + 400 is 0xFFFFFFFF and still fits.
  const Case cases[] = {{0xFFFFFFA0u, "guest shader reference overflow"},
                        {0xFFFFFFFFu, "guest shader reference overflow"},
                        {0xFFFFFEE0u, "guest shader reference overflow"},
                        {0xFFFFFE70u, "guest shader reference overflow"},
                        // Just below the last limit the reads are the reader's to refuse.
                        {0xFFFFFE6Fu, "unreadable guest shader memory"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.view);
    EXPECT_EQ(ErrorOf([&] { ReadNativeStaticPassView(guest.reader, c.view); }), c.error);
  }
  // Below the limits the reader's own checks answer.
  EXPECT_NE(ErrorOf([&] { ReadNativeStaticPassView(guest.reader, 0x10); }), "guest shader reference overflow");
}

}  // namespace
}  // namespace qel::native
