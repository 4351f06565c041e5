/*
 * Keeps native render targets and depth targets in step with the guest's. A guest owner is
 * registered with a native surface once its guest creation succeeds; a begin pushes a scope and
 * makes that surface current, and the matching end resolves it, publishes the result under the
 * guest texture address and goes back to the previous target. Device surface creation records each
 * surface's description, gives single-sample depth surfaces a native depth target, and moves
 * oversized surfaces past the guest's EDRAM limit. The resolution hook rewrites the engine's
 * default size before the guest reads it. The registries are shared by these paths and touched
 * only with the bridge locked.
 */
#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <exception>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <vector>

#include <spdlog/spdlog.h>

#include "kuv/logging.h"
#include "native_graphics/bridge/guest_reader.h"
#include "native_graphics/bridge/guest_writes.h"
#include "native_graphics/hooks/override_body_failure.h"
#include "native_graphics/bridge/guest_address_math.h"
#include "native_graphics/hooks/resources/resource_hook_bodies.h"
#include "native_graphics/hooks/resources/resource_hook_gates.h"
#include "native_graphics/native_bridge_gate_and_mutex.h"
#include "native_graphics/native_scene_backend.h"
#include "native_graphics/options/native_render_size_choice.h"
#include "native_graphics/resources/native_bridge_resources.h"
#include "native_graphics/resources/native_guest_target_state.h"
#include "native_graphics/resources/native_guest_targets.h"

#if defined(_WIN32)
#include <d3d11.h>
#endif

namespace qel::native {
namespace {

// Byte offsets into the guest's render target owner. All are read as 32-bit words except the
// active flag, which is one byte.
constexpr std::uint32_t kOwnerTexture = 4;
constexpr std::uint32_t kOwnerSurface = 12;
constexpr std::uint32_t kOwnerFormatA = 16;
constexpr std::uint32_t kOwnerFormatB = 20;
constexpr std::uint32_t kOwnerWidth = 24;
constexpr std::uint32_t kOwnerHeight = 28;
constexpr std::uint32_t kOwnerActive = 40;

// Return addresses of the two guest calls whose surfaces may be placed beyond EDRAM; other callers
// keep the guest's own behaviour.
constexpr std::uint32_t kPlacementCallerA = 0x82147418;
constexpr std::uint32_t kPlacementCallerB = 0x82147454;
constexpr std::uint32_t kMinimumPlacementStack = 4096;
// Bytes of the register context copied back after a placed call; whatever lies past them in the
// caller's context stays untouched.
constexpr std::size_t kContextCopyBack = 2640;
constexpr std::uint32_t kLoggedPlacements = 4;
constexpr std::uint32_t kGuestDepthFormat = 0x1A220197;
constexpr std::uint32_t kNativeDepthFormat = 20;

constexpr std::uint32_t kResolutionCaller = 0x8219E4D4;
constexpr std::uint32_t kEngineDefaultWidth = 1280;

enum class TargetKind { Scalar, Copy, Plain };

std::shared_ptr<spdlog::logger> Log() { return kuv::GetLogger("core"); }

// Both format words must match a known pair. An unknown pair gives nullopt, and
// RegisterRenderTarget then leaves the owner without a native surface.
std::optional<TargetKind> KindOf(std::uint32_t a, std::uint32_t b) {
  if (a == 0x2DA2AB5E && b == 0x2DA2ABA4) return TargetKind::Scalar;
  if (a == 0x18280186 && b == 0x1A2201BF) return TargetKind::Copy;
  if ((a == 0x1A22AB60 || a == 0x1A22AB5D) && b == 0x1A2201BF) return TargetKind::Plain;
  return std::nullopt;
}

NativeRenderSurface MakeSurface(NativeRenderBackend& backend, TargetKind kind, std::uint32_t width,
                                std::uint32_t height) {
  switch (kind) {
    case TargetKind::Scalar:
      return MakeScalarConvertingSurface(backend, width, height);
    case TargetKind::Copy:
      return MakeCopyConvertingSurface(backend, width, height);
    case TargetKind::Plain:
      // Plain leaves the switch for the shared return below, which builds a surface with no
      // converting step.
      break;
  }
  return NativeRenderSurface(backend, width, height, 10, 1);
}

// Carries over the starting content of a 1x1 scalar target when its guest page is uniformly zero.
// Errors are caught here, so a failed import does not stop the registration that called it.
void ImportInitialTonePage(Bridge& bridge, const GuestReader& reader, std::uint32_t texture,
                           NativeRenderSurface& surface) {
  try {
    // The low 12 bits of the word at texture + 32 are not part of the address: 0x0A2B3C4D gives
    // page 0x0A2B3000, and the 4096 bytes from there are examined.
    const std::uint32_t page = ReadGuestU32(reader, GuestOffset(texture, 32)) & 0xFFFFF000u;
    const std::uint8_t* bytes = reader.Bytes(page, 4096);
    const bool imported = ImportUniformZeroTonePage(SceneRecorderLocked(bridge), surface, NativeByteSpan(bytes, 4096));
    Log()->info("Native tone initial allocation: texture={:#x}, page={:#x}, uniform_zero_import={}", texture, page,
                imported);
  } catch (const std::exception& error) {
    Log()->info("Native tone initial allocation not imported: {}", error.what());
  }
}

void RegisterTargetLocked(Bridge& bridge, const GuestReader& reader, std::uint32_t owner, TargetKind kind) {
  const std::uint32_t width = ReadGuestU32(reader, GuestOffset(owner, kOwnerWidth));
  const std::uint32_t height = ReadGuestU32(reader, GuestOffset(owner, kOwnerHeight));
  const std::uint32_t texture = ReadGuestU32(reader, GuestOffset(owner, kOwnerTexture));
  const std::uint32_t surface = ReadGuestU32(reader, GuestOffset(owner, kOwnerSurface));
  // Thrown before either registry is changed, so a refused registration leaves the earlier entries
  // as they were.
  if (texture == 0 || surface == 0 || !NativeBridgeInitialized(bridge)) {
    throw std::runtime_error("invalid native render target registration");
  }
  NativeRenderSurface native = MakeSurface(EnsureSceneBackendLocked(bridge), kind, width, height);
  if (kind == TargetKind::Scalar && width == 1 && height == 1) ImportInitialTonePage(bridge, reader, texture, native);
  NativeResourceRegistries& registries = ResourcesLocked(bridge).registries;
  // The result must be stored under the texture before the next line moves the surface away.
  // insert_or_assign replaces what an owner or texture address used before had left.
  registries.textures.insert_or_assign(texture, native.result);
  registries.render_targets.insert_or_assign(owner, NativeRenderTargetEntry{texture, surface, std::move(native)});
  Log()->info("Native render target: owner={:#x}, texture={:#x}, surface={:#x}, {}x{}", owner, texture, surface, width,
              height);
}

// Puts the guest's current targets back on the Direct3D 11 context.
void RestoreTargetsAfterEndLocked(Bridge& bridge) { RestoreGuestTargetsLocked(GuestTargetStateLocked(bridge)); }

// Clears every pixel and vertex shader input slot. Direct3D 11 does not allow a resource to be
// bound for reading and writing at once, so an input left over from earlier draws must not clash
// with the resolve that follows.
void UnbindShaderResources(Bridge& bridge) {
#if defined(_WIN32)
  if (ID3D11DeviceContext* context = bridge.d3d11_context.get()) {
    std::array<ID3D11ShaderResourceView*, D3D11_COMMONSHADER_INPUT_RESOURCE_SLOT_COUNT> none{};
    context->PSSetShaderResources(0, static_cast<UINT>(none.size()), none.data());
    context->VSSetShaderResources(0, static_cast<UINT>(none.size()), none.data());
  }
#else
  (void)bridge;
#endif
}

// Closes the innermost scope. An owner that was never registered skips the resolve, but its scope
// is still popped so that nesting stays balanced.
void EndTargetLocked(Bridge& bridge, std::uint32_t owner) {
  NativeResourceRegistries& registries = ResourcesLocked(bridge).registries;
  // Scopes close in reverse order: after begin A and begin B, ending A throws while B is on top,
  // and the stack is left unchanged.
  if (registries.render_target_scopes.empty() || registries.render_target_scopes.back().owner != owner) {
    throw std::runtime_error("unbalanced native render target scope");
  }
  if (const auto found = registries.render_targets.find(owner); found != registries.render_targets.end()) {
    NativeRenderTargetEntry& entry = found->second;
    UnbindShaderResources(bridge);
    // An unwritten surface records nothing, so it opens no scene frame.
    if (entry.native.written) ResolveNativeRenderSurface(SceneRecorderLocked(bridge), entry.native);
    // What the bridge recorded as bound on the context no longer is.
    ++bridge.bound_state_epoch;
    // Lookups by guest texture address now find this resolve's result, even when it is not valid
    // because nothing was written.
    registries.textures.insert_or_assign(entry.texture, entry.native.result);
    if (entry.native.result.valid) {
      ++registries.valid_resolves;
    } else {
      ++registries.unwritten_resolves;
    }
  }
  // Read the saved target before pop_back destroys the scope that holds it; the restore after it
  // needs the updated colour target.
  registries.current_colour_target = registries.render_target_scopes.back().previous_colour_target;
  registries.render_target_scopes.pop_back();
  RestoreTargetsAfterEndLocked(bridge);
  const std::uint64_t begins = registries.render_target_begins;
  // Logs while the begin count is at most 5, then at 1000, 2000 and so on.
  if (begins <= 5 || begins % 1000 == 0) {
    Log()->info("Native render target: begins={}, valid_resolves={}, unwritten={}", begins, registries.valid_resolves,
                registries.unwritten_resolves);
  }
}

std::mutex g_dimensions_mutex;
std::optional<std::pair<std::uint32_t, std::uint32_t>> g_test_dimensions;

// A size set by a test wins over the chosen one. The inner block releases the mutex before
// NativeRenderDimensions is called.
std::pair<std::uint32_t, std::uint32_t> RenderDimensions() {
  {
    std::lock_guard lock(g_dimensions_mutex);
    if (g_test_dimensions) return *g_test_dimensions;
  }
  const auto [width, height] = NativeRenderDimensions();
  return {static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height)};
}

}  // namespace

// A tile covers 80x16 samples, and partial tiles round up. 1280x720 without multisampling takes 16
// * 45 = 720 tiles; with multisample 2 it becomes 2560x1440, so 32 * 90 = 2880, which is over the
// 2048 limit. The widening to 64 bits keeps large sizes from overflowing.
std::uint64_t DeviceSurfaceTiles(std::uint32_t width, std::uint32_t height, std::uint32_t format,
                                 std::uint32_t multisample) {
  const std::uint64_t w = std::uint64_t{width} * (multisample == 2 ? 2 : 1);
  const std::uint64_t h = std::uint64_t{height} * (multisample > 0 ? 2 : 1);
  const std::uint32_t low = format & 0x3F;
  const std::uint64_t bytes_per_pixel_units = (low == 0x15 || low == 0x20 || low == 0x25) ? 2 : 1;
  return bytes_per_pixel_units * ((h + 15) / 16) * ((w + 79) / 80);
}

void CheckNativeRenderDimensions(std::uint32_t width, std::uint32_t height) {
  bool inside = false;
  if (width != 0) {
    // The pixel limit applies on top of the side limits: 8192x2048 is exactly 16777216 and passes,
    // while 8192x2049 is refused.
    inside = width >= 640 && width <= 8192 && height >= 480 && height <= 8192 &&
             std::uint64_t{width} * height <= 16777216ull;
  } else {
    // With a zero width, only a height of 0, 0xFFFFFFFF or 480 to 8192 is accepted.
    inside = height == 0 || height == 0xFFFFFFFFu || (height >= 480 && height <= 8192);
  }
  if (!inside) throw std::runtime_error("native render dimensions outside the render size limits");
}

void SetNativeRenderDimensionsForTest(std::uint32_t width, std::uint32_t height, bool set) {
  std::lock_guard lock(g_dimensions_mutex);
  if (set) {
    g_test_dimensions = std::pair{width, height};
  } else {
    g_test_dimensions.reset();
  }
}

void PushNativeRenderTargetScope(std::uint32_t owner) {
  Bridge& bridge = BridgeInstance();
  BridgeGateAndMutex locks(bridge);
  NativeResourceRegistries& registries = ResourcesLocked(bridge).registries;
  // The scope is pushed even for an unregistered owner, because the end expects to find one. It
  // keeps the colour target that was current, so nested ends unwind one step at a time.
  registries.render_target_scopes.push_back({owner, registries.current_colour_target});
  // An unregistered owner leaves the current colour target as it is.
  if (const auto found = registries.render_targets.find(owner); found != registries.render_targets.end()) {
    registries.current_colour_target = found->second.surface;
  }
  RestoreTargetsAfterEndLocked(bridge);
  ++registries.render_target_begins;
}

void RegisterRenderTarget(OverrideCall& call) {
  PPCContext& ctx = call.ctx();
  // Taken before the guest routine runs, because r3 then carries its return value.
  const std::uint32_t owner = ctx.r3.u32;
  call.CallOriginal();
  // Only the low byte of r3 is the guest's success flag: 0x100 counts as failure. The owner's
  // fields are read only after a success, once the guest has filled them.
  if (!ShaderBridgeGateOpen() || (ctx.r3.u32 & 0xFF) == 0) return;
  try {
    const GuestReader reader(call.base());
    const std::optional<TargetKind> kind = KindOf(ReadGuestU32(reader, GuestOffset(owner, kOwnerFormatA)),
                                                  ReadGuestU32(reader, GuestOffset(owner, kOwnerFormatB)));
    if (!kind) return;
    Bridge& bridge = BridgeInstance();
    BridgeGateAndMutex locks(bridge);
    RegisterTargetLocked(bridge, reader, owner, *kind);
  } catch (const std::exception& error) {
    Log()->log(OverrideBodyFailureLevel(), "Native render target: {}", error.what());
  }
}

void EndRenderTarget(OverrideCall& call) {
  if (!ShaderBridgeGateOpen()) {
    call.CallOriginal();
    return;
  }
  const std::uint32_t owner = call.ctx().r3.u32;
  const GuestReader reader(call.base());
  // An owner whose active byte is zero has no scope ended here. The byte is read before the guest
  // routine gets a chance to change it.
  const std::uint8_t active = *reader.Bytes(GuestOffset(owner, kOwnerActive), 1);
  if (active != 0) {
    Bridge& bridge = BridgeInstance();
    BridgeGateAndMutex locks(bridge);
    // Caught here so that a failed resolve or an unbalanced scope still reaches the guest routine
    // below.
    try {
      EndTargetLocked(bridge, owner);
    } catch (const std::exception& error) {
      Log()->error("Native render target end: {}", error.what());
    }
  }
  call.CallOriginal();
}

// Creates the guest surface, with a placement of its own when it needs more than the guest's
// EDRAM, then records it by handle. The arguments are saved first, since the call overwrites
// registers and the bookkeeping afterwards needs them.
void DeviceSurfaceBody(OverrideCall& call) {
  PPCContext& ctx = call.ctx();
  const std::uint32_t width = ctx.r3.u32;
  const std::uint32_t height = ctx.r4.u32;
  const std::uint32_t format = ctx.r5.u32;
  const std::uint32_t multisample = ctx.r6.u32;
  const std::uint32_t caller = static_cast<std::uint32_t>(ctx.lr);
  const std::uint64_t tiles = DeviceSurfaceTiles(width, height, format, multisample);
  // Placement is added only when the caller passed none in r7. A surface of exactly 2048 tiles
  // still takes the normal route.
  if (ctx.r7.u32 == 0 && (caller == kPlacementCallerA || caller == kPlacementCallerB) && tiles > kGuestEdramTiles) {
    const std::uint32_t stack = ctx.r1.u32;
    if (stack < kMinimumPlacementStack) throw std::runtime_error("invalid stack for native device surface placement");
    const GuestReader reader(call.base());
    // The block goes below the caller's stack, behind a back-chain word.
    const std::uint32_t placed = (stack & ~0xFu) - 32;
    GuestWritePlan plan(reader);
    plan.AddU32(placed, stack);
    // Three zero words form the placement block. With r1 = 0x70001238, placed is 0x70001210, the
    // old r1 is stored there, and the block starts at 0x70001220.
    for (std::uint32_t word = 0; word < 3; ++word) plan.AddU32(placed + 16 + 4 * word, 0);
    // The call runs on a copy because r1 and r7 must differ for the guest routine, while the
    // caller has to get its own stack pointer back.
    alignas(64) PPCContext copy = ctx;
    copy.r1.u64 = placed;
    copy.r7.u64 = placed + 16;
    // Guest memory changes from here on, so the checks that can refuse the placement come before
    // this point.
    call.MarkGuestVisible();
    plan.Commit();
    CallGuestPath(call.site(), copy, call.base());
    // The stack pointer is put back before the copy, so that the caller's context gets the guest
    // routine's results but not the temporary frame.
    copy.r1.u64 = ctx.r1.u64;
    std::memcpy(static_cast<void*>(&ctx), &copy, kContextCopyBack);
    Bridge& bridge = BridgeInstance();
    std::uint32_t logged = 0;
    {
      BridgeLock lock(bridge);
      // Counted under the lock and compared outside it, so only the first four placements are
      // logged.
      logged = ++ResourcesLocked(bridge).registries.placement_logs;
    }
    if (logged <= kLoggedPlacements) {
      Log()->info(
          "Native device surface beyond guest EDRAM: caller={:#x}, {}x{}, format={:#x}, MSAA={}, tiles={} > {}; "
          "caller placement, handle={:#x}",
          caller, width, height, format, multisample, tiles, kGuestEdramTiles, ctx.r3.u32);
    }
  } else {
    call.CallOriginal();
  }

  const std::uint32_t handle = ctx.r3.u32;
  if (!ShaderBridgeGateOpen() || handle == 0) return;
  try {
    Bridge& bridge = BridgeInstance();
    BridgeLock lock(bridge);
    NativeResourceRegistries& registries = ResourcesLocked(bridge).registries;
    registries.surface_descriptions.insert_or_assign(handle,
                                                     NativeSurfaceDescription{width, height, format, multisample});
    // A handle can be used again for another format, so its old depth target goes before any early
    // return below.
    registries.depth_targets.erase(handle);
    if (format != kGuestDepthFormat) return;
    if (multisample != 0) {
      Log()->info("Native depth allocation: {}x{}, MSAA={} not supported", width, height, multisample);
      return;
    }
    registries.depth_targets.insert_or_assign(
        handle, NativeDepthTarget(EnsureSceneBackendLocked(bridge), width, height, kNativeDepthFormat, 1, 1.0f, false));
    Log()->info("Native depth allocation: handle={:#x}, {}x{}, host=D32S8 (development)", handle, width, height);
  } catch (const std::exception& error) {
    Log()->log(OverrideBodyFailureLevel(), "Native depth allocation: {}", error.what());
  }
}

// Replaces the engine's default size for one caller only. The new size is written before the guest
// routine runs, so that the routine starts from it.
void RenderResolutionBody(OverrideCall& call) {
  PPCContext& ctx = call.ctx();
  if (static_cast<std::uint32_t>(ctx.lr) != kResolutionCaller) {
    call.CallOriginal();
    return;
  }
  const auto [width, height] = RenderDimensions();
  // 0x0 means no size was chosen, and the guest keeps its own.
  if (width == 0 && height == 0) {
    call.CallOriginal();
    return;
  }
  // A refusal writes nothing: the boundary then runs the guest routine as
  // if there were no override.
  CheckNativeRenderDimensions(width, height);
  const GuestReader reader(call.base());
  const std::uint32_t first = ctx.r7.u32;
  const std::uint32_t engine = ctx.r8.u32;
  // Both stored widths must still be 1280 before anything is overwritten; otherwise these
  // addresses do not hold what the hook expects. The small-value check rejects a null or near-null
  // engine pointer before it is read.
  if (engine <= 7 || ReadGuestU32(reader, first) != kEngineDefaultWidth ||
      ReadGuestU32(reader, GuestOffset(engine, 76)) != kEngineDefaultWidth) {
    throw std::runtime_error("native resolution initialization contract changed");
  }
  // The size is kept in two places, at first and at engine + 76, and both must change together or
  // they would disagree.
  GuestWritePlan plan(reader);
  plan.AddU32(first, width);
  plan.AddU32(GuestOffset(first, 4), height);
  plan.AddU32(GuestOffset(engine, 76), width);
  plan.AddU32(GuestOffset(engine, 80), height);
  call.MarkGuestVisible();
  plan.Commit();
  Log()->info("Native render resolution selected: {}x{} (engine resource initialization)", width, height);
  call.CallOriginal();
}

}  // namespace qel::native
