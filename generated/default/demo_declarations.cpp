#include "demo_declarations.h"

#include "demo_guest_calls.h"
#include "guest_records_declarations.h"
#include "guest_records_target_clear.h"

using namespace qel::demo;

// Initialisation: r4 = the declaration, r5 = the element list. Copies the
// elements up to the end element (64 at most) and their count; leaves r4.
PPC_FUNC_IMPL(sub_82147BA0) {
  const std::uint32_t declaration = ctx.r4.u32;
  const std::uint32_t list = ctx.r5.u32;
  std::uint32_t count = 0;
  while (count < kDeclarationElementLimit &&
         PPC_LOAD_U16(list + kDeclarationElementBytes * count) != kDeclarationEndStream) {
    for (std::uint32_t word = 0; word < kDeclarationElementBytes; word += 4) {
      PPC_STORE_U32(declaration + kDeclarationElementsOffset + kDeclarationElementBytes * count + word,
                    PPC_LOAD_U32(list + kDeclarationElementBytes * count + word));
    }
    ++count;
  }
  PPC_STORE_U32(declaration + kDeclarationCountOffset, count);
}

// Creation: r3 = device, r4 = the element list. Answers a new declaration
// filled from the list, 0 once the pool is used up.
PPC_FUNC_IMPL(sub_82149AB0) {
  EnterFrame(ctx, base, 0x60);
  const std::uint32_t made = PPC_LOAD_U32(kDemoDeclarationsMadeAddress);
  if (made >= kDemoDeclarationPoolCapacity) {
    ctx.r3.u64 = 0;
  } else {
    const std::uint32_t declaration = kDemoDeclarationPoolAddress + kDeclarationRecordSize * made;
    PPC_STORE_U32(kDemoDeclarationsMadeAddress, made + 1);
    ctx.r5.u64 = ctx.r4.u32;
    ctx.r4.u64 = declaration;
    PPC_CALL_GUEST(kGuestDeclarationInitialize, 0x82149B04);
    ctx.r3.u64 = declaration;
  }
  LeaveFrame(ctx, base, 0x60);
}

// The embedded declaration: r3 = device, r4 = the element list. Keeps the
// list, fills the declaration at +0x2E90 from it and makes that current,
// with dirty bit 51.
PPC_FUNC_IMPL(sub_8214B0A0) {
  EnterFrame(ctx, base, 0x60);
  const std::uint32_t device = ctx.r3.u32;
  PPC_STORE_U32(device + kDeviceEmbeddedElementListOffset, ctx.r4.u32);
  ctx.r5.u64 = ctx.r4.u32;
  ctx.r4.u64 = device + kDeviceEmbeddedDeclarationOffset;
  PPC_CALL_GUEST(kGuestDeclarationInitialize, 0x8214B0E8);
  PPC_STORE_U32(device + kDeviceCurrentDeclarationOffset, ctx.r4.u32);
  PPC_STORE_U64(device + kDeviceDirtyMaskOffset,
                PPC_LOAD_U64(device + kDeviceDirtyMaskOffset) | kDeviceDeclarationDirty);
  ctx.r3.u64 = device;
  LeaveFrame(ctx, base, 0x60);
}

namespace qel::demo {

void DemoBuildDeclarations(PPCContext& ctx, std::uint8_t* base) {
  const std::uint64_t return_address = ctx.lr;
  BigEndianWriter list = GuestRecordWriter(base, kDemoDeclarationListAddress, 3 * kDeclarationElementBytes);
  WriteGuestDeclarationElement(list, 0, kGuestTypeFloat3, kGuestUsagePosition);
  WriteGuestDeclarationElement(list, 12, kGuestTypePackedColor, kGuestUsageColor);
  WriteGuestDeclarationElement(list, 0, 0, 0, 0, kDeclarationEndStream);
  ctx.r3.u64 = kDemoClearDeviceAddress;
  ctx.r4.u64 = kDemoDeclarationListAddress;
  PPC_CALL_GUEST(kGuestDeclarationCreate, kDemoDeclarationsReturn);
  PPC_STORE_U32(kDemoLoadDeclarationAddress, ctx.r3.u32);
  ctx.r3.u64 = kDemoClearDeviceAddress;
  ctx.r4.u64 = kDemoDeclarationListAddress;
  PPC_CALL_GUEST(kGuestEmbeddedDeclarationBuild, kDemoDeclarationsReturn + 8);
  ctx.lr = return_address;
}

}  // namespace qel::demo

// The declaration setter: r3 = device, r4 = the declaration. Makes it
// current and raises dirty bit 51 through r12, the mask's two words read
// and stored one at a time through r11.
PPC_FUNC_IMPL(sub_82149A90) {
  const std::uint32_t device = ctx.r3.u32;
  PPC_STORE_U32(device + kDeviceCurrentDeclarationOffset, ctx.r4.u32);
  ctx.r12.u64 = kDeviceDeclarationDirty;
  ctx.r11.u64 = (std::uint64_t{PPC_LOAD_U32(device + kDeviceDirtyMaskOffset)} << 32 |
                 PPC_LOAD_U32(device + kDeviceDirtyMaskOffset + 4)) |
                ctx.r12.u64;
  PPC_STORE_U32(device + kDeviceDirtyMaskOffset, static_cast<std::uint32_t>(ctx.r11.u64 >> 32));
  PPC_STORE_U32(device + kDeviceDirtyMaskOffset + 4, static_cast<std::uint32_t>(ctx.r11.u64));
}
