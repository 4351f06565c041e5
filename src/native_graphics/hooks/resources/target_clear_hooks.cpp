// The guest's clear (0x821340D0), colour part: a registered render target
// whose guest surface the clear reaches gets a native clear when the clear
// covers it whole, so its contents are defined and its resolve has
// something to copy; otherwise it is marked unwritten. The guest's clear
// always runs afterwards.

#include <atomic>
#include <cstdint>
#include <exception>

#include <spdlog/spdlog.h>

#include "kuv/logging.h"
#include "native_graphics/bridge/guest_reader.h"
#include "native_graphics/hooks/resources/guest_address_math.h"
#include "native_graphics/hooks/resources/resource_hook_bodies.h"
#include "native_graphics/hooks/resources/resource_hook_gates.h"
#include "native_graphics/native_bridge_gate_and_mutex.h"
#include "native_graphics/native_scene_backend.h"
#include "native_graphics/resources/native_bridge_resources.h"

namespace qel::native {
namespace {

// Guest device words the full-target test reads.
constexpr std::uint32_t kScissorEnable = 0x2D40;
constexpr std::uint32_t kViewport = 0x3058;
constexpr std::uint32_t kTargetModeByte = 0x2A38;
constexpr std::uint32_t kColourTargets = 0x2F88;
constexpr std::uint32_t kColourFlags = 0xF;
constexpr std::uint32_t kLoggedClears = 5;

// Under the bridge mutex.
std::uint64_t g_colour_clears = 0;
std::uint64_t g_colour_skips = 0;

std::shared_ptr<spdlog::logger> Log() { return kuv::GetLogger("core"); }

void ClearColourTargetsLocked(Bridge& bridge, const GuestReader& reader, const PPCContext& ctx) {
  const std::uint32_t device = ctx.r3.u32;
  const std::uint32_t rectangles = ctx.r5.u32;
  const std::uint32_t flags = ctx.r6.u32;
  const std::uint32_t colour = ctx.r7.u32;
  const std::uint32_t scissor = ReadGuestU32(reader, GuestOffset(device, kScissorEnable));
  const std::array<std::uint32_t, 4> viewport = ReadGuestWords4(reader, GuestOffset(device, kViewport));
  const std::uint8_t mode = *reader.Bytes(GuestOffset(device, kTargetModeByte), 1);
  NativeResourceRegistries& registries = ResourcesLocked(bridge).registries;
  for (std::uint32_t slot = 0; slot < 4; ++slot) {
    if ((flags & (1u << slot)) == 0) continue;
    const std::uint32_t surface = ReadGuestU32(reader, GuestOffset(device, kColourTargets + 4ull * slot));
    if (surface == 0) continue;
    for (auto& [owner, entry] : registries.render_targets) {
      if (entry.surface != surface) continue;
      NativeRenderSurface& target = entry.native;
      const bool whole = rectangles == 0 && scissor == 0 && viewport[0] == 0 && viewport[1] == 0 &&
                         viewport[2] == target.Width() && viewport[3] == target.Height() && (mode & 0x30) == 0;
      if (whole) {
        ClearNativeColorTarget(SceneRecorderLocked(bridge), target, colour);
        if (++g_colour_clears <= kLoggedClears) {
          Log()->info("Native color clear: surface={:#x}, slot={}, ARGB={:#x}, initialized=true", surface, slot,
                      colour);
        }
      } else {
        target.written = false;
        if (++g_colour_skips <= kLoggedClears) {
          Log()->info("Native color clear skipped: surface={:#x}, rectangles={:#x}, viewport={}x{}, target={}x{}",
                      surface, rectangles, viewport[2], viewport[3], target.Width(), target.Height());
        }
      }
    }
  }
}

}  // namespace

void ColourClearBody(OverrideCall& call) {
  if (ShaderBridgeGateOpen() && (call.ctx().r6.u32 & kColourFlags) != 0) {
    Bridge& bridge = BridgeInstance();
    BridgeGateAndMutex locks(bridge);
    try {
      ClearColourTargetsLocked(bridge, GuestReader(call.base()), call.ctx());
    } catch (const std::exception& error) {
      Log()->error("Native color clear: {}", error.what());
    }
  }
  call.CallOriginal();
}

}  // namespace qel::native
