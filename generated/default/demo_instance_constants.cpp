// The guest's per-object instance setup, as translated code: each entry of
// the object's per-instance vertex parameter list is copied into the
// device's vertex constants and its register groups marked dirty. The
// demo's mesh runs it once per frame after its material's activation,
// with the light direction the material also sets, so the picture stays
// as it was while the native side mirrors the constants.

#include <cstdint>

#include "demo_guest_calls.h"
#include "demo_instance_constants.h"
#include "guest_records_instance_constants.h"
#include "guest_records_material.h"

namespace {

using namespace qel::demo;

constexpr std::uint32_t kSetupFrame = 0x60;
constexpr std::uint32_t kEntrySize = 12;
constexpr std::uint32_t kEntryLimit = 4096;

void LayOutInstance(std::uint8_t* base) {
  PPC_STORE_U32(kDemoInstanceObjectAddress + 4, 1);
  PPC_STORE_U32(kDemoInstanceObjectAddress + 8, 0);
  PPC_STORE_U32(kDemoInstanceObjectAddress + 16, kDemoInstanceEntriesAddress);
  PPC_STORE_U32(kDemoInstanceObjectAddress + 20, kDemoInstanceEntriesAddress + kEntrySize * kDemoInstanceEntryCount);
  PPC_STORE_U32(kDemoInstanceEntriesAddress, kDemoInstanceDataAddress);
  PPC_STORE_U32(kDemoInstanceEntriesAddress + 4, kDemoInstanceFirstRegister);
  PPC_STORE_U32(kDemoInstanceEntriesAddress + 8, kDemoInstanceRegisterCount);
  for (std::uint32_t word = 0; word < 4; ++word) {
    PPC_STORE_U32(kDemoInstanceDataAddress + 4 * word, PPC_LOAD_U32(kDemoMaterialLightAddress + 4 * word));
  }
  PPC_STORE_U32(kDemoInstanceObjectAddress, kDemoInstanceMagic);
}

}  // namespace

// Instance setup: r3 object, r4 device.
PPC_FUNC_IMPL(sub_821D9600) {
  const std::uint32_t object = ctx.r3.u32;
  const std::uint32_t device = ctx.r4.u32;
  const std::uint32_t begin = PPC_LOAD_U32(object + 16);
  const std::uint32_t end = PPC_LOAD_U32(object + 20);
  if (begin == end) return;
  std::uint64_t dirty = PPC_LOAD_U64(device + kInstanceDeviceVertexDirty);
  std::uint32_t entries = 0;
  for (std::uint32_t entry = begin; entry != end && entries < kEntryLimit; entry += kEntrySize, ++entries) {
    const std::uint32_t data = PPC_LOAD_U32(entry);
    const std::uint32_t first = PPC_LOAD_U32(entry + 4);
    const std::uint32_t count = PPC_LOAD_U32(entry + 8);
    if (count == 0 || first >= 256 || count > 256 - first) continue;
    for (std::uint32_t word = 0; word < 4 * count; ++word) {
      PPC_STORE_U32(device + kInstanceDeviceVertexConstants + 16 * first + 4 * word, PPC_LOAD_U32(data + 4 * word));
    }
    for (std::uint32_t group = first / 4; group <= (first + count - 1) / 4; ++group) {
      dirty |= std::uint64_t{1} << (63 - group);
    }
  }
  PPC_STORE_U64(device + kInstanceDeviceVertexDirty, dirty);
}

// The mesh's instance setup: r3 device.
PPC_FUNC_IMPL(sub_821A9700) {
  EnterFrame(ctx, base, kSetupFrame);
  if (PPC_LOAD_U32(kDemoInstanceObjectAddress) != kDemoInstanceMagic) LayOutInstance(base);
  ctx.r4.u64 = ctx.r3.u32;
  ctx.r3.u64 = kDemoInstanceObjectAddress;
  PPC_CALL_GUEST(kGuestInstanceSetup, 0x821A9724);
  LeaveFrame(ctx, base, kSetupFrame);
}
