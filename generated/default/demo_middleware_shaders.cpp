/*
 * Writes a four-word header for each entry of the shader code list, then calls the vertex or pixel
 * creation routine on it. Both routines share one body, which takes the next object from a counted
 * guest table and stores its address in the entry's handle word.
 */
#include "demo_middleware_shaders.h"

#include "demo_guest_calls.h"
#include "guest_records_middleware.h"

using namespace qel::demo;

namespace {

// r4 = the embedded code, r5 = the word that receives the handle. Code of
// the other stage, or no object left, fails with a null handle; otherwise
// a new object holds the code. Answers the status.
void CreateMiddlewareShader(PPCContext& ctx, std::uint8_t* base, bool pixel) {
  const std::uint32_t code = ctx.r4.u32;
  const std::uint32_t slot = ctx.r5.u32;
  const std::uint32_t made = PPC_LOAD_U32(kDemoMiddlewareObjectsAddress);
  const std::uint32_t magic = pixel ? kMiddlewarePixelCodeMagic : kMiddlewareVertexCodeMagic;
  if (PPC_LOAD_U32(code) != magic || made >= kDemoMiddlewareObjectCapacity) {
    // The count is not advanced here, so a failed creation uses up no object.
    PPC_STORE_U32(slot, 0);
    ctx.r3.u64 = kMiddlewareCreateFailed;
    return;
  }
  // The table's first object-sized block holds the count, so objects start one block in: with made
  // = 0 the object lies at the base plus one kMiddlewareObjectSize.
  const std::uint32_t object = kDemoMiddlewareObjectsAddress + kMiddlewareObjectSize * (made + 1);
  for (std::uint32_t at = 16; at < kMiddlewareObjectSize; at += 4) PPC_STORE_U32(object + at, 0);
  PPC_STORE_U32(object, kMiddlewareObjectMagic);
  PPC_STORE_U32(object + 4, code);
  PPC_STORE_U32(object + 8, pixel ? 1 : 0);
  PPC_STORE_U32(object + 12, PPC_LOAD_U32(code + 8));
  PPC_STORE_U32(kDemoMiddlewareObjectsAddress, made + 1);
  PPC_STORE_U32(slot, object);
  ctx.r3.u64 = 0;
}

}  // namespace

PPC_FUNC_IMPL(sub_8241E180) { CreateMiddlewareShader(ctx, base, false); }
PPC_FUNC_IMPL(sub_8241E1D0) { CreateMiddlewareShader(ctx, base, true); }

namespace qel::demo {

void DemoCreateMiddlewareShaders(PPCContext& ctx, std::uint8_t* base) {
  const std::uint64_t return_address = ctx.lr;
  std::uint32_t call = kDemoMiddlewareInitReturn;
  for (std::uint32_t i = 0; i < kDemoMiddlewareShaderCode.size(); ++i) {
    const MiddlewareShaderCode& shader = kDemoMiddlewareShaderCode[i];
    PPC_STORE_U32(shader.address, shader.pixel ? kMiddlewarePixelCodeMagic : kMiddlewareVertexCodeMagic);
    PPC_STORE_U32(shader.address + 4, kMiddlewareCodeSize);
    // Differs per shader, for example 0xC8000002 for i = 2; creation copies it to the object's
    // offset 12.
    PPC_STORE_U32(shader.address + 8, 0xC8000000u | i);
    PPC_STORE_U32(shader.address + 12, 0);
    ctx.r3.u64 = 0;
    ctx.r4.u64 = shader.address;
    ctx.r5.u64 = kDemoMiddlewareHandlesAddress + 4 * i;
    PPC_CALL_GUEST(shader.pixel ? kGuestMiddlewarePixelShaderCreate : kGuestMiddlewareVertexShaderCreate, call);
    // Gives each creation call its own return address, 8 bytes after the last.
    call += 8;
  }
  ctx.lr = return_address;
}

}  // namespace qel::demo
