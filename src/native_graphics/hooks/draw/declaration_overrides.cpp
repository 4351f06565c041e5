/*
 * Mirrors the guest's vertex declarations on the host and notes which one each device uses. The
 * create and initialize hooks run the guest routine first and then publish the finished elements
 * from guest memory into the declaration registry. The embedded-build hook and the setter record
 * the device's current declaration in the geometry bindings instead. With the shader bridge gate
 * open, the setter replaces the guest routine and does its stores itself; with it closed, the
 * guest routine runs and nothing is published or recorded.
 */
#include "native_graphics/hooks/draw/declaration_overrides.h"

#include <exception>
#include <stdexcept>

#include <spdlog/spdlog.h>

#include "kuv/logging.h"
#include "native_graphics/bridge/guest_reader.h"
#include "native_graphics/bridge/guest_writes.h"
#include "native_graphics/hooks/draw/native_static_geometry_retirement.h"
#include "native_graphics/hooks/override_boundary.h"
#include "native_graphics/hooks/override_install.h"
#include "native_graphics/bridge/guest_address_math.h"
#include "native_graphics/hooks/resources/resource_hook_gates.h"
#include "native_graphics/native_bridge.h"
#include "native_graphics/native_bridge_gate_and_mutex.h"
#include "native_graphics/resources/native_bridge_resources.h"

namespace qel::native {
namespace {

// Guest vertex declaration: the element count, then 12-byte elements.
constexpr std::uint32_t kDeclarationCount = 24;
constexpr std::uint32_t kDeclarationElements = 52;
constexpr std::uint32_t kDeclarationElementSize = 12;
constexpr std::uint32_t kMaxDeclarationElements = 64;

GuestOverride g_create{"sub_82149AB0", kDeclarationCreate};
GuestOverride g_initialize{"sub_82147BA0", kDeclarationInitialize};
GuestOverride g_embedded{"sub_8214B0A0", kEmbeddedDeclarationBuild};
GuestOverride g_setter{"sub_82149A90", kDeclarationSetter};

// Guest device: the current declaration and the dirty mask's two words.
constexpr std::uint32_t kDeviceDeclaration = 0x2D10;
constexpr std::uint32_t kDeviceDirtyHigh = 0x10;
constexpr std::uint32_t kDeviceDirtyLow = 0x14;
// Bit 51 of the joined 64-bit mask, which is bit 19 (0x00080000) of the high word at device +
// 0x10.
constexpr std::uint64_t kDeclarationDirty = 0x0008000000000000ull;

// The guest routine ran whole: a failure of the publication is told and
// the call ends, the guest's results stand.
void PublishAfterGuest(OverrideCall& call, std::uint32_t declaration) {
  try {
    PublishNativeVertexDeclaration(call.base(), declaration);
  } catch (const std::exception& error) {
    NoteOverrideFailureAfterGuestRoutine(call.site(), error.what());
  }
}

// r3 the new declaration on return.
void sub_82149AB0(PPCContext& ctx, std::uint8_t* base) {
  RunGuestOverride(g_create, ctx, base, [](OverrideCall& call) {
    call.CallOriginal();
    // A null result needs no test here, since PublishNativeVertexDeclaration returns at once for
    // declaration 0.
    PublishAfterGuest(call, call.ctx().r3.u32);
  });
}

// r4 the declaration being filled.
void sub_82147BA0(PPCContext& ctx, std::uint8_t* base) {
  RunGuestOverride(g_initialize, ctx, base, [](OverrideCall& call) {
    // Kept from before the call, because r4 need not still hold the declaration when the guest
    // routine returns.
    const std::uint32_t declaration = call.ctx().r4.u32;
    call.CallOriginal();
    PublishAfterGuest(call, declaration);
  });
}

// r3 device, r4 element list; the routine leaves in r4 the declaration it
// made current (device + 0x2E90, published through 0x82147BA0).
void sub_8214B0A0(PPCContext& ctx, std::uint8_t* base) {
  RunGuestOverride(g_embedded, ctx, base, [](OverrideCall& call) {
    const std::uint32_t device = call.ctx().r3.u32;
    call.CallOriginal();
    try {
      // Here r4 is deliberately read after the call, as it is a result; the device in r3 had to be
      // saved beforehand.
      RecordDeviceDeclaration(device, call.ctx().r4.u32);
    } catch (const std::exception& error) {
      NoteOverrideFailureAfterGuestRoutine(call.site(), error.what());
    }
  });
}

// r3 device, r4 declaration. Every address and destination is checked
// and the mask read before the first store, so a failure leaves the
// guest's setter a device as it was.
void SetDeclaration(OverrideCall& call) {
  PPCContext& ctx = call.ctx();
  const std::uint32_t device = ctx.r3.u32;
  const std::uint32_t declaration = ctx.r4.u32;
  const GuestReader reader(call.base());
  std::uint8_t* current = ResolveGuestWriteBytes(reader, GuestOffset(device, kDeviceDeclaration), 4, 4);
  std::uint8_t* high = ResolveGuestWriteBytes(reader, GuestOffset(device, kDeviceDirtyHigh), 4, 4);
  std::uint8_t* low = ResolveGuestWriteBytes(reader, GuestOffset(device, kDeviceDirtyLow), 4, 4);
  const std::uint64_t dirty = std::uint64_t{ReadGuestU32(reader, GuestOffset(device, kDeviceDirtyHigh))} << 32 |
                              ReadGuestU32(reader, GuestOffset(device, kDeviceDirtyLow));
  // Stands between the last check that can throw and the first store: up to here the device is
  // untouched, from here on it is not.
  call.MarkGuestVisible();
  ExchangeGuestU32(current, declaration);
  ctx.r12.u64 = kDeclarationDirty;
  // Bits already dirty are kept. A mask of 0x00000001 high and 0x00000002 low is stored as
  // 0x00080001 and 0x00000002. r11 and r12 keep the merged value and the flag for the guest code
  // that follows.
  ctx.r11.u64 = dirty | kDeclarationDirty;
  ExchangeGuestU32(high, static_cast<std::uint32_t>(ctx.r11.u64 >> 32));
  ExchangeGuestU32(low, static_cast<std::uint32_t>(ctx.r11.u64));
  // The guest's device is already updated at this point, so a failure to record it is only noted
  // and the setter still counts as done.
  try {
    RecordDeviceDeclaration(device, declaration);
  } catch (const std::exception& error) {
    NoteOverrideFailureAfterGuestRoutine(call.site(), error.what());
  }
}

void sub_82149A90(PPCContext& ctx, std::uint8_t* base) {
  RunGuestOverride(g_setter, ctx, base, [](OverrideCall& call) {
    if (ShaderBridgeGateOpen()) {
      SetDeclaration(call);
    } else {
      call.CallOriginal();
    }
  });
}

}  // namespace

void PublishNativeVertexDeclaration(std::uint8_t* base, std::uint32_t declaration) {
  if (declaration == 0 || !ShaderBridgeGateOpen()) return;
  Bridge& bridge = BridgeInstance();
  const BridgeLock lock(bridge);
  NativeDeclarationRegistry& registry = ResourcesLocked(bridge).declarations;
  try {
    const GuestReader reader(base);
    const std::uint32_t count = ReadGuestU32(reader, GuestOffset(declaration, kDeclarationCount));
    // Checked before the multiplication and the read: 64 elements make at most 768 bytes, so the
    // size cannot overflow.
    if (count > kMaxDeclarationElements) throw std::runtime_error("invalid published declaration count");
    // Stays empty for a count of zero, and the declaration is then registered with no elements
    // rather than skipped.
    NativeByteSpan elements;
    if (count > 0) {
      const std::uint32_t size = count * kDeclarationElementSize;
      elements = NativeByteSpan(reader.Bytes(GuestOffset(declaration, kDeclarationElements), size), size);
    }
    RegisterNativeDeclaration(registry, declaration, elements);
  } catch (...) {
    // Still under the bridge lock taken above, so no other holder of that lock can see the old
    // entry between the failure and its removal.
    registry.erase(declaration);
    throw;
  }
}

void RecordDeviceDeclaration(std::uint32_t device, std::uint32_t declaration) {
  if (!ShaderBridgeGateOpen()) return;
  Bridge& bridge = BridgeInstance();
  const BridgeGateAndMutex locks(bridge);
  // Replaces what was recorded for the device. A declaration of 0 is stored too, unlike in
  // PublishNativeVertexDeclaration, which ignores it.
  ProcessGeometryBindings().declarations[device] = declaration;
}

bool InstallDeclarationOverrides() {
  // Counts successes instead of stopping at the first failure, so all four installs are attempted
  // and the log line shows how many took.
  int installed = 0;
  installed += InstallGuestOverride(g_create, &sub_82149AB0) ? 1 : 0;
  installed += InstallGuestOverride(g_initialize, &sub_82147BA0) ? 1 : 0;
  installed += InstallGuestOverride(g_embedded, &sub_8214B0A0) ? 1 : 0;
  installed += InstallGuestOverride(g_setter, &sub_82149A90) ? 1 : 0;
  kuv::GetLogger("core")->info("Native declaration overrides: installed={} of 4", installed);
  return installed == 4;
}

}  // namespace qel::native
