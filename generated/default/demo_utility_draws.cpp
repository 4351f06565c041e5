// The demo title's utility draws. At start it creates the utility and
// particle effects; the quad list (0x821A9900), called from the output
// post, draws its two rectangles and a line frame over the picture through
// the immediate draw with the untextured 2D pair, the depth test off and a
// canvas viewport of its own; the view opening draws a strip and two
// particle quads into the scene.

#include "demo_utility_draws.h"

#include "demo_2d_state.h"
#include "demo_guest_calls.h"
#include "demo_scene_copy.h"
#include "guest_records.h"
#include "guest_records_declarations.h"
#include "guest_records_full_scene.h"
#include "guest_records_hud.h"
#include "guest_records_material.h"
#include "guest_records_movie.h"
#include "guest_records_quad_list.h"
#include "guest_records_resources.h"
#include "guest_records_utility_draws.h"
#include "guest_records_utility_effects.h"

namespace qel::demo {
namespace {

constexpr std::uint32_t kOpaqueBlend = 0x00010001;
constexpr std::uint32_t kAllChannels = 0xF;
constexpr std::uint32_t kPrimitiveLines = 2;
constexpr std::uint32_t kPrimitiveStrip = 6;
constexpr std::uint32_t kPrimitiveQuads = 13;

void Put(std::uint8_t* base, std::uint32_t address, const std::vector<std::uint8_t>& bytes) {
  GuestRecordWriter(base, address, bytes.size()).Bytes(bytes);
}

// The declaration of `list` in word `slot` of the declarations block,
// filled on first use into a record of the utility draws' own (the shared
// pool's four are the HUD's and the movie's).
std::uint32_t Declaration(PPCContext& ctx, std::uint8_t* base, std::uint32_t device, std::uint32_t slot,
                          std::uint32_t list, std::uint32_t call) {
  // The slot selects both the word that remembers the declaration and the record it is built in:
  // slot 2 uses the word at +8 and the record two record sizes in. Slots 0, 1 and 2 serve the 2D,
  // 3D and particle layouts, so a new layout needs a slot of its own. Callers take a result of 0
  // as no declaration.
  return DemoDeclarationOnce(ctx, base, device, kDemoUtilityDeclarationsAddress + 4 * slot,
                             kDemoUtilityDeclarationRecordsAddress + kDeclarationRecordSize * slot, list, call);
}

void WriteRecords(std::uint8_t* base) {
  Put(base, kDemoUtility2dDeclarationListAddress, DemoUtility2dDeclarationList());
  Put(base, kDemoUtility3dDeclarationListAddress, DemoUtility3dDeclarationList());
  Put(base, kDemoParticleDeclarationListAddress, DemoParticleDeclarationList());
  // Origin, size, then the depth range 0 to 1. The size words, at +8 and +12, are only starting
  // values: the quad list draw overwrites them once the scene owner has a size.
  GuestRecordWriter(base, kDemoUtilityViewportAddress, 4 * kHudViewportWords)
      .U32(0)
      .U32(0)
      .U32(1280)
      .U32(720)
      .F32(0.0f)
      .F32(1.0f);
  Put(base, kDemoQuadListQuadVerticesAddress, DemoQuadListQuadVertices());
  Put(base, kDemoQuadListFrameVerticesAddress, DemoQuadListFrameVertices());
  Put(base, kDemoSceneStripVerticesAddress, DemoSceneStripVertices());
  Put(base, kDemoSceneParticleVerticesAddress, DemoSceneParticleVertices());
}

// Builds a shader set, copies it to set_address and has the guest routine create its shaders.
// False means the set exceeded room, in which case nothing was written, or that the routine left 0
// in r3.
bool Create(PPCContext& ctx, std::uint8_t* base, std::uint32_t owner, std::uint32_t set_address, std::uint32_t room,
            std::uint32_t handles, std::string_view source, const std::vector<GuestShaderSetEntry>& entries,
            std::uint32_t call) {
  const std::vector<std::uint8_t> set = BuildShaderSet(std::string(source), entries);
  if (set.size() > room) return false;
  Put(base, set_address, set);
  // The routine is handed only the owner and the set, so the place for the handles and their
  // spacing must already be in the owner.
  PPC_STORE_U32(owner + 12, handles);
  PPC_STORE_U32(owner + 16, kDemoUtilityHandleStride);
  ctx.r3.u64 = owner;
  ctx.r4.u64 = set_address;
  PPC_CALL_GUEST(kGuestCreateShaderSet, call);
  return ctx.r3.u32 != 0;
}

// Asks for the exact entry count, so an effect with only some of its entries counted is treated as
// not made and its draws are skipped.
bool EffectsMade(std::uint8_t* base, std::uint32_t owner, std::uint32_t entries) {
  return PPC_LOAD_U32(owner + 8) == entries;
}

}  // namespace

void DemoCreateUtilityEffects(PPCContext& ctx, std::uint8_t* base) {
  // Each guest call is given a return address of its own, so the caller's LR is kept here and put
  // back at the end.
  const std::uint64_t return_address = ctx.lr;
  WriteRecords(base);
  Create(ctx, base, kDemoUtilityShaderOwnerAddress, kDemoUtilityShaderSetAddress, kDemoUtilityShaderSetSize,
         kDemoUtilityShaderHandles, kDemoUtilityEffectSource,
         {{0, "VS_2D", "vs_3_0"},
          {0, "VS_2DTex", "vs_3_0"},
          {0, "VS_3D", "vs_3_0"},
          {0, "VS_3DTex", "vs_3_0"},
          {1, "PS_Main", "ps_3_0"},
          {1, "PS_Tex", "ps_3_0"}},
         0x821A9B30);
  // Runs whatever the first creation answered. The draws do not rely on these results; they check
  // each owner's entry count themselves.
  Create(ctx, base, kDemoParticleShaderOwnerAddress, kDemoParticleShaderSetAddress, kDemoParticleShaderSetSize,
         kDemoParticleShaderHandles, kDemoParticleEffectSource,
         {{0, "Vs_Particle", "vs_3_0"}, {1, "Ps_Particle", "ps_3_0"}, {1, "Ps_ZParticle", "ps_3_0"}}, 0x821A9B34);
  DemoStartUtilityMaterials(ctx, base);
  ctx.lr = return_address;
}

void DemoDrawSceneImmediates(PPCContext& ctx, std::uint8_t* base, std::uint32_t device) {
  // Both effects are required even though the strip uses only the first, so the scene gets both
  // draws or neither. LR has not changed yet, so a plain return is enough.
  if (device == 0 || !EffectsMade(base, kDemoUtilityShaderOwnerAddress, kUtilityEntries) ||
      !EffectsMade(base, kDemoParticleShaderOwnerAddress, kParticleEntries)) {
    return;
  }
  const std::uint64_t return_address = ctx.lr;
  // The first of this routine's return addresses; each later call site adds 4, from 0x821A8380 up
  // to 0x821A83B0 at +48. A call added here needs an offset not already used.
  constexpr std::uint32_t call = 0x821A8380;
  // Both declarations are obtained before any setter runs, so a failure leaves only LR to put
  // back.
  const std::uint32_t strip = Declaration(ctx, base, device, 1, kDemoUtility3dDeclarationListAddress, call);
  const std::uint32_t particle = Declaration(ctx, base, device, 2, kDemoParticleDeclarationListAddress, call + 4);
  if (strip == 0 || particle == 0) {
    ctx.lr = return_address;
    return;
  }
  // The bindings must be read before the first setter replaces them.
  const std::uint32_t declaration = PPC_LOAD_U32(device + kDeviceCurrentDeclarationOffset);
  const std::uint32_t vertex_shader = PPC_LOAD_U32(device + kDeviceVertexShaderOffset);
  const std::uint32_t pixel_shader = PPC_LOAD_U32(device + kDevicePixelShaderOffset);
  SetDeviceWord(ctx, base, kGuestHudDeclarationSetter, device, strip, call + 8);
  SetDeviceWord(ctx, base, kGuestHudVertexShaderSetter, device, UtilityHandle(kUtilityVs3d), call + 12);
  SetDeviceWord(ctx, base, kGuestHudPixelShaderSetter, device, UtilityHandle(kUtilityPsMain), call + 16);
  DrawImmediate(ctx, base, device, kPrimitiveStrip, kDemoSceneStripVertexCount, kDemoSceneStripVerticesAddress,
                kUtility3dStride, call + 20);
  AddToU32(base, kDemoUtilityCountsAddress + kUtilityCountStrips, 1);
  // The particles have their own vertex layout, so the declaration changes along with both shaders
  // and the stride.
  SetDeviceWord(ctx, base, kGuestHudDeclarationSetter, device, particle, call + 24);
  SetDeviceWord(ctx, base, kGuestHudVertexShaderSetter, device, ParticleHandle(kParticleVs), call + 28);
  SetDeviceWord(ctx, base, kGuestHudPixelShaderSetter, device, ParticleHandle(kParticlePs), call + 32);
  DrawImmediate(ctx, base, device, kPrimitiveQuads, kDemoSceneParticleVertexCount, kDemoSceneParticleVerticesAddress,
                kParticleStride, call + 36);
  AddToU32(base, kDemoUtilityCountsAddress + kUtilityCountParticles, 1);
  // Only a non-zero saved word goes back through its setter; a saved 0 is not passed on.
  if (declaration != 0) SetDeviceWord(ctx, base, kGuestHudDeclarationSetter, device, declaration, call + 40);
  if (vertex_shader != 0) SetDeviceWord(ctx, base, kGuestHudVertexShaderSetter, device, vertex_shader, call + 44);
  if (pixel_shader != 0) SetDeviceWord(ctx, base, kGuestHudPixelShaderSetter, device, pixel_shader, call + 48);
  ctx.lr = return_address;
}

}  // namespace qel::demo

using namespace qel::demo;

// Quad list draw: r3 = device (the output's), r4 = the quad list record.
// Its rectangles, then their frame, with the untextured 2D pair; the
// device's state comes back after.
PPC_FUNC_IMPL(sub_821A9900) {
  const std::uint32_t device = ctx.r3.u32;
  const std::uint32_t record = ctx.r4.u32;
  if (device == 0 || record == 0 || !EffectsMade(base, kDemoUtilityShaderOwnerAddress, kUtilityEntries)) return;
  const std::uint64_t return_address = ctx.lr;
  constexpr std::uint32_t call = 0x821A9910;
  // Obtained before the 2D state is set, so the early return has no state to undo.
  const std::uint32_t flat = Declaration(ctx, base, device, 0, kDemoUtility2dDeclarationListAddress, call);
  if (flat == 0) {
    ctx.lr = return_address;
    return;
  }
  // The whole output surface, as the HUD's: the quads are placed in clip
  // space over it.
  const std::uint32_t width = PPC_LOAD_U32(kDemoSceneOwnerAddress + kSceneOwnerWidthField);
  const std::uint32_t height = PPC_LOAD_U32(kDemoSceneOwnerAddress + kSceneOwnerHeightField);
  // The size is taken only when both parts are known. With a width of 1920 and a height of 0,
  // neither word changes and the viewport keeps 1280 by 720 or the last full size stored.
  if (width != 0 && height != 0) {
    PPC_STORE_U32(kDemoUtilityViewportAddress + 8, width);
    PPC_STORE_U32(kDemoUtilityViewportAddress + 12, height);
  }
  // The viewport record must be up to date by now, since its address is passed here. The returned
  // state has to reach RestoreDemo2dState at the end.
  const Demo2dState state =
      SetDemo2dState(ctx, base, device, kDemoUtilitySavedViewportAddress, kDemoUtilityViewportAddress, kOpaqueBlend,
                     kAllChannels, {call + 4, call + 8, call + 12, call + 16, call + 20});
  const std::uint32_t declaration = PPC_LOAD_U32(device + kDeviceCurrentDeclarationOffset);
  const std::uint32_t vertex_shader = PPC_LOAD_U32(device + kDeviceVertexShaderOffset);
  const std::uint32_t pixel_shader = PPC_LOAD_U32(device + kDevicePixelShaderOffset);
  SetDeviceWord(ctx, base, kGuestHudDeclarationSetter, device, flat, call + 24);
  SetDeviceWord(ctx, base, kGuestHudVertexShaderSetter, device, UtilityHandle(kUtilityVs2d), call + 28);
  SetDeviceWord(ctx, base, kGuestHudPixelShaderSetter, device, UtilityHandle(kUtilityPsMain), call + 32);
  // Count, vertex address and stride all come from the record, the stride from the word after the
  // address, so the caller's record decides what is drawn.
  DrawImmediate(ctx, base, device, kPrimitiveQuads, PPC_LOAD_U32(record + kQuadListVertexCountOffset),
                PPC_LOAD_U32(record + kQuadListVerticesOffset), PPC_LOAD_U32(record + kQuadListVerticesOffset + 4),
                call + 36);
  // No setter runs between the two draws, so the frame's vertices must suit the same 2D
  // declaration and shaders as the quads. Drawn second, the lines land over the rectangles.
  DrawImmediate(ctx, base, device, kPrimitiveLines, kDemoQuadListFrameVertexCount, kDemoQuadListFrameVerticesAddress,
                kUtility2dStride, call + 40);
  // One call adds one to the record's own count and one to the shared total, although it makes two
  // immediate draws.
  AddToU32(base, record + kQuadListDrawsOffset, 1);
  AddToU32(base, kDemoUtilityCountsAddress + kUtilityCountQuadLists, 1);
  if (declaration != 0) SetDeviceWord(ctx, base, kGuestHudDeclarationSetter, device, declaration, call + 44);
  if (vertex_shader != 0) SetDeviceWord(ctx, base, kGuestHudVertexShaderSetter, device, vertex_shader, call + 48);
  if (pixel_shader != 0) SetDeviceWord(ctx, base, kGuestHudPixelShaderSetter, device, pixel_shader, call + 52);
  // Comes after the declaration and shaders, undoing the set-up in reverse. The return addresses
  // are listed from +72 down to +56, following on from the +52 used above, so no two call sites
  // share one.
  RestoreDemo2dState(ctx, base, state, {call + 72, call + 68, call + 64, call + 60, call + 56});
  ctx.lr = return_address;
}
