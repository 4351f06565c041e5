#pragma once

// The view passes "effects" and "transparent" of the native full frame.
// The effects pass finds the view's effect manager, has the effect
// collection turn its objects into items, draws the immediate items and
// files the bucketed ones; the transparent pass merges the blended models,
// the filed effects and the filed map effects into one order and draws
// them. Both hold the bridge locks only in slices, each slice checking the
// scene, back end and target again. Guest memory is read through the
// pass's reader; what touches the bridge comes through the environment
// (the frame hooks give the real one). The recording thread.

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "native_graphics/bridge/guest_reader.h"
#include "native_graphics/diagnostics/native_coverage_census.h"
#include "native_graphics/effects/native_effect_collection.h"
#include "native_graphics/passes/native_frame_host.h"
#include "native_graphics/passes/native_full_frame_models_shared.h"
#include "native_graphics/passes/native_transparent_items.h"

namespace qel::native {

class NativeBackendRecorder;
class NativeFullFrameModelFrame;

inline constexpr std::uint32_t kGuestEffectManagerVtable = 0x820072D4;
// The guest's shader-reference record and its eye scale.
inline constexpr std::uint32_t kGuestShaderReferenceAddress = 0x8257C02C;
inline constexpr std::uint32_t kGuestEyeScaleAddress = 0x820013DC;
inline constexpr std::size_t kNativeEffectFailureTexts = 32;

// Bridge-lock holds of one call.
struct NativeEffectPassLocks {
  std::uint64_t slices = 0;
  std::uint64_t total_ns = 0;
  std::uint64_t longest_ns = 0;
};

// What the two passes ask of the bridge and the thread.
class NativeEffectPassEnvironment {
 public:
  virtual ~NativeEffectPassEnvironment() = default;
  // The thread's pass camera for this view: BeginView set it.
  virtual bool HasPassCamera() = 0;
  // The view matrix of the view's pass camera.
  virtual NativeMatrix PassView() = 0;
  virtual bool CensusOn() = 0;
  virtual bool ShareActivations() = 0;
  virtual std::int32_t LockSliceUs() = 0;
  virtual std::int64_t NowNs() = 0;
  // One hold: the target of `context`'s scene described and remembered
  // with the scene back end; false when the scene is not current, there
  // is no colour target or no back end.
  virtual bool BeginTargets(const NativeFrameContext& context, NativeEffectPassLocks& locks) = 0;
  // One hold: when scene, back end and a fresh target description are still
  // those BeginTargets remembered, runs `draw` inside it and returns true.
  virtual bool Hold(const NativeFrameContext& context, const std::function<void(NativeBackendRecorder&)>& draw,
                    NativeEffectPassLocks& locks) = 0;
  // A fresh carry for the call (counters 0), and its activation dropped.
  virtual void BeginCarry() = 0;
  virtual void ResetCarry() = 0;
  virtual std::array<std::uint64_t, 2> CarryCounters() = 0;
  // Encodes the items' vertices ahead of the locks.
  virtual void EncodeVertices(std::vector<NativeEffectItem>& items) = 0;
  // Inside a hold: records the draws (a failing draw is declined under
  // `pass`, counted in `declined` and skipped); returns the draws recorded.
  virtual std::uint64_t RecordEffectItem(const char* pass, const NativeEffectItem& item,
                                         std::uint64_t& declined) = 0;
  // Inside a hold: the blended model item `index` of `frame`, its targets
  // bound on `recorder` first.
  virtual void RecordModelItem(NativeBackendRecorder& recorder, const std::shared_ptr<NativeFullFrameModelFrame>& frame,
                               std::size_t index) = 0;
  // One more hold: the frame retained for the recorded frame.
  virtual void Retain(const std::shared_ptr<NativeFullFrameModelFrame>& frame, NativeEffectPassLocks& locks) = 0;
  virtual void Declined(const char* pass, const std::string& text) = 0;
  virtual void Census(NativeCoverageState state, std::uint32_t vtable, const std::string& class_name,
                      const std::string& reason, std::uint64_t count, const std::string& detail) = 0;
  virtual void CensusBatch(std::span<const NativeCoverageObservation> batch) = 0;
  virtual void Log(const std::string& line) = 0;
  // The console's three effect counts.
  virtual void PublishStatistics(std::uint32_t visited, std::uint32_t filed, std::uint32_t drawn) = 0;
};

// The effect-class table: classes of the guest's effect list with no
// native builder, by the address in slot 4 of their vtable.
struct NativeEffectClassRow {
  std::uint32_t slot4;
  const char* name;
  bool drawn_by_models;
};
// Null for an address not in the table.
const NativeEffectClassRow* FindNativeEffectClassRow(std::uint32_t slot4);

// The collection of the manager's effect list (manager + 48); throws
// "not a clEffectObjectManager" for another object.
NativeEffectCollection CollectNativeManagerEffects(const GuestReader& reader, std::uint32_t manager,
                                                   std::uint32_t camera_source, const NativeMatrix& view,
                                                   std::uint32_t& sequence, bool fresh);

// The eye position the guest would store for the view matrix: each step
// rounded to single precision, the fused steps in double.
std::array<float, 3> NativeGuestEyePosition(const NativeMatrix& view, float scale);

struct NativeEffectsPassCounters {
  std::uint64_t frames = 0;
  std::uint64_t absent = 0;
  std::uint64_t stale_guest_eye = 0;
  std::uint64_t held_frames = 0;
  std::uint64_t total = 0;
  std::uint64_t lock_slices = 0;
};

struct NativeTransparentPassCounters {
  std::uint64_t frames = 0;
  std::uint64_t stale = 0;
  std::uint64_t activations = 0;
  std::uint64_t shared = 0;
  std::uint64_t effect_item_sum = 0;
  std::uint64_t counted_frames = 0;
};

std::unique_ptr<NativeFramePass> MakeNativeFullFrameEffectsPass(
    const GuestReader& reader, std::shared_ptr<NativeFullFrameModelsShared> shared,
    std::unique_ptr<NativeEffectPassEnvironment> environment);
std::unique_ptr<NativeFramePass> MakeNativeFullFrameTransparentPass(
    const GuestReader& reader, std::shared_ptr<NativeFullFrameModelsShared> shared,
    std::unique_ptr<NativeEffectPassEnvironment> environment);
// The counters of a pass made above (tests, benchmarks).
const NativeEffectsPassCounters& NativeEffectsPassCountersOfForTest(const NativeFramePass& pass);
const NativeTransparentPassCounters& NativeTransparentPassCountersOfForTest(const NativeFramePass& pass);

// The items drawn in holds of the bridge locks: each hold at least one
// item, then until all are drawn or the hold has lasted the option's slice
// (0: no end). Returns the number of items drawn; fewer than all when a
// hold found the targets changed.
struct NativeEffectSliceResult {
  std::size_t items = 0;
  std::uint64_t draws = 0;
};
NativeEffectSliceResult RecordNativeEffectItemsInSlices(NativeEffectPassEnvironment& environment,
                                                        const NativeFrameContext& context,
                                                        std::span<const NativeEffectItem> items,
                                                        std::uint64_t& declined, NativeEffectPassLocks& locks);

// The effect items as transparent items; each `record` holds the item by
// shared reference and records it through `environment`.
std::vector<NativeTransparentItem> NativeEffectTransparentItems(std::vector<NativeEffectItem> items,
                                                                NativeEffectPassEnvironment& environment,
                                                                std::uint64_t& draws, std::uint64_t& declined);

}  // namespace qel::native
