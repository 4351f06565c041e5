#pragma once

// Guest memory for the static world walk's tests: stand-ins for the guest's
// bucket insert and the walk's other routines that count their calls, the
// bucket key's constants, and helpers to lay out owners, views and objects.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>

#include "guest_records_world_walk.h"
#include "kuv/kernel/kernel.h"
#include "native_graphics/hooks/frame/scene_frame_dispatch.h"
#include "native_graphics/hooks/override_boundary.h"
#include "native_graphics/hooks/scene/bucket_dispatch.h"
#include "native_graphics/native_bridge.h"
#include "native_graphics/options/native_renderer_options.h"
#include "test_support/guest_test_world.h"

namespace qel::native::scene_walk_test {

inline std::map<std::uint32_t, int>& WalkCalls() {
  static std::map<std::uint32_t, int> calls;
  return calls;
}
// When set, the bucket stand-in writes a wrong link (a seeded difference).
inline bool& BucketStandInWrong() {
  static bool wrong = false;
  return wrong;
}

// When set, the bucket stand-in only counts (for garbage objects).
inline bool& BucketStandInIdle() {
  static bool idle = false;
  return idle;
}

// Guest work the bucket stand-in does first (e.g. relinking a list).
inline std::function<void(std::uint8_t*)>& BucketStandInHook() {
  static std::function<void(std::uint8_t*)> hook;
  return hook;
}

inline void BucketStandIn(PPCContext& ctx, std::uint8_t* base) {
  ++WalkCalls()[demo::kGuestBucketInsert];
  if (BucketStandInHook()) BucketStandInHook()(base);
  if (BucketStandInIdle()) return;
  demo::GuestBucketInsertWork(base, ctx.r3.u32, ctx.r4.u32);
  if (BucketStandInWrong()) kuv::StoreBE32(PPCHostAddress(base, ctx.r3.u32 + demo::kBucketObjectLink), 0xBAD);
}

// Whether the bridge mutex was free when the guest's gather last ran.
inline bool& GatherSawLockFree() {
  static bool free = false;
  return free;
}
inline void GatherStandIn(PPCContext&, std::uint8_t*) {
  ++WalkCalls()[demo::kGuestWorldGather];
  std::unique_lock lock(BridgeInstance().mutex, std::try_to_lock);
  GatherSawLockFree() = lock.owns_lock();
}

// The guest's sphere and box classification for the audits: a fixed answer.
inline std::uint32_t& GuestSphereAnswer() {
  static std::uint32_t answer = 1;
  return answer;
}
inline void SphereStandIn(PPCContext& ctx, std::uint8_t*) {
  ++WalkCalls()[0x821C3070];
  ctx.r3.u64 = GuestSphereAnswer();
}
// The guest's transform for the audits: a fixed centre (0, 0, 50, 1).
inline void TransformStandIn(PPCContext& ctx, std::uint8_t* base) {
  ++WalkCalls()[0x821B0198];
  const float words[4] = {0.0f, 0.0f, 50.0f, 1.0f};
  for (int i = 0; i < 4; ++i) kuv::StoreBEFloat(PPCHostAddress(base, ctx.r3.u32 + 4 * i), words[i]);
}
inline void BoxStandIn(PPCContext& ctx, std::uint8_t*) {
  ++WalkCalls()[0x821C3178];
  ctx.r3.u64 = 1;
}

template <std::uint32_t kAddress>
void CountedStandIn(PPCContext&, std::uint8_t*) {
  ++WalkCalls()[kAddress];
}

inline kuv::PPCImageInfo SceneWalkTestImage() {
  static const PPCFuncMapping kFunctions[] = {{0x820B4038, &GatherStandIn},
                                              {0x820B4310, &CountedStandIn<0x820B4310>},
                                              {0x821C0C00, &BucketStandIn},
                                              {0x821B0198, &TransformStandIn},
                                              {0x821C3070, &SphereStandIn},
                                              {0x821C3178, &BoxStandIn},
                                              {0x821C3BB8, &CountedStandIn<0x821C3BB8>},
                                              {0x821C61D8, &CountedStandIn<0x821C61D8>},
                                              {0x821D96D8, &CountedStandIn<0x821D96D8>},
                                              {0, nullptr}};
  return test::GuestTestImage(kFunctions);
}

// Test records in the image's free range.
inline constexpr std::uint32_t kOwner = 0x82400000;
inline constexpr std::uint32_t kView = 0x82401000;
inline constexpr std::uint32_t kCamera = 0x82402000;
inline constexpr std::uint32_t kObjects = 0x82410000;
inline constexpr std::uint32_t kObjectStride = 0x240;
inline constexpr std::uint32_t kVtable = 0x82403000;

class SceneWalkTest : public ::testing::Test, public test::GuestTestWorld {
 protected:
  void SetUp() override {
    WalkCalls().clear();
    BucketStandInWrong() = false;
    BucketStandInIdle() = false;
    BucketStandInHook() = nullptr;
    GuestSphereAnswer() = 1;
    Start(SceneWalkTestImage());
    kuv::kernel::InitializeKernel(nullptr, kernel.get());
    ASSERT_TRUE(InstallBucketDispatchOverride());
    ResetNativeOverridesStoppedForTest();
    ResetBucketDispatchForTest();
    SetFloat(demo::kBucketKeyLow, 0.0f);
    SetFloat(demo::kBucketKeyHigh, 65535.0f);
    SetFloat(demo::kBucketPriorityScale, 1.0f);
  }
  void TearDown() override {
    FLAGS_qel_native_bucket_dispatch_storage_() = false;
    FLAGS_qel_native_bucket_dispatch_audit_storage_() = false;
    FLAGS_qel_native_scene_adapter_audit_storage_() = false;
    SceneFrameDispatchActive() = false;
    Stop();
    ResetNativeOverridesStoppedForTest();
  }

  void SetFloat(std::uint32_t address, float value) { kuv::StoreBEFloat(Host(address), value); }
  float Float(std::uint32_t address) { return kuv::LoadBEFloat(Host(address)); }
  std::uint16_t U16(std::uint32_t address) { return kuv::LoadBE16(Host(address)); }
  void SetU16(std::uint32_t address, std::uint16_t value) { kuv::StoreBE16(Host(address), value); }
  std::uint8_t Byte(std::uint32_t address) { return *Host(address); }

  static std::uint32_t Object(std::uint32_t index) { return kObjects + index * kObjectStride; }

  // A bucketed object of `owner` with sort mode and weight or priority.
  void MakeBucketObject(std::uint32_t object, std::uint32_t mode, float weight, std::uint16_t hidden = 0) {
    std::memset(Host(object), 0, kObjectStride);
    SetWord(object, kVtable);
    SetWord(object + demo::kBucketObjectOwner, kOwner);
    SetWord(object + demo::kBucketObjectSortMode, mode);
    SetFloat(object + demo::kBucketObjectWeight, weight);
    SetU16(object + demo::kBucketObjectHidden, hidden);
  }
  // View words of the key: A, B and the depth at +40.
  void MakeBucketView(float a, float b, float depth) {
    SetFloat(kView, a);
    SetFloat(kView + 4, b);
    SetFloat(kView + demo::kBucketViewDepth, depth);
  }
  // A camera looking down +z: near 1, far 1000, the four side planes at 45
  // degrees, distance = z; the view's stamp 7.
  void MakeCullView() {
    std::memset(Host(kView), 0, 64);
    std::memset(Host(kCamera), 0, 400);
    kuv::StoreBEFloat(Host(kView + 8), -1.0f);
    SetWord(kView + 12, 7);
    SetWord(kView + 16, kCamera);
    for (int i = 0; i < 4; ++i) kuv::StoreBEFloat(Host(kCamera + 96 + 20 * i), 1.0f);
    const std::pair<int, float> planes[] = {{8, 1.0f},   {10, -1.0f}, {12, -1.0f}, {14, -1.0f},
                                            {17, 1.0f},  {18, -1.0f}, {21, -1.0f}, {22, -1.0f}};
    for (const auto& [index, value] : planes) kuv::StoreBEFloat(Host(kCamera + 288 + 4 * index), value);
    kuv::StoreBEFloat(Host(kCamera + 384), 1.0f);
    kuv::StoreBEFloat(Host(kCamera + 388), 1000.0f);
  }
  std::uint32_t Head(std::uint32_t bucket) { return Word(kOwner + demo::kBucketOwnerHeads + 4 * bucket); }

  PPCContext RunAt(std::uint32_t address, std::uint32_t r3, std::uint32_t r4 = 0, std::uint32_t r5 = 0) {
    PPCContext ctx{};
    ctx.r3.u64 = r3;
    ctx.r4.u64 = r4;
    ctx.r5.u64 = r5;
    return Call(address, ctx);
  }
  int Calls(std::uint32_t address) { return WalkCalls()[address]; }
};

}  // namespace qel::native::scene_walk_test
