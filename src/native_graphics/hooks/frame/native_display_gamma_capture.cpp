/*
 * Replaces two guest gamma routines with one shared body that decodes the guest's table and stores
 * it in the bridge. Each override is the same template with its own mode and return value, and
 * falls back to the guest routine when the host gate is off. The table is read and decoded before
 * the bridge mutex is taken, and the held gamma changes only after the device check passes. The
 * first device to set a gamma owns it until that device is forgotten.
 */
#include "native_graphics/hooks/frame/native_display_gamma_capture.h"

#include <bit>
#include <stdexcept>

#include <spdlog/spdlog.h>

#include "kuv/byte_order.h"
#include "kuv/logging.h"
#include "native_graphics/bridge/guest_reader.h"
#include "native_graphics/hooks/override_boundary.h"
#include "native_graphics/hooks/override_install.h"
#include "native_graphics/native_bridge.h"
#include "native_graphics/options/native_renderer_options.h"

namespace qel::native {
namespace {

constexpr std::uint32_t kChannels = 3;
constexpr std::uint32_t kEntries = 256;

GuestOverride g_ramp{"display gamma ramp", kGammaRampAddress};
GuestOverride g_piecewise{"display gamma piecewise ramp", kGammaPiecewiseAddress};

// The capture reports failure by throwing, so a refused table leaves before the call is marked and
// before r3 is changed.
void GammaBody(OverrideCall& call, std::uint32_t mode, std::uint64_t result) {
  PPCContext& ctx = call.ctx();
  CaptureNativeDisplayGamma(call.base(), ctx.r3.u32, ctx.r4.u32, mode);
  call.MarkGuestVisible();
  // Written as the full 64 bits, since the piecewise result has all of them set.
  ctx.r3.u64 = result;
}

// Mode and result are template arguments because the installer takes a plain function, which
// cannot carry them as captured values.
template <std::uint32_t kMode, std::uint64_t kResult>
void GammaOverride(PPCContext& ctx, std::uint8_t* base) {
  GuestOverride& site = kMode == 0 ? g_ramp : g_piecewise;
  if (!NativeGateEnabled(NativeGate::kHost)) {
    CallGuestPath(site, ctx, base);
    return;
  }
  RunGuestOverride(site, ctx, base, [](OverrideCall& call) { GammaBody(call, kMode, kResult); });
}

}  // namespace

NativeDisplayGamma BuildNativeDisplayGamma(std::span<const std::uint8_t> table, std::uint32_t mode) {
  if (table.size() != kGuestGammaTableBytes) {
    throw std::invalid_argument("display gamma table must contain 1536 bytes");
  }
  if (mode >= 2) throw std::invalid_argument("unknown display gamma mode");
  NativeDisplayGamma gamma;
  gamma.mode = mode;
  for (std::uint32_t channel = 0; channel < kChannels; ++channel) {
    for (std::uint32_t entry = 0; entry < kEntries; ++entry) {
      // Channels follow one another as whole blocks of 256 entries: channel 1, entry 2 is read at
      // byte 2 * (256 + 2) = 516.
      const std::uint16_t value = kuv::LoadBE16(table.data() + 2 * (channel * kEntries + entry));
      // Both modes drop the low six bits. 0x8040 becomes 513 in mode 0 and stays 0x8040 in mode 1;
      // 0xFFFF becomes 1023 or 0xFFC0.
      gamma.ramp[channel][entry] = static_cast<std::uint16_t>(mode == 0 ? value >> 6 : value & 0xFFC0);
    }
  }
  return gamma;
}

void CaptureNativeDisplayGamma(std::uint8_t* base, std::uint32_t device, std::uint32_t table_address,
                               std::uint32_t mode) {
  const GuestReader reader(base);
  const std::uint8_t* table = reader.Bytes(table_address, kGuestGammaTableBytes);
  const NativeDisplayGamma gamma = BuildNativeDisplayGamma({table, kGuestGammaTableBytes}, mode);
  Bridge& bridge = BridgeInstance();
  const BridgeLock lock(bridge);
  // Device 0 stands for no owner. The same device may replace its gamma as often as it likes.
  if (bridge.gamma_device != 0 && bridge.gamma_device != device) {
    throw std::runtime_error("native gamma update changed display device without reset");
  }
  bridge.captured_gamma = gamma;
  bridge.gamma_device = device;
  const std::uint64_t count = bridge.gamma_captures.fetch_add(1) + 1;
  // Logs captures 1 to 4 and then only powers of two (8, 16, 32), so a guest that fades its gamma
  // every frame does not flood the log.
  if (count < 5 || std::has_single_bit(count)) {
    kuv::GetLogger("core")->info("Native display gamma captured: count={}, device={:#x}, mode={}", count, device,
                                 mode);
  }
}

// A reset of a device that does not own the gamma changes nothing.
void ForgetNativeDisplayGammaLocked(Bridge& bridge, std::uint32_t device) {
  if (bridge.gamma_device != device) return;
  bridge.captured_gamma.reset();
  bridge.gamma_device = 0;
}

bool InstallNativeDisplayGammaOverrides() {
  // Both installs run before the results are combined; joining the calls with && would skip the
  // second when the first fails.
  const bool ramp = InstallGuestOverride(g_ramp, &GammaOverride<0, kGammaRampResult>);
  const bool piecewise = InstallGuestOverride(g_piecewise, &GammaOverride<1, kGammaPiecewiseResult>);
  return ramp && piecewise;
}

}  // namespace qel::native
