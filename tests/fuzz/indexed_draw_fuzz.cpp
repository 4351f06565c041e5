// The indexed draw override's native section over any draw arguments and
// guest words: the setup, the buffer ownership and guest-header fallback,
// the geometry and its mesh, a recording stand-in and the probes, with the
// scene open on a fake back end. Whatever the words, the section counts
// the draw (submitted, or an error) and never lets an exception out.
// Input: five big-endian argument words (primitive, base, first, count,
// caller choice), a flags byte (probes, capture sampling, an active target,
// buffers left without registration), the vertex buffer's two header
// words, the index buffer's eight, sixteen device words from +0x3050 (the
// viewport), then index and vertex bytes.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <exception>
#include <memory>
#include <optional>
#include <vector>

#include "fuzz_support.h"
#include "guest_records.h"
#include "hooks/indexed_draw_world.h"
#include "kuv/byte_order.h"
#include "kuv/cvar_define.h"
#include "kuv/memory/memory.h"
#include "kuv/ppc/ppc_context.h"
#include "kuv/runtime/export_resolver.h"
#include "kuv/system/kernel_state.h"
#include "native_graphics/bridge/native_tracked_model_buffers.h"
#include "native_graphics/hooks/draw/native_indexed_draw.h"
#include "native_graphics/hooks/draw/native_indexed_geometry.h"
#include "native_graphics/hooks/draw/native_indexed_geometry_stages.h"
#include "native_graphics/hooks/draw/native_indexed_probes.h"
#include "native_graphics/hooks/draw/native_model_vertex_shaders.h"
#include "native_graphics/native_bridge.h"
#include "native_graphics/options/native_renderer_options.h"
#include "native_graphics/resources/native_bridge_resources.h"
#include "native_graphics/resources/native_indexed_mesh.h"
#include "resources/surface_recording_backend.h"
#include "test_support/recording_mesh_backend.h"

KUV_DECLARE_bool(qel_native_guest_heap_reads);

namespace {

using namespace qel::native;

constexpr std::uint32_t kArena = 0x00100000;
constexpr std::uint32_t kArenaSize = 0x10000;
constexpr std::uint32_t kDevice = kArena;
constexpr std::uint32_t kVertexBuffer = kArena + 0x4000;
constexpr std::uint32_t kIndexBuffer = kArena + 0x4100;
constexpr std::uint32_t kIndexData = kArena + 0x5000;
constexpr std::uint32_t kVertexData = kArena + 0x6000;
constexpr std::uint32_t kDataLimit = 0x1000;
constexpr std::uint32_t kDeclaration = 0x82083400;
constexpr std::uint32_t kVertexShader = 0x82083500;
constexpr std::uint32_t kPixelShader = 0x82083580;
constexpr std::uint32_t kOwner = 0x82083600;
constexpr std::uint32_t kTarget = 0x82083700;
// The device words the fuzz writes: the viewport block and the shader words.
constexpr std::uint32_t kDeviceWords = kDevice + 0x3050;
constexpr std::size_t kDeviceWordCount = 16;
constexpr std::size_t kHeader = 5 * 4 + 1 + 10 * 4 + kDeviceWordCount * 4;

// The colour the probe reads, from the input.
std::array<float, 4> g_colour{};
class InputColour final : public NativeColourProbeSurface {
 public:
  std::array<float, 4> ReadPixel(std::uint32_t, std::uint32_t) override { return g_colour; }
  std::optional<std::pair<std::uint32_t, std::uint32_t>> FindInvalid(std::uint32_t x, std::uint32_t y, std::uint32_t,
                                                                     std::uint32_t, bool) override {
    return std::pair{x, y};
  }
};

// The recording stand-in: the mesh the geometry acquired takes the range
// again, as the recording does before it records.
bool CheckedRecord(Bridge&, NativeIndexedCall& call) {
  const auto* mesh = static_cast<const NativeIndexedMesh*>(call.mesh);
  if (mesh == nullptr) qel::fuzz::Finding("a recorded draw without a mesh");
  mesh->ValidateTriangles(call.args.first, call.args.count, static_cast<std::int32_t>(call.args.base));
  call.seam = (call.args.first & 1) == 0;
  return true;
}

struct World {
  World() {
    qel::fuzz::QuietLogging();
    FLAGS_qel_native_guest_heap_reads_storage_() = true;
    // The recording stand-in takes no render state.
    FLAGS_qel_native_owned_render_state_storage_() = false;
    if (!memory.LookupHeap(kArena)->AllocFixed(
            kArena, kArenaSize, kuv::memory::kMemoryAllocationReserve | kuv::memory::kMemoryAllocationCommit,
            kuv::memory::kMemoryProtectRead | kuv::memory::kMemoryProtectWrite)) {
      qel::fuzz::Finding("the guest arena cannot be committed");
    }
    kernel = std::make_unique<kuv::system::KernelState>(nullptr, memory, exports);
    InstallIndexedGeometryStages();
    IndexedDrawStages().record = &CheckedRecord;
    IndexedDrawStages().record_queued = &CheckedRecord;
    SetIndexedColourProbeSource([](Bridge&, std::uint32_t) -> std::unique_ptr<NativeColourProbeSurface> {
      return std::make_unique<InputColour>();
    });
    SetNativeModelVertexShaderSourceForTest([this](std::uint32_t key) -> std::optional<NativeModelVertexShader> {
      if (key != kVertexShader) return std::nullopt;
      return NativeModelVertexShader{shader.View(), 1, nullptr};
    });
    Bridge& bridge = BridgeInstance();
    BridgeLock lock(bridge);
    bridge.scene_backend = backend;
    qel::native::testing::BindIndexedDrawLocked(bridge, *backend,
                                                {kDevice, kVertexBuffer, qel::demo::kGuestMeshVertexStride,
                                                 kIndexBuffer, kDeclaration, kVertexShader, kPixelShader, kOwner},
                                                qel::demo::GuestColoredVertexDeclaration());
  }
  void SetWord(std::uint32_t address, std::uint32_t value) { kuv::StoreBE32(memory.TranslateVirtual(address), value); }

  kuv::memory::Memory memory;
  kuv::runtime::ExportResolver exports;
  std::unique_ptr<kuv::system::KernelState> kernel;
  std::shared_ptr<qel::native::testing::SurfaceBackend> backend =
      std::make_shared<qel::native::testing::SurfaceBackend>();
  qel::native::testing::MeshTestShader shader{
      {qel::native::testing::FloatInput("POSITION"), qel::native::testing::FloatInput("COLOR")}};
};

World& TheWorld() {
  static World world;
  return world;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < kHeader || size > kHeader + 2 * kDataLimit) return 0;
  World& world = TheWorld();
  qel::fuzz::ResetOptions();
  const auto word = [&](std::size_t i) { return kuv::LoadBE32(data + 4 * i); };
  // The header and device words after the five arguments and the flags byte.
  const auto header = [&](std::size_t i) { return kuv::LoadBE32(data + 21 + 4 * i); };
  PPCContext ctx{};
  ctx.r3.u64 = kDevice;
  ctx.r4.u64 = word(0);
  ctx.r5.u64 = word(1);
  ctx.r6.u64 = word(2);
  ctx.r7.u64 = word(3);
  ctx.lr = (word(4) & 1) != 0 ? kQueuedGroupDrawSite : word(4);
  const std::uint8_t flags = data[20];
  FLAGS_qel_native_probe_x_storage_() = (flags & 1) != 0 ? 0 : -1;
  FLAGS_qel_native_probe_y_storage_() = 0;
  FLAGS_qel_native_probe_negative_storage_() = (flags & 2) != 0;
  FLAGS_qel_native_capture_indexed_state_storage_() = (flags & 4) != 0;
  FLAGS_qel_native_scene_capture_storage_().Set((flags & 4) != 0 ? "fuzz" : "");
  std::memcpy(g_colour.data(), data + 4, sizeof(g_colour));
  // Guest headers as read when a buffer has no registration.
  world.SetWord(kVertexBuffer + 0x18, header(0) ^ kVertexData);
  world.SetWord(kVertexBuffer + 0x1C, header(1));
  for (std::uint32_t i = 0; i < 8; ++i) {
    world.SetWord(kIndexBuffer + 4 * i, i == 6 ? header(2 + i) ^ kIndexData : header(2 + i));
  }
  for (std::uint32_t i = 0; i < kDeviceWordCount; ++i) world.SetWord(kDeviceWords + 4 * i, header(10 + i));
  // Index bytes, then vertex bytes, each at most 4 KiB.
  const std::size_t rest = size - kHeader;
  const std::size_t index_bytes = std::min<std::size_t>(rest / 2, kDataLimit);
  std::memcpy(world.memory.TranslateVirtual(kIndexData), data + kHeader, index_bytes);
  std::memcpy(world.memory.TranslateVirtual(kVertexData), data + kHeader + index_bytes,
              std::min<std::size_t>(rest - index_bytes, kDataLimit));
  // Registrations, unless the flags leave a buffer to its guest header;
  // their counts follow the headers' byte counts.
  NativeWriteSubscriptions& buffers = TrackedModelBuffers();
  buffers.Release(kVertexBuffer);
  buffers.Release(kIndexBuffer);
  try {
    if ((flags & 16) == 0) {
      buffers.Register(kVertexBuffer, NativeModelBufferKind::kVertex, kVertexData, qel::demo::kGuestMeshVertexStride,
                       std::min<std::uint32_t>((header(1) & 0x03FFFFFC) / 16, kDataLimit / 16), kVertexData);
    }
    if ((flags & 32) == 0) {
      const std::uint32_t width = (header(2) & 0x80000000u) != 0 ? 4 : 2;
      buffers.Register(kIndexBuffer, NativeModelBufferKind::kIndex, kIndexData, width,
                       std::min<std::uint32_t>(header(9) / width, kDataLimit / width), kIndexData);
    }
  } catch (const std::exception&) {
    // A refused registration leaves the buffer to its header.
  }
  Bridge& bridge = BridgeInstance();
  {
    BridgeLock lock(bridge);
    auto& scopes = ResourcesLocked(bridge).registries.render_target_scopes;
    scopes.clear();
    if ((flags & 8) != 0) scopes.push_back(NativeRenderTargetScope{kTarget, 0});
  }
  const NativeIndexedDrawCounters before = IndexedDrawCounters();
  NativeIndexedCall call;
  try {
    RunNativeIndexedSection(bridge, ctx, world.memory.virtual_membase(), call);
  } catch (...) {
    qel::fuzz::Finding("an exception left the native section");
  }
  const NativeIndexedDrawCounters& after = IndexedDrawCounters();
  if (after.requests != before.requests + 1) qel::fuzz::Finding("a request not counted");
  if (call.submitted && (call.mesh == nullptr || after.submitted != before.submitted + 1)) {
    qel::fuzz::Finding("a submitted draw without its mesh or count");
  }
  if (after.empty + after.covered + after.unsubmitted != before.empty + before.covered + before.unsubmitted + 1) {
    qel::fuzz::Finding("a draw the coverage did not count once");
  }
  return 0;
}
