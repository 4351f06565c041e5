// The demo title's textured utility draws. A frame without the post effect
// ends with the scene copied onto the ordinary output by the finish stage:
// the copy material, naming the resolved scene texture, is activated on the
// scene's device and one full-screen quad of the textured 2D pair is drawn
// through the immediate draw, under the 2D state of the title's helpers.
// The scene's last draws, before its end, are a textured strip drawn the
// same way, with the strip material naming an image of its own, and a quad
// whose material names the render target's texture once the target has
// resolved into it.

#include "demo_scene_copy.h"

#include <array>
#include <string_view>

#include "demo_2d_state.h"
#include "demo_guest_calls.h"
#include "guest_records.h"
#include "guest_records_declarations.h"
#include "guest_records_full_scene.h"
#include "guest_records_hud.h"
#include "guest_records_material.h"
#include "guest_records_material_publish.h"
#include "guest_records_resources.h"
#include "guest_records_scene_copy.h"
#include "guest_records_scene_resolve.h"
#include "guest_records_utility_draws.h"
#include "qelvane_image.h"

namespace qel::demo {
namespace {

// The four constants here are the blend, channel and primitive arguments of the draws below. The
// scene copy hands the first two to the 2D state, while the strip and the target quad leave blend
// and channels as the caller set them.
constexpr std::uint32_t kOpaqueBlend = 0x00010001;
constexpr std::uint32_t kAllChannels = 0xF;
constexpr std::uint32_t kPrimitiveStrip = 6;
constexpr std::uint32_t kPrimitiveQuads = 13;
// Return addresses of the copy's calls, after the finish stage's code.
constexpr std::uint32_t kCopyCalls = 0x820B0E00;
// Return addresses for the calls made at start and at release. The copy's highest one is
// kCopyCalls + 68 = 0x820B0E44, so the two ranges stay apart; a call added to the copy has to keep
// below 0x820B0E80.
constexpr std::uint32_t kStartCalls = 0x820B0E80;

// The writer is sized from the vector itself, so the whole of `bytes` lands at `address`; the
// caller must have that much room there.
void Put(std::uint8_t* base, std::uint32_t address, const std::vector<std::uint8_t>& bytes) {
  GuestRecordWriter(base, address, bytes.size()).Bytes(bytes);
}

// Lays a material out as one self-contained block: the pair word points at a pair record inside
// the material, and both words of that record point at the same two shader words, vertex then
// pixel. The pointers are absolute guest addresses, so a material copied elsewhere would still
// lead back to the old block. The texture itself is not a parameter, because Activate stores it
// before each draw.
void WriteMaterial(std::uint8_t* base, std::uint32_t material, std::uint32_t vertex_shader, std::uint32_t pixel_shader,
                   std::uint32_t texture_record, const std::array<std::uint32_t, 4>& sampler_words) {
  PPC_STORE_U32(material + kUtilityMaterialPair, material + kUtilityMaterialPairRecord);
  PPC_STORE_U32(material + kUtilityMaterialPairRecord, material + kUtilityMaterialShaders);
  PPC_STORE_U32(material + kUtilityMaterialPairRecord + 4, material + kUtilityMaterialShaders);
  PPC_STORE_U32(material + kUtilityMaterialShaders, vertex_shader);
  PPC_STORE_U32(material + kUtilityMaterialShaders + 4, pixel_shader);
  PPC_STORE_U32(material + kUtilityMaterialTextures, texture_record);
  PPC_STORE_U32(material + kUtilityMaterialTextureCount, 1);
  PPC_STORE_U32(texture_record, kDemoUtilityTextureNameAddress);
  PPC_STORE_U32(texture_record + 8, 0);
  // The four sampler words follow the record's first three words, at +12, +16, +20 and +24.
  for (std::uint32_t i = 0; i < sampler_words.size(); ++i) {
    PPC_STORE_U32(texture_record + 12 + 4 * i, sampler_words[i]);
  }
}

// Gate for everything that needs the utility shaders: start skips the material arrays without
// them, and each of the three draws returns before it touches the device.
bool UtilityEffectMade(std::uint8_t* base) {
  return PPC_LOAD_U32(kDemoUtilityShaderOwnerAddress + 8) == kUtilityEntries;
}

// The declaration of `list` in word `slot`, initialised into `record` on
// first use.
std::uint32_t Declaration(PPCContext& ctx, std::uint8_t* base, std::uint32_t device, std::uint32_t slot,
                          std::uint32_t list, std::uint32_t record, std::uint32_t call) {
  // Slot 0 is the first declaration word and slot 1 the one at +4. The scene copy and the target
  // quad share slot 0, so they must pass the same list and record: whichever draws first
  // initialises it for both.
  return DemoDeclarationOnce(ctx, base, device, kDemoTexturedDeclarationsAddress + 4 * slot, record, list, call);
}

// The device's declaration and shaders, given back after a draw.
struct Bound {
  // Zero in any of these words means nothing was bound there when the state was read.
  std::uint32_t declaration = 0;
  std::uint32_t vertex_shader = 0;
  std::uint32_t pixel_shader = 0;
};

// Has to run before Activate and the declaration setter, or it would record the draw's own
// bindings instead of the earlier ones.
Bound ReadBound(std::uint8_t* base, std::uint32_t device) {
  return {PPC_LOAD_U32(device + kDeviceCurrentDeclarationOffset), PPC_LOAD_U32(device + kDeviceVertexShaderOffset),
          PPC_LOAD_U32(device + kDevicePixelShaderOffset)};
}

// Uses three return addresses: `call`, `call + 4` and `call + 8`. A word saved as zero is skipped,
// so that setter is not called and the draw's binding stays. The texture is not part of what is
// given back.
void GiveBack(PPCContext& ctx, std::uint8_t* base, std::uint32_t device, const Bound& bound, std::uint32_t call) {
  if (bound.declaration != 0) SetDeviceWord(ctx, base, kGuestHudDeclarationSetter, device, bound.declaration, call);
  if (bound.vertex_shader != 0) {
    SetDeviceWord(ctx, base, kGuestHudVertexShaderSetter, device, bound.vertex_shader, call + 4);
  }
  if (bound.pixel_shader != 0) {
    SetDeviceWord(ctx, base, kGuestHudPixelShaderSetter, device, bound.pixel_shader, call + 8);
  }
}

// The material names `texture`; its activation binds it on the device.
void Activate(PPCContext& ctx, std::uint8_t* base, std::uint32_t material, std::uint32_t texture_record,
              std::uint32_t texture, std::uint32_t device, std::uint32_t call) {
  // Stored before the call, since the activation binds whatever the record names at that moment.
  // `texture_record` must be the one WriteMaterial linked to `material`; nothing here checks that.
  PPC_STORE_U32(texture_record + kUtilityTextureRecordTexture, texture);
  ctx.r3.u64 = material;
  ctx.r4.u64 = device;
  PPC_CALL_GUEST(kGuestMaterialActivation, call);
}

}  // namespace

void DemoStartUtilityMaterials(PPCContext& ctx, std::uint8_t* base) {
  // The clear comes first, because it would wipe any of the records below that lie in the range if
  // it ran after them.
  GuestRecordWriter(base, kDemoSceneCopyRangeStart, kDemoSceneCopyRangeEnd - kDemoSceneCopyRangeStart)
      .Zeros(kDemoSceneCopyRangeEnd - kDemoSceneCopyRangeStart);
  const std::string_view name = kDemoUtilityTextureName;
  // Copies only the name's characters and stores no terminating zero of its own. All three texture
  // records point at this one string.
  for (std::uint32_t c = 0; c < name.size(); ++c) {
    PPC_STORE_U8(kDemoUtilityTextureNameAddress + c, static_cast<std::uint8_t>(name[c]));
  }
  // The three materials share the pixel shader. The copy and the target quad take the 2D vertex
  // shader and the strip the 3D one, while the target quad borrows the strip's sampler words.
  WriteMaterial(base, kDemoCopyMaterialAddress, UtilityHandle(kUtilityVs2dTex), UtilityHandle(kUtilityPsTex),
                kDemoCopyTextureRecordAddress, kDemoCopySamplerWords);
  WriteMaterial(base, kDemoStripMaterialAddress, UtilityHandle(kUtilityVs3dTex), UtilityHandle(kUtilityPsTex),
                kDemoStripTextureRecordAddress, kDemoStripSamplerWords);
  WriteMaterial(base, kDemoTargetQuadMaterialAddress, UtilityHandle(kUtilityVs2dTex), UtilityHandle(kUtilityPsTex),
                kDemoTargetQuadTextureRecordAddress, kDemoStripSamplerWords);
  // Vertices and declaration lists are written once here; the draws later pass only their guest
  // addresses, so this memory must stay untouched between frames.
  Put(base, kDemoCopyVerticesAddress, DemoCopyVertices());
  Put(base, kDemoTargetQuadVerticesAddress, DemoTargetQuadVertices());
  Put(base, kDemoTexturedStripVerticesAddress, DemoTexturedStripVertices());
  Put(base, kDemoCopyDeclarationListAddress, DemoCopyDeclarationList());
  Put(base, kDemoStripTexDeclarationListAddress, DemoTexturedStripDeclarationList());
  // The strip's image, as the title imports its images: the record names
  // the file's texels.
  {
    // The first word starts as zero, which is the value DemoReleaseUtilityImages takes to mean
    // there is nothing to release.
    BigEndianWriter record = GuestRecordWriter(base, kDemoStripTextureAddress, kDemoStripTextureRecordSize);
    record.U32(0).U32(0).U32(0).Zeros(16);
    // The last word is the address 0x4000 bytes past the file's start with its top three and low
    // nine bits cleared, which puts it on a 512-byte boundary: a file at 0x40001080 would give
    // 0x40005080, then 0x00005000.
    record.U32(0x00000002u)
        .U32(kDemoStripImageDdsAddress | 0x2u)
        .U32(0x003F003Fu)
        .U32(0)
        .U32(0)
        .U32((kDemoStripImageDdsAddress + 0x4000u) & 0x1FFFFE00u);
    // The file is built in host memory and then copied to guest memory, because the import is
    // given a guest address and a byte count.
    const std::vector<std::uint8_t> file = BuildDdsImage(kDemoStripImageSide, kDemoStripImageSide, DemoStripImageTexel);
    Put(base, kDemoStripImageDdsAddress, file);
    const std::uint64_t return_address = ctx.lr;
    EnterFrame(ctx, base, 0xA0);
    // These two words are stored after EnterFrame because they belong to the new frame: the second
    // ends at 0x9C, within its 0xA0 bytes.
    PPC_STORE_U32(ctx.r1.u32 + 0x94, kDemoStripImageVariableAddress);
    PPC_STORE_U32(ctx.r1.u32 + 0x98, kDemoStripTextureAddress);
    ctx.r4.u64 = kDemoStripImageDdsAddress;
    ctx.r5.u64 = file.size();
    PPC_CALL_GUEST(kGuestImportTexture, kStartCalls + 8);
    LeaveFrame(ctx, base, 0xA0);
    ctx.lr = return_address;
  }
  // The image is already imported by now, so it has to be released at exit even when the effect
  // was not made.
  if (!UtilityEffectMade(base)) return;
  // Each material's array is built as the title builds it.
  const std::uint64_t return_address = ctx.lr;
  const std::uint32_t materials[3] = {kDemoCopyMaterialAddress, kDemoStripMaterialAddress,
                                      kDemoTargetQuadMaterialAddress};
  // The third address is + 16 because + 8 is the import's and + 12 the release's.
  const std::uint32_t calls[3] = {kStartCalls, kStartCalls + 4, kStartCalls + 16};
  for (std::uint32_t i = 0; i < 3; ++i) {
    ctx.r3.u64 = materials[i];
    PPC_CALL_GUEST(kGuestRebuildMaterialArray, calls[i]);
  }
  ctx.lr = return_address;
}

void DemoCopySceneToOutput(PPCContext& ctx, std::uint8_t* base) {
  const std::uint32_t owner = kDemoSceneOwnerAddress;
  const std::uint32_t device = PPC_LOAD_U32(owner + kSceneOwnerDeviceField);
  const std::uint32_t scene = PPC_LOAD_U32(owner + kSceneOwnerHdrTextureField);
  // The scene word is filled by DemoEnsureHdrTexture and stays zero while no allocation has
  // succeeded; the copy is then skipped and the output is left as it was.
  if (device == 0 || scene == 0 || !UtilityEffectMade(base)) return;
  const std::uint64_t return_address = ctx.lr;
  const std::uint32_t declaration = Declaration(ctx, base, device, 0, kDemoCopyDeclarationListAddress,
                                                kDemoCopyDeclarationRecordAddress, kCopyCalls);
  // The whole output, as the scene's end bound it.
  GuestRecordWriter(base, kDemoCopyViewportAddress, 4 * kHudViewportWords)
      .U32(0)
      .U32(0)
      .U32(PPC_LOAD_U32(owner + kSceneOwnerWidthField))
      .U32(PPC_LOAD_U32(owner + kSceneOwnerHeightField))
      .F32(0.0f)
      .F32(1.0f);
  // The viewport record above must be complete before this call, which passes its address. The
  // returned state is kept for the matching restore after the draw.
  const Demo2dState state =
      SetDemo2dState(ctx, base, device, kDemoCopySavedViewportAddress, kDemoCopyViewportAddress, kOpaqueBlend,
                     kAllChannels, {kCopyCalls + 4, kCopyCalls + 8, kCopyCalls + 12, kCopyCalls + 16, kCopyCalls + 20});
  const Bound bound = ReadBound(base, device);
  Activate(ctx, base, kDemoCopyMaterialAddress, kDemoCopyTextureRecordAddress, scene, device, kCopyCalls + 24);
  // Set after the activation, so that this declaration is the one in force at the draw whatever
  // the activation bound.
  SetDeviceWord(ctx, base, kGuestHudDeclarationSetter, device, declaration, kCopyCalls + 28);
  DrawImmediate(ctx, base, device, kPrimitiveQuads, kDemoCopyVertexCount, kDemoCopyVerticesAddress,
                kUtility2dTexStride, kCopyCalls + 32);
  AddToU32(base, kDemoTexturedCountsAddress + kTexturedCountCopies, 1);
  GiveBack(ctx, base, device, bound, kCopyCalls + 36);
  // Undoes the setup in reverse: declaration and shaders first, then the 2D state.
  RestoreDemo2dState(ctx, base, state, {kCopyCalls + 68, kCopyCalls + 64, kCopyCalls + 60, kCopyCalls + 56, kCopyCalls + 52});
  ctx.lr = return_address;
}

// Sets no viewport or blend of its own, so the strip is drawn under the open scene's state. It
// uses seven return addresses, from `call` to `call + 24`, so bases for two such draws need to be
// at least 28 apart to stay distinct.
void DemoDrawTexturedStrip(PPCContext& ctx, std::uint8_t* base, std::uint32_t device, std::uint32_t call) {
  if (device == 0 || !UtilityEffectMade(base)) return;
  const std::uint64_t return_address = ctx.lr;
  const std::uint32_t declaration = Declaration(ctx, base, device, 1, kDemoStripTexDeclarationListAddress,
                                                kDemoStripTexDeclarationRecordAddress, call);
  const Bound bound = ReadBound(base, device);
  Activate(ctx, base, kDemoStripMaterialAddress, kDemoStripTextureRecordAddress, kDemoStripTextureAddress, device,
           call + 4);
  SetDeviceWord(ctx, base, kGuestHudDeclarationSetter, device, declaration, call + 8);
  DrawImmediate(ctx, base, device, kPrimitiveStrip, kDemoTexturedStripVertexCount, kDemoTexturedStripVerticesAddress,
                kUtility3dTexStride, call + 12);
  AddToU32(base, kDemoTexturedCountsAddress + kTexturedCountStrips, 1);
  GiveBack(ctx, base, device, bound, call + 16);
  ctx.lr = return_address;
}

void DemoDrawTargetQuad(PPCContext& ctx, std::uint8_t* base, std::uint32_t device, std::uint32_t call) {
  // The last test holds the quad back until DemoNoteTargetResolved has run, as the texture has no
  // resolved content to show before that.
  if (device == 0 || !UtilityEffectMade(base) || PPC_LOAD_U32(kDemoTargetResolvedAddress) == 0) return;
  const std::uint64_t return_address = ctx.lr;
  const std::uint32_t declaration = Declaration(ctx, base, device, 0, kDemoCopyDeclarationListAddress,
                                                kDemoCopyDeclarationRecordAddress, call);
  const Bound bound = ReadBound(base, device);
  // The texture is a record at a fixed address, unlike the copy's, which is read from the scene
  // owner each time. Return addresses are spaced as in the strip.
  Activate(ctx, base, kDemoTargetQuadMaterialAddress, kDemoTargetQuadTextureRecordAddress,
           kDemoRenderTargetTextureAddress, device, call + 4);
  SetDeviceWord(ctx, base, kGuestHudDeclarationSetter, device, declaration, call + 8);
  DrawImmediate(ctx, base, device, kPrimitiveQuads, kDemoTargetQuadVertexCount, kDemoTargetQuadVerticesAddress,
                kUtility2dTexStride, call + 12);
  GiveBack(ctx, base, device, bound, call + 16);
  ctx.lr = return_address;
}

// Sets a flag rather than a count, so calling it after each resolve changes nothing further.
void DemoNoteTargetResolved(std::uint8_t* base) { PPC_STORE_U32(kDemoTargetResolvedAddress, 1); }

// Does nothing when the record's first word is still the zero that start wrote, so it can be
// called when the import produced no texture.
void DemoReleaseUtilityImages(PPCContext& ctx, std::uint8_t* base) {
  // The record's first word marks the upload.
  if (PPC_LOAD_U32(kDemoStripTextureAddress) == 0) return;
  const std::uint64_t return_address = ctx.lr;
  ctx.r3.u64 = kDemoStripTextureAddress;
  PPC_CALL_GUEST(kGuestReleaseResource, kStartCalls + 12);
  ctx.lr = return_address;
}

}  // namespace qel::demo
