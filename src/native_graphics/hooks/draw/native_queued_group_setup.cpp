/*
 * Prepares a queued static group for drawing: geometry first, then the material's inputs, then the
 * guest's material activation, run at once or left pending. Geometry comes from the published
 * scene when this thread's selection matches the store, else from the guest's own setter calls;
 * both ways leave the guest material in r3 for the next step. Selection, camera and animation are
 * per-thread state, while the bridge's stores are read under its lock. A material can be deferred
 * only if the geometry handoff was begun before it.
 */
#include "native_graphics/hooks/draw/native_activation_readers.h"
#include "native_graphics/hooks/draw/native_queued_group_setup.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <bitset>
#include <stdexcept>

#include <spdlog/spdlog.h>

#include "kuv/logging.h"
#include "native_graphics/bridge/guest_context.h"
#include "native_graphics/bridge/guest_reader.h"
#include "native_graphics/bridge/scene/native_pass_constants.h"
#include "native_graphics/hooks/buffers/native_write_accounting.h"
#include "native_graphics/hooks/draw/native_activation_device.h"
#include "native_graphics/hooks/draw/native_material_constants.h"
#include "native_graphics/hooks/draw/native_material_render_state.h"
#include "native_graphics/hooks/draw/native_published_activation.h"
#include "native_graphics/hooks/draw/native_static_group_eligibility.h"
#include "native_graphics/hooks/frame/frame_loop_seams.h"
#include "native_graphics/hooks/frame/scene_sources_for_pass.h"
#include "native_graphics/hooks/scene/camera_overrides.h"
#include "native_graphics/hooks/scene/scene_walk_thread.h"
#include "native_graphics/native_bridge.h"
#include "native_graphics/options/native_renderer_options.h"
#include "native_graphics/resources/native_bridge_resources.h"
#include "native_graphics/scene/native_scene_publication.h"

namespace qel::native {
namespace {

// Indexed by eligibility reason, 0 to 6; the setup below counts nonzero reasons only.
std::array<std::atomic<std::uint64_t>, 7> g_compatibility{};
std::uint64_t g_published_geometry = 0;
std::uint64_t g_inherited_inputs = 0;

// The eligibility of a published group; a failure outside the test's
// guarded steps declines the group as its geometry would (reason 1).
std::uint32_t GroupEligibility(const GuestReader& reader, std::uint32_t device, std::uint32_t stack_top,
                               const NativeSceneGeometryHandoff& descriptor) {
  try {
    return EvaluateNativeStaticGroupEligibility(reader, device, stack_top, QueuedGroupGeometry(descriptor));
  } catch (const std::exception&) {
    return kStaticGroupGeometryUnusable;
  }
}

// True for counts up to 4 and for multiples of 100000.
bool Shown(std::uint64_t count) { return count < 5 || count % 100000 == 0; }

bool GeometryOwned() { return NativeGateEnabled(NativeGate::kSceneGeometryOwned); }
bool MaterialOwned() { return NativeGateEnabled(NativeGate::kSceneMaterialOwned); }

std::uint32_t Word(const GuestReader& reader, std::uint32_t address, std::uint64_t offset) {
  return ReadGuestU32(reader, NativeGuestOffset(address, offset));
}

// The gap object lives until the guest call returns, so it must be declared before the call.
void CallGuest(PPCContext& ctx, std::uint8_t* base, std::uint32_t target, std::uint32_t return_address) {
  GuestCallGap gap;
  CallGuestAddress(ctx, base, target, return_address);
}

// Fits the install function, which takes the context as const, to the signature of the handoff's
// retire callback.
void RetireGroupGeometry(PPCContext& ctx, std::uint8_t* base, std::uint32_t device, NativeQueuedSceneGroup& group) {
  InstallQueuedGroupGeometry(ctx, base, device, group);
}

// The published geometry of the queue, when the thread's selection holds
// the very entry the store publishes for the group's current revision.
NativePublishedGroupGeometry FindSelectedGeometry(Bridge& bridge, std::uint32_t queue) {
  // Every early return hands back this result with present unset, which sends the caller to the
  // guest's setup.
  NativePublishedGroupGeometry result;
  const NativeScenePublication* selection = ThisThreadSceneSelection();
  if (selection == nullptr || !GeometryOwned() || bridge.retained_scene == nullptr) return result;
  const auto sources = NativeSceneSourcesForPass(bridge);
  const auto* group = sources->groups.FindByKey(queue);
  if (group == nullptr) return result;
  const auto stored = FindPublishedNativeSceneGroupGeometry(*bridge.retained_scene, queue, group->second.revision);
  if (stored == nullptr) return result;
  const auto* selected = selection->group_geometry.FindByKey(queue);
  // This compares the entries themselves, not their contents: a selection made before the group
  // was published again holds another object and is turned down.
  if (selected == nullptr || *selected != stored || !stored->handoff.has_value()) return result;
  // The descriptor is copied out, so the caller can use it after the bridge lock is released.
  result.descriptor = *stored->handoff;
  result.present = true;
  return result;
}

void CountCompatibility(std::uint32_t reason) {
  // Checked before the array is indexed; a reason of 7 or more throws.
  if (reason >= g_compatibility.size()) throw std::out_of_range("static group compatibility reason out of range");
  const std::uint64_t count = g_compatibility[reason].fetch_add(1) + 1;
  // Shows counts 1 to 4 and then powers of two: 8, 16, 32 and so on.
  if (count < 5 || std::has_single_bit(count)) {
    kuv::GetLogger("core")->info("Native static group compatibility eligibility: reason={} count={}", reason, count);
  }
}

// Runs the guest's stream, declaration and index buffer setters from the record at the queue's
// +12, then leaves the index count in the call and the guest material in r3. No bridge lock is
// taken here, as guest code runs.
void GuestGeometrySetup(NativeQueuedGroupCall& call) {
  MarkCurrentGroupBoundary(kBoundaryGeometrySetup);
  const GuestReader& reader = call.reader;
  PPCContext& ctx = call.ctx;
  const std::uint32_t record = Word(reader, call.queue, 12);
  ctx.r3.u64 = call.device;
  ctx.r4.u64 = 0;
  ctx.r5.u64 = NativeGuestOffset(record, 4);
  ctx.r6.u64 = 0;
  ctx.r7.u64 = Word(reader, record, kGroupGeometryStride);
  ctx.r8.u64 = 4096;
  CallGuest(ctx, call.base, kGuestVertexStreamSetter, 0x821D9730);
  const std::uint32_t index_resource = Word(reader, record, kGroupGeometryIndexResource);
  const std::uint32_t declaration = Word(reader, record, kGroupGeometryDeclaration);
  if (index_resource == 0 || Word(reader, index_resource, 4) == declaration) {
    throw std::runtime_error("native scene group has no index resource");
  }
  // The previous guest call may have changed r3, so the device is loaded again before each setter.
  ctx.r3.u64 = call.device;
  ctx.r4.u64 = Word(reader, declaration, 28);
  CallGuest(ctx, call.base, kGuestDeclarationSetter, 0x821D9764);
  ctx.r3.u64 = call.device;
  ctx.r4.u64 = NativeGuestOffset(record, kGroupGeometryIndexBuffer);
  CallGuest(ctx, call.base, kGuestIndexBufferSetter, 0x821D9774);
  const auto count = static_cast<std::int32_t>(Word(reader, record, kGroupGeometryIndexCount));
  // Rounded down to whole triangles: 100 indices give 100 / 3 * 3 = 99, and 2 give 0.
  call.index_count = static_cast<std::uint32_t>(count / 3 * 3);
  // The same register takes descriptor entry 5 on the published path, so the caller reads the
  // material from r3 either way.
  ctx.r3.u64 = Word(reader, Word(reader, record, 0), 16);
}

// A model-pass material's world is the guest's value at pass time: the
// preload's published load says which slots hold it and how to read them.
void ReadPublishedWorldSlots(NativeQueuedGroupCall& call) {
  NativeQueuedSceneGroup& group = call.group;
  Bridge& bridge = BridgeInstance();
  // Held to the end, because the load is a reference into the bridge's resources.
  BridgeLock lock(bridge);
  const NativePublishedMaterialLoads& loads = ResourcesLocked(bridge).published_material_loads;
  // Slots and pass constants are paired by index, so the load must be of the same program and have
  // as many slots as the group has constants; otherwise bytes would land in the wrong constant.
  const auto found = loads.find(call.queue);
  if (found == loads.end() || !found->second.program || !found->second.parameters ||
      found->second.program != group.groupMaterial->program ||
      found->second.slots.size() != group.passConstants.size()) {
    throw std::runtime_error("native scene material load does not match its publication");
  }
  const NativePublishedMaterialLoad& load = found->second;
  for (std::size_t i = 0; i < load.slots.size(); ++i) {
    const NativeMaterialConstantSlot& slot = load.slots[i];
    // A slot with world 0 keeps the bytes it was published with.
    if (slot.world == 0) continue;
    NativeMaterialConstantRecord& constant = group.passConstants[i];
    // Classes 1 and 3 under the name g_mWorld are the accepted target; anything else means the
    // pairing by index no longer holds.
    const bool global = constant.register_class == 1 || constant.register_class == 3;
    if (!global || constant.name != "g_mWorld") throw std::runtime_error("native scene material world slot moved");
    const std::uint8_t* bytes = ReadNativeMaterialConstantSlot(call.reader, load.parameters->parameters, slot);
    // Replaces the constant's bytes and its length, which becomes the slot's size.
    constant.bytes.assign(bytes, bytes + slot.size);
  }
}

// The group's published material and its pass-time inputs: the
// constants with the pass camera's matrices and the world's animated
// values written in, the render-state head and the pixel samplers. The
// inherited pass's own copies are never filled by any writer yet, so its
// presence only widens the sampler read to all slots.
void MaterialInputs(NativeQueuedGroupCall& call) {
  NativeQueuedSceneGroup& group = call.group;
  const NativeScenePublication* selection = ThisThreadSceneSelection();
  if (selection != nullptr) {
    // A queue the selection does not hold keeps the material the group already had; with none at
    // all, the inputs are left unread and not marked ready.
    if (const auto* found = selection->group_materials.FindByKey(call.queue)) group.groupMaterial = *found;
  }
  if (!group.groupMaterial) return;
  const NativeCameraThreadState& camera = ThisThreadCameraState();
  // Required of each group with a material, even if none of its constants takes a camera matrix.
  if (!camera.slot_valid) throw std::runtime_error("native material pass has no camera");
  // The camera, world and animation values are written into the group's own constants, so the
  // published material remains as it was.
  group.passConstants = NativeGroupMaterialPassConstants(*group.groupMaterial);
  if (!group.groupMaterial->values.empty()) ReadPublishedWorldSlots(call);
  for (NativeMaterialConstantRecord& constant : group.passConstants) {
    // A constant written from the camera is finished. Of the rest, only animation constants go on,
    // so a missing animation pass is an error only for a material that uses one.
    if (WriteNativePassCameraConstant(camera.slot, constant) || !IsNativePassAnimationConstant(constant)) continue;
    const std::optional<NativeScenePassAnimation>& animation = ThisThreadPassAnimation();
    if (!animation) throw std::runtime_error("missing native animation pass");
    ApplyNativePassAnimationConstant(*animation, constant);
    const NativeAnimationProducer* producer = ThisThreadAnimationProducers().MostRecent();
    // Without a recent producer the animation is still kept, with owner 0 and counter 0.
    group.selectedAnimation = NativeAnimationProducer{producer ? producer->owner : 0u, *animation,
                                                      producer ? producer->counter : 0u};
  }
  group.renderState = ReadNativeMaterialStateVia(call.reader, call.device);
  group.materialInputsReady = true;
  if (ThisThreadInheritedMaterialPass() != nullptr) {
    for (std::uint32_t slot = 0; slot < 16; ++slot) {
      group.samplers[slot] = ReadNativeMaterialSamplerState(call.reader, call.device, slot);
    }
    return;
  }
  // With no program the list stays empty and no sampler is read.
  std::vector<std::uint32_t> slots;
  if (group.groupMaterial->program) {
    for (const NativeMaterialSamplerOverride& entry : group.groupMaterial->program->samplers) {
      slots.push_back(entry.slot);
    }
  }
  ReadListedSamplerSlots(call.reader, call.device, slots, group.samplers);
}

bool HasRenderStateOverride(const NativeSceneMaterialProgram& program, std::uint32_t id) {
  return std::ranges::any_of(program.state_overrides,
                             [&](const NativeMaterialStateOverride& entry) { return entry.id == id; });
}

// The group's material answered from its published program while the
// geometry waits for the handoff: the guest's activation then follows the
// native submission there.
bool DeferredMaterial(const NativeQueuedSceneGroup& group) {
  // The geometry must still be pending: the deferred activation runs inside the geometry handoff,
  // which returns at once when nothing is pending.
  if (!FLAGS_qel_native_scene_material_deferred_storage_() || !group.geometryHandoff.pending ||
      !group.groupMaterial || !group.materialInputsReady) {
    return false;
  }
  const auto& program = group.groupMaterial->program;
  // An override of the blocking state keeps the activation immediate. The observation comes last,
  // so it runs only for a group that passed the other tests.
  return program != nullptr && !HasRenderStateOverride(*program, kDeferredMaterialBlockingState) &&
         ObservePublishedActivation(group.guestMaterial);
}

}  // namespace

// Each thread has its own value, empty until a pass sets it; the reference must not be handed to
// another thread.
std::optional<NativeScenePassAnimation>& ThisThreadPassAnimation() {
  static kuv::thread::ThreadSlot<std::optional<NativeScenePassAnimation>> animation;
  return animation.Get();
}

// Marks the pass invalid but leaves the object in place; a thread without one needs nothing.
void ClearInheritedMaterialPass() {
  if (NativeInheritedMaterialPass* pass = ThisThreadInheritedMaterialPass()) {
    pass->valid = false;
  }
}

// To be made after the geometry step, which sets the index count that the draw tail receives.
NativeGroupHandoff NativeQueuedGroupCall::Handoff() const {
  return NativeGroupHandoff{group, ctx, base, device, &RetireGroupGeometry, index_count};
}

// The view holds the scene under another type, so the cast relies on a publication being stored
// there. Null means the thread has no selection.
const NativeScenePublication* ThisThreadSceneSelection() {
  return static_cast<const NativeScenePublication*>(ThisThreadRenderView().scene.get());
}

// The descriptor is positional: entries 0 to 4 are vertex buffer, index buffer, declaration,
// stride and index count, and entry 5 is the value the setup puts in r3 as the guest material. A
// change of order must be made here and in the layout below together.
NativeGroupGeometry QueuedGroupGeometry(const NativeSceneGeometryHandoff& descriptor) {
  return {descriptor[0], descriptor[1], descriptor[2], descriptor[3], descriptor[4], descriptor[5], descriptor[6]};
}

NativeModelDrawLayout QueuedGroupDrawLayout(const NativeSceneGeometryHandoff& descriptor) {
  NativeModelDrawLayout layout;
  layout.vertex_buffer = descriptor[0];
  layout.index_buffer = descriptor[1];
  layout.declaration = descriptor[2];
  layout.stride = descriptor[3];
  layout.index_count = descriptor[4];
  return layout;
}

// Reads the geometry kept in the group's handoff, not the published descriptor, so that must be
// filled first. This lets the same function serve an immediate install and one made later by the
// handoff.
void InstallQueuedGroupGeometry(const PPCContext& ctx, std::uint8_t* base, std::uint32_t device,
                                NativeQueuedSceneGroup& group) {
  const NativeGroupGeometry& geometry = group.geometryHandoff.geometry;
  NativeModelDrawLayout layout;
  layout.vertex_buffer = geometry.vertex_buffer;
  layout.index_buffer = geometry.index_buffer;
  layout.declaration = geometry.declaration;
  layout.stride = geometry.stride;
  layout.index_count = geometry.index_count;
  RetireNativeStaticGeometry(ctx, base, device, layout, group.geometryInstallation);
}

void ReadListedSamplerSlots(const GuestReader& reader, std::uint32_t device, std::span<const std::uint32_t> slots,
                            NativeMaterialSamplerStates& samplers) {
  // A repeated slot is read once: the list 3, 3, 0 reads slots 3 and 0. Slot 16 or higher throws
  // before the array is indexed, and slots not listed keep their earlier state.
  std::bitset<16> read;
  for (const std::uint32_t slot : slots) {
    if (slot > 15) throw std::runtime_error("invalid published sampler slot");
    if (read.test(slot)) continue;
    read.set(slot);
    samplers[slot] = ReadNativeMaterialSamplerState(reader, device, slot);
  }
}

// Sets the call's device and index count and fills the group. On return the guest's activation has
// either run or is pending in the group, in which case the handoff has to be run after the native
// submission. The lock covers only the store lookups, so guest calls run outside it.
void PrepareNativeQueuedSceneGroup(NativeQueuedGroupCall& call) {
  NativeQueuedSceneGroup& group = call.group;
  Bridge& bridge = BridgeInstance();
  NativePublishedGroupGeometry published;
  {
    BridgeLock lock(bridge);
    // The group's published objects are resolved against the tracked
    // buffers as the guest's writes left them: what was written before the
    // group is accounted for here, so only writes during the group decline.
    if (GeometryOwned()) AccountProcessNativeWriteBatchLocked();
    if (bridge.retained_scene != nullptr) {
      group.retainedMaterial = FindRememberedNativeSceneMaterial(*bridge.retained_scene, call.queue);
    }
    published = FindSelectedGeometry(bridge, call.queue);
  }
  const GuestReader& reader = call.reader;
  // Two steps through guest memory: the holder gives an object, and that object's word at +8 is
  // the device.
  call.device = Word(reader, ReadGuestU32(reader, kGuestSceneDeviceHolder), 8);

  if (published.present) {
    const std::uint32_t reason = GroupEligibility(reader, call.device, call.ctx.r1.u32, published.descriptor);
    // An incompatible group still gets its published geometry; it only loses the deferral below.
    group.incompatible = reason != 0;
    if (group.incompatible) {
      MarkCurrentGroupBoundary(kBoundaryUnsupportedConfiguration);
      CountCompatibility(reason);
    }
    // Deferring needs native draws to go first, published activation and material in use, and no
    // material audit. If any of these is missing the guest's buffers are installed now.
    const bool defer = call.native_count != 0 && FLAGS_qel_native_scene_geometry_deferred_storage_() &&
                       FLAGS_qel_native_scene_activation_owned_storage_() && MaterialOwned() &&
                       !FLAGS_qel_native_scene_material_audit_storage_() && !group.incompatible;
    if (defer) {
      BeginNativeGeometryHandoff(group.geometryHandoff, QueuedGroupGeometry(published.descriptor));
    } else {
      // Stored before the install, which takes its layout from the handoff.
      group.geometryHandoff.geometry = QueuedGroupGeometry(published.descriptor);
      InstallQueuedGroupGeometry(call.ctx, call.base, call.device, group);
    }
    call.index_count = published.descriptor[4];
    call.ctx.r3.u64 = published.descriptor[5];
    if (Shown(++g_published_geometry)) {
      kuv::GetLogger("core")->info(
          "Native published geometry setup: groups={} (owned descriptor inputs; CPU binding mirrors retained)",
          g_published_geometry);
    }
  } else {
    GuestGeometrySetup(call);
  }
  // Taken before the material step, since later calls are free to change r3.
  group.guestMaterial = call.ctx.r3.u32;

  // With neither the audit nor owned materials, the inputs stay unread, and the deferral test
  // below then needs inputs already marked ready.
  if (FLAGS_qel_native_scene_material_audit_storage_() || MaterialOwned()) MaterialInputs(call);

  // The inherited pass is consumed by the material inputs above or
  // discarded here.
  ClearInheritedMaterialPass();

  if (DeferredMaterial(group)) {
    // Returns without the guest's activation, which now waits in the group together with the
    // geometry.
    BeginNativeMaterialHandoff(group.materialHandoff);
    return;
  }
  MarkCurrentGroupBoundary(kBoundaryMaterialActivation);
  call.ctx.r3.u64 = group.guestMaterial;
  // If the geometry was deferred but the material was not, the handoff below flushes and installs
  // that geometry right after this activation. If the geometry was installed above, the handoff
  // finds nothing pending and returns.
  CallGuest(call.ctx, call.base, kGuestSceneMaterialActivation, 0x821D979C);
  // nativeMaterial is never set, so the handoff always follows.
  call.Handoff()();
}

NativeQueuedSetupCounters QueuedSetupCountersForTest() {
  NativeQueuedSetupCounters counters;
  for (std::size_t i = 0; i < g_compatibility.size(); ++i) counters.compatibility[i] = g_compatibility[i].load();
  counters.published_geometry = g_published_geometry;
  counters.inherited_inputs = g_inherited_inputs;
  return counters;
}

// The log cadence restarts too: the next group counts as the first and is shown again.
void ResetQueuedSetupCountersForTest() {
  for (auto& count : g_compatibility) count = 0;
  g_published_geometry = 0;
  g_inherited_inputs = 0;
}

}  // namespace qel::native
