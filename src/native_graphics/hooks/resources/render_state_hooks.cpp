/*
 * Mirrors a guest device's render state in the bridge's publications table, keyed by the device
 * address. Allocation seeds an all-zero entry, each blend-factor change publishes four new floats,
 * and release drops the entry, so an address used again does not inherit old state. Table access
 * happens under BridgeLock, and only while the render-state gate is open. The guest routine runs
 * on every normal path, whether or not the mirror is updated.
 */
#include <array>
#include <bit>
#include <exception>

#include <spdlog/spdlog.h>

#include "kuv/logging.h"
#include "native_graphics/bridge/guest_reader.h"
#include "native_graphics/bridge/guest_address_math.h"
#include "native_graphics/hooks/resources/resource_hook_bodies.h"
#include "native_graphics/hooks/resources/resource_hook_gates.h"
#include "native_graphics/materials/native_render_state_ownership.h"

namespace qel::native {
namespace {

constexpr std::uint32_t kRenderStateBlockSize = 0x5000;
constexpr std::uint32_t kRenderStateBlockCaller = 0x82139A70;
constexpr std::uint32_t kRenderStateBlockAlignment = 128;
constexpr std::uint32_t kZeroStateProducer = 0x82139638;
constexpr std::uint32_t kBlendFactorProducer = 0x82135418;
// Byte offsets from the device address. The blend factor's four words fill 0x2860 to 0x286F,
// inside the 0x5000-byte block.
constexpr std::uint32_t kDeviceReleaseFlag = 52;
constexpr std::uint32_t kDeviceBlendFactor = 0x2860;

std::shared_ptr<spdlog::logger> Log() { return kuv::GetLogger("core"); }

// A new device starts from an all-zero state that every field owns.
void PublishZeroRenderStateLocked(NativeRenderStatePublications& table, std::uint32_t device) {
  // Erasing first drops what an earlier device at the same address had published; the two calls
  // below then fill a fresh entry.
  table.entries.erase(device);
  table.PublishNativeRenderState(device, NativeRenderWords{}, kZeroStateProducer, kOwnedRenderStateComplete);
  table.PublishNativeBlendFactor(device, {0.0f, 0.0f, 0.0f, 0.0f}, kZeroStateProducer);
}

}  // namespace

void DeviceRenderStateAllocationBody(OverrideCall& call) {
  PPCContext& ctx = call.ctx();
  // Size and return address together pick the one allocation that is a device; any other passes
  // straight through.
  if (ctx.r3.u32 != kRenderStateBlockSize || static_cast<std::uint32_t>(ctx.lr) != kRenderStateBlockCaller) {
    call.CallOriginal();
    return;
  }
  // Read before the call, because the guest routine may overwrite r4; r3 then changes from the
  // size to the new block's address.
  const std::uint32_t alignment = ctx.r4.u32;
  call.CallOriginal();
  const std::uint32_t device = ctx.r3.u32;
  // A zero address means the allocation failed, so there is no device to publish.
  if (alignment != kRenderStateBlockAlignment || device == 0 || !RenderStateGateOpen()) return;
  try {
    Bridge& bridge = BridgeInstance();
    BridgeLock lock(bridge);
    PublishZeroRenderStateLocked(bridge.render_state->publications, device);
    Log()->info("Native render-state zeroed device: device={:#x}", device);
  } catch (const std::exception& error) {
    Log()->error("Native render-state zeroed device failed: device={:#x}, error={}", device, error.what());
  }
}

void DeviceRenderStateReleaseBody(OverrideCall& call) {
  if (RenderStateGateOpen()) {
    const std::uint32_t device = call.ctx().r3.u32;
    const GuestReader reader(call.base());
    // Tested before the guest routine runs, while the device's memory is still as the caller left
    // it; any value but 1 keeps the entry.
    if (ReadGuestU32(reader, GuestOffset(device, kDeviceReleaseFlag)) == 1) {
      Bridge& bridge = BridgeInstance();
      BridgeLock lock(bridge);
      bridge.render_state->publications.entries.erase(device);
    }
  }
  call.CallOriginal();
}

void BlendFactorBody(OverrideCall& call) {
  // Saved now because r3 may hold something else after the call.
  const std::uint32_t device = call.ctx().r3.u32;
  call.CallOriginal();
  if (!RenderStateGateOpen()) return;
  try {
    const GuestReader reader(call.base());
    // Read after the guest routine, so the published factor is what the device ends up holding.
    // The words are raw float bits: 0x3F800000 becomes 1.0f.
    const std::array<std::uint32_t, 4> words = ReadGuestWords4(reader, GuestOffset(device, kDeviceBlendFactor));
    const std::array<float, 4> factor = {std::bit_cast<float>(words[0]), std::bit_cast<float>(words[1]),
                                         std::bit_cast<float>(words[2]), std::bit_cast<float>(words[3])};
    Bridge& bridge = BridgeInstance();
    BridgeLock lock(bridge);
    bridge.render_state->publications.PublishNativeBlendFactor(device, factor, kBlendFactorProducer);
  } catch (const std::exception& error) {
    Log()->error("Native render-state blend factor failed: device={:#x}, error={}", device, error.what());
  }
}

}  // namespace qel::native
