/*
 * Runs three guest routines through the override boundary and, while recording is on, turns each
 * call into a registry event with a per-kind count. The observers share one recorder and differ in
 * when they call it relative to the guest routine. The constructor and setter observers must take
 * their arguments from the registers before that call, since it may overwrite them.
 */
#include "native_graphics/hooks/scene/render_object_overrides.h"

#include <array>
#include <atomic>
#include <bit>

#include "native_graphics/bridge/native_render_registry.h"
#include "native_graphics/hooks/override_boundary.h"
#include "native_graphics/hooks/override_install.h"
#include "native_graphics/hooks/scene/scene_hooks_log.h"
#include "native_graphics/options/native_renderer_options.h"

namespace qel::native {
namespace {

// The kinds index both name tables and the counters and go to the registry unchanged, so
// renumbering one means reordering the arrays.
constexpr std::uint8_t kBirth = 0;
constexpr std::uint8_t kDeath = 1;
constexpr std::uint8_t kSubscribe = 2;
constexpr std::uint8_t kUnsubscribe = 3;
constexpr const char* kKindNames[4] = {"birth", "death", "subscribe", "unsubscribe"};
// The last two names match because one setter yields both kinds.
constexpr const char* kFunctionNames[4] = {"sub_821C2090", "sub_821C1FE8", "sub_821C0D70", "sub_821C0D70"};

GuestOverride g_construct{"render object construction", kRenderObjectConstructAddress};
GuestOverride g_release{"render object release", kRenderObjectReleaseAddress};
GuestOverride g_state_set{"render object state", kRenderObjectStateSetAddress};

std::array<std::atomic<std::uint64_t>, 4> g_events{};

void Record(std::uint32_t object, std::uint8_t kind) {
  RecordRenderObjectEvent(GetNativeRenderRegistry(), object, kind);
  // Relaxed order suffices: the count only paces the log, and fetch_add gives each caller its own
  // number. Lines appear for counts 1 to 4, then 8, 16, 32 and so on.
  const std::uint64_t count = g_events[kind].fetch_add(1, std::memory_order_relaxed) + 1;
  if (count < 5 || std::has_single_bit(count)) {
    SceneHooksLog(kFunctionNames[kind], spdlog::level::info, "Native render object event: kind={} object={:#x} count={}",
                  kKindNames[kind], object, count);
  }
}

}  // namespace

bool RenderObjectEventsOn() {
  return FLAGS_qel_native_render_registry_storage_() || NativeGateEnabled(NativeGate::kFullFrame);
}

void ObserveRenderObjectConstruction(PPCContext& ctx, std::uint8_t* base) {
  RunGuestOverride(g_construct, ctx, base, [](OverrideCall& call) {
    if (!RenderObjectEventsOn()) {
      call.CallOriginal();
      return;
    }
    // r3 also carries a guest routine's return value, so the object is copied first.
    const std::uint32_t object = call.ctx().r3.u32;
    call.CallOriginal();
    Record(object, kBirth);
  });
}

void ObserveRenderObjectRelease(PPCContext& ctx, std::uint8_t* base) {
  RunGuestOverride(g_release, ctx, base, [](OverrideCall& call) {
    if (RenderObjectEventsOn()) Record(call.ctx().r3.u32, kDeath);
    call.CallOriginal();
  });
}

void ObserveRenderObjectStateSet(PPCContext& ctx, std::uint8_t* base) {
  RunGuestOverride(g_state_set, ctx, base, [](OverrideCall& call) {
    if (!RenderObjectEventsOn()) {
      call.CallOriginal();
      return;
    }
    const std::uint32_t object = call.ctx().r3.u32;
    const std::uint32_t state = call.ctx().r4.u32;
    call.CallOriginal();
    Record(object, state == 1 ? kSubscribe : kUnsubscribe);
  });
}

bool InstallRenderObjectOverrides() {
  // Each install call stands left of the && so that it still runs after an earlier one has failed.
  bool installed = InstallGuestOverride(g_construct, ObserveRenderObjectConstruction);
  installed = InstallGuestOverride(g_release, ObserveRenderObjectRelease) && installed;
  installed = InstallGuestOverride(g_state_set, ObserveRenderObjectStateSet) && installed;
  return installed;
}

}  // namespace qel::native
