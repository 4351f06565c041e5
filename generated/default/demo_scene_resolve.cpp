// The demo title's scene resolve: a view of the full scene opens after the
// scene begins, and the post ends the scene with its resolve into the HDR
// texture the owner names at +104, allocated on the first post.

#include "demo_full_scene.h"
#include "demo_resources.h"
#include "guest_records.h"
#include "guest_records_resources.h"
#include "guest_records_scene_resolve.h"

namespace {

using namespace qel::demo;

constexpr std::uint32_t kTextureLevels = 1;
constexpr std::uint32_t kTextureType2d = 3;

}  // namespace

// The owner's HDR texture, allocated the first time; 0 when the allocation
// answers none.
std::uint32_t qel::demo::DemoEnsureHdrTexture(PPCContext& ctx, std::uint8_t* base, std::uint32_t owner) {
  const std::uint32_t field = owner + kSceneOwnerHdrTextureField;
  if (PPC_LOAD_U32(field) != 0) return PPC_LOAD_U32(field);
  ctx.r3.u64 = PPC_LOAD_U32(owner + kSceneOwnerWidthField);
  ctx.r4.u64 = PPC_LOAD_U32(owner + kSceneOwnerHeightField);
  ctx.r5.u64 = 1;
  ctx.r6.u64 = kTextureLevels;
  ctx.r7.u64 = 0;
  ctx.r8.u64 = kDemoHdrTextureFormat;
  ctx.r9.u64 = 0;
  ctx.r10.u64 = kTextureType2d;
  PPC_CALL_GUEST(kGuestAllocateTexture, 0x821A8360);
  PPC_STORE_U32(field, ctx.r3.u32);
  return ctx.r3.u32;
}

// The view opening is the view draws' (demo_view_draws.cpp).

// Scene post: r3 = scene owner. Ends the scene with its resolve once the
// owner has its HDR texture; without one it ends the scene unresolved.
PPC_FUNC_IMPL(sub_821A8340) {
  const std::uint32_t owner = ctx.r3.u32;
  const std::uint32_t texture = DemoEnsureHdrTexture(ctx, base, owner);
  ctx.r3.u64 = owner;
  ctx.r4.u64 = texture != 0 ? 1 : 0;
  PPC_CALL_GUEST(kGuestFullSceneEnd, 0x821A8364);
}
