#pragma once

// What the queued scene draw and queued capture tests start from: guest
// memory without functions, an object of an owner in one queued group, and
// its binding sets, the vertex set holding the world, view and projection,
// the pixel set a tint, over a small scene world.

#include <gtest/gtest.h>

#include <array>
#include <cstdint>

#include "hooks/scene_capture_test_sets.h"
#include "native_graphics/hooks/draw/native_queued_scene_group.h"
#include "runtime_test_image.h"
#include "scene/scene_test_fixture.h"
#include "test_support/guest_test_world.h"

namespace qel::native::test::queued_scene {

inline constexpr std::uint32_t kObject = 0x82320000;
inline constexpr std::uint32_t kOwner = 0x82340000;
inline constexpr std::uint32_t kVertexKey = 0x1111;
inline constexpr std::uint32_t kPixelKey = 0x2222;

inline constexpr std::array<float, 16> kView = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
inline constexpr std::array<float, 16> kProjection = {2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 1, 1, 0, 0, -1, 0};
inline constexpr std::array<float, 16> kWorld = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 5, 6, 7, 1};

inline const PPCFuncMapping kNoFunctions[] = {{0, nullptr}};

class QueuedSceneTestWorld : public ::testing::Test, public qel::test::GuestTestWorld {
 protected:
  // The guest memory and both binding sets.
  void StartQueuedScene() {
    Start(qel::test::GuestTestImage(kNoFunctions));
    vertex_ = MakeTestSet(0, VertexTable());
    pixel_ = MakeTestSet(1, PixelTable());
    SetMatrix(*vertex_.bindings, "g_mWorld", kWorld);
    SetMatrix(*vertex_.bindings, "g_mView", kView);
    SetMatrix(*vertex_.bindings, "g_mProjection", kProjection);
    SetVector(*pixel_.bindings, "g_Tint", {1, 0.5f, 0.25f, 1});
  }

  SceneWorld world_;
  TestSet vertex_;
  TestSet pixel_;
  NativeQueuedSceneGroup group_;
};

}  // namespace qel::native::test::queued_scene
