// The guest's clear (0x821340D0): a registered render target whose guest
// surface the clear reaches gets a native clear when the clear covers it
// whole, so its contents are defined and its resolve has something to copy;
// otherwise it is marked unwritten. The depth surface's native target is
// cleared or loses the flags the clear would have defined the same way. The
// guest's clear always runs afterwards.

#include <array>
#include <atomic>
#include <cstdint>
#include <exception>

#include <spdlog/spdlog.h>

#include "kuv/logging.h"
#include "native_graphics/bridge/guest_reader.h"
#include "native_graphics/bridge/guest_address_math.h"
#include "native_graphics/hooks/resources/resource_hook_bodies.h"
#include "native_graphics/hooks/resources/resource_hook_gates.h"
#include "native_graphics/native_bridge_gate_and_mutex.h"
#include "native_graphics/native_scene_backend.h"
#include "native_graphics/resources/native_bridge_resources.h"
#include "native_graphics/resources/native_depth_target.h"

namespace qel::native {
namespace {

// Guest device words the full-target test reads.
constexpr std::uint32_t kScissorEnable = 0x2D40;
constexpr std::uint32_t kViewport = 0x3058;
constexpr std::uint32_t kTargetModeByte = 0x2A38;
constexpr std::uint32_t kColourTargets = 0x2F88;
constexpr std::uint32_t kDepthSurface = 0x2F98;
constexpr std::uint32_t kColourFlags = 0xF;
constexpr std::uint32_t kDepthFlag = 0x10;
constexpr std::uint32_t kStencilFlag = 0x20;
constexpr std::uint32_t kLoggedClears = 5;

// Under the bridge mutex.
std::uint64_t g_colour_clears = 0;
std::uint64_t g_colour_skips = 0;
std::uint64_t g_depth_clears = 0;
std::uint64_t g_depth_skips = 0;

// The clear's extent against a native target of w x h: no rectangles, no
// scissor, the viewport at the origin and of the target's size.
struct ClearExtent {
  std::uint32_t rectangles = 0;
  std::uint32_t scissor = 0;
  std::array<std::uint32_t, 4> viewport{};

  bool Covers(std::uint32_t width, std::uint32_t height) const {
    return rectangles == 0 && scissor == 0 && viewport[0] == 0 && viewport[1] == 0 && viewport[2] == width &&
           viewport[3] == height;
  }
};

ClearExtent ReadClearExtent(const GuestReader& reader, const PPCContext& ctx) {
  const std::uint32_t device = ctx.r3.u32;
  return {ctx.r5.u32, ReadGuestU32(reader, GuestOffset(device, kScissorEnable)),
          ReadGuestWords4(reader, GuestOffset(device, kViewport))};
}

std::shared_ptr<spdlog::logger> Log() { return kuv::GetLogger("core"); }

void ClearColourTargetsLocked(Bridge& bridge, const GuestReader& reader, const PPCContext& ctx) {
  const std::uint32_t device = ctx.r3.u32;
  const std::uint32_t flags = ctx.r6.u32;
  const std::uint32_t colour = ctx.r7.u32;
  const ClearExtent extent = ReadClearExtent(reader, ctx);
  const std::array<std::uint32_t, 4>& viewport = extent.viewport;
  const std::uint8_t mode = *reader.Bytes(GuestOffset(device, kTargetModeByte), 1);
  NativeResourceRegistries& registries = ResourcesLocked(bridge).registries;
  for (std::uint32_t slot = 0; slot < 4; ++slot) {
    if ((flags & (1u << slot)) == 0) continue;
    const std::uint32_t surface = ReadGuestU32(reader, GuestOffset(device, kColourTargets + 4ull * slot));
    if (surface == 0) continue;
    for (auto& [owner, entry] : registries.render_targets) {
      if (entry.surface != surface) continue;
      NativeRenderSurface& target = entry.native;
      const bool whole = extent.Covers(target.Width(), target.Height()) && (mode & 0x30) == 0;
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
                      surface, extent.rectangles, viewport[2], viewport[3], target.Width(), target.Height());
        }
      }
    }
  }
}

// f1 carries the depth and takes r8's slot, so the stencil arrives in r9.
void ClearDepthTargetLocked(Bridge& bridge, const GuestReader& reader, const PPCContext& ctx) {
  const std::uint32_t flags = ctx.r6.u32;
  const std::uint32_t surface = ReadGuestU32(reader, GuestOffset(ctx.r3.u32, kDepthSurface));
  NativeResourceRegistries& registries = ResourcesLocked(bridge).registries;
  const auto found = registries.depth_targets.find(surface);
  if (found == registries.depth_targets.end()) return;
  NativeDepthTarget& target = found->second;
  const bool depth = (flags & kDepthFlag) != 0;
  const bool stencil = (flags & kStencilFlag) != 0;
  if (!ReadClearExtent(reader, ctx).Covers(target.width, target.height)) {
    ++g_depth_skips;
    if (depth) target.depth_cleared = false;
    if (stencil) target.stencil_cleared = false;
    return;
  }
  ClearNativeDepthStencil(SceneRecorderLocked(bridge), target, depth, stencil, static_cast<float>(ctx.f[1].f64),
                          static_cast<std::uint8_t>(ctx.r9.u32));
  if (++g_depth_clears < 6 || g_depth_clears % 1000 == 0) {
    Log()->info("Native depth clear: cleared={}, skipped={}, flags={:#x}, depth={}, stencil={}", g_depth_clears,
                g_depth_skips, flags, ctx.f[1].f64, ctx.r9.u32 & 0xFFu);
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
  if (ShaderBridgeGateOpen() && (call.ctx().r6.u32 & (kDepthFlag | kStencilFlag)) != 0) {
    Bridge& bridge = BridgeInstance();
    BridgeLock lock(bridge);
    try {
      ClearDepthTargetLocked(bridge, GuestReader(call.base()), call.ctx());
    } catch (const std::exception& error) {
      Log()->error("Native depth clear: {}", error.what());
    }
  }
  call.CallOriginal();
}

}  // namespace qel::native
