/*
 * Builds guest objects and vtables in fake memory and checks what the route lookup makes of them.
 * Rows of vtable, mode and hidden values are written at one object address and looked up, then
 * unreadable addresses and a vtable altered after its first use are tried.
 */
#include "native_graphics/bridge/scene/native_static_route_lookup.h"

#include <gtest/gtest.h>

#include "scene/scene_guest_memory.h"

namespace qel::native {
namespace {

using scene_test::SceneGuestMemory;

constexpr std::uint32_t kObject = 0x82001000;
constexpr std::uint32_t kStaticClass = 0x82002000;
constexpr std::uint32_t kFixedClass = 0x82002100;
constexpr std::uint32_t kOtherClass = 0x82002200;

TEST(NativeStaticRouteLookupTest, RoutesFromTheObjectsFirstBytes) {
  SceneGuestMemory guest;
  // The word 16 bytes into a vtable decides its class.
  guest.SetWord(kStaticClass + 16, kNativeStaticObjectSlot);
  guest.SetWord(kFixedClass + 16, kNativeFixedSourceSlot);
  guest.SetWord(kOtherClass + 16, 0x82000004);
  struct Case {
    std::uint32_t vtable, mode;
    std::uint16_t hidden;
    bool routed, static_object, fixed;
  };
  // Mode 2 or hidden 1 clears the class flag but still gives a route. 0xFFFFFFF0 + 16 wraps past
  // 32 bits, so that vtable gives none.
  const Case cases[] = {
      {kStaticClass, 0, 0, true, true, false}, {kFixedClass, 0, 0, true, false, true},
      {kOtherClass, 0, 0, true, false, false}, {kStaticClass, 2, 0, true, false, false},
      {kFixedClass, 0, 1, true, false, false}, {0xFFFFFFF0u, 0, 0, false, false, false},
      {0x10, 0, 0, false, false, false},
  };
  for (const Case& c : cases) {
    // A new lookup per row starts with no remembered vtables.
    const NativeStaticRouteLookup routes = MakeNativeStaticRouteLookup(guest.reader);
    guest.SetWord(kObject, c.vtable);
    guest.SetWord(kObject + 52, c.mode);
    kuv::StoreBE16(guest.Host(kObject + 64), c.hidden);
    const auto route = routes(kObject);
    ASSERT_EQ(route.has_value(), c.routed) << std::hex << c.vtable;
    if (!route) continue;
    EXPECT_EQ(route->static_object, c.static_object) << std::hex << c.vtable;
    EXPECT_EQ(route->fixed_source, c.fixed) << std::hex << c.vtable;
    EXPECT_EQ(route->mode, c.mode);
    EXPECT_EQ(route->hidden, c.hidden);
  }
  const NativeStaticRouteLookup routes = MakeNativeStaticRouteLookup(guest.reader);
  EXPECT_FALSE(routes(0x10).has_value());         // unreadable
  // The mode at +52 would lie beyond the last 32 bytes.
  EXPECT_FALSE(routes(0xFFFFFFE0u).has_value());  // past the address space
  // A vtable's class is read once.
  guest.SetWord(kObject, kStaticClass);
  EXPECT_TRUE(routes(kObject)->static_object);
  guest.SetWord(kStaticClass + 16, 0);
  EXPECT_TRUE(routes(kObject)->static_object);
}

}  // namespace
}  // namespace qel::native
