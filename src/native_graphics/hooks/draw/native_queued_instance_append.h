#pragma once

// One object of a queued static-world group: one more native instance of
// the group's batch (direct), the group's first native draw from the
// published geometry, material and instance (published), or the guest's
// own per-instance setup and indexed draw.

#include <array>
#include <cstdint>
#include <span>

#include "native_graphics/hooks/draw/native_queued_group_setup.h"
#include "native_graphics/scene/native_scene_observation.h"

namespace qel::native {

enum class NativeQueuedObjectPath : std::uint8_t { kDirect, kPublished, kGuest };

// Runs the steps in that order; exceptions of the direct and published
// steps are logged and the object moves on, those of the guest step reach
// the caller.
NativeQueuedObjectPath AppendQueuedSceneObject(NativeQueuedGroupCall& call, std::uint32_t object);

// The guest's two per-object steps alone, without boundaries: what the
// scene queue override gives the objects a failed group did not record.
void RunGuestQueuedObjectSteps(NativeQueuedGroupCall& call, std::uint32_t object);

// The instance world as host floats: 16 big-endian words in order, or,
// transposed, host element (row, column) from guest word column x 4 + row.
NativeSceneMatrix NativeInstanceWorldFromGuest(std::span<const std::uint8_t, 64> words, bool transposed);

// An instance parameter entry: source constants, first register, count.
struct NativeInstanceParameterEntry {
  std::uint32_t source = 0;
  std::uint32_t first_register = 0;
  std::uint32_t register_count = 0;
};
// Whether the entry's source bytes lie outside the device's vertex
// constant block (device +0x700 to +0x1700).
bool NativeInstanceSourceOutsideConstants(std::uint32_t device, const NativeInstanceParameterEntry& entry);

// The batch boundary and append of a draft's instance: the group is
// flushed when any of the draft's 48 camera floats differs from the
// group's view (or is not a number); the view's matrices and engaged flag
// are taken over, its viewport and scissor stay. Bridge gate and mutex
// held.
void AppendNativeQueuedInstance(Bridge& bridge, NativeQueuedSceneGroup& group, const NativeSceneView& view,
                                NativeSceneInstanceRef instance);

// The capture route of the direct step: the object's parameters copied to
// the device, its material captured from the live shader bindings, its
// instance resolved in the retained store. It belongs to the scene
// material capture; until that is connected none is set and the direct
// step gives up. Bridge gate and mutex held. A group's objects share one
// result: a capture that succeeds sets both fields (the view may still
// hold the previous object's).
struct NativeQueuedCaptureResult {
  NativeSceneInstanceRef instance;
  NativeSceneView view;
};
using NativeQueuedCapture = bool (*)(NativeQueuedGroupCall& call, std::uint32_t object,
                                     NativeQueuedCaptureResult& result);
void SetNativeQueuedCapture(NativeQueuedCapture capture);

// The published step's draw of one object: its published instance and
// the world its group leaves in the device's world registers; 0 or the
// group resolution's reason (NativePublishedDrawDeclineText). Bridge gate
// and mutex held.
// The material is the group's, bound from its published program for the
// pass (its camera in `view`); an object of a group whose parts are not
// published yet (14) populates them with it, for the next step's
// publication.
struct NativePublishedInstanceDraw {
  NativeSceneInstanceRef instance;
  std::shared_ptr<const NativeSceneGroupGeometry> geometry;
  std::uint32_t world_register = 0;
  std::array<std::uint8_t, 64> world{};
  NativeSceneView view;
  bool world_transposed = false;
  // The shader pair the draw was built for: the group's published
  // program's, which the capture route later binds by.
  std::uint32_t vertex_shader_key = 0;
  std::uint32_t pixel_shader_key = 0;
};
std::uint32_t BuildPublishedInstanceDraw(NativeQueuedGroupCall& call, std::uint32_t object,
                                         NativePublishedInstanceDraw& result);
// The retained objects of the group's parts whose world the group's world
// register takes from outside the device's constants, drawn with the
// group's geometry and `material` at their owners' worlds. Bridge gate and
// mutex held.
NativeSceneGroupPopulation PopulateQueuedGroupLocked(NativeRetainedSceneStore& store, NativeQueuedGroupCall& call,
                                                     const std::shared_ptr<const NativeRetainedDraw>& geometry,
                                                     NativeSceneMaterialRef material, std::uint32_t world_register);
// After a group with native objects, its world route known and its first
// draw's geometry and material: its parts populated again (a part that
// joined the group since), as the scene queue ends the group. Failures
// are logged once per text "Native scene group population deferred: {}".
// Bridge gate and mutex held.
void PopulateDrawnQueuedGroupLocked(Bridge& bridge, NativeQueuedGroupCall& call);
// The text a decline is logged with, or null for the silent ones.
const char* NativePublishedDrawDeclineText(std::uint32_t result);

struct NativeQueuedAppendCounters {
  std::uint64_t direct_instances = 0;
  std::uint64_t retries = 0;
  std::uint64_t worlds = 0;
  std::uint64_t bypassed = 0;
  std::uint64_t guest_objects = 0;
  // The transform route's worlds: of a published instance's source or read
  // from the guest without one.
  std::uint64_t retained = 0;
  std::uint64_t guest_reads = 0;
  // The group populations' sums.
  std::uint64_t examined = 0;
  std::uint64_t created = 0;
  std::uint64_t rejected = 0;
};
NativeQueuedAppendCounters QueuedAppendCountersForTest();
void ResetQueuedAppendCountersForTest();

}  // namespace qel::native
