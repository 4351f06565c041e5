/*
 * Walks the guest's map-effect list once per view and records the sky and the effects around it in
 * list order. Record reads the list and hands each entry to Member, which appends draws to the
 * current run, marks the sky's place, files a bucket for later or notes the entry as unsupported.
 * The collected segments are then recorded in sequence, and the buckets move into the shared
 * state. Without a usable list the current sky is recorded alone. The per-view fields are shared
 * by these steps, so they are reset before the first member is handled.
 */
#include "native_graphics/hooks/frame/native_sky_pass.h"

#include <spdlog/spdlog.h>

#include <bit>
#include <exception>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "kuv/byte_order.h"
#include "kuv/logging.h"
#include "native_graphics/bridge/guest_page_cache.h"
#include "native_graphics/bridge/guest_read_window.h"
#include "native_graphics/bridge/guest_reader.h"
#include "native_graphics/diagnostics/native_coverage_census.h"
#include "native_graphics/diagnostics/native_full_frame_declines.h"
#include "native_graphics/passes/guest_list_walks.h"
#include "native_graphics/hooks/frame/frame_loop_seams.h"
#include "native_graphics/effects/native_electric_wires.h"
#include "native_graphics/hooks/frame/native_effect_build_context.h"
#include "native_graphics/hooks/frame/native_grass_map_rings.h"
#include "native_graphics/hooks/frame/native_map_effect_draws.h"
#include "native_graphics/hooks/frame/native_map_effect_list.h"
#include "native_graphics/hooks/frame/native_model_hierarchy.h"
#include "native_graphics/hooks/frame/native_sky_instances.h"
#include "native_graphics/hooks/frame/native_sky_model.h"
#include "native_graphics/hooks/frame/sky_object_overrides.h"
#include "native_graphics/passes/native_full_frame_models_shared.h"
#include "native_graphics/backend/native_reuse_switch.h"
#include "native_graphics/bridge/native_tracked_model_buffers.h"
#include "native_graphics/hooks/draw/native_recorded_draw.h"
#include "native_graphics/hooks/frame/full_scene_overrides.h"
#include "native_graphics/native_bridge.h"
#include "native_graphics/native_bridge_gate_and_mutex.h"
#include "native_graphics/options/native_renderer_options.h"
#include "native_graphics/scene/native_full_frame_pass_state.h"

namespace qel::native {
namespace {

constexpr std::uint8_t kFiledKind = 18;
// Highest bucket key that is not drawn: key 255 is dropped and counted, key 256 is filed.
constexpr std::uint16_t kUndrawnKeys = 255;
// Whatever window a walk uses: the owner's world record.
constexpr std::uint64_t kOwnerRecordBytes = 64;

spdlog::logger* Core() { return kuv::GetLoggerRaw(kuv::RegisterLogCategory("core")); }

// Record passes the count after incrementing it, so walks 1 to 4 are logged and then 1000, 2000
// and so on.
bool LogWalk(std::uint64_t walks) { return walks < 5 || walks % 1000 == 0; }

bool CensusOn() { return FLAGS_qel_native_coverage_census_storage_(); }

// Modes from 3 up share one text. The results are string literals, so an observation can keep the
// pointer.
const char* UnsupportedReason(std::uint32_t mode) {
  switch (mode) {
    case 0:
      return "map_effect_unsupported_mode0";
    case 1:
      return "map_effect_unsupported_mode1";
    case 2:
      return "map_effect_unsupported_mode2";
    default:
      return "map_effect_unsupported_mode_other";
  }
}

// One stretch of the recording order: either the sky's place, with no draws, or a run of effect
// draws.
struct Segment {
  bool sky = false;
  std::vector<NativeEffectDraw> draws;
};

class NativeFullFrameSkyPass final : public NativeFramePass {
 public:
  NativeFullFrameSkyPass(const GuestReader& reader, std::shared_ptr<NativeFullFrameModelsShared> shared,
                         NativeSkyModelRecorder record_sky)
      : reader_(reader), shared_(std::move(shared)), record_sky_(std::move(record_sky)) {}

  const char* Name() const override { return "sky"; }
  void Record(NativeFrameContext& context) override;

 private:
  // The sky model at its place in the order.
  void RecordSky(NativeFrameContext& context, std::uint32_t sky);
  void Member(NativeFrameContext& context, const NativeSceneCpuWindow<GuestReader>& window,
              const NativeMapEffectMember& member, std::uint32_t sky);
  // One observation per member that is not skipped as disabled, in list
  // order, noted as one batch.
  void CensusMembers(const std::vector<NativeMapEffectMember>& members, std::uint32_t sky) const;

  // The sky at its place: the given recorder, else RecordSky.
  void Sky(NativeFrameContext& context, std::uint32_t sky) {
    if (record_sky_) {
      record_sky_(context, sky);
    } else {
      RecordSky(context, sky);
    }
  }

  // Held by value, so the pass doesn't depend on the lifetime of the reader it was created from.
  GuestReader reader_;
  std::shared_ptr<NativeFullFrameModelsShared> shared_;
  NativeSkyModelRecorder record_sky_;
  // The hierarchy, layout and instance caches live as long as the pass and carry work over from
  // view to view.
  NativeModelHierarchyCache hierarchy_;
  NativeSkyLayoutCache layouts_;
  NativeSkyInstanceState instances_;
  std::vector<NativeSceneInstanceRef> recorded_instances_;
  // Pairs of vtable and mode already reported; it is not cleared between views, which keeps the
  // log to one line per pair.
  std::set<std::pair<std::uint32_t, std::int32_t>> logged_unsupported_;
  std::uint64_t sky_frames_ = 0;
  std::uint64_t walks_ = 0;
  std::uint64_t recorded_ = 0;
  std::uint64_t filed_total_ = 0;
  std::uint64_t filed_draws_total_ = 0;

  // One view's walk.
  std::vector<NativeEffectDraw> pending_;
  // Filled by Member and replayed by Record after the whole list has been sorted.
  std::vector<Segment> segments_;
  std::vector<NativeMapEffectBucket> buckets_;
  std::vector<NativeMapEffectMember> unsupported_;
  NativeElectricWireCounters wires_;
  NativeGrassMapCounters grass_;
  // Built at the first drawable wire of a view and dropped at the next walk, because it depends on
  // the pass camera.
  std::optional<NativeElectricWireConstants> wire_constants_;
  // Counts the sorted grass maps that were given a sequence number, so it can exceed the number of
  // buckets.
  std::uint32_t filed_ = 0;
  std::uint32_t undrawn_keys_ = 0;
};

void NativeFullFrameSkyPass::RecordSky(NativeFrameContext& context, std::uint32_t sky) {
  if (sky == 0 || context.renderer == 0 || !ThisThreadRenderView().scene) return;
  // Counts and reports a sky that could not be drawn. The plain returns in this method leave both
  // untouched.
  const auto decline = [this](const std::string& reason) {
    ++instances_.sky_declined;
    NativeFullFrameDeclined("sky", reason);
  };
  NativeSkyViewInputs inputs;
  try {
    // The extra 48 bytes skip three rows of four floats, which leaves the fourth row of the matrix
    // at offset 224 of the view.
    const std::uint8_t* row = reader_.Bytes(context.view + 224 + 48, 16);
    for (std::size_t i = 0; i < 4; ++i) inputs.camera_row[i] = std::bit_cast<float>(kuv::LoadBE32(row + 4 * i));
    inputs.palette_capacity = ReadNativeSkinPaletteCapacity(reader_);
  } catch (const std::exception&) {
    decline("sky decode failed");
    return;
  }

  Bridge& bridge = BridgeInstance();
  NativeSkyRecordInputs record;
  record.renderer = context.renderer;
  {
    // Targets, viewport and backend are copied under the lock, and the scope ends before
    // BuildNativeSkyOutcome, which locks bridge.mutex itself.
    BridgeGateAndMutex held(bridge);
    record.targets = RecordedDrawTargetsLocked(bridge);
    record.viewport = MakeNativeViewport(context.viewport_x, context.viewport_y, context.viewport_width,
                                         context.viewport_height, context.depth_min, context.depth_max, false, {});
    record.backend = bridge.scene_backend;
    if (FullSceneStateLocked(bridge).open_owner != context.renderer || record.targets.count == 0) return;
  }
  if (!record.backend) return;

  NativeFullFramePassTargets targets;
  // Reading the first format relies on the return above for a target count of zero.
  targets.color_format = record.targets.formats[0];
  targets.colour_count = record.targets.count;
  targets.reversed_depth = record.viewport.depth_inverted ? 1 : 0;
  targets.depth_target = record.targets.depth != nullptr ? 1 : 0;
  try {
    inputs.pass_state = BuildNativeFullFramePassState(targets);
  } catch (const std::exception& error) {
    decline(error.what());
    return;
  }
  // Either switch turns reuse off, and the same answer goes to the layout cache and to the
  // instance recording.
  record.reuse_off = NativeReuseSwitchedOff() || FLAGS_qel_native_reuse_off_storage_();
  inputs.reuse_off = record.reuse_off;
  inputs.buffers.mutex = &bridge.mutex;
  inputs.buffers.buffers = &TrackedModelBuffers();

  const NativeSkyOutcome outcome = BuildNativeSkyOutcome(reader_, sky, inputs, hierarchy_, layouts_);
  if (outcome.status == NativeSkyStatus::kDeclined) {
    decline(outcome.reason);
    return;
  }
  // Not a sky, released and hidden are ordinary states, so they end here without being counted as
  // declined.
  if (outcome.status != NativeSkyStatus::kDraw) return;
  // A palette is present when the layout is skinned; this pass records rigid skies and declines
  // the others.
  if (!outcome.palette.empty()) {
    decline("palette-skinned sky");
    return;
  }

  record.camera = CurrentNativeFullFramePassCamera();
  std::uint64_t hits = 0;
  bool recorded = false;
  {
    // Locked again for the recording. The draws in the outcome point into layouts_, so this has to
    // happen before the next build replaces that layout.
    BridgeGateAndMutex held(bridge);
    recorded = RecordSkyInstances(bridge, reader_, record, outcome, instances_, hits, recorded_instances_);
  }
  if (!recorded) return;
  ++sky_frames_;
  if (sky_frames_ < 5 || sky_frames_ % 1000 == 0) {
    if (spdlog::logger* core = Core()) {
      core->info(
          "Native full frame sky: frames={} sky={:#x} draws={} declined={} hierarchy_builds={} layout_decodes={} "
          "material_hits={} (total {}) misses={}",
          sky_frames_, sky, recorded_instances_.size(), instances_.sky_declined, hierarchy_.builds(),
          layouts_.layout_decodes, hits, instances_.material_hits_total, instances_.material_misses);
    }
  }
  recorded_instances_.clear();
}

// Sorts one list entry into the view's fields without recording anything. It may throw; Record
// catches that per member, so one bad entry doesn't cost the rest of the list.
void NativeFullFrameSkyPass::Member(NativeFrameContext& context, const NativeSceneCpuWindow<GuestReader>& window,
                                    const NativeMapEffectMember& member, std::uint32_t sky) {
  // Tested before the disabled flag, so the current sky keeps its place whatever that flag says.
  // Other sky objects are ignored.
  if (member.kind == NativeMapEffectKind::Sky) {
    if (member.object != sky) return;
    // Closes the run in front of the sky. A list of wire, grass, sky, wire becomes three segments:
    // a run with the first two, the sky, and a run with the last wire.
    if (!pending_.empty()) segments_.push_back({false, std::exchange(pending_, {})});
    segments_.push_back({true, {}});
    return;
  }
  if (member.disabled != 0) return;
  if (member.kind == NativeMapEffectKind::ElectricWire && member.mode == 0) {
    if (!wire_constants_) wire_constants_ = BuildElectricWireConstants(window, CurrentNativeFullFramePassCamera());
    // Built into a local vector first, so a throw while building adds nothing to the pending run.
    std::vector<NativeEffectDraw> draws =
        BuildNativeElectricWireDraws(window, member.object, context.view, *wire_constants_, &wires_);
    for (NativeEffectDraw& draw : draws) pending_.push_back(std::move(draw));
    return;
  }
  if (member.kind == NativeMapEffectKind::GrassMap && (member.mode == 0 || member.mode == 2)) {
    if (context.scene_record == 0) throw std::runtime_error("native grass map needs the guest frame context");
    if (member.mode == 0) {
      std::vector<NativeEffectDraw> draws =
          BuildNativeGrassMapRingDraws(window, member.object, context.scene_record, &grass_);
      for (NativeEffectDraw& draw : draws) pending_.push_back(std::move(draw));
      return;
    }
    const std::uint32_t value = kuv::LoadBE32(window.Bytes(context.scene_record + 40, 4));
    const std::uint16_t key = MakeNativeMapEffectBucketKey(window, context.scene_record, member.object, value);
    // Taken before the key and the draws are checked, so a sequence number gives the place among
    // the sorted maps, not among the buckets. With three maps of which the second has key 200, the
    // buckets get 0 and 2, filed_ ends at 3 and undrawn_keys_ at 1.
    const std::uint32_t index = filed_++;
    if (key <= kUndrawnKeys) {
      ++undrawn_keys_;
      return;
    }
    std::vector<NativeEffectDraw> draws =
        BuildNativeGrassMapRingDraws(window, member.object, context.scene_record, &grass_);
    // A map without draws gets no bucket but has used its number; the census then reports it as
    // not filed.
    if (draws.empty()) return;
    NativeMapEffectBucket bucket;
    bucket.bucket = key;
    bucket.sequence = index;
    bucket.object = member.object;
    bucket.slot4 = member.slot4;
    bucket.kind = kFiledKind;
    bucket.draws = std::move(draws);
    buckets_.push_back(std::move(bucket));
    return;
  }
  unsupported_.push_back(member);
}

// Repeats the case split of Member to describe what became of each entry. A kind or mode added to
// one has to be added to the other, or the coverage report will disagree with what is drawn.
void NativeFullFrameSkyPass::CensusMembers(const std::vector<NativeMapEffectMember>& members,
                                           std::uint32_t sky) const {
  std::vector<NativeCoverageObservation> batch;
  batch.reserve(members.size());
  const auto filed = [this](std::uint32_t object) {
    for (const NativeMapEffectBucket& bucket : buckets_) {
      if (bucket.object == object) return true;
    }
    return false;
  };
  for (const NativeMapEffectMember& member : members) {
    // Starts as covered; the empty branches below for wires and immediate grass maps leave it that
    // way.
    NativeCoverageObservation seen{NativeCoverageState::Covered, member.vtable, nullptr, "map_effects", 0};
    if (member.kind == NativeMapEffectKind::Sky) {
      if (member.object == sky) {
        seen.reason = "sky";
      } else {
        seen.state = NativeCoverageState::Uncovered;
        seen.reason = "sky_not_current";
        seen.slot = member.slot4;
      }
    } else if (member.disabled != 0) {
      continue;
    } else if (member.kind == NativeMapEffectKind::ElectricWire && member.mode == 0) {
    } else if (member.kind == NativeMapEffectKind::GrassMap && member.mode == 0) {
    } else if (member.kind == NativeMapEffectKind::GrassMap && member.mode == 2) {
      // No bucket means an undrawn key, an empty draw list or a failed build, and these are not
      // told apart here.
      if (!filed(member.object)) {
        seen.state = NativeCoverageState::Parity;
        seen.reason = "grass_not_filed";
      }
    } else {
      seen.state = NativeCoverageState::Uncovered;
      seen.reason = UnsupportedReason(member.mode);
      seen.slot = member.slot4;
    }
    batch.push_back(seen);
  }
  NoteNativeCoverageBatch(NativeCoverageTrackerInstance(), batch);
}

void NativeFullFrameSkyPass::Record(NativeFrameContext& context) {
  // Cleared ahead of the early returns, so that a view which stops early doesn't leave the
  // previous view's items in the shared state.
  shared_->map_effect_items.clear();
  shared_->map_effect_count = 0;
  shared_->map_effects_first = true;
  // Loaded once, so the walk, the census and the recording all compare against the same address
  // even if the guest changes its current sky meanwhile.
  const std::uint32_t sky = CurrentGuestSkyObject().load();
  if (context.renderer == 0 || !ThisThreadRenderView().scene) return;

  const bool census = CensusOn();
  if (census && context.owner != 0) {
    GuestPageCache cache(reader_, nullptr);
    CensusNativeWorldList(cache, context.owner);
  }

  std::uint32_t manager = 0;
  std::vector<NativeMapEffectMember> members;
  // Declared outside the try block because Member goes on reading through it after the list has
  // been loaded.
  std::unique_ptr<NativeSceneCpuWindow<GuestReader>> window;
  if (context.owner != 0) {
    try {
      window = std::make_unique<NativeSceneCpuWindow<GuestReader>>(reader_, context.owner, kOwnerRecordBytes);
      manager = FindGuestWorldMember(*window, context.owner, kGuestMapEffectManagerVtable);
      if (manager != 0) {
        members = ReadNativeMapEffectList(*window, manager, kNativeMapEffectListCap);
        const std::uint32_t mine = GuestWorldMemberIndex(*window, context.owner, kGuestMapEffectManagerVtable);
        const std::uint32_t effects = GuestWorldMemberIndex(*window, context.owner, kGuestEffectManagerVtable);
        // True when the map-effect manager stands before the effect manager in the world's list,
        // for example at index 2 against 5, or when there is no effect manager.
        shared_->map_effects_first = mine < effects || effects == kNoGuestWorldMember;
      }
    } catch (const std::exception& error) {
      NativeFullFrameDeclined("map effects", error.what());
      // Sends a failed lookup or list read down the path below, which still records the sky.
      // Members that were already read are ignored.
      manager = 0;
    }
  }
  if (manager == 0) {
    if (census && sky != 0) {
      NoteNativeCoverage(NativeCoverageTrackerInstance(), NativeCoverageState::Covered, kGuestSkyVtable, "", "sky", 1,
                         "");
    }
    if (sky != 0) Sky(context, sky);
    return;
  }

  pending_.clear();
  segments_.clear();
  buckets_.clear();
  unsupported_.clear();
  wires_ = {};
  grass_ = {};
  wire_constants_.reset();
  filed_ = 0;
  undrawn_keys_ = 0;
  for (const NativeMapEffectMember& member : members) {
    try {
      Member(context, *window, member, sky);
    } catch (const std::exception& error) {
      NativeFullFrameDeclined("map effects", error.what());
    }
  }
  // The loop closes a run only when it meets the sky, so effects after it, or in a list without
  // it, have to be closed here.
  if (!pending_.empty()) segments_.push_back({false, std::exchange(pending_, {})});

  for (const Segment& segment : segments_) {
    if (segment.sky) {
      Sky(context, sky);
    } else if (!segment.draws.empty()) {
      recorded_ += RecordMapEffectDraws(reader_, context, segment.draws).recorded;
    }
  }

  // Must stay ahead of the move of buckets_ below, since CensusMembers searches them to see which
  // grass maps were filed.
  if (census) CensusMembers(members, sky);

  spdlog::logger* core = Core();
  for (const NativeMapEffectMember& member : unsupported_) {
    // emplace reports false for a pair already in the set, which skips the repeat.
    if (!logged_unsupported_.emplace(member.vtable, static_cast<std::int32_t>(member.mode)).second) continue;
    if (core != nullptr) {
      core->info("Native full frame map effects: unsupported {} {:#x} mode {} (slot 4 {:#x}); not drawn",
                 NativeGuestMapEffectClassName(member.vtable), member.vtable, member.mode, member.slot4);
    }
  }

  filed_total_ += buckets_.size();
  // Summed while the buckets are still here; the move below takes them away.
  for (const NativeMapEffectBucket& bucket : buckets_) filed_draws_total_ += bucket.draws.size();
  shared_->map_effect_count = filed_;
  shared_->map_effect_items = std::move(buckets_);
  // A moved-from vector has unspecified contents, so it is emptied explicitly.
  buckets_.clear();

  // The increment stands first in the condition, so walks are counted even without a logger.
  if (LogWalk(++walks_) && core != nullptr) {
    core->info(
        "Native full frame map effects: walks={} manager={:#x} members={} wire_records={} disabled={} distant={} "
        "culled={} strips={} recorded={} grass_maps={} grass_skipped={} grass_cells={} grass_outside={} "
        "grass_empty={} grass_culled={} blades={} blades_culled={} blades_faded={} blades_drawn={} grass_draws={} "
        "filed={} undrawn_keys={} map_first={} (total filed={} draws={})",
        walks_, manager, members.size(), wires_.wire_records, wires_.disabled, wires_.distant, wires_.culled,
        wires_.strips, recorded_, grass_.grass_maps, grass_.grass_skipped, grass_.grass_cells, grass_.grass_outside,
        grass_.grass_empty, grass_.grass_culled, grass_.blades, grass_.blades_culled, grass_.blades_faded,
        grass_.blades_drawn, grass_.grass_draws, filed_, undrawn_keys_, shared_->map_effects_first, filed_total_,
        filed_draws_total_);
  }
}

}  // namespace

std::unique_ptr<NativeFramePass> CreateNativeFullFrameSkyPass(
    std::uint8_t* base, const std::shared_ptr<NativeFullFrameModelsShared>& shared) {
  // The empty recorder makes the pass use its own RecordSky; the overload below lets a caller put
  // another one in its place.
  return std::make_unique<NativeFullFrameSkyPass>(GuestReader(base), shared, NativeSkyModelRecorder{});
}

std::unique_ptr<NativeFramePass> CreateNativeFullFrameSkyPass(
    const GuestReader& reader, const std::shared_ptr<NativeFullFrameModelsShared>& shared,
    NativeSkyModelRecorder record_sky) {
  return std::make_unique<NativeFullFrameSkyPass>(reader, shared, std::move(record_sky));
}

void InstallNativeFullFrameSkyPass() {
  SetNativeFullFramePassFactory(NativeFullFramePassSlot::kSky, &CreateNativeFullFrameSkyPass);
}

}  // namespace qel::native
