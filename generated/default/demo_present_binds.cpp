/*
 * Calls three guest setters in turn on one device, for the vertex declaration, the vertex shader
 * and the pixel shader, passing the arguments in guest registers. It opens no stack frame itself
 * and runs inside the one DemoPresentFrame enters.
 */
#include "demo_present_binds.h"

#include "demo_guest_calls.h"
#include "guest_records_declarations.h"
#include "guest_records_material.h"

namespace qel::demo {
namespace {

constexpr std::uint32_t kGuestDeclarationSetter = 0x82149A90;
constexpr std::uint32_t kGuestVertexShaderSetter = 0x821498C8;
constexpr std::uint32_t kGuestPixelShaderSetter = 0x82149608;

}  // namespace

void DemoBindPresentDeclarationAndShaders(PPCContext& ctx, std::uint8_t* base, std::uint32_t device) {
  ctx.r3.u64 = device;
  // The declaration is read from guest memory on every call, so a replaced one is picked up next
  // time; both shaders are fixed constants.
  ctx.r4.u64 = PPC_LOAD_U32(kDemoLoadDeclarationAddress);
  PPC_CALL_GUEST(kGuestDeclarationSetter, 0x821A71E0);
  // r3 is loaded again before each setter because a guest call may overwrite it.
  ctx.r3.u64 = device;
  ctx.r4.u64 = kDemoMaterialVertexShader;
  PPC_CALL_GUEST(kGuestVertexShaderSetter, 0x821A71E8);
  ctx.r3.u64 = device;
  ctx.r4.u64 = kDemoMaterialPixelShader;
  PPC_CALL_GUEST(kGuestPixelShaderSetter, 0x821A71F0);
}

}  // namespace qel::demo
