#include "native_graphics/hooks/draw/native_indexed_geometry_stages.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

#include "guest_records.h"
#include "kuv/byte_order.h"
#include "kuv/cvar_define.h"
#include "kuv/memory/memory.h"
#include "native_graphics/bridge/native_tracked_model_buffers.h"
#include "native_graphics/hooks/draw/native_indexed_geometry.h"
#include "native_graphics/hooks/draw/native_model_vertex_shaders.h"
#include "native_graphics/native_bridge.h"
#include "native_graphics/resources/native_bridge_resources.h"
#include "test_support/log_capture.h"

KUV_DECLARE_bool(qel_native_guest_heap_reads);

namespace qel::native {
namespace {

constexpr std::uint32_t kArena = 0x00100000;
constexpr std::uint32_t kVertexBuffer = kArena;
constexpr std::uint32_t kIndexBuffer = kArena + 0x100;
constexpr std::uint32_t kVertexData = kArena + 0x1000;
constexpr std::uint32_t kIndexData = kArena + 0x2000;
constexpr std::uint32_t kDeclaration = 0x82087F00;
constexpr std::uint32_t kVertexShader = 0x82087E00;

class IndexedGeometryStagesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    FLAGS_qel_native_guest_heap_reads_storage_() = true;
    ResetIndexedGeometryCountersForTest();
    ASSERT_TRUE(memory.LookupHeap(kArena)->AllocFixed(
        kArena, 0x10000, kuv::memory::kMemoryAllocationReserve | kuv::memory::kMemoryAllocationCommit,
        kuv::memory::kMemoryProtectRead | kuv::memory::kMemoryProtectWrite));
    call.reader = &reader;
    call.request = 1;
    call.args.count = 6;
    call.args.caller = 0x82300000;
    call.vertex_shader = kVertexShader;
    call.input.vertex_buffer = kVertexBuffer;
    call.input.stride = demo::kGuestMeshVertexStride;
    call.input.index_buffer = kIndexBuffer;
    call.input.declaration = kDeclaration;
  }
  void TearDown() override {
    TrackedModelBuffers().Remove(kVertexBuffer);
    TrackedModelBuffers().Remove(kIndexBuffer);
    ResourcesLocked(BridgeInstance()).declarations.erase(kDeclaration);
    SetNativeModelVertexShaderSourceForTest({});
  }
  void SetWord(std::uint32_t address, std::uint32_t value) { kuv::StoreBE32(memory.TranslateVirtual(address), value); }

  kuv::memory::Memory memory;
  GuestReader reader{memory.virtual_membase(), &memory};
  NativeIndexedCall call;
};

TEST_F(IndexedGeometryStagesTest, TheOwnershipStageFillsTheInputFromRegistrationsOrHeaders) {
  TrackedModelBuffers().Register(kIndexBuffer, NativeModelBufferKind::kIndex, kIndexData, 4, 3, kIndexData);
  SetWord(kVertexBuffer + 0x18, kVertexData | 3);
  SetWord(kVertexBuffer + 0x1C, 64 | 0x10000002);
  const qel::test::LogCapture log;
  IndexedOwnershipStage(BridgeInstance(), call);
  EXPECT_EQ(call.input.vertex_data, kVertexData);
  EXPECT_EQ(call.input.vertex_bytes, 64u);
  EXPECT_FALSE(call.input.native_vb);
  EXPECT_TRUE(call.input.native_ib);
  EXPECT_EQ(call.input.index_data, kIndexData);
  EXPECT_EQ(call.input.index_bytes, 12u);
  EXPECT_EQ(call.input.index_width, 4u);
  EXPECT_TRUE(log.Contains("Native indexed guest-header fallback: registered_vb=false, registered_ib=true"));
}

TEST_F(IndexedGeometryStagesTest, TheGeometryStageNeedsThePublishedDeclarationAndARegisteredShader) {
  SetWord(kVertexBuffer + 0x18, kVertexData | 3);
  SetWord(kVertexBuffer + 0x1C, 64 | 0x10000002);
  SetWord(kIndexBuffer + 0x18, kIndexData);
  SetWord(kIndexBuffer + 0x1C, 12);
  IndexedOwnershipStage(BridgeInstance(), call);
  const auto error = [&] {
    try {
      IndexedGeometryStage(BridgeInstance(), call);
    } catch (const std::exception& thrown) {
      return std::string(thrown.what());
    }
    return std::string();
  };
  EXPECT_EQ(error(), "invalid map<K, T> key");
  RegisterNativeDeclaration(ResourcesLocked(BridgeInstance()).declarations, kDeclaration,
                            demo::GuestColoredVertexDeclaration());
  // The active vertex shader has no registered binding set.
  SetNativeModelVertexShaderSourceForTest([](std::uint32_t) { return std::optional<NativeModelVertexShader>(); });
  EXPECT_EQ(error(), "invalid map<K, T> key");
  EXPECT_EQ(call.mesh, nullptr);
  // No statistics for a draw without a mesh.
  const qel::test::LogCapture log;
  IndexedMeshStatisticsStage(BridgeInstance(), call);
  EXPECT_FALSE(log.Contains("Native indexed upload:"));
}

TEST_F(IndexedGeometryStagesTest, InstallPutsTheThreeStagesInTheTable) {
  const NativeIndexedDrawStages saved = IndexedDrawStages();
  InstallIndexedGeometryStages();
  EXPECT_EQ(IndexedDrawStages().coverage_accounting, &IndexedOwnershipStage);
  EXPECT_EQ(IndexedDrawStages().geometry, &IndexedGeometryStage);
  EXPECT_EQ(IndexedDrawStages().mesh_statistics, &IndexedMeshStatisticsStage);
  IndexedDrawStages() = saved;
}

}  // namespace
}  // namespace qel::native
