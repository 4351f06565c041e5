#include "native_graphics/hooks/frame/native_sky_pass.h"

#include <spdlog/spdlog.h>

#include <exception>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "kuv/byte_order.h"
#include "kuv/logging.h"
#include "native_graphics/bridge/guest_read_window.h"
#include "native_graphics/bridge/guest_reader.h"
#include "native_graphics/diagnostics/native_full_frame_declines.h"
#include "native_graphics/hooks/frame/frame_loop_seams.h"
#include "native_graphics/hooks/frame/native_electric_wires.h"
#include "native_graphics/hooks/frame/native_grass_map_rings.h"
#include "native_graphics/hooks/frame/native_map_effect_draws.h"
#include "native_graphics/hooks/frame/native_map_effect_list.h"
#include "native_graphics/hooks/frame/native_model_hierarchy.h"
#include "native_graphics/hooks/frame/sky_object_overrides.h"
#include "native_graphics/passes/native_full_frame_models_shared.h"

namespace qel::native {
namespace {

constexpr std::uint8_t kFiledKind = 18;
constexpr std::uint16_t kUndrawnKeys = 255;
// Whatever window a walk uses: the owner's world record.
constexpr std::uint64_t kOwnerRecordBytes = 64;

spdlog::logger* Core() { return kuv::GetLoggerRaw(kuv::RegisterLogCategory("core")); }

bool LogWalk(std::uint64_t walks) { return walks < 5 || walks % 1000 == 0; }

struct Segment {
  bool sky = false;
  std::vector<NativeEffectDraw> draws;
};

class NativeFullFrameSkyPass final : public NativeFramePass {
 public:
  NativeFullFrameSkyPass(const GuestReader& reader, std::shared_ptr<NativeFullFrameModelsShared> shared)
      : reader_(reader), shared_(std::move(shared)) {}

  const char* Name() const override { return "sky"; }
  void Record(NativeFrameContext& context) override;

 private:
  // The sky model at its place in the order.
  void RecordSky(NativeFrameContext& context, std::uint32_t sky);
  void Member(NativeFrameContext& context, const NativeSceneCpuWindow<GuestReader>& window,
              const NativeMapEffectMember& member, std::uint32_t sky);

  GuestReader reader_;
  std::shared_ptr<NativeFullFrameModelsShared> shared_;
  NativeModelHierarchyCache hierarchy_;
  std::set<std::pair<std::uint32_t, std::int32_t>> logged_unsupported_;
  std::uint64_t sky_frames_ = 0;
  std::uint64_t walks_ = 0;
  std::uint64_t recorded_ = 0;
  std::uint64_t filed_total_ = 0;
  std::uint64_t filed_draws_total_ = 0;

  // One view's walk.
  std::vector<NativeEffectDraw> pending_;
  std::vector<Segment> segments_;
  std::vector<NativeMapEffectBucket> buckets_;
  std::vector<NativeMapEffectMember> unsupported_;
  NativeElectricWireCounters wires_;
  NativeGrassMapCounters grass_;
  std::optional<NativeElectricWireConstants> wire_constants_;
  std::uint32_t filed_ = 0;
  std::uint32_t undrawn_keys_ = 0;
};

void NativeFullFrameSkyPass::RecordSky(NativeFrameContext& context, std::uint32_t) {
  ++sky_frames_;
  context.host->Unimplemented("sky model");
}

void NativeFullFrameSkyPass::Member(NativeFrameContext& context, const NativeSceneCpuWindow<GuestReader>& window,
                                    const NativeMapEffectMember& member, std::uint32_t sky) {
  if (member.kind == NativeMapEffectKind::Sky) {
    if (member.object != sky) return;
    if (!pending_.empty()) segments_.push_back({false, std::exchange(pending_, {})});
    segments_.push_back({true, {}});
    return;
  }
  if (member.disabled != 0) return;
  if (member.kind == NativeMapEffectKind::ElectricWire && member.mode == 0) {
    if (!wire_constants_) wire_constants_ = BuildElectricWireConstants(window, CurrentNativeFullFramePassCamera());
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
    const std::uint32_t index = filed_++;
    if (key <= kUndrawnKeys) {
      ++undrawn_keys_;
      return;
    }
    std::vector<NativeEffectDraw> draws =
        BuildNativeGrassMapRingDraws(window, member.object, context.scene_record, &grass_);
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

void NativeFullFrameSkyPass::Record(NativeFrameContext& context) {
  shared_->map_effect_items.clear();
  shared_->map_effect_count = 0;
  shared_->map_effects_first = true;
  const std::uint32_t sky = CurrentGuestSkyObject().load();
  if (context.renderer == 0 || !ThisThreadRenderView().scene) return;

  std::uint32_t manager = 0;
  std::vector<NativeMapEffectMember> members;
  std::unique_ptr<NativeSceneCpuWindow<GuestReader>> window;
  if (context.owner != 0) {
    try {
      window = std::make_unique<NativeSceneCpuWindow<GuestReader>>(reader_, context.owner, kOwnerRecordBytes);
      manager = FindGuestWorldMember(*window, context.owner, kGuestMapEffectManagerVtable);
      if (manager != 0) {
        members = ReadNativeMapEffectList(*window, manager, kNativeMapEffectListCap);
        const std::uint32_t mine = GuestWorldMemberIndex(*window, context.owner, kGuestMapEffectManagerVtable);
        const std::uint32_t effects = GuestWorldMemberIndex(*window, context.owner, kGuestEffectManagerVtable);
        shared_->map_effects_first = mine < effects || effects == kNoGuestWorldMember;
      }
    } catch (const std::exception& error) {
      NativeFullFrameDeclined("map effects", error.what());
      manager = 0;
    }
  }
  if (manager == 0) {
    if (sky != 0) RecordSky(context, sky);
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
  if (!pending_.empty()) segments_.push_back({false, std::exchange(pending_, {})});

  for (const Segment& segment : segments_) {
    if (segment.sky) {
      RecordSky(context, sky);
    } else if (!segment.draws.empty()) {
      recorded_ += RecordMapEffectDraws(reader_, context, segment.draws).recorded;
    }
  }

  spdlog::logger* core = Core();
  for (const NativeMapEffectMember& member : unsupported_) {
    if (!logged_unsupported_.emplace(member.vtable, static_cast<std::int32_t>(member.mode)).second) continue;
    if (core != nullptr) {
      core->info("Native full frame map effects: unsupported {} {:#x} mode {} (slot 4 {:#x}); not drawn",
                 NativeGuestMapEffectClassName(member.vtable), member.vtable, member.mode, member.slot4);
    }
  }

  filed_total_ += buckets_.size();
  for (const NativeMapEffectBucket& bucket : buckets_) filed_draws_total_ += bucket.draws.size();
  shared_->map_effect_count = filed_;
  shared_->map_effect_items = std::move(buckets_);
  buckets_.clear();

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
  return std::make_unique<NativeFullFrameSkyPass>(GuestReader(base), shared);
}

std::unique_ptr<NativeFramePass> CreateNativeFullFrameSkyPass(
    const GuestReader& reader, const std::shared_ptr<NativeFullFrameModelsShared>& shared) {
  return std::make_unique<NativeFullFrameSkyPass>(reader, shared);
}

void InstallNativeFullFrameSkyPass() {
  SetNativeFullFramePassFactory(NativeFullFramePassSlot::kSky, &CreateNativeFullFrameSkyPass);
}

}  // namespace qel::native
