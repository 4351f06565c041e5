/*
 * Sends all instances of one LOD to the thread's native scene queues, or gives the whole call to
 * the guest routine. The choice is all or nothing: the record is looked up and every part's group
 * is checked before the first append, all under one bridge lock. On a refusal the pending native
 * entries are written back first and the guest routine runs after the lock is released.
 */
#include "native_graphics/hooks/draw/lod_enqueue_override.h"

#include <atomic>

#include <spdlog/spdlog.h>

#include "kuv/logging.h"
#include "native_graphics/bridge/guest_reader.h"
#include "native_graphics/hooks/draw/native_activation_device.h"
#include "native_graphics/hooks/draw/scene_queue_override.h"
#include "native_graphics/hooks/frame/scene_sources_for_pass.h"
#include "native_graphics/hooks/override_boundary.h"
#include "native_graphics/hooks/override_install.h"
#include "native_graphics/hooks/scene/native_scene_queue_registry.h"
#include "native_graphics/hooks/scene/scene_walk_thread.h"
#include "native_graphics/native_bridge.h"

namespace qel::native {
namespace {

GuestOverride g_lod_enqueue{"sub_821BEE68", kGuestLodEnqueue};
std::atomic<std::uint64_t> g_fallbacks{0};

// Treats the record as lying `offset` bytes inside a source and looks up the source's base
// address. The pointer borrows from the publication, which must outlive it.
const NativeSceneSources::Owner* OwnerOfKind(const NativeSceneSources::Publication& sources, std::uint32_t record,
                                             std::uint32_t offset, std::uint8_t kind) {
  // Guards the unsigned subtraction below, which would wrap to a high address.
  if (record < offset) return nullptr;
  const auto* owner = sources.owners.FindByKey(record - offset);
  if (owner == nullptr || owner->second.kind != kind || owner->second.parts == nullptr) return nullptr;
  return &owner->second;
}

// Whether every part's group can take the part natively: a group with a
// native queue already can; any other only while its guest queue is empty.
bool PartsFitNativeQueues(std::span<const NativeScenePart> parts, const NativeSceneQueueRegistry& queues,
                          const GuestReader& reader) {
  // An empty list passes, so the native path then answers 0 and the guest routine does not run.
  for (const NativeScenePart& part : parts) {
    if (part.group == 0) return false;
    if (queues.HasQueue(part.group)) continue;
    if (ReadGuestU32(reader, NativeGuestOffset(part.group, 4)) != ReadGuestU32(reader, NativeGuestOffset(part.group, 8))) {
      return false;
    }
  }
  return true;
}

void LodEnqueueBody(OverrideCall& call) {
  PPCContext& ctx = call.ctx();
  // A thread that is not collecting goes straight to the guest routine and is not counted as a
  // fallback.
  NativeSceneQueueRegistry* queues = ThisThreadSceneWalk().scene_queues;
  if (queues == nullptr || !queues->collecting()) {
    call.CallOriginal();
    return;
  }
  const std::uint32_t record = ctx.r3.u32;
  const GuestReader reader(call.base());
  Bridge& bridge = BridgeInstance();
  bool known = false;
  {
    BridgeLock lock(bridge);
    const auto sources = NativeSceneSourcesForPass(bridge);
    const NativeLodParts lod = LookupLodParts(*sources, record);
    known = lod.found;
    // Checking all groups before appending keeps a refused LOD from being half queued and then
    // linked again by the guest routine.
    if (known && PartsFitNativeQueues(lod.parts, *queues, reader)) {
      for (const NativeScenePart& part : lod.parts) AppendNativeSceneQueue(*queues, part.group, part.key);
      call.MarkGuestVisible();
      ctx.r3.u64 = lod.parts.size();
      return;
    }
    // Reached for unknown records too. It ends collecting, so this thread's later calls take the
    // early exit above and one fallback is counted for the batch, not one per LOD.
    WriteBackNativeSceneQueue(*queues, reader);
    call.MarkGuestVisible();
  }
  const std::uint64_t fallbacks = g_fallbacks.fetch_add(1) + 1;
  SceneQueueCounters().fallback_batches = fallbacks;
  if (fallbacks <= 8) {
    kuv::GetLogger("core")->info("Native scene queue fallback: descriptor={:#x} known_lod={}", record, known);
  }
  call.CallOriginal();
}

}  // namespace

// Tries each LOD offset in turn. For a source at 0x1000, record 0x11C4 minus 408 is 0x102C, which
// normally has no owner; minus 452 it is 0x1000, so by_lod[1] is returned. `found` is true even
// when that list is empty.
NativeLodParts LookupLodParts(const NativeSceneSources::Publication& sources, std::uint32_t record) {
  static constexpr std::uint32_t kLodOffsets[3] = {408, 452, 496};
  for (std::uint32_t lod = 0; lod < 3; ++lod) {
    if (const auto* owner = OwnerOfKind(sources, record, kLodOffsets[lod], 0)) {
      return {owner->parts->by_lod[lod], true};
    }
  }
  if (const auto* owner = OwnerOfKind(sources, record, 396, 1)) return {owner->parts->by_lod[0], true};
  return {};
}

void WriteBackNativeSceneQueue(NativeSceneQueueRegistry& queues, const GuestReader& reader) {
  // Turned off first, so even if the write-back throws, later enqueues go to the guest.
  queues.set_collecting(false);
  queues.WriteBack(reader);
}

void sub_821BEE68(PPCContext& ctx, std::uint8_t* base) { RunGuestOverride(g_lod_enqueue, ctx, base, &LodEnqueueBody); }

bool InstallLodEnqueueOverride() { return InstallGuestOverride(g_lod_enqueue, &sub_821BEE68); }

}  // namespace qel::native
