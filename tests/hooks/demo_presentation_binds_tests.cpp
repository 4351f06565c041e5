// The demo's presentation binds through the native setters and through the
// demo's own: the same device bytes on both devices, the second device's
// queue taking what its binds replace and refilled when full.

#include "demo_presentation_binds.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "device_setter_test_world.h"
#include "guest_records_buffers.h"
#include "guest_records_presentation_binds.h"
#include "test_support/log_capture.h"

namespace qel::native::setter_test {
namespace {

struct Range {
  std::uint32_t address;
  std::uint32_t size;
};
// The two devices, the second's queue and vertex buffer, the bound
// resources and the first device's queue.
constexpr Range kRanges[] = {
    {kDemoDeviceAddress, kDemoDeviceSize},
    {kDemoCommandDeviceAddress, kDemoCommandDeviceSize},
    {kDemoCommandQueueAddress, kDemoCommandQueueSize},
    {kDemoCommandVertexBufferAddress, kDemoCommandVertexBufferSize},
    {kDemoMeshIndexBufferAddress, kDemoMeshIndexBufferSize},
    {kDemoVertexBufferRecordAddress, kDemoVertexBufferRecordSize},
    {kDemoMaterialTextureAddress, 2 * kMaterialTextureSize},
    {kDemoRetirementQueueAddress, kDemoRetirementQueueSize},
};
constexpr std::uint32_t kFrames = 6;

class DemoPresentationBinds : public DeviceSetterWorld {
 protected:
  // The first device stamps (its fence has been issued), as the running
  // demo's does.
  void WriteTitle() {
    const auto at = [&](std::uint32_t address, std::size_t size) { return GuestRecordWriter(base(), address, size); };
    at(kDemoDeviceAddress + kDeviceRetirementTagOffset, 8).U32(5).U32(1);
    at(kDemoDeviceAddress + kDeviceRetirementCursorOffset, 8)
        .U32(kDemoRetirementQueueAddress)
        .U32(kDemoRetirementQueueAddress + kDemoRetirementQueueSize);
    at(kDemoVertexBufferRecordAddress + kVertexBufferAddressOffset, 8).U32(0x40012300).U32(0x40);
    BigEndianWriter first = at(kDemoMaterialTextureAddress, kMaterialTextureSize);
    WriteDemoMaterialTexture(first, 0x1A000000);
    BigEndianWriter second = at(kDemoMaterialTexture2Address, kMaterialTextureSize);
    WriteDemoMaterialTexture(second, 0x1A010000);
  }
  std::vector<std::vector<std::uint8_t>> Take() {
    std::vector<std::vector<std::uint8_t>> taken;
    for (const Range& r : kRanges) taken.push_back(Snapshot(r.address, r.size));
    return taken;
  }
  void Restore(const std::vector<std::vector<std::uint8_t>>& taken) {
    for (std::size_t i = 0; i < taken.size(); ++i)
      std::memcpy(Host(kRanges[i].address), taken[i].data(), taken[i].size());
  }
  void Present(bool native) {
    FLAGS_qel_native_shader_bridge_storage_() = native;
    FLAGS_qel_native_material_activation_storage_() = native;
    for (std::uint32_t frame = 0; frame < kFrames; ++frame) {
      PPCContext ctx = Context(0);
      qel::demo::BindDemoPresentationResources(ctx, base(), kDemoDeviceAddress, frame);
    }
  }
};

TEST_F(DemoPresentationBinds, TheSecondDeviceQueuesWhatItsBindsReplaceAsTheGuestsSettersDo) {
  WriteTitle();
  const auto start = Take();
  Present(false);
  const auto expected = Take();
  const int guest_refills = Seen().refills;
  Restore(start);
  Seen() = StandIns{};
  FLAGS_qel_native_retirement_audit_storage_() = true;
  qel::test::LogCapture log;
  Present(true);
  // Frames 1 to 5 queue a buffer and a texture each: the queue of four
  // fills twice.
  EXPECT_EQ(guest_refills, 2);
  EXPECT_EQ(Seen().refills, 2);
  EXPECT_EQ(Seen().stream, 0);
  EXPECT_EQ(Seen().texture, 0);
  const auto actual = Take();
  for (std::size_t i = 0; i < actual.size(); ++i) {
    EXPECT_EQ(actual[i], expected[i]) << std::hex << kRanges[i].address;
  }
  // The first device stamps; the second queues, at the queue's start again
  // after each refill.
  EXPECT_TRUE(
      log.Contains("Native retirement: index=0 branch=1 count=5 device=82004000 previous=8200B000 value=00000005"))
      << log.Text();
  for (const char* line : {"count=1 device=82078000 previous=8207B840 value=2081EE10 cursor=8207B800 ",
                           "count=2 device=82078000 previous=8207B840 value=2081EE10 cursor=8207B810 ",
                           "count=3 device=82078000 previous=8207B840 value=2081EE10 cursor=8207B800 ",
                           "count=5 device=82078000 previous=8207B840 value=2081EE10 cursor=8207B800 "}) {
    EXPECT_TRUE(log.Contains(std::string("Native retirement: index=0 branch=3 ") + line)) << line << "\n" << log.Text();
  }
  EXPECT_EQ(Word(kDemoCommandDeviceAddress + kDeviceRetirementCursorOffset), kDemoCommandQueueAddress + 16);
}

TEST_F(DemoPresentationBinds, TheRefillDrainsTheQueueOfTheDeviceItIsGiven) {
  struct Case {
    std::uint32_t device;
    std::uint32_t queue;
    std::uint32_t size;
  };
  for (const Case& c : {Case{kDemoDeviceAddress, kDemoRetirementQueueAddress, kDemoRetirementQueueSize},
                        Case{kDemoCommandDeviceAddress, kDemoCommandQueueAddress, kDemoCommandQueueSize}}) {
    SetWord(c.device + kDeviceRetirementCursorOffset, c.queue + c.size);
    PPCContext ctx = Context(0);
    ctx.r3.u64 = c.device;
    ::sub_82141440(ctx, base());
    EXPECT_EQ(ctx.r3.u32, c.queue) << std::hex << c.device;
    EXPECT_EQ(Word(c.device + kDeviceRetirementCursorOffset), c.queue);
    EXPECT_EQ(Word(c.device + kDeviceRetirementEndOffset), c.queue + c.size);
  }
}

}  // namespace
}  // namespace qel::native::setter_test
