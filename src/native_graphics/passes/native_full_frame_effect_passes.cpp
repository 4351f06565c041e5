/*
 * Holds the two passes that draw a view's effects. The effects pass finds the effect manager in
 * the view's world list, collects its items, draws the immediate ones and leaves the filed ones in
 * the state both passes share. The transparent pass takes those together with the map effects and
 * model batches, merges the three lists and draws the result. It must run after the effects pass
 * of the same view, whose item count it uses to number the map effects. Both draw in slices,
 * giving up the environment's hold between them.
 */
#include "native_graphics/passes/native_full_frame_effect_passes.h"

#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <exception>
#include <set>
#include <stdexcept>
#include <utility>

#include "kuv/byte_order.h"
#include "native_graphics/bridge/guest_page_cache.h"
#include "native_graphics/passes/guest_list_walks.h"
#include "native_graphics/passes/native_full_frame_model_frame.h"

namespace qel::native {
namespace {

// Items of this kind are noted in the census as Parity, with their draw function as the slot,
// rather than as Covered.
constexpr std::uint8_t kEmptySlot4Kind = 14;

// Known classes without an effect builder, keyed by slot 4 of their vtable. The flag says that the
// models pass draws the class: such a row is left out of the effect census, while the others are
// noted as "effect_debug_only".
constexpr NativeEffectClassRow kEffectClasses[] = {
    {0x8210E220, "clIKTest", false},        {0x821152D0, "clBombAmmo01", true},
    {0x82115AE8, "clCentryGun01", true},    {0x82117298, "clGrenadeAmmo01", true},
    {0x82118648, "clMissileAmmo01", true},  {0x8211FAA8, "clBrokenObject", true},
    {0x82120168, "clBrokenPiece", true},    {0x8218A658, "clShellCase01", true},
    {0x821E5558, "clDrawTestObject", false},
};

// Takes a 64-bit address so that a caller's sum can be checked before it is narrowed. 0xFFFFFFFC
// is the last address with four bytes left.
std::uint32_t Word(const GuestReader& reader, std::uint64_t address) {
  if (address > 0xFFFFFFFCull) throw std::runtime_error("guest shader reference overflow");
  return kuv::LoadBE32(reader.Bytes(static_cast<std::uint32_t>(address), 4));
}

// The passes raise their counter before asking, so they log frames 1 to 4 and then 1000, 2000 and
// so on.
bool LogFrame(std::uint64_t frames) { return frames < 5 || frames % 1000 == 0; }

// A negative slice becomes 0, which DrawInSlices takes as no time limit. The value is widened
// before the multiplication, so a large slice cannot overflow 32 bits; 250 us gives 250000 ns.
std::int64_t HoldNs(NativeEffectPassEnvironment& env) {
  return std::int64_t{std::max<std::int32_t>(env.LockSliceUs(), 0)} * 1000;
}

// Items x, x + 1, ... in holds: each hold at least one item, then until
// all are drawn or the hold has lasted `hold_ns` (0: no end). Returns the
// number drawn; fewer than the items when a hold found the targets changed.
template <typename DrawOne>
std::size_t DrawInSlices(NativeEffectPassEnvironment& env, const NativeFrameContext& context, std::size_t n,
                         std::int64_t hold_ns, NativeEffectPassLocks& locks, DrawOne&& draw_one) {
  std::size_t x = 0;
  while (x < n) {
    const bool drew = env.Hold(
        context,
        [&](NativeBackendRecorder& recorder) {
          // The carry is reset at both ends of a hold, so state carried between draws never
          // crosses from one hold into the next.
          env.ResetCarry();
          const std::int64_t start = env.NowNs();
          // The clock is read after an item, so even one that takes longer than the slice makes
          // progress. With a slice of 1,000,000 ns and items of 400,000 ns, the third item reaches
          // 1,200,000 and ends the hold; seven items take holds of 3, 3 and 1.
          do {
            draw_one(x, recorder);
            ++x;
          } while (x < n && !(hold_ns > 0 && env.NowNs() - start >= hold_ns));
          env.ResetCarry();
        },
        locks);
    if (!drew) break;
  }
  return x;
}

// The counters and the sets of logged texts live as long as the pass object and so span views and
// frames; the items of one view do not, apart from those handed on through the shared state.
class NativeFullFrameEffectsPass final : public NativeFramePass {
 public:
  NativeFullFrameEffectsPass(const GuestReader& reader, std::shared_ptr<NativeFullFrameModelsShared> shared,
                             std::unique_ptr<NativeEffectPassEnvironment> env)
      : reader_(reader), shared_(std::move(shared)), env_(std::move(env)) {}

  const char* Name() const override { return "effects"; }
  void Record(NativeFrameContext& context) override;

  NativeEffectsPassCounters counters;

 private:
  void StaleEye(const NativeMatrix& view);
  void CensusOf(const NativeEffectCollection& collection);

  GuestReader reader_;
  std::shared_ptr<NativeFullFrameModelsShared> shared_;
  std::unique_ptr<NativeEffectPassEnvironment> env_;
  // Keyed by slot 4, so an unsupported class is logged once in the life of the pass.
  std::set<std::uint32_t> unsupported_logged_;
  // Keyed by message text, not by object: many objects failing for the same reason give one log
  // line.
  std::set<std::string> failures_logged_;
};

// Recomputes the eye position from the view and compares it with the one the guest stored, adding
// at most one to the counter per call. It is a measurement only and changes nothing that is drawn.
void NativeFullFrameEffectsPass::StaleEye(const NativeMatrix& view) {
  const std::uint32_t record = Word(reader_, kGuestShaderReferenceAddress);
  if (record == 0) return;
  const float scale = std::bit_cast<float>(Word(reader_, kGuestEyeScaleAddress));
  const std::array<float, 3> eye = NativeGuestEyePosition(view, scale);
  // 0xFFFFFF40 + 192 is 0x100000000, so from this record on the offset would wrap to a low
  // address.
  if (record >= 0xFFFFFF40u) throw std::runtime_error("guest shader reference overflow");
  const std::uint8_t* stored = reader_.Bytes(record + 192, 16);
  for (int i = 0; i < 3; ++i) {
    // Compares bit patterns, not values: a difference in the last bit counts, and so does 0.0
    // against -0.0. This is why NativeGuestEyePosition has to keep its exact order of rounding.
    if (kuv::LoadBE32(stored + 4 * i) != std::bit_cast<std::uint32_t>(eye[i])) {
      ++counters.stale_guest_eye;
      return;
    }
  }
}

void NativeFullFrameEffectsPass::CensusOf(const NativeEffectCollection& collection) {
  std::vector<NativeCoverageObservation> batch;
  batch.reserve(collection.immediate.size() + collection.filed.size());
  for (const std::vector<NativeEffectItem>* list : {&collection.immediate, &collection.filed}) {
    for (const NativeEffectItem& item : *list) {
      NativeCoverageObservation note;
      note.vtable = ReadGuestEffectClassIdentity(reader_, item.object).vtable;
      if (item.classKind == kEmptySlot4Kind) {
        note.state = NativeCoverageState::Parity;
        note.reason = "empty_slot4";
        note.slot = item.drawFunction;
      } else {
        note.state = NativeCoverageState::Covered;
        note.reason = "effects";
      }
      batch.push_back(note);
    }
  }
  env_->CensusBatch(batch);
  for (const NativeEffectUnknownClass& record : collection.unknownClasses) {
    const NativeEffectClassRow* row = FindNativeEffectClassRow(record.drawFunction);
    // The models pass draws these classes, so noting them here would report them as missing
    // effects.
    if (row != nullptr && row->drawn_by_models) continue;
    env_->Census(row != nullptr ? NativeCoverageState::Parity : NativeCoverageState::Uncovered, record.vtable, "",
                 row != nullptr ? "effect_debug_only" : "effect_no_builder", record.count,
                 fmt::format("slot=0x{:08X}", record.drawFunction));
  }
  env_->Census(NativeCoverageState::Uncovered, 0, "effect_object", "effect_unknown_mode",
               static_cast<std::uint32_t>(collection.badSortMode), "");
  env_->Census(NativeCoverageState::Parity, 0, "effect_object", "undrawn_key",
               static_cast<std::uint32_t>(collection.undrawnKeys), "");
  for (const NativeEffectFailure& failure : collection.failures) {
    // A failure without a vtable has no class to be listed under, so it is given the name
    // "effect_object" instead.
    env_->Census(NativeCoverageState::Uncovered, failure.vtable, failure.vtable == 0 ? "effect_object" : "",
                 "effect_object_failed", 1, failure.message);
  }
}

void NativeFullFrameEffectsPass::Record(NativeFrameContext& context) {
  // Cleared before any early return. Otherwise a view without effects would pass the previous
  // view's items, and a wrong count, to the transparent pass.
  shared_->effect_items.clear();
  shared_->effect_count = 0;
  if (context.scene == 0 || context.owner == 0 || context.scene_record == 0 || !env_->HasPassCamera()) return;

  GuestPageCache cache(reader_, nullptr);
  const std::uint32_t manager = FindNativeWorldObjectByClass(cache, context.owner, kEffectObjectManagerClass);
  if (manager == 0) {
    ++counters.absent;
    return;
  }
  // Effects and map effects share one run of sequence numbers behind the model records. With 100
  // records and 5 map effects that go first, effects start at 105; when effects go first they
  // start at 100, and the transparent pass puts the map effects behind them.
  const std::uint32_t base =
      shared_->record_count + (shared_->map_effects_first ? shared_->map_effect_count : 0u);
  std::uint32_t sequence = base;
  // A context without frame inputs is treated as showing a new scene.
  const bool fresh = context.frame == nullptr || context.frame->tick_frame;
  if (!fresh) ++counters.held_frames;
  const NativeMatrix view = env_->PassView();
  NativeEffectCollection collection;
  // A failed collection is reported and the view goes on without effects: the shared list and
  // count are still empty from the start of this method.
  try {
    collection = CollectNativeManagerEffects(reader_, manager, context.scene_record, view, sequence, fresh);
  } catch (const std::exception& error) {
    env_->Declined("effects", error.what());
    return;
  }
  StaleEye(view);
  // Measured by how far the collector moved the sequence, not by the size of a list, so the map
  // effects start behind the last number it gave out.
  shared_->effect_count = sequence - base;
  const bool census = env_->CensusOn();
  if (census) CensusOf(collection);

  counters.total += collection.failures.size();
  for (const NativeEffectFailure& failure : collection.failures) {
    // Tested before the insert, so once the set is full no further failure is logged, not even a
    // new one. The total above still counts them all.
    if (failures_logged_.size() >= kNativeEffectFailureTexts) break;
    if (!failures_logged_.insert(failure.message).second) continue;
    env_->Log(fmt::format("Native full frame effects: object {:#x} (vtable {:#x}, slot 4 {:#x}) not drawn: {}",
                          failure.object, failure.vtable, failure.drawFunction, failure.message));
  }
  for (const std::uint32_t slot4 : collection.unknownDrawFunctions) {
    if (!unsupported_logged_.insert(slot4).second) continue;
    const NativeEffectClassRow* row = FindNativeEffectClassRow(slot4);
    env_->Log(fmt::format("Native full frame effects: unsupported class {} (slot 4 {:#x}, {})",
                          row != nullptr ? row->name : "unknown", slot4,
                          row != nullptr && row->drawn_by_models ? "no effect builder; drawn by the models pass"
                                                                 : "not drawn"));
  }

  std::uint64_t drawn = 0;
  std::vector<NativeEffectItem>& immediate = collection.immediate;
  if (!immediate.empty()) {
    NativeEffectPassLocks locks;
    std::uint64_t declined = 0;
    if (env_->BeginTargets(context, locks)) {
      // Vertices are encoded before the first hold, so this work does not use up the time slice of
      // the draws.
      env_->EncodeVertices(immediate);
      env_->BeginCarry();
      const NativeEffectSliceResult slices =
          RecordNativeEffectItemsInSlices(*env_, context, immediate, declined, locks);
      drawn = slices.draws;
      const std::size_t x = slices.items;
      // Items not reached because the targets changed are noted as stale: 10 immediate items with
      // 6 done give a count of 4.
      if (x < immediate.size() && census) {
        env_->Census(NativeCoverageState::Uncovered, 0, "pass:effects", "stale", immediate.size() - x, "");
      }
      counters.lock_slices += locks.slices;
    } else if (census) {
      env_->Census(NativeCoverageState::Uncovered, 0, "pass:effects", "no_targets", immediate.size(), "");
    }
  }

  env_->PublishStatistics(static_cast<std::uint32_t>(collection.visited),
                          static_cast<std::uint32_t>(collection.filed.size()), static_cast<std::uint32_t>(drawn));
  ++counters.frames;
  if (LogFrame(counters.frames)) {
    env_->Log(fmt::format(
        "Native full frame effects: frames={} manager={:#x} visited={} culled={} hidden={} immediate={} drawn={} "
        "filed={} undrawn_keys={} unsupported={} failed={} (total {}) absent={} stale_guest_eye={} held_frames={} "
        "lock_slices={}",
        counters.frames, manager, collection.visited, collection.culled, collection.hidden, immediate.size(), drawn,
        collection.filed.size(), collection.undrawnKeys, collection.unsupported, collection.failures.size(),
        counters.total, counters.absent, counters.stale_guest_eye, counters.held_frames, counters.lock_slices));
  }
  // Handed over last, because the statistics and the log line above still read the size of this
  // list.
  shared_->effect_items = std::move(collection.filed);
}

// Gives a map effect the form of an effect item, so that both can go through the same encoding and
// drawing. The draws are moved out, so the source item is spent afterwards.
NativeEffectItem AsEffectItem(NativeMapEffectItem&& item) {
  NativeEffectItem effect;
  effect.bucketKey = item.bucket;
  effect.sequence = item.sequence;
  effect.object = item.object;
  effect.drawFunction = item.slot4;
  effect.classKind = item.kind;
  effect.draws = std::move(item.draws);
  return effect;
}

class NativeFullFrameTransparentPass final : public NativeFramePass {
 public:
  NativeFullFrameTransparentPass(const GuestReader& reader, std::shared_ptr<NativeFullFrameModelsShared> shared,
                                 std::unique_ptr<NativeEffectPassEnvironment> env)
      : reader_(reader), shared_(std::move(shared)), env_(std::move(env)) {}

  const char* Name() const override { return "transparent"; }
  void Record(NativeFrameContext& context) override;

  NativeTransparentPassCounters counters;

 private:
  GuestReader reader_;
  std::shared_ptr<NativeFullFrameModelsShared> shared_;
  std::unique_ptr<NativeEffectPassEnvironment> env_;
};

void NativeFullFrameTransparentPass::Record(NativeFrameContext& context) {
  // Exchanged rather than read, so the shared state is emptied even when this method returns
  // early, and nothing is left for a later view to draw again.
  std::shared_ptr<NativeFullFrameModelFrame> frame = std::exchange(shared_->transparent_frame, nullptr);
  std::vector<NativeEffectItem> effects = std::exchange(shared_->effect_items, {});
  std::vector<NativeEffectItem> map_effects;
  {
    std::vector<NativeMapEffectItem> taken = std::exchange(shared_->map_effect_items, {});
    // The counterpart of the base in the effects pass. With 100 records and 8 effects, map effects
    // start at 108 when effects go first, or at 100 when they go first themselves.
    const std::uint32_t base = shared_->record_count + (shared_->map_effects_first ? 0u : shared_->effect_count);
    map_effects.reserve(taken.size());
    for (NativeMapEffectItem& item : taken) {
      // Map items arrive with numbers relative to their own list. The base must be added before
      // the conversion copies the number.
      item.sequence += base;
      map_effects.push_back(AsEffectItem(std::move(item)));
    }
  }
  const std::size_t model_items = frame != nullptr ? frame->items.size() : 0;
  if ((model_items == 0 && effects.empty() && map_effects.empty()) || context.scene == 0 || !env_->HasPassCamera()) {
    return;
  }

  NativeEffectPassLocks locks;
  if (!env_->BeginTargets(context, locks)) {
    if (env_->CensusOn()) {
      env_->Census(NativeCoverageState::Uncovered, 0, "pass:transparent", "no_targets",
                   model_items + effects.size() + map_effects.size(), "");
    }
    return;
  }
  env_->EncodeVertices(effects);
  env_->EncodeVertices(map_effects);
  env_->BeginCarry();

  // Both sizes are taken now because the vectors are moved into the merge lists below, while the
  // log still needs the counts.
  const std::size_t effect_count = effects.size();
  const std::size_t map_effect_count = map_effects.size();
  std::uint64_t effect_draws = 0;
  std::uint64_t effect_declined = 0;
  std::vector<NativeTransparentItem> models;
  models.reserve(model_items);
  for (std::size_t i = 0; i < model_items; ++i) {
    const NativeFullFrameModelItem& item = frame->items[i];
    // The closure holds the frame by shared pointer and the item by index, so the model data stays
    // alive for as long as the closure does. The carry is reset first, so a batch does not start
    // from state that a preceding effect left.
    models.push_back({item.bucket, item.sequence, [this, frame, i](NativeBackendRecorder& recorder) {
                        env_->ResetCarry();
                        env_->RecordModelItem(recorder, frame, i);
                      }});
  }
  std::vector<std::vector<NativeTransparentItem>> lists;
  lists.push_back(std::move(models));
  lists.push_back(NativeEffectTransparentItems(std::move(effects), *env_, effect_draws, effect_declined));
  lists.push_back(NativeEffectTransparentItems(std::move(map_effects), *env_, effect_draws, effect_declined));
  std::vector<NativeTransparentItem> merged = MergeNativeTransparentItems(std::move(lists));

  // The effect counters are raised inside these closures, so they cover only the items really
  // reached. Sorting models and effects into one list beforehand lets a slice end between any two
  // of them.
  const std::size_t x = DrawInSlices(*env_, context, merged.size(), HoldNs(*env_), locks,
                                     [&](std::size_t i, NativeBackendRecorder& recorder) { merged[i].record(recorder); });
  if (x < merged.size()) {
    // Counts views that stopped early, not items; the number of items left goes to the census.
    ++counters.stale;
    if (env_->CensusOn()) {
      env_->Census(NativeCoverageState::Uncovered, 0, "pass:transparent", "stale", merged.size() - x, "");
    }
  }
  // Runs after an early stop too, since some of the frame's batches may have been recorded by
  // then.
  if (frame != nullptr) env_->Retain(frame, locks);

  const std::array<std::uint64_t, 2> carry = env_->CarryCounters();
  counters.activations += carry[0];
  counters.shared += carry[1];
  counters.effect_item_sum += effect_count;
  // Raised together with the item sum and cleared with it after each log line, so the logged mean
  // covers only the frames since the last line: at frame 1000 that is the 996 frames after frame
  // 4. The increment here also keeps the divisor above zero.
  ++counters.counted_frames;
  ++counters.frames;
  if (LogFrame(counters.frames)) {
    env_->Log(fmt::format(
        "Native full frame transparent: frames={} model_batches={} effect_items={} map_effect_items={} "
        "merged_items={} effect_draws={} effect_declined={} effect_items_mean={:.1f} activations={} shared={} "
        "(total {}/{}) stale={} lock_slices={} lock_ms={:.3f} lock_longest_ms={:.3f}",
        counters.frames, model_items, effect_count, map_effect_count, merged.size(), effect_draws, effect_declined,
        static_cast<double>(counters.effect_item_sum) / static_cast<double>(counters.counted_frames), carry[0],
        carry[1], counters.activations, counters.shared, counters.stale, locks.slices,
        static_cast<double>(locks.total_ns) / 1e6, static_cast<double>(locks.longest_ns) / 1e6));
    counters.effect_item_sum = 0;
    counters.counted_frames = 0;
  }
}

}  // namespace

// The two results differ: `items` is how many items were reached, `draws` the sum of what
// RecordEffectItem returned for them. Compare `items` with the size of the span to tell whether
// the work was finished.
NativeEffectSliceResult RecordNativeEffectItemsInSlices(NativeEffectPassEnvironment& environment,
                                                        const NativeFrameContext& context,
                                                        std::span<const NativeEffectItem> items,
                                                        std::uint64_t& declined, NativeEffectPassLocks& locks) {
  NativeEffectSliceResult result;
  result.items = DrawInSlices(environment, context, items.size(), HoldNs(environment), locks,
                              [&](std::size_t i, NativeBackendRecorder&) {
                                result.draws += environment.RecordEffectItem("effects", items[i], declined);
                              });
  return result;
}

const NativeEffectClassRow* FindNativeEffectClassRow(std::uint32_t slot4) {
  for (const NativeEffectClassRow& row : kEffectClasses) {
    if (row.slot4 == slot4) return &row;
  }
  return nullptr;
}

// `sequence` goes in as the first number to use and comes back advanced by the collector. The
// manager's class word is checked before its list is handed on, so an object of another class
// throws instead of being read as a list.
NativeEffectCollection CollectNativeManagerEffects(const GuestReader& reader, std::uint32_t manager,
                                                   std::uint32_t camera_source, const NativeMatrix& view,
                                                   std::uint32_t& sequence, bool fresh) {
  GuestPageCache cache(reader, nullptr);
  return ReadNativeEffectObjectManager<NativeEffectCollection>(cache, manager, [&](std::uint32_t list) {
    return CollectNativeEffects(reader, list, camera_source, view, sequence, fresh);
  });
}

// Each coordinate is the scaled dot product of the view's row 3 with the first three values of row
// 0, 1 or 2. With an identity rotation, a row 3 of (1, 2, 3) and a scale of -1, the result is (-1,
// -2, -3).
std::array<float, 3> NativeGuestEyePosition(const NativeMatrix& view, float scale) {
  const auto v = [&](int row, int column) { return static_cast<double>(view[4 * row + column]); };
  // Multiplies and adds in double with one rounding, then rounds to float. Each step must narrow
  // like this, because the result is compared bit by bit.
  const auto fused = [](double a, double b, float t) { return static_cast<float>(std::fma(a, b, double{t})); };
  float t = static_cast<float>(v(3, 0) * v(0, 0));
  t = fused(v(3, 1), v(0, 1), t);
  t = fused(v(3, 2), v(0, 2), t);
  const float x = scale * t;
  // y and z add their terms from column 2 down to 0, while x goes from 0 up to 2. Float sums
  // depend on their order, so making the three alike could change the last bit.
  t = static_cast<float>(v(3, 2) * v(1, 2));
  t = fused(v(3, 1), v(1, 1), t);
  t = fused(v(3, 0), v(1, 0), t);
  const float y = scale * t;
  t = static_cast<float>(v(3, 2) * v(2, 2));
  t = fused(v(3, 1), v(2, 1), t);
  t = fused(v(3, 0), v(2, 0), t);
  const float z = scale * t;
  return {x, y, z};
}

// The returned closures refer to the environment and both counters, so these must outlive the
// items. The transparent pass meets this by keeping the merged list and the counters in the same
// call.
std::vector<NativeTransparentItem> NativeEffectTransparentItems(std::vector<NativeEffectItem> items,
                                                                NativeEffectPassEnvironment& environment,
                                                                std::uint64_t& draws, std::uint64_t& declined) {
  std::vector<NativeTransparentItem> out;
  out.reserve(items.size());
  for (NativeEffectItem& item : items) {
    const std::uint16_t bucket = item.bucketKey;
    const std::uint32_t sequence = item.sequence;
    // Held by shared pointer so that copies of the closure share one item instead of each copying
    // its draws.
    auto shared = std::make_shared<const NativeEffectItem>(std::move(item));
    out.push_back({bucket, sequence, [&environment, &draws, &declined, shared](NativeBackendRecorder&) {
                     draws += environment.RecordEffectItem("transparent", *shared, declined);
                   }});
  }
  return out;
}

// Give this pass and the transparent pass the same shared object: filed effects and their count
// travel only through it.
std::unique_ptr<NativeFramePass> MakeNativeFullFrameEffectsPass(
    const GuestReader& reader, std::shared_ptr<NativeFullFrameModelsShared> shared,
    std::unique_ptr<NativeEffectPassEnvironment> environment) {
  return std::make_unique<NativeFullFrameEffectsPass>(reader, std::move(shared), std::move(environment));
}

std::unique_ptr<NativeFramePass> MakeNativeFullFrameTransparentPass(
    const GuestReader& reader, std::shared_ptr<NativeFullFrameModelsShared> shared,
    std::unique_ptr<NativeEffectPassEnvironment> environment) {
  return std::make_unique<NativeFullFrameTransparentPass>(reader, std::move(shared), std::move(environment));
}

// The cast is to a reference, so a pass of another type throws std::bad_cast. The returned
// counters are the live ones and last only as long as the pass.
const NativeEffectsPassCounters& NativeEffectsPassCountersOfForTest(const NativeFramePass& pass) {
  return dynamic_cast<const NativeFullFrameEffectsPass&>(pass).counters;
}

const NativeTransparentPassCounters& NativeTransparentPassCountersOfForTest(const NativeFramePass& pass) {
  return dynamic_cast<const NativeFullFrameTransparentPass&>(pass).counters;
}

}  // namespace qel::native
