#pragma once

// The setup of a queued static-world group before its first object: the
// material remembered for the queue, the published geometry of the group
// or the guest's own geometry binding, the material inputs, and the
// group's material activation, deferred to the handoff where the native
// submission can come first.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "kuv/ppc/ppc_context.h"
#include "native_graphics/bridge/scene/native_producer_records.h"
#include "native_graphics/hooks/draw/instance_parameters_override.h"
#include "native_graphics/hooks/draw/native_queued_scene_group.h"
#include "native_graphics/hooks/scene/inherited_material_pass.h"
#include "native_graphics/scene/native_scene_sources.h"

namespace qel::native {

struct Bridge;
class GuestReader;
struct NativeScenePublication;
struct NativeQueuedCaptureResult;

// Where the guest's scene queue routine keeps the device: the word at +8
// of the object the word at this address names.
inline constexpr std::uint32_t kGuestSceneDeviceHolder = 0x8257BFB4;

// Offsets of the group geometry record (the word at queue +12).
inline constexpr std::uint32_t kGroupGeometryStride = 60;
inline constexpr std::uint32_t kGroupGeometryIndexResource = 72;
inline constexpr std::uint32_t kGroupGeometryDeclaration = 76;
inline constexpr std::uint32_t kGroupGeometryIndexBuffer = 84;
inline constexpr std::uint32_t kGroupGeometryIndexCount = 140;

inline constexpr std::uint32_t kGuestVertexStreamSetter = 0x82137410;
inline constexpr std::uint32_t kGuestDeclarationSetter = 0x82149A90;
inline constexpr std::uint32_t kGuestIndexBufferSetter = 0x821375C0;
inline constexpr std::uint32_t kGuestSceneMaterialActivation = 0x821B94E8;
inline constexpr std::uint32_t kGuestIndexedDraw = 0x821FE358;

// One group while the scene queue override draws it: what the setup and
// the per-object append share. `ctx` is the override's private copy of the
// guest's registers, its own stack frame already pushed.
// The bridge's gate and mutex held over a run of direct appends, so a run
// of native objects locks once; released before any guest call.
class NativeQueuedRunLock {
 public:
  NativeQueuedRunLock() = default;
  ~NativeQueuedRunLock() { Release(); }
  NativeQueuedRunLock(const NativeQueuedRunLock&) = delete;
  NativeQueuedRunLock& operator=(const NativeQueuedRunLock&) = delete;

  void Hold(Bridge& bridge);
  void Release();
  bool held() const { return bridge_ != nullptr; }

 private:
  Bridge* bridge_ = nullptr;
};

struct NativeQueuedGroupCall {
  NativeQueuedSceneGroup& group;
  std::uint32_t queue = 0;
  std::uint32_t device = 0;
  const GuestReader& reader;
  PPCContext& ctx;
  std::uint8_t* base = nullptr;
  std::size_t native_count = 0;
  std::uint32_t index_count = 0;
  // The pass's scene sources, taken at the group's first direct append and
  // kept for the group (the pass reads one version of them).
  std::shared_ptr<const NativeSceneSources::Publication> sources;
  // The group's run lock, or null: each direct append then locks alone.
  NativeQueuedRunLock* run_lock = nullptr;
  // The capture result the group's direct appends share, or null: each
  // append then makes its own.
  NativeQueuedCaptureResult* capture_result = nullptr;
  // The entry of `sources` the last object was found at, and the end of
  // its chunk: the next object is looked for just after it first.
  const std::pair<std::uint32_t, NativeSceneSources::Source>* source_hint = nullptr;
  const std::pair<std::uint32_t, NativeSceneSources::Source>* source_hint_end = nullptr;

  NativeGroupHandoff Handoff() const;
};

// The thread's published scene as the queue reads it (group geometry,
// group materials, instances): the publication its render helper loaded,
// or null outside a native frame.
const NativeScenePublication* ThisThreadSceneSelection();

// The 28-byte geometry handoff descriptor with its present flag. Word 0 is
// the guest geometry record the bindings come from, word 4 the index
// count, word 5 the guest material.
struct NativePublishedGroupGeometry {
  NativeSceneGeometryHandoff descriptor{};
  bool present = false;
};


// The model draw layout of a published descriptor: word 0 the vertex
// stream, 1 the index buffer, 2 the declaration, 3 the stride, 4 the index
// count.
NativeModelDrawLayout QueuedGroupDrawLayout(const NativeSceneGeometryHandoff& descriptor);

// Leaves the group's stream, declaration and index bindings on the guest
// device as the guest's setters would, on the host, with the replaced
// buffers retired; the group's installation record carries a retry over.
void InstallQueuedGroupGeometry(const PPCContext& ctx, std::uint8_t* base, std::uint32_t device,
                                NativeQueuedSceneGroup& group);

// A published descriptor as the group geometry of its handoff.
NativeGroupGeometry QueuedGroupGeometry(const NativeSceneGeometryHandoff& descriptor);

// The pixel sampler slots a published program lists, each read once into
// `samplers`; "invalid published sampler slot" above 15.
void ReadListedSamplerSlots(const GuestReader& reader, std::uint32_t device, std::span<const std::uint32_t> slots,
                            NativeMaterialSamplerStates& samplers);

// The render-state override id whose presence keeps a group's material
// from being answered before the handoff.
inline constexpr std::uint32_t kDeferredMaterialBlockingState = 200;

// The thread's pass animation, which the material inputs write into the
// world's animated constants; none until a frame step installs one.
std::optional<NativeScenePassAnimation>& ThisThreadPassAnimation();

// Clears the thread's inherited material pass, if it has one.
void ClearInheritedMaterialPass();

// Called once per group before its first object, never for an empty
// queue. Failures are std::runtime_error to the override.
void PrepareNativeQueuedSceneGroup(NativeQueuedGroupCall& call);

struct NativeQueuedSetupCounters {
  std::array<std::uint64_t, 7> compatibility{};
  std::uint64_t published_geometry = 0;
  std::uint64_t inherited_inputs = 0;
};
NativeQueuedSetupCounters QueuedSetupCountersForTest();
void ResetQueuedSetupCountersForTest();

}  // namespace qel::native
