// The demo title's models drawn one by one through the model render
// routine: each frame the render helper draws the rigid box and the skinned
// strip, each batch bound by the device's setters, its material activated
// and drawn indexed, the model's world stored and, for the skinned one, its
// palette written; between frames the palette builder fills the box's pose
// and every 600 frames the box is freed (its instance, its physical
// backing, a pool block and the pool) and made again. With them the
// routines of the frees and the pool, which only count.

#include <cmath>
#include <optional>

#include "demo_guest_calls.h"
#include "demo_queue_geometry.h"
#include "guest_records.h"
#include "guest_records_hooked_models.h"
#include "guest_records_material.h"
#include "guest_records_material_publish.h"
#include "guest_records_model_buffers.h"
#include "guest_records_model_instances.h"
#include "guest_records_resources.h"
#include "guest_records_scene_draw.h"
#include "guest_records_scene_queue.h"
#include "kuv/memory/memory.h"
#include "kuv/system/kernel_state.h"
#include "qelvane_pch.h"

using namespace qel::demo;

namespace {

constexpr std::uint32_t kPhysicalHeapBase = 0xA0000000;
constexpr std::uint32_t kEffectPoolWord = 0x8257C02C;
constexpr std::uint32_t kRendererWord = 0x8257BFB4;
constexpr std::uint32_t kStreamSetter = 0x82137410;
constexpr std::uint32_t kDeclarationSetter = 0x82149A90;
constexpr std::uint32_t kIndexSetter = 0x821375C0;
constexpr std::uint32_t kMaterialActivation = 0x821B94E8;
constexpr std::uint32_t kIndexedDraw = 0x821FE358;
constexpr std::uint32_t kPassRecordSize = 112;
// The routine's two frames, as the guest's own draw pushes them.
constexpr std::uint32_t kOuterFrame = 128;
constexpr std::uint32_t kInnerFrame = 176;

std::uint32_t State(std::uint32_t word) { return kHookedModelsState + word; }

// The records' pages lie past the base file: committed by the first step
// when the image left them out. False when they cannot be.
bool RecordsMapped(bool commit) {
  kuv::system::KernelState* kernel = kuv::system::kernel_state();
  kuv::memory::BaseHeap* heap =
      kernel && kernel->memory() ? kernel->memory()->LookupHeap(kHookedModelsAddress) : nullptr;
  if (heap == nullptr) return false;
  const auto committed = [heap](std::uint32_t address) {
    kuv::memory::HeapAllocationInfo info;
    return heap->QueryRegionInfo(address, info) && info.state == kuv::memory::kMemoryAllocationCommit;
  };
  const std::uint32_t last = kHookedMaterialsAddress + kHookedMaterialsSize - 1;
  if (committed(kHookedModelsAddress) && committed(last)) return true;
  if (!commit) return false;
  const std::uint32_t page = heap->page_size();
  const std::uint32_t first = kHookedModelsAddress & ~(page - 1);
  const std::uint32_t end = (last + page) & ~(page - 1);
  return heap->AllocFixed(first, end - first,
                          kuv::memory::kMemoryAllocationReserve | kuv::memory::kMemoryAllocationCommit,
                          kuv::memory::kMemoryProtectRead | kuv::memory::kMemoryProtectWrite);
}

// A physical allocation of `bytes` (0 when there is none).
std::uint32_t AllocatePhysical(std::uint32_t bytes) {
  kuv::system::KernelState* kernel = kuv::system::kernel_state();
  kuv::memory::BaseHeap* heap = kernel && kernel->memory() ? kernel->memory()->LookupHeap(kPhysicalHeapBase) : nullptr;
  const std::optional<std::uint32_t> made =
      heap ? heap->Alloc(bytes, 0, kuv::memory::kMemoryAllocationReserve | kuv::memory::kMemoryAllocationCommit,
                         kuv::memory::kMemoryProtectRead | kuv::memory::kMemoryProtectWrite, false)
           : std::nullopt;
  return made.value_or(0);
}

// One model material on the shader pair, placed by its vertex globals
// (two of four registers each), without render states or textures of its
// own; published by the material array rebuild.
void MakeMaterial(PPCContext& ctx, std::uint8_t* base, std::uint32_t material, std::uint32_t vertex_shader,
                  std::uint32_t pixel_shader, const char* const (&names)[2], const std::uint32_t (&values)[2],
                  std::uint32_t return_address) {
  const GuestPoker poker(base);
  poker.Zero(material, kHookedMaterialStride);
  poker.U32(material + kHookedMaterialGlobalsOffset, material + kHookedMaterialGlobals);
  poker.U32(material + kHookedMaterialGlobalsOffset + 8, 2);
  poker.U32(material + 108, material + kHookedMaterialPair);
  poker.U32(material + kHookedMaterialPair, material + kHookedMaterialVertexObject);
  poker.U32(material + kHookedMaterialPair + 4, material + kHookedMaterialPixelObject);
  poker.U32(material + kHookedMaterialVertexObject, vertex_shader);
  poker.U32(material + kHookedMaterialVertexObject + 4, material + kHookedMaterialPixelObject);
  poker.U32(material + kHookedMaterialPixelObject + 4, pixel_shader);
  for (std::uint32_t i = 0; i < 2; ++i) {
    const std::uint32_t name = material + kHookedMaterialNames + 16 * i;
    for (std::uint32_t c = 0; names[i][c] != 0; ++c) poker.U8(name + c, static_cast<std::uint8_t>(names[i][c]));
    const std::uint32_t vector = material + kHookedMaterialVectors + 16 * i;
    poker.U32(vector, values[i]);
    poker.U32(vector + 8, 4);
    const std::uint32_t entry = material + kHookedMaterialGlobals + 16 * i;
    poker.U32(entry, vector);
    poker.U32(entry + 4, name);
    poker.U32(entry + 8, 4);
    poker.U32(entry + 12, 4 * i);
  }
  ctx.r3.u64 = material;
  PPC_CALL_GUEST(kGuestRebuildMaterialArray, return_address);
}

// The strip's shader pair, created under its two handles.
void MakeStripShaders(PPCContext& ctx, std::uint8_t* base) {
  const std::vector<std::uint8_t> set =
      BuildShaderSet(kHookedStripShaderSource, {{0, "StripVS", "vs_3_0"}, {1, "StripPS", "ps_3_0"}});
  if (set.size() > kHookedStripShaderSetSize) return;
  GuestRecordWriter(base, kHookedStripShaderSet, set.size()).Bytes(set);
  PPC_STORE_U32(kHookedStripShaderOwner + 12, kHookedStripVertexShader);
  PPC_STORE_U32(kHookedStripShaderOwner + 16, kHookedStripShaderStride);
  ctx.r3.u64 = kHookedStripShaderOwner;
  ctx.r4.u64 = kHookedStripShaderSet;
  PPC_CALL_GUEST(kGuestCreateShaderSet, 0x821A9E3C);
}

void MakeMaterials(PPCContext& ctx, std::uint8_t* base) {
  GuestPoker(base).Zero(kHookedMaterialsAddress, kHookedMaterialsSize);
  MakeStripShaders(ctx, base);
  const std::uint32_t view_projection = kDemoCameraViewsAddress + kCameraViewMatricesOffset + 128;
  MakeMaterial(ctx, base, kHookedBoxMaterial, kDemoStaticGroupVertexShader, kDemoStaticGroupPixelShader,
               {"g_mWorld", "g_mViewProjection"}, {kHookedWorld, view_projection}, 0x821A9E40);
  MakeMaterial(ctx, base, kHookedStripMaterial, kHookedStripVertexShader, kHookedStripPixelShader,
               {"g_mWorldArray", "g_mViewProjection"}, {kHookedPalette, view_projection}, 0x821A9E44);
}

// The model's vertex and index buffers through the guest's constructors.
void BuildBuffers(PPCContext& ctx, std::uint8_t* base, std::uint32_t storage, std::uint32_t return_address) {
  BuildDemoBoxBuffers(ctx, base, HookedModelBatch(storage), return_address);
}

// The box on a backing of its own: its buffers come from that backing, as
// from a pool of their own.
void MakeBox(PPCContext& ctx, std::uint8_t* base) {
  const GuestPoker poker(base);
  const std::uint32_t backing = AllocatePhysical(kHookedBoxBackingBytes);
  PPC_STORE_U32(State(kHookedBoxBacking), backing);
  const RenderModelImage image =
      WriteHookedModel(poker, kHookedBoxInstance, kHookedBoxStorage, kHookedBoxMaterial, kDemoBoxDeclarationAddress);
  poker.U8(ModelMesh(image, 0) + 48, 1);  // bound to bone 0
  WritePoseVector(poker, kHookedBoxPoseVector, kHookedBoxPose, 1);
  poker.Matrix(kHookedBoxPose, kIdentityMatrix);
  if (backing == 0) return;
  const std::uint32_t pool[3] = {PPC_LOAD_U32(kModelBufferPoolWord), PPC_LOAD_U32(kModelBufferPoolCursor),
                                 PPC_LOAD_U32(kModelBufferPoolWrap)};
  PPC_STORE_U32(kModelBufferPoolWord, backing);
  PPC_STORE_U32(kModelBufferPoolCursor, 0);
  PPC_STORE_U32(kModelBufferPoolWrap, 0);
  BuildBuffers(ctx, base, kHookedBoxStorage, 0x821A9E20);
  PPC_STORE_U32(kModelBufferPoolWord, pool[0]);
  PPC_STORE_U32(kModelBufferPoolCursor, pool[1]);
  PPC_STORE_U32(kModelBufferPoolWrap, pool[2]);
}

void FreeBox(PPCContext& ctx, std::uint8_t* base) {
  ctx.r3.u64 = kHookedBoxInstance;
  PPC_CALL_GUEST(kGuestFreeDeleteRoutine, 0x821A9E30);
  const std::uint32_t backing = PPC_LOAD_U32(State(kHookedBoxBacking));
  if (backing != 0) {
    ctx.r3.u64 = backing;
    ctx.r4.u64 = 0x80000000;
    PPC_CALL_GUEST(0x8212F4B8, 0x821A9E34);
  }
  ctx.r3.u64 = kHookedPool;
  ctx.r4.u64 = (std::uint64_t{kHookedPool + 8} << 32) | (kHookedPoolNodes + 16);
  PPC_CALL_GUEST(kGuestPoolBlockReleaseRoutine, kGuestPoolBlockReleaseReturn);
  ctx.r3.u64 = kHookedPool;
  PPC_CALL_GUEST(kGuestPoolReleaseRoutine, 0x821A9E38);
}

void Start(PPCContext& ctx, std::uint8_t* base) {
  const GuestPoker poker(base);
  WriteHookedRenderObject(poker);
  MakeMaterials(ctx, base);
  const std::uint32_t blocks[2] = {AllocatePhysical(kHookedPoolBlockBytes), AllocatePhysical(kHookedPoolBlockBytes)};
  PPC_STORE_U32(State(kHookedPoolBlocks), blocks[0]);
  PPC_STORE_U32(State(kHookedPoolBlocks) + 4, blocks[1]);
  WriteHookedPool(poker, blocks[0], blocks[1]);
  const RenderModelImage strip = WriteHookedModel(poker, kHookedStripInstance, kHookedStripStorage,
                                                  kHookedStripMaterial, kDemoBoxDeclarationAddress);
  poker.U8(ModelMesh(strip, 0) + 48, 1);  // drawn with the skinned palette
  poker.U8(kHookedStripInstance + 12, 1);
  WritePoseVector(poker, kHookedStripPoseVector, kDemoStripPoses, kDemoStripBones);
  BuildBuffers(ctx, base, kHookedStripStorage, 0x821A9E28);
  MakeBox(ctx, base);
  PPC_STORE_U32(State(kHookedStarted), 1);
}

// The transpose of a pose matrix into 16 words at `at`.
void StoreTransposed(std::uint8_t* base, std::uint32_t at, std::uint32_t matrix) {
  for (std::uint32_t r = 0; r < 4; ++r) {
    for (std::uint32_t c = 0; c < 4; ++c) PPC_STORE_U32(at + 16 * c + 4 * r, PPC_LOAD_U32(matrix + 16 * r + 4 * c));
  }
}

}  // namespace

// The frame step: r3 = scene manager.
PPC_FUNC_IMPL(sub_821A9E00) {
  if (!RecordsMapped(true)) return;
  const std::uint32_t frame = PPC_LOAD_U32(State(kHookedFrame)) + 1;
  PPC_STORE_U32(State(kHookedFrame), frame);
  if (frame < kHookedStartFrame) return;
  EnterFrame(ctx, base, 0x60);
  if (PPC_LOAD_U32(State(kHookedStarted)) == 0) Start(ctx, base);
  if (frame % kHookedRemakeEvery == 0) {
    FreeBox(ctx, base);
    MakeBox(ctx, base);
    AddToU32(base, State(kHookedRemakes), 1);
  }
  ctx.r3.u64 = kHookedBoxInstance;
  ctx.r4.u64 = kHookedBoxPoseVector;
  PPC_CALL_GUEST(kGuestSkinPaletteBuilder, 0x821A9E08);
  ctx.r3.u64 = kHookedStripInstance;
  ctx.r4.u64 = kHookedStripPoseVector;
  PPC_CALL_GUEST(kGuestSkinPaletteBuilder, 0x821A9E0C);
  LeaveFrame(ctx, base, 0x60);
}

// Both models' draws, on the render object they name through the shared
// effect pool word while they draw.
PPC_FUNC_IMPL(sub_821A9E80) {
  if (!RecordsMapped(false) || PPC_LOAD_U32(State(kHookedStarted)) == 0) return;
  EnterFrame(ctx, base, 0x60);
  const std::uint32_t pool = PPC_LOAD_U32(kEffectPoolWord);
  PPC_STORE_U32(kEffectPoolWord, kHookedRenderObject);
  ctx.r3.u64 = kHookedBoxInstance;
  ctx.r4.u64 = kHookedBoxPoseVector;
  PPC_CALL_GUEST(kGuestModelRenderRoutine, 0x821A9E84);
  ctx.r3.u64 = kHookedStripInstance;
  ctx.r4.u64 = kHookedStripPoseVector;
  PPC_CALL_GUEST(kGuestModelRenderRoutine, 0x821A9E88);
  PPC_STORE_U32(kEffectPoolWord, pool);
  LeaveFrame(ctx, base, 0x60);
}

// Model render: r3 = instance, r4 = its pose vector (0 for none).
PPC_FUNC_IMPL(sub_821C9C20) {
  EnterFrame(ctx, base, kOuterFrame);
  EnterFrame(ctx, base, kInnerFrame);
  const std::uint32_t instance = ctx.r3.u32;
  const std::uint32_t vector = ctx.r4.u32;
  const std::uint32_t device = PPC_LOAD_U32(PPC_LOAD_U32(kRendererWord) + 8);
  const std::uint32_t object = PPC_LOAD_U32(kEffectPoolWord);
  const std::uint32_t world = PPC_LOAD_U32(PPC_LOAD_U32(object + 32));
  const std::uint32_t first = vector != 0 ? PPC_LOAD_U32(vector + 4) : 0;
  const std::uint32_t bones = vector != 0 ? (PPC_LOAD_U32(vector + 8) - first) / 64 : 0;
  const bool skinned = vector != 0 && PPC_LOAD_U8(instance + 12) != 0;
  if (skinned) {
    ctx.r4.u64 = PPC_LOAD_U32(object + 36);
    ctx.r5.u64 = first;
    ctx.r6.u64 = bones;
    PPC_CALL_GUEST(kGuestSkinPaletteWriter, 0x821C9C80);
  }
  const std::uint32_t node = PPC_LOAD_U32(instance + 4);
  const std::uint32_t table = PPC_LOAD_U32(node + 44);
  const std::uint32_t meshes = PPC_LOAD_U32(node + 52);
  // The world of the last bone-bound mesh, stored before the draws that
  // read it through their material.
  std::uint32_t bound_mesh = 0;
  for (std::uint32_t m = 0; m < meshes; ++m) {
    if (PPC_LOAD_U8(table + kModelMeshSize * m + 48) != 0) bound_mesh = table + kModelMeshSize * m;
  }
  if (bound_mesh != 0 && world != 0 && PPC_LOAD_U32(bound_mesh + 44) < bones) {
    StoreTransposed(base, world, first + 64 * PPC_LOAD_U32(bound_mesh + 44));
  }
  for (std::uint32_t m = 0; m < meshes; ++m) {
    const std::uint32_t mesh = table + kModelMeshSize * m;
    for (std::uint32_t batch = PPC_LOAD_U32(mesh + 4); batch != 0 && batch < PPC_LOAD_U32(mesh + 8);
         batch += kModelBatchSize) {
      ctx.r3.u64 = device;
      ctx.r4.u64 = 0;
      ctx.r5.u64 = batch + 4;
      ctx.r6.u64 = 0;
      ctx.r7.u64 = PPC_LOAD_U32(batch + 60);
      ctx.r8.u64 = 4096;
      PPC_CALL_GUEST(kStreamSetter, 0x821C9CA0);
      ctx.r3.u64 = device;
      ctx.r4.u64 = PPC_LOAD_U32(PPC_LOAD_U32(batch + 76) + 28);
      PPC_CALL_GUEST(kDeclarationSetter, 0x821C9CB0);
      ctx.r3.u64 = device;
      ctx.r4.u64 = batch + 84;
      PPC_CALL_GUEST(kIndexSetter, 0x821C9CC0);
      const std::uint32_t material = PPC_LOAD_U32(batch);
      const std::uint32_t passes = PPC_LOAD_U32(material + 16);
      const std::uint32_t indices = PPC_LOAD_U32(batch + 140) / 3 * 3;
      for (std::uint32_t p = 0; p < PPC_LOAD_U32(material + 24); ++p) {
        ctx.r3.u64 = passes + kPassRecordSize * p;
        PPC_CALL_GUEST(kMaterialActivation, 0x821C9CD0);
        ctx.r3.u64 = device;
        ctx.r4.u64 = 4;
        ctx.r5.u64 = 0;
        ctx.r6.u64 = 0;
        ctx.r7.u64 = indices;
        PPC_CALL_GUEST(kIndexedDraw, 0x821C9CE0);
      }
    }
  }
  LeaveFrame(ctx, base, kInnerFrame);
  LeaveFrame(ctx, base, kOuterFrame);
}

// Palette writer: r4 = palette descriptor (+0 the rows, +16 the capacity),
// r5 = the pose's first matrix, r6 = bones. Each row: the matrix's first
// three columns, each top to bottom.
PPC_FUNC_IMPL(sub_821A1738) {
  const std::uint32_t rows = PPC_LOAD_U32(ctx.r4.u32);
  const std::uint32_t count = std::min(ctx.r6.u32, PPC_LOAD_U32(ctx.r4.u32 + 16));
  for (std::uint32_t i = 0; rows != 0 && i < count; ++i) {
    const std::uint32_t matrix = ctx.r5.u32 + 64 * i;
    for (std::uint32_t c = 0; c < 3; ++c) {
      for (std::uint32_t r = 0; r < 4; ++r) {
        PPC_STORE_U32(rows + 48 * i + 16 * c + 4 * r, PPC_LOAD_U32(matrix + 16 * r + 4 * c));
      }
    }
  }
}

// Palette builder: r3 = instance, r4 = pose vector. The box turns about its
// vertical axis at its place; the strip's poses are the render list's.
PPC_FUNC_IMPL(sub_821C9478) {
  if (PPC_LOAD_U32(ctx.r4.u32 + 4) != kHookedBoxPose) return;
  const float angle = 0.02f * static_cast<float>(PPC_LOAD_U32(State(kHookedFrame)) % 3142);
  std::array<float, 16> pose = kIdentityMatrix;
  pose[0] = kHookedBoxScale * std::cos(angle);
  pose[2] = -kHookedBoxScale * std::sin(angle);
  pose[5] = kHookedBoxScale;
  pose[8] = kHookedBoxScale * std::sin(angle);
  pose[10] = kHookedBoxScale * std::cos(angle);
  for (std::uint32_t i = 0; i < 3; ++i) pose[12 + i] = kHookedBoxPlace[i];
  GuestPoker(base).Matrix(kHookedBoxPose, pose);
}

// The free wrapper, a pool block's and a pool's release and the pool's
// record assignment: r3 (r4) as the guest's; the first three count.
PPC_FUNC_IMPL(sub_820B2510) {
  static_cast<void>(ctx);
  AddToU32(base, State(kHookedFrees), 1);
}
PPC_FUNC_IMPL(sub_821D3748) {
  static_cast<void>(ctx);
  AddToU32(base, State(kHookedPoolBlockReleases), 1);
}
PPC_FUNC_IMPL(sub_821D3A40) {
  static_cast<void>(ctx);
  AddToU32(base, State(kHookedPoolReleases), 1);
}
PPC_FUNC_IMPL(sub_821D3DC8) {
  static_cast<void>(ctx);
  static_cast<void>(base);
}
