/*
 * Recomputes one animation slot in guest memory, driven by the slot address in r3. The override
 * entry picks one of three paths: the audit, the native evaluation or the original routine. The
 * scalar evaluation runs in three passes whose order matters: each record is filled from keys or
 * constants, then blended towards its bone if the slot is blending, and only then scaled into the
 * node's local matrix. The records in guest memory carry the data from pass to pass, so a part
 * with no flag set keeps what an earlier evaluation left there.
 */
#include "native_graphics/hooks/animation/skeletal_evaluation.h"

#include "native_graphics/hooks/animation/skeletal_options.h"
#include "native_graphics/hooks/animation/skeletal_slot_records.h"
#include "native_graphics/hooks/override_boundary.h"
#include "native_graphics/world/native_skeletal_math.h"

namespace qel::native {
namespace {

// Rows lie 16 bytes apart and all four columns are written, so element (1, 2) lands 24 bytes past
// kRecordRows.
void StoreRows(std::uint8_t* base, std::uint32_t record, const NativeRotationRows& rows) {
  for (std::uint32_t r = 0; r < 3; ++r) {
    for (std::uint32_t c = 0; c < 4; ++c) SetGuestSingle(base, record + kRecordRows + 16 * r + 4 * c, rows[r][c]);
  }
}

}  // namespace

GuestOverride& SkeletalEvaluationOverride() {
  static GuestOverride site{"animation slot evaluation", 0x821CE848};
  return site;
}

// Turns the blend position into the weight k left for the bone's pose. Position 3 of length 4
// gives w = 0.75 and k = 0.25. The position is only read here, not advanced.
BlendStep StepSlotBlend(std::uint8_t* base, std::uint32_t slot, std::uint32_t count, double one) {
  double w = F(GuestSingle(base, slot + kSlotBlendPosition) / GuestSingle(base, slot + kSlotBlendLength));
  // Written as a negated comparison so that a NaN, such as 0 / 0 from an empty blend, also ends
  // the blend. The step that ends it still blends, with k = 0.
  if (!(one > w)) {
    *PPCHostAddress(base, slot + kSlotBlendingByte) = 0;
    w = one;
  }
  // Tested after the blending byte is cleared, so a slot without records can still finish its
  // blend.
  if (count == 0) return {};
  return {true, F(one - w)};
}

// Moves the record a fraction k of the way to the bone: from 2 towards 6 with k = 0.25 gives 3.
// The result replaces the record's own values, which WriteNodeLocal then reads.
void BlendRecordTowardsBone(std::uint8_t* base, std::uint32_t record, double k, double one, double zero) {
  const std::uint32_t bone = GuestWord(base, record + kRecordBoneWord);
  for (const std::uint32_t part : {kRecordTranslation, kRecordScale}) {
    const std::array<double, 3> r = GuestSingles3(base, record + part);
    const std::array<double, 3> b = GuestSingles3(base, bone + part);
    std::array<double, 3> v;
    // Product and sum are rounded separately here, while the rotation rows below use a fused
    // multiply-add. Exchanging the two forms can change the last bit.
    for (int c = 0; c < 3; ++c) v[c] = F(r[c] + F(F(b[c] - r[c]) * k));
    SetGuestSingles3(base, record + part, v);
  }
  std::array<std::array<double, 3>, 3> rows;
  for (std::uint32_t i = 0; i < 3; ++i) {
    const std::array<double, 3> r = GuestSingles3(base, record + kRecordRows + 16 * i);
    const std::array<double, 3> b = GuestSingles3(base, bone + kRecordRows + 16 * i);
    for (int c = 0; c < 3; ++c) rows[i][c] = F(std::fma(F(b[c] - r[c]), k, r[c]));
  }
  std::array<double, 3> side;
  // Interpolated rows are in general neither unit length nor perpendicular, so a basis is rebuilt
  // from rows 1 and 2, and row 0 is stored from its `side` output.
  BuildNativeOrthonormalBasis(rows[1], rows[2], side, one, zero);
  SetGuestSingles3(base, record + kRecordRows, side);
  SetGuestSingles3(base, record + kRecordRows + 16, rows[1]);
  SetGuestSingles3(base, record + kRecordRows + 32, rows[2]);
}

// Builds the 4x4 local from one record: row i of the rotation times scale i, then the translation
// as the last row. A bone whose enabled byte is 0 keeps its local, and false keeps it out of the
// node count.
bool WriteNodeLocal(std::uint8_t* base, std::uint32_t record) {
  const std::uint32_t bone = GuestWord(base, record + kRecordBoneWord);
  if (*PPCHostAddress(base, bone + kBoneEnabledByte) == 0) return false;
  const std::uint32_t local = GuestWord(base, bone + kBoneLocalWord);
  for (std::uint32_t i = 0; i < 3; ++i) {
    const double scale = GuestSingle(base, record + kRecordScale + 4 * i);
    for (std::uint32_t c = 0; c < 3; ++c) {
      SetGuestSingle(base, local + 16 * i + 4 * c, F(scale * GuestSingle(base, record + kRecordRows + 16 * i + 4 * c)));
    }
    // The fourth column is moved as a raw word, neither scaled nor converted, so its bits stay
    // exact. The translation row below is copied the same way, including the word after its three
    // components.
    SetGuestWord(base, local + 16 * i + 12, GuestWord(base, record + kRecordRows + 16 * i + 12));
  }
  for (std::uint32_t c = 0; c < 16; c += 4) SetGuestWord(base, local + 48 + c, GuestWord(base, record + kRecordTranslation + c));
  return true;
}

SlotEvaluation EvaluateSlotScalar(std::uint8_t* base, std::uint32_t slot) {
  SlotEvaluation result;
  const std::uint32_t palette = GuestWord(base, slot + kSlotPaletteWord);
  // Without a palette nothing is written, not even the blending byte, and the result reports no
  // records.
  if (palette == 0) return result;
  const double one = GuestSingle(base, kGuestOneAddress);
  const double zero = GuestSingle(base, kGuestZeroAddress);
  const SlotKey key = SelectSlotKey(GuestSingle(base, slot + kSlotTimeWord), GuestSingle(base, slot + kSlotEndWord), one);
  const std::uint32_t records = GuestWord(base, slot + kSlotRecordsWord);
  const std::uint32_t count = GuestWord(base, slot + kSlotCountWord);
  result.records = count;
  for (std::uint32_t j = 0; j < count; ++j) {
    const std::uint32_t record = records + kSlotRecordBytes * j;
    const std::uint32_t channel = GuestWord(base, record + kRecordChannelWord);
    const std::uint32_t flags = GuestWord(base, channel + kChannelFlagsWord);
    // Two neighbouring keys are read, and the fraction weighs one against the other.
    std::uint32_t e0 = KeyEntry(base, channel, key.key);
    std::uint32_t e1 = KeyEntry(base, channel, key.key + 1);
    if ((flags & kFlagTranslationKeys) != 0) {
      SetGuestSingles3(base, record + kRecordTranslation,
                  KeyedSlotPart(base, palette, e0, e1, key.fraction, one, channel + kChannelTranslationDivisor));
      // Keyed parts are packed in the order translation, rotation, scale, two entries each, and a
      // part without keys takes no room. From entry 10 with all three keyed, rotation starts at 12
      // and scale at 14; without translation keys, rotation starts at 10.
      e0 += 2;
      e1 += 2;
    }
    // Runs after the keyed form, so the constant wins if both flags are set. Rotation and scale
    // follow the same order.
    if ((flags & kFlagTranslationConstant) != 0) {
      CopyGuestWords3(base, channel + kChannelConstantTranslation, record + kRecordTranslation);
    }
    if ((flags & kFlagRotationKeys) != 0) {
      const std::array<double, 3> interp =
          Interpolate(PaletteVector(base, palette, e0), PaletteVector(base, palette, e1), key.fraction);
      // The divisor is inverted once and multiplied in; dividing each angle instead could round
      // differently.
      const double inverse = F(one / GuestSingle(base, channel + kChannelRotationDivisor));
      StoreRows(base, record,
                BuildNativeEulerRotationRows({F(inverse * interp[0]), F(inverse * interp[1]), F(inverse * interp[2])},
                                             one, zero));
      e0 += 2;
      e1 += 2;
    }
    if ((flags & kFlagRotationConstant) != 0) {
      StoreRows(base, record, BuildNativeEulerRotationRows(GuestSingles3(base, channel + kChannelConstantAngles), one, zero));
    }
    if ((flags & kFlagScaleKeys) != 0) {
      SetGuestSingles3(base, record + kRecordScale,
                  KeyedSlotPart(base, palette, e0, e1, key.fraction, one, channel + kChannelScaleDivisor));
    }
    if ((flags & kFlagScaleConstant) != 0) {
      CopyGuestWords3(base, channel + kChannelConstantScale, record + kRecordScale);
    }
  }
  // Waits until every record is evaluated, because the weight belongs to the whole slot. `blended`
  // is set even on the step that ends the blend.
  if (*PPCHostAddress(base, slot + kSlotBlendingByte) != 0) {
    result.blended = true;
    const BlendStep step = StepSlotBlend(base, slot, count, one);
    if (step.blend_records) {
      for (std::uint32_t j = 0; j < count; ++j) {
        BlendRecordTowardsBone(base, records + kSlotRecordBytes * j, step.k, one, zero);
      }
    }
  }
  for (std::uint32_t j = 0; j < count; ++j) result.nodes += WriteNodeLocal(base, records + kSlotRecordBytes * j) ? 1 : 0;
  return result;
}

// The switches are read on each call, so a change takes effect at the next slot. The rotation
// cache belongs to the calling thread and matters only to the batched path.
SlotEvaluation EvaluateSlot(std::uint8_t* base, std::uint32_t slot) {
  if (!FLAGS_qel_native_skeletal_batched_storage_()) return EvaluateSlotScalar(base, slot);
  SkeletalRotationCache* cache =
      FLAGS_qel_native_skeletal_rotation_cache_storage_() ? &ThisThreadSkeletalState().rotation_cache : nullptr;
  return EvaluateSlotBatched(base, slot, cache);
}

SlotEvaluation EvaluateSlotCounted(std::uint8_t* base, std::uint32_t slot, SkeletalTimes* times) {
  const SlotEvaluation result = EvaluateSlot(base, slot);
  if (times != nullptr) {
    times->eval_records += result.records;
    if (result.blended) {
      times->blended_calls += 1;
      times->blended_records += result.records;
    }
  }
  return result;
}

void sub_821CE848(PPCContext& ctx, std::uint8_t* base) {
  RunGuestOverride(SkeletalEvaluationOverride(), ctx, base, [](OverrideCall& call) {
    PPCContext& c = call.ctx();
    std::uint8_t* guest = call.base();
    const bool timing = FLAGS_qel_native_hook_timings_storage_();
    const std::int64_t t0 = timing ? SkeletalNowNs() : 0;
    SkeletalTimes* times = timing ? &ThisThreadSkeletalState().times : nullptr;
    // The audit comes before the evaluation switch, so it runs even when native evaluation is off.
    if (FLAGS_qel_native_skeletal_audit_storage_()) {
      AuditEvaluate(call);
    } else if (FLAGS_qel_native_skeletal_eval_storage_()) {
      call.MarkGuestVisible();
      // EvaluateSlot needs the flush bits clear; with them set, denormal values would turn into
      // zeros and the stored bits would differ.
      EnterGuestScalarMode(c);
      EvaluateSlotCounted(guest, c.r3.u32, times);
    } else {
      if (times != nullptr && GuestWord(guest, c.r3.u32 + kSlotPaletteWord) != 0) {
        // Counted before the original runs, since `c` is the live context and r3 may no longer
        // hold the slot afterwards.
        times->eval_records += GuestWord(guest, c.r3.u32 + kSlotCountWord);
      }
      call.CallOriginal();
    }
    if (times != nullptr) {
      const std::int64_t t1 = SkeletalNowNs();
      times->eval_ms += SkeletalElapsedMs(t0, t1);
      times->eval_calls += 1;
      MaybeReportTimes(*times, t1);
    }
  });
}

}  // namespace qel::native
