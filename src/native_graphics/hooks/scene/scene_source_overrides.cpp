/*
 * Keeps a native copy of the guest's static scene sources by running each guest routine and then
 * rereading guest memory, except for removals, which drop the copy first. Registration marks the
 * source prefilter and creates the owner; the part, transform and visibility hooks act only on
 * owners that exist. Registration and part updates share one full reread, while the other
 * refreshes replace single pieces. Once per step the result is published as a whole. The shared
 * state is the scene mirror, guarded by the bridge mutex.
 */
#include "native_graphics/hooks/scene/scene_source_overrides.h"

#include <exception>
#include <vector>

#include "native_graphics/bridge/guest_reader.h"
#include "native_graphics/bridge/hook_timing/hook_timing.h"
#include "native_graphics/hooks/override_boundary.h"
#include "native_graphics/hooks/override_install.h"
#include "native_graphics/hooks/scene/scene_hooks_log.h"
#include "native_graphics/hooks/scene/scene_mirror.h"
#include "native_graphics/hooks/scene/scene_options.h"
#include "native_graphics/native_bridge_gate_and_mutex.h"
#include "native_graphics/bridge/scene/native_scene_source_readers.h"

namespace qel::native {
namespace {

constexpr int kPhaseWorldUpdate = 127;  // "sim.world_update"
// The kind is stored with the owner and picks the readers later: a fixed source has its own part
// reader and passes false to the visibility reader.
constexpr std::uint8_t kLodSource = 0;
constexpr std::uint8_t kFixedSource = 1;
constexpr std::uint64_t kRockLinesLogged = 8;
// The bounds visibility routine gets the address of the source's bounds, not of the source;
// subtracting this offset leads back to it.
constexpr std::uint32_t kSourceBoundsOffset = 288;

GuestOverride g_source_update{"scene source update", kSourceUpdateAddress};
GuestOverride g_rock_update{"rock source update", kRockSourceUpdateAddress};
GuestOverride g_source_forget{"scene source removal", kSourceForgetAddress};
GuestOverride g_rock_forget{"rock source removal", kRockSourceForgetAddress};
GuestOverride g_part_update{"scene part update", kSourcePartUpdateAddress};
GuestOverride g_transform{"scene source transform", kSourceTransformAddress};
GuestOverride g_visibility{"scene source visibility", kSourceVisibilityAddress};
GuestOverride g_bounds_visibility{"scene source bounds visibility", kSourceBoundsVisibilityAddress};

// The transform and visibility refreshes: the queued path, or the sources
// publication that carries them.
bool SourceWorldUpdatesOn() { return SceneQueuedOn() || SceneSourcesOwnedOn(); }

// An empty forget member means no store is connected; the mirror's owner is dropped either way.
void ForgetSourceLocked(NativeSceneMirror& mirror, std::uint32_t source) {
  if (mirror.store.forget) mirror.store.forget(source);
  mirror.sources.ForgetOwner(source);
}

// Either side is enough: the store can still hold records of a source that has no owner in the
// mirror.
bool Known(NativeSceneMirror& mirror, std::uint32_t source) {
  return mirror.sources.FindOwner(source) != nullptr || (mirror.store.holds && mirror.store.holds(source));
}

// Handles both registration routines in three stages: forget a known source, run the guest routine
// with no bridge lock held, then register and read the source anew.
void RegisterSource(OverrideCall& call, std::uint8_t kind) {
  if (!SceneSourcesTrackingOn()) {
    call.CallOriginal();
    return;
  }
  const std::uint32_t source = call.ctx().r3.u32;
  Bridge& bridge = BridgeInstance();
  NativeSceneMirror& mirror = SceneMirror();
  bool known = false;
  {
    // The lookup takes only the mutex, so a source seen for the first time does not take the gate
    // before the guest routine.
    BridgeLock lock(bridge);
    known = Known(mirror, source);
  }
  if (known) {
    const BridgeGateAndMutex locks(bridge);
    // Dropping the old state first keeps the mirror from offering it while the guest routine
    // rewrites the source.
    ForgetSourceLocked(mirror, source);
  }
  call.CallOriginal();
  // The guest routine has already run, so errors from here on are noted against the site and not
  // passed to the guest.
  try {
    const BridgeGateAndMutex locks(bridge);
    // Without this mark the part, transform and visibility hooks would take their lock-free path
    // and the owner would go stale.
    SourcePrefilter().Mark(source);
    mirror.sources.RegisterOwner(source, kind);
    const GuestReader reader(call.base());
    if (kind != kFixedSource) {
      PublishStaticScenePartsLocked(mirror, reader, source);
      return;
    }
    try {
      PublishStaticScenePartsLocked(mirror, reader, source);
      // The increment comes first, so publications 1 to 8 are logged and later ones are only
      // counted.
      if (++mirror.rock_publications <= kRockLinesLogged) {
        const NativeSceneSources::Owner* owner = mirror.sources.FindOwner(source);
        SceneHooksLog("sub_820BAF98", spdlog::level::info, "Native scene source: clRock {:#x} published: parts={}",
                      source, owner != nullptr && owner->parts ? owner->parts->all.size() : 0);
      }
    } catch (const std::exception& error) {
      // Takes back the registration above, since the read may have failed after some pieces were
      // set. The prefilter mark is left, so later hooks on this address look for an owner, find
      // none and return.
      mirror.sources.ForgetOwner(source);
      if (++mirror.rock_failures <= kRockLinesLogged) {
        SceneHooksLog("sub_820BAF98", spdlog::level::info, "Native scene source: clRock {:#x} not published: {}",
                      source, error.what());
      }
    }
  } catch (const std::exception& error) {
    NoteOverrideFailureAfterGuestRoutine(call.site(), error.what());
  }
}

void ObserveSceneSourceUpdate(PPCContext& ctx, std::uint8_t* base) {
  RunGuestOverride(g_source_update, ctx, base, [](OverrideCall& call) { RegisterSource(call, kLodSource); });
}

void RockSourceUpdate(PPCContext& ctx, std::uint8_t* base) {
  RunGuestOverride(g_rock_update, ctx, base, [](OverrideCall& call) { RegisterSource(call, kFixedSource); });
}

// Forgets before the guest routine runs, while r3 still holds the source and before the guest can
// reuse its memory.
void ForgetSource(OverrideCall& call) {
  if (SceneSourcesTrackingOn()) {
    const BridgeGateAndMutex locks(BridgeInstance());
    ForgetSourceLocked(SceneMirror(), call.ctx().r3.u32);
  }
  call.CallOriginal();
}

void ForgetSceneSource820B2870(PPCContext& ctx, std::uint8_t* base) {
  RunGuestOverride(g_source_forget, ctx, base, ForgetSource);
}

void ForgetSceneSource820BB208(PPCContext& ctx, std::uint8_t* base) {
  RunGuestOverride(g_rock_forget, ctx, base, ForgetSource);
}

void ObserveScenePartUpdate(PPCContext& ctx, std::uint8_t* base) {
  const std::uint32_t source = ctx.r3.u32;
  // A miss means the address was never registered, so the guest routine runs without any bridge
  // lock. A hit only means it may have been, which is why the owner is looked up again under the
  // mutex.
  if (!SourcePrefilter().MayHold(source)) [[likely]] {
    CallGuestPath(g_part_update, ctx, base);
    return;
  }
  RunGuestOverride(g_part_update, ctx, base, [source](OverrideCall& call) {
    call.CallOriginal();
    if (!SceneSourcesTrackingOn()) return;
    try {
      Bridge& bridge = BridgeInstance();
      NativeSceneMirror& mirror = SceneMirror();
      {
        BridgeLock lock(bridge);
        // A prefilter hit without an owner ends here, before the gate is taken. The owner can
        // still vanish between the two locks; the publish call looks it up again and does nothing
        // if it is gone.
        if (mirror.sources.FindOwner(source) == nullptr) return;
      }
      const BridgeGateAndMutex locks(bridge);
      PublishStaticScenePartsLocked(mirror, GuestReader(call.base()), source);
    } catch (const std::exception& error) {
      NoteOverrideFailureAfterGuestRoutine(call.site(), error.what());
    }
  });
}

void RefreshVisibilityLocked(NativeSceneMirror& mirror, const GuestReader& reader, std::uint32_t source,
                             const NativeSceneSources::Owner& owner) {
  mirror.sources.SetOwnerVisibility(source, ReadSourceVisibility(reader, source, owner.kind != kFixedSource));
}

void ObserveSceneSourceTransform820B2DF8(PPCContext& ctx, std::uint8_t* base) {
  const std::uint32_t source = ctx.r3.u32;
  if (!SourcePrefilter().MayHold(source)) [[likely]] {
    CallGuestPath(g_transform, ctx, base);
    return;
  }
  // The source is captured from r3 before the guest routine can change the register.
  RunGuestOverride(g_transform, ctx, base, [source](OverrideCall& call) {
    call.CallOriginal();
    if (!SourceWorldUpdatesOn()) return;
    try {
      HookTiming timing(kPhaseWorldUpdate);
      BridgeLock lock(BridgeInstance());
      NativeSceneMirror& mirror = SceneMirror();
      const NativeSceneSources::Owner* owner = mirror.sources.FindOwner(source);
      if (owner == nullptr) return;
      const GuestReader reader(call.base());
      const NativeSourceTransform transform = ReadSourceTransform(reader, source);
      // Serial and kind are copied out before the setters, so nothing below depends on the owner
      // pointer after the model has changed.
      const std::uint64_t serial = owner->serial;
      const std::uint8_t kind = owner->kind;
      mirror.sources.SetOwnerTransform(source, transform);
      mirror.sources.SetOwnerVisibility(source, ReadSourceVisibility(reader, source, kind != kFixedSource));
      // The retained instances get the same transform value as the mirror, together with the
      // owner's serial, within one hold of the mutex.
      if (mirror.store.update_worlds) mirror.store.update_worlds(source, serial, transform);
      const std::uint64_t count = ++mirror.source_transform_updates;
      // Logs updates 1 to 4, then 1000, 2000 and so on.
      if (SceneCountLogged(count, 1000)) {
        SceneHooksLog("ObserveSceneSourceTransform820B2DF8", spdlog::level::info,
                      "Native scene source transform: source={:#x} updates={}", source, count);
      }
    } catch (const std::exception& error) {
      NoteOverrideFailureAfterGuestRoutine(call.site(), error.what());
    }
  });
}

// Common body of the two visibility hooks; the source is a parameter because one finds it in r3
// and the other derives it from r4.
void RefreshVisibility(GuestOverride& site, PPCContext& ctx, std::uint8_t* base, std::uint32_t source) {
  RunGuestOverride(site, ctx, base, [source](OverrideCall& call) {
    call.CallOriginal();
    if (!SourceWorldUpdatesOn()) return;
    try {
      BridgeLock lock(BridgeInstance());
      NativeSceneMirror& mirror = SceneMirror();
      const NativeSceneSources::Owner* owner = mirror.sources.FindOwner(source);
      if (owner == nullptr) return;
      RefreshVisibilityLocked(mirror, GuestReader(call.base()), source, *owner);
    } catch (const std::exception& error) {
      NoteOverrideFailureAfterGuestRoutine(call.site(), error.what());
    }
  });
}

void RefreshSourceVisibility821C0B88(PPCContext& ctx, std::uint8_t* base) {
  const std::uint32_t source = ctx.r3.u32;
  if (!SourcePrefilter().MayHold(source)) [[likely]] {
    CallGuestPath(g_visibility, ctx, base);
    return;
  }
  RefreshVisibility(g_visibility, ctx, base, source);
}

void RefreshSourceVisibility821BEF10(PPCContext& ctx, std::uint8_t* base) {
  const std::uint32_t bounds = ctx.r4.u32;
  // The range check must come first because the subtraction is unsigned. r4 = 0x82001120 gives
  // source 0x82001000, but r4 = 0x100 would wrap to 0xFFFFFFE0.
  if (bounds < kSourceBoundsOffset || !SourcePrefilter().MayHold(bounds - kSourceBoundsOffset)) [[likely]] {
    CallGuestPath(g_bounds_visibility, ctx, base);
    return;
  }
  RefreshVisibility(g_bounds_visibility, ctx, base, bounds - kSourceBoundsOffset);
}

}  // namespace

// Rereads everything the mirror keeps of one source. An unregistered source is ignored, so callers
// need not check again after retaking the locks.
void PublishStaticScenePartsLocked(NativeSceneMirror& mirror, const GuestReader& reader, std::uint32_t source) {
  const NativeSceneSources::Owner* owner = mirror.sources.FindOwner(source);
  if (owner == nullptr) return;
  const std::uint8_t kind = owner->kind;
  // The parts are read in full before the model is touched, so a throwing part reader leaves the
  // owner's earlier parts in place.
  const std::vector<NativeScenePart> parts =
      kind == kFixedSource ? ReadFixedStaticParts(reader, source) : ReadStaticWorldParts(reader, source);
  mirror.sources.SetOwnerParts(source, parts);
  mirror.sources.SetOwnerTransform(source, ReadSourceTransform(reader, source));
  mirror.sources.SetOwnerVisibility(source, ReadSourceVisibility(reader, source, kind != kFixedSource));
  // Reached only when every read succeeded; instances the store built from the previous parts must
  // not outlive them.
  if (mirror.store.forget) mirror.store.forget(source);
  const std::uint64_t count = ++mirror.source_publications;
  if (count < 5 || count % 1024 == 0) {
    SceneHooksLog("PublishStaticScenePartsLocked", spdlog::level::info,
                  "Native scene source events: publications={} owners={} parts={}", count,
                  mirror.sources.owner_count(), mirror.sources.part_count());
  }
}

std::shared_ptr<const NativeSceneSources::Publication> StepNativeSceneSources() {
  if (!SceneSourcesOwnedOn()) return nullptr;
  try {
    BridgeLock lock(BridgeInstance());
    NativeSceneMirror& mirror = SceneMirror();
    std::shared_ptr<const NativeSceneSources::Publication> publication = mirror.sources.Publish();
    // Publish can hand back the publication of an earlier step. Comparing identifiers counts and
    // logs only new ones, while the caller gets the current one either way.
    if (publication->identifier != mirror.last_sources_publication) {
      mirror.last_sources_publication = publication->identifier;
      const std::uint64_t count = ++mirror.sources_publications;
      if (SceneCountLogged(count, 1000)) {
        SceneHooksLog("StepNativeSceneSources", spdlog::level::info,
                      "Native scene sources publication: count={} owners={} parts={} groups={} changes={}", count,
                      publication->owners.size(), publication->sources.size(), publication->groups.size(),
                      publication->change_count);
      }
    }
    return publication;
  } catch (const std::exception& error) {
    // Unwinding has released the mutex by now, so this counter is atomic. fetch_add returns the
    // earlier value, so failures 1 to 8 are logged.
    if (SceneMirror().step_failures.fetch_add(1, std::memory_order_relaxed) < 8) {
      SceneHooksLog("StepNativeSceneSources", spdlog::level::warn, "Native scene sources: the step's update failed: {}",
                    error.what());
    }
    return nullptr;
  }
}

bool InstallSceneSourceOverrides() {
  // Installs all eight even after a failure; the result is true only if each succeeded.
  bool installed = InstallGuestOverride(g_source_update, &ObserveSceneSourceUpdate);
  installed = InstallGuestOverride(g_rock_update, &RockSourceUpdate) && installed;
  installed = InstallGuestOverride(g_source_forget, &ForgetSceneSource820B2870) && installed;
  installed = InstallGuestOverride(g_rock_forget, &ForgetSceneSource820BB208) && installed;
  installed = InstallGuestOverride(g_part_update, &ObserveScenePartUpdate) && installed;
  installed = InstallGuestOverride(g_transform, &ObserveSceneSourceTransform820B2DF8) && installed;
  installed = InstallGuestOverride(g_visibility, &RefreshSourceVisibility821C0B88) && installed;
  installed = InstallGuestOverride(g_bounds_visibility, &RefreshSourceVisibility821BEF10) && installed;
  return installed;
}

}  // namespace qel::native
