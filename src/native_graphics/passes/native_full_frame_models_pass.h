#pragma once

// The view pass "models" of the native full frame: one models frame per
// view built from the registry snapshot by NativeFullFrameModels::Build,
// its opaque items recorded into the scene back end, its blended items and
// instance list handed to the later passes through the shared state. It
// supplies the build's camera, pass record (targets, viewport, frame tag,
// palette capacity, gather order) and sources (the source memo), applies
// the broken-object update, and prints a statistics line. Guest memory is
// read through the pass's reader; what touches the bridge comes through
// the environment. The recording thread.

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "native_graphics/bridge/guest_reader.h"
#include "native_graphics/diagnostics/native_coverage_census.h"
#include "native_graphics/passes/native_frame_host.h"
#include "native_graphics/passes/native_full_frame_effect_passes.h"
#include "native_graphics/passes/native_full_frame_models.h"
#include "native_graphics/passes/native_full_frame_models_shared.h"
#include "native_graphics/passes/native_model_source_memo.h"

namespace qel::native {

inline constexpr std::uint32_t kGuestLodScaleAddress = 0x8201711C;
inline constexpr std::uint32_t kGuestLodBiasAddress = 0x82017120;

class NativeModelsPassEnvironment {
 public:
  virtual ~NativeModelsPassEnvironment() = default;
  // The render registry still holds the entry's object with its identity.
  virtual bool StillRegistered(const NativeRenderEntry& entry) = 0;
  // The thread's per-view camera from BeginView; false when not valid.
  virtual bool PassCamera(NativeViewCamera& camera) = 0;
  // The thread's frame slot number and the global frame counter.
  virtual std::uint32_t FrameSlot() = 0;
  virtual std::uint64_t GlobalFrame() = 0;
  virtual std::uint64_t GuestFrames() = 0;
  virtual bool CensusOn() = 0;
  virtual bool MotionVectors() = 0;
  virtual bool ReuseOff() = 0;
  virtual bool AuditOn() = 0;
  virtual std::optional<std::array<std::uint8_t, 16>> SharedParameter(const std::string& name) = 0;
  // One lock slice: the current target described into the pass record
  // (targets and viewport) and kept, with the scene recorder; false when
  // the scene is not current or a colour or depth target or the recorder
  // is missing.
  virtual bool DescribeTargets(const NativeFrameContext& context, NativeFullFrameModelPass& pass,
                               NativeEffectPassLocks& locks) = 0;
  // One lock slice: when scene, recorder and target are still those
  // described, records the frame's (opaque) items, retains the frame and
  // the snapshot and returns true; adds the recorder's draws.
  virtual bool Publish(const NativeFrameContext& context, const std::shared_ptr<NativeFullFrameModelFrame>& frame,
                       const std::shared_ptr<const NativeRenderRegistrySnapshot>& snapshot,
                       std::uint64_t& renderer_draws, NativeEffectPassLocks& locks) = 0;
  // The memo's services for one call; their slices count into `locks`,
  // each probe failure they report into `probe_failures`.
  virtual NativeModelSourceServices Services(NativeEffectPassLocks& locks, std::uint64_t& probe_failures) = 0;
  // One lock slice: the retained scene store's equal live material, or
  // `material` itself, now known to the store; within RunLocked it uses
  // that slice.
  virtual std::shared_ptr<const NativeSceneMaterial> Intern(std::shared_ptr<const NativeSceneMaterial> material,
                                                            NativeEffectPassLocks& locks) = 0;
  virtual void RunLocked(const std::function<void()>& work, NativeEffectPassLocks& locks) = 0;
  // Binds a row's material for the pass; called inside RunLocked.
  virtual NativeModelCaptureRecord Capture(const NativeModelCaptureRequest& request);
  // Opens the timing phase of a build phase, closing the one open (-1:
  // close only).
  virtual void Phase(int phase) = 0;
  virtual void Declined(const char* subject, const std::string& text) = 0;
  virtual void Census(NativeCoverageState state, const std::string& class_name, const std::string& reason,
                      std::uint64_t count) = 0;
  // The build's observations, one batch.
  virtual void CensusBatch(std::span<const NativeCoverageObservation> batch) = 0;
  virtual void Log(const std::string& line) = 0;
};

struct NativeModelsPassCounters {
  std::uint64_t frames = 0;
  std::uint64_t empty = 0;
  std::uint64_t stale = 0;
  std::uint64_t broken_objects = 0;
};

// The guest view's camera block; "guest shader reference overflow" when an
// address would pass 2^32.
NativeFullFrameViewCamera ReadNativeFullFrameCamera(const GuestReader& reader, std::uint32_t view);
// The guest render object's palette capacity in bones (68 without a
// descriptor).
std::uint32_t ReadNativeGuestPaletteCapacity(const GuestReader& reader);
// The frame tag of a slot number and the global frame counter.
std::uint32_t NativeFullFrameModelFrameTag(std::uint32_t slot, std::uint64_t frame);
// The gather order of the world's list (+44): member lists of container
// objects (+48) and static worlds (+372), each member but 0 once; `split`
// is where the first static world's members begin.
std::vector<std::uint32_t> GatherNativeFullFrameOrder(const GuestReader& reader, std::uint32_t world,
                                                      std::uint32_t& split);
// The build's two coverage lists, the gathering's then the resolution's,
// as observations: drawn covered, declined uncovered, bucket 0 parity.
std::vector<NativeCoverageObservation> NativeModelCoverageObservations(const NativeFullFrameBuiltModels& built);
// The broken-object update of one object: +708 copied to +712.
void UpdateNativeBrokenObject(const GuestReader& reader, std::uint32_t object);

// What builds a view's models frame; empty: NativeFullFrameModels::Build.
using NativeFullFrameModelsBuild = std::function<NativeFullFrameBuiltModels(
    NativeFullFrameModels&, const NativeRenderRegistrySnapshot&, const NativeFullFrameModelCamera&,
    const NativeFullFrameModelPass&, const NativeFullFrameModelSources&, const NativeFullFrameModelPhaseCallback&)>;

std::unique_ptr<NativeFramePass> MakeNativeFullFrameModelsPass(const GuestReader& reader,
                                                               std::shared_ptr<NativeFullFrameModelsShared> shared,
                                                               std::unique_ptr<NativeModelsPassEnvironment> environment,
                                                               NativeFullFrameModelsBuild build = {});
const NativeModelsPassCounters& NativeModelsPassCountersOfForTest(const NativeFramePass& pass);
NativeModelSourceMemo& NativeModelsPassMemoOfForTest(NativeFramePass& pass);
NativeFullFrameModels& NativeModelsPassBuilderOf(NativeFramePass& pass);

}  // namespace qel::native
