#pragma once

// Guest memory for the resource setters' tests: a device record, buffers,
// textures and a retirement queue written with the demo's record builders,
// in a test world whose function table is the demo's with the setters and
// the queue refill behind counting stand-ins. The demo's setters, run from
// the same starting memory, are the oracle.

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "demo_material.h"
#include "demo_scene_queue.h"
#include "guest_records.h"
#include "guest_records_material.h"
#include "kuv/runtime/function_table.h"
#include "native_graphics/hooks/draw/native_static_geometry_retirement.h"
#include "native_graphics/hooks/draw/stream_index_setters.h"
#include "native_graphics/hooks/draw/texture_setter.h"
#include "native_graphics/hooks/override_boundary.h"
#include "native_graphics/native_bridge.h"
#include "native_graphics/options/native_renderer_options.h"
#include "qelvane_image.h"
#include "test_support/guest_test_world.h"

namespace qel::native::setter_test {

using namespace qel::demo;

inline constexpr std::uint32_t kStreamSetter = 0x82137410;
inline constexpr std::uint32_t kIndexSetter = 0x821375C0;
inline constexpr std::uint32_t kTextureSetter = 0x8213BA98;
inline constexpr std::uint32_t kRefill = 0x82141440;

// The compared range: the device, its buffers, textures and queue.
inline constexpr std::uint32_t kCompared = 0x82100000;
inline constexpr std::uint32_t kComparedSize = 0x10000;
inline constexpr std::uint32_t kDevice = 0x82100000;
inline constexpr std::uint32_t kBuffer = 0x82104000;
inline constexpr std::uint32_t kOldBuffer = 0x82104100;
inline constexpr std::uint32_t kTexture = 0x82104200;
inline constexpr std::uint32_t kOldTexture = 0x82104300;
inline constexpr std::uint32_t kQueue = 0x82105000;
inline constexpr std::uint32_t kQueueSize = 0x40;
// Where the demo's refill starts the queue again.
inline constexpr std::uint32_t kRefilledQueue = kDemoRetirementQueueAddress;

// What the stand-ins saw. `translated_only` makes a setter's stand-in count
// without running the demo's setter, for calls the demo's could not survive
// (a stack at the bottom of the address space, a device at its top).
struct StandIns {
  int stream = 0;
  int index = 0;
  int texture = 0;
  int refills = 0;
  bool translated_only = false;
  // Refills that answer their cursor plus 4.
  int bad_refills = 0;
  std::uint32_t refill_r1 = 0;
  std::uint32_t refill_r3 = 0;
  std::uint64_t refill_lr = 0;
};
inline StandIns& Seen() {
  static StandIns seen;
  return seen;
}

inline void StreamStandIn(PPCContext& ctx, std::uint8_t* base) {
  ++Seen().stream;
  if (!Seen().translated_only) ::sub_82137410(ctx, base);
}
inline void IndexStandIn(PPCContext& ctx, std::uint8_t* base) {
  ++Seen().index;
  if (!Seen().translated_only) ::sub_821375C0(ctx, base);
}
inline void TextureStandIn(PPCContext& ctx, std::uint8_t* base) {
  ++Seen().texture;
  if (!Seen().translated_only) ::sub_8213BA98(ctx, base);
}
inline void RefillStandIn(PPCContext& ctx, std::uint8_t* base) {
  StandIns& seen = Seen();
  ++seen.refills;
  seen.refill_r1 = ctx.r1.u32;
  seen.refill_r3 = ctx.r3.u32;
  seen.refill_lr = ctx.lr;
  ::sub_82141440(ctx, base);
  if (seen.bad_refills > 0) {
    --seen.bad_refills;
    ctx.r3.u64 = ctx.r3.u32 + 4;
  }
}

// The demo's table with the four stand-ins in it.
inline const PPCFuncMapping* SetterMappings() {
  static const std::vector<PPCFuncMapping> mappings = [] {
    std::vector<PPCFuncMapping> list;
    for (const PPCFuncMapping* m = PPCFuncMappings; m->host != nullptr; ++m) {
      PPCFuncMapping entry = *m;
      if (entry.guest == kStreamSetter) entry.host = &StreamStandIn;
      if (entry.guest == kIndexSetter) entry.host = &IndexStandIn;
      if (entry.guest == kTextureSetter) entry.host = &TextureStandIn;
      if (entry.guest == kRefill) entry.host = &RefillStandIn;
      list.push_back(entry);
    }
    list.push_back({0, nullptr});
    return list;
  }();
  return mappings.data();
}

class DeviceSetterWorld : public ::testing::Test, public qel::test::GuestTestWorld {
 protected:
  void SetUp() override {
    Start(qel::test::GuestTestImage(SetterMappings()));
    ResetNativeOverridesStoppedForTest();
    ResetNativeRetirementAuditForTest();
    FLAGS_qel_native_shader_bridge_storage_() = true;
    FLAGS_qel_native_material_activation_storage_() = true;
    ASSERT_TRUE(InstallStreamIndexSetters());
    ASSERT_TRUE(InstallTextureSetter());
    Seen() = StandIns{};
    WriteDevice();
    ForgetBindings();
  }
  void TearDown() override {
    ForgetBindings();
    FLAGS_qel_native_shader_bridge_storage_() = false;
    FLAGS_qel_native_material_activation_storage_() = false;
    FLAGS_qel_native_scene_reject_compatibility_storage_() = false;
    FLAGS_qel_native_retirement_audit_storage_() = false;
    Stop();
  }

  // A busy device (mask 1) with no fence stamp, a queue with room for
  // eight entries, the old buffer and texture bound (both busy), and the
  // vertex buffer and textures the calls bind.
  void WriteDevice() {
    std::uint8_t* bytes = Host(kCompared);
    for (std::uint32_t i = 0; i < kComparedSize; ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + 3);
    const auto at = [&](std::uint32_t address, std::size_t size) { return GuestRecordWriter(base(), address, size); };
    at(kDevice + kDeviceStateDirtyAOffset, 8).U64(0x0000000100000100ull);
    at(kDevice + kDeviceRetirementTagOffset, 8).U32(0).U32(1);
    at(kDevice + kDeviceRetirementCursorOffset, 8).U32(kQueue).U32(kQueue + kQueueSize);
    at(kDevice + 0x2D20, 16).Zeros(16).Seek(1).U8(4);  // stream 1 was built for stride 16
    at(kDevice + 0x2F9C, 8).U32(0).U32(kOldBuffer);
    at(kDevice + 0x2F9C + 4 * 16, 4).U32(0);  // past the streams, where stream 16's word would be
    at(kDevice + 0x2F84, 4).U32(kOldBuffer);
    at(kDevice + kDeviceBoundTexturesOffset + 4 * 3, 4).U32(kOldTexture);
    at(kDevice + kDeviceBoundTexturesOffset + 4 * 26, 4).U32(0);  // where slot 26's word would be
    at(kOldBuffer, 16).U32(1).U32(0).U32(0).U32(0);
    at(kBuffer, 32).U32(1).Zeros(20).U32(0x40012300).U32(0x100);
    BigEndianWriter texture = at(kTexture, kMaterialTextureSize);
    WriteDemoMaterialTexture(texture, 0x1A000000);
    BigEndianWriter old_texture = at(kOldTexture, kMaterialTextureSize);
    WriteDemoMaterialTexture(old_texture, 0x1A010000);
    at(kRefilledQueue, kDemoRetirementQueueSize).Zeros(kDemoRetirementQueueSize);
  }
  static void ForgetBindings() {
    Bridge& bridge = BridgeInstance();
    const BridgeLock lock(bridge);
    ProcessGeometryBindings() = NativeGeometryBindings{};
  }

  PPCContext Context(std::uint32_t r4, std::uint32_t r5 = 0, std::uint64_t r6 = 0, std::uint32_t r7 = 0,
                     std::uint64_t r8 = 0) {
    PPCContext ctx{};
    ctx.r1.u64 = qel::test::kGuestStackTop;
    ctx.r3.u64 = kDevice;
    ctx.r4.u64 = r4;
    ctx.r5.u64 = r5;
    ctx.r6.u64 = r6;
    ctx.r7.u64 = r7;
    ctx.r8.u64 = r8;
    ctx.lr = 0x821A5000;
    return ctx;
  }

  std::vector<std::uint8_t> Snapshot(std::uint32_t address, std::uint32_t size) {
    const std::uint8_t* bytes = Host(address);
    return {bytes, bytes + size};
  }
  struct Memory {
    std::vector<std::uint8_t> compared;
    std::vector<std::uint8_t> refilled;
    bool operator==(const Memory&) const = default;
  };
  Memory Take() { return {Snapshot(kCompared, kComparedSize), Snapshot(kRefilledQueue, kDemoRetirementQueueSize)}; }
  void Restore(const Memory& memory) {
    std::memcpy(Host(kCompared), memory.compared.data(), memory.compared.size());
    std::memcpy(Host(kRefilledQueue), memory.refilled.data(), memory.refilled.size());
  }
  // The demo's setter from the current memory, the memory put back; the
  // stand-ins' counts are left as they were.
  Memory Oracle(std::uint32_t address, const PPCContext& call, int bad_refills = 0) {
    PPCContext ctx = call;
    const Memory start = Take();
    const StandIns seen = Seen();
    Seen().bad_refills = bad_refills;
    kuv::runtime::GetOriginalFunction(address)(ctx, base());
    Seen() = seen;
    Memory result = Take();
    Restore(start);
    return result;
  }
  // The override, as translated code calls it through the table.
  PPCContext Native(std::uint32_t address, const PPCContext& call) {
    PPCContext ctx = call;
    kuv::runtime::ResolveIndirectFunction(address)(ctx, base());
    return ctx;
  }
  // The first differing guest address of the two, or 0.
  static std::uint32_t FirstDifference(const Memory& expected, const Memory& actual) {
    for (std::size_t i = 0; i < expected.compared.size(); ++i) {
      if (expected.compared[i] != actual.compared[i]) return kCompared + static_cast<std::uint32_t>(i);
    }
    for (std::size_t i = 0; i < expected.refilled.size(); ++i) {
      if (expected.refilled[i] != actual.refilled[i]) return kRefilledQueue + static_cast<std::uint32_t>(i);
    }
    return 0;
  }
  static NativeGeometryBindings Bindings() {
    Bridge& bridge = BridgeInstance();
    const BridgeLock lock(bridge);
    return ProcessGeometryBindings();
  }
};

}  // namespace qel::native::setter_test
