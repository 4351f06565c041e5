/*
 * Checks the native slot evaluation against the translated routine on live data. The guest ranges
 * the evaluation may write are listed first, then both sides run over them through RunAuditSides,
 * and the two captured results are compared word by word. Totals go to the shared audit
 * statistics, and differences are logged as long as the line allowance lasts. The region list must
 * be complete before either side runs, because it decides what is captured and compared.
 */
#include <spdlog/spdlog.h>

#include "kuv/logging.h"
#include "native_graphics/hooks/animation/skeletal_audit.h"
#include "native_graphics/hooks/animation/skeletal_evaluation.h"
#include "native_graphics/hooks/animation/skeletal_options.h"
#include "native_graphics/hooks/animation/skeletal_slot_records.h"
#include "native_graphics/hooks/override_boundary.h"

namespace qel::native {
namespace {

// Bounds the scratch buffers: a slot gives at most 1 + 2 * 4096 = 8193 regions.
constexpr std::uint32_t kAuditedRecordsMax = 4096;
constexpr std::uint32_t kObjectSlotsWord = 0x45C;
constexpr std::uint32_t kSlotStride = 104;

const char* RegionName(AuditRegionKind kind) {
  switch (kind) {
    case AuditRegionKind::kSlotBlending:
      return "slot_blending";
    case AuditRegionKind::kRecord:
      return "record";
    // AuditEvaluate lists only three kinds of region, so what reaches the default is a node local.
    default:
      return "local";
  }
}

// What a mismatch line needs beyond the region itself, gathered once per audited call and shared
// by all its lines.
struct EvaluationLine {
  std::uint8_t* base;
  std::uint32_t object;
  std::uint32_t slot;
  std::uint32_t records;
  std::uint32_t palette;
  // Taken from the capture made before the runs, since the evaluation itself may clear the byte.
  std::uint8_t blending_before;
};

void LogEvaluationMismatch(const EvaluationLine& e, const AuditRegion& region, std::uint32_t offset,
                           std::uint32_t native, std::uint32_t guest) {
  spdlog::logger* core = kuv::GetLoggerRaw(kuv::RegisterLogCategory("core"));
  if (core == nullptr || !core->should_log(spdlog::level::warn)) return;
  std::uint8_t* base = e.base;
  const std::uint32_t vtable = e.object != 0 ? GuestWord(base, e.object) : 0;
  // The slot's position in the object's slot array: a slot 208 bytes past its start is index 2. It
  // is -1 when no object is known.
  const std::int64_t slot_index =
      e.object != 0 ? static_cast<std::int64_t>(
                          static_cast<std::uint32_t>((e.slot - GuestWord(base, e.object + kObjectSlotsWord)) / kSlotStride))
                    : -1;
  std::uint32_t bone = 0;
  std::uint32_t channel = 0;
  std::uint32_t flags = 0;
  const std::uint32_t record = e.records + kSlotRecordBytes * static_cast<std::uint32_t>(region.index);
  // The slot's own region has index -1 and belongs to no record, so bone, channel and flags are
  // then printed as 0.
  if (region.index >= 0 && record != 0) {
    bone = GuestWord(base, record + kRecordBoneWord);
    channel = GuestWord(base, record + kRecordChannelWord);
  }
  if (channel != 0) flags = GuestWord(base, channel + kChannelFlagsWord);
  core->warn(
      "Native skeletal audit mismatch: eval object={:#x} vtable={:#x} slot={:#x} slot_index={} record={} bone={:#x} "
      "channel={:#x} flags={:#x} region={} address={:#x} offset={} native={:#010x} guest={:#010x} time={} end={} "
      "blending={} palette={:#x}",
      e.object, vtable, e.slot, slot_index, region.index, bone, channel, flags, RegionName(region.kind),
      region.address, offset, native, guest, std::bit_cast<float>(GuestWord(base, e.slot + kSlotTimeWord)),
      std::bit_cast<float>(GuestWord(base, e.slot + kSlotEndWord)), e.blending_before, e.palette);
}

}  // namespace

// Runs in place of the evaluation when the audit switch is on, with r3 as the slot. The slot's
// fields are copied to locals up front, because the context and guest memory may change during the
// runs.
void AuditEvaluate(OverrideCall& call) {
  PPCContext& ctx = call.ctx();
  std::uint8_t* base = call.base();
  SkeletalAuditStats& stats = AuditStats();
  AuditScratch& scratch = ThisThreadAuditScratch(AuditKind::kEvaluate);
  SkeletalThreadState& state = ThisThreadSkeletalState();
  const std::uint32_t slot = ctx.r3.u32;
  scratch.regions.clear();
  const std::uint32_t palette = GuestWord(base, slot + kSlotPaletteWord);
  const std::uint32_t records = GuestWord(base, slot + kSlotRecordsWord);
  const std::uint32_t count = GuestWord(base, slot + kSlotCountWord);
  // Too many records to capture: the call is counted as skipped and only the original runs.
  // Without a palette the count is ignored, as the evaluation does not use it either.
  if (palette != 0 && count > kAuditedRecordsMax) {
    stats.eval_skipped.fetch_add(1, std::memory_order_relaxed);
    call.CallOriginal();
    return;
  }
  // Must stay the first region, because `scratch.before[0]` is later read as the blending byte.
  // With no palette it is the only region, which checks that neither side touches it.
  scratch.regions.push_back({slot + kSlotBlendingByte, 1, -1, AuditRegionKind::kSlotBlending});
  for (std::uint32_t j = 0; palette != 0 && j < count; ++j) {
    const std::uint32_t record = records + kSlotRecordBytes * j;
    scratch.regions.push_back({record, kSlotRecordBytes, static_cast<std::int32_t>(j), AuditRegionKind::kRecord});
    const std::uint32_t bone = GuestWord(base, record + kRecordBoneWord);
    // Matches the test in WriteNodeLocal: a disabled bone gets no local, so its local pointer is
    // not followed. An enabled one adds the 64 bytes of a 4x4 matrix.
    if (*PPCHostAddress(base, bone + kBoneEnabledByte) != 0) {
      scratch.regions.push_back(
          {GuestWord(base, bone + kBoneLocalWord), 64, static_cast<std::int32_t>(j), AuditRegionKind::kLocal});
    }
  }
  call.MarkGuestVisible();
  RunAuditSides(
      base, scratch, FLAGS_qel_native_hook_timings_storage_(), state.times.audit_eval_native_ms,
      state.times.audit_eval_guest_ms,
      [&] {
        EnterGuestScalarMode(ctx);
        // Calls EvaluateSlot rather than the counted form, so the audit covers whichever of the
        // batched and scalar paths is switched on and leaves the evaluation's record counts alone.
        EvaluateSlot(base, slot);
      },
      [&] { call.CallOriginal(); });
  stats.eval_calls.fetch_add(1, std::memory_order_relaxed);
  const std::uint32_t object = state.update_object;
  if (object != 0) NoteAuditDistinct(AuditDistinctSet::kObjects, object);
  if (palette != 0) stats.eval_records.fetch_add(count, std::memory_order_relaxed);
  std::uint64_t bytes = 0;
  for (const AuditRegion& region : scratch.regions) bytes += region.size;
  stats.eval_bytes.fetch_add(bytes, std::memory_order_relaxed);
  const EvaluationLine line{base, object, slot, records, palette, scratch.before.empty() ? std::uint8_t{0} : scratch.before[0]};
  const std::uint64_t mismatches = CompareAuditWords(
      scratch.regions, scratch.native, scratch.guest,
      [&](const AuditRegion& region, std::uint32_t offset, std::uint32_t native, std::uint32_t guest) {
        // The allowance limits only the log lines; the mismatch count returned goes into the
        // statistics in full.
        if (TakeAuditMismatchLine(stats)) LogEvaluationMismatch(line, region, offset, native, guest);
      });
  if (mismatches != 0) {
    stats.eval_mismatched_calls.fetch_add(1, std::memory_order_relaxed);
    stats.eval_mismatched_words.fetch_add(mismatches, std::memory_order_relaxed);
  }
  MaybeReportAudit();
}

}  // namespace qel::native
