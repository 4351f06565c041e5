/*
 * Replaces the guest's bucket insert, which pushes an object onto the front of one of its owner's
 * linked lists, chosen by a sort key. The override samples the object if asked, then
 * DispatchNativeBucketObject picks the native insert, the guest's own, or an audit. An audit
 * predicts the result, lets the guest do the insert and compares guest memory with the prediction.
 * Objects the native path does not handle, or fails on, go to the guest function. Counters and
 * samples are shared by all calls.
 */
#include "native_graphics/hooks/scene/bucket_dispatch.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <map>
#include <mutex>
#include <vector>

#include "kuv/byte_order.h"
#include "native_graphics/bridge/guest_reader.h"
#include "native_graphics/bridge/guest_writes.h"
#include "native_graphics/hooks/frame/scene_frame_dispatch.h"
#include "native_graphics/hooks/override_boundary.h"
#include "native_graphics/hooks/override_install.h"
#include "native_graphics/bridge/guest_address_math.h"
#include "native_graphics/effects/native_effect_bucket_key.h"
#include "native_graphics/hooks/scene/scene_hooks_log.h"
#include "native_graphics/options/native_renderer_options.h"

namespace qel::native {
namespace {

constexpr const char* kName = "sub_821C0C00";
constexpr std::uint32_t kFpModeBits = 0x8040;
constexpr std::size_t kSampledFunctions = 32;
constexpr std::size_t kSamplesPerFunction = 4;
constexpr std::uint64_t kFailureLines = 8;
constexpr std::uint64_t kMismatchLines = 16;
constexpr std::uint64_t kCountLineEvery = 1'000'000;

GuestOverride g_bucket_insert{kName, kGuestBucketInsertAddress};

// Diagnostic record of which objects reach the insert, grouped by render function. The limits hold
// it to 32 functions of 4 objects, so at most 128 addresses.
struct SourceSamples {
  std::mutex mutex;
  std::map<std::uint32_t, std::vector<std::uint32_t>> objects;  // render function -> objects
};
SourceSamples& Samples() {
  static SourceSamples samples;
  return samples;
}

std::uint16_t ReadU16(const GuestReader& reader, std::uint32_t address) {
  return kuv::LoadBE16(reader.Bytes(address, 2));
}
std::uint8_t ReadU8(const GuestReader& reader, std::uint32_t address) { return *reader.Bytes(address, 1); }

// A byte store through the strict resolution of its aligned word.
void WriteGuestU8(const GuestReader& reader, std::uint32_t address, std::uint8_t value) {
  // Address 0x1003 resolves the word at 0x1000 and stores to its byte 3. Guest bytes keep their
  // order in memory, so the index needs no swap, and the other three bytes are not rewritten.
  std::uint8_t* word = ResolveGuestWriteBytes(reader, address & ~3u, 4, 4);
  std::atomic_ref<std::uint8_t>(word[address & 3u]).store(value, std::memory_order_relaxed);
}

bool DispatchOn() { return FLAGS_qel_native_bucket_dispatch_storage_(); }
bool AuditOn() { return FLAGS_qel_native_bucket_dispatch_audit_storage_(); }

void RunGuestInsert(PPCContext& ctx, std::uint8_t* base) { CallGuestPath(g_bucket_insert, ctx, base); }

// Logs an object the first time it is seen under its render function, which is read from offset 16
// of the object's vtable. Unreadable memory throws, and the caller ignores that.
void SampleSource(PPCContext& ctx, std::uint8_t* base) {
  const GuestReader reader(base);
  const std::uint32_t object = ctx.r3.u32;
  const std::uint32_t vtable = ReadGuestU32(reader, object);
  const std::uint32_t render = ReadGuestU32(reader, GuestOffset(vtable, 16));
  SourceSamples& samples = Samples();
  std::lock_guard lock(samples.mutex);
  auto found = samples.objects.find(render);
  if (found == samples.objects.end()) {
    // A full table only turns away new functions; those already listed can still gain objects.
    if (samples.objects.size() >= kSampledFunctions) return;
    found = samples.objects.emplace(render, std::vector<std::uint32_t>{}).first;
  }
  std::vector<std::uint32_t>& objects = found->second;
  if (objects.size() >= kSamplesPerFunction || std::find(objects.begin(), objects.end(), object) != objects.end()) {
    return;
  }
  objects.push_back(object);
  SceneHooksLog(kName, spdlog::level::info,
                "Native scene source: object={:#x} vtable={:#x} render={:#x} owner={:#x} mode={} parameter={:#x}",
                object, vtable, render, ReadGuestU32(reader, GuestOffset(object, kBucketObjectOwner)),
                ReadGuestU32(reader, GuestOffset(object, kBucketObjectSortMode)), ctx.r4.u32);
}

// Writes no guest object or list itself: the guest's insert does the work on all paths, exactly
// once, so a wrong prediction costs only a log line.
void AuditInsert(PPCContext& ctx, std::uint8_t* base) {
  const GuestReader reader(base);
  const std::uint32_t object = ctx.r3.u32;
  const std::uint32_t view = ctx.r4.u32;
  std::uint32_t kind = 0;
  try {
    kind = ClassifyNativeBucketObject(reader, object);
  } catch (const std::exception&) {
    // An object that cannot be read is treated like a hidden one and left to the guest function
    // without being counted as a check.
    kind = 0;
  }
  if (kind != 2) {
    RunGuestInsert(ctx, base);
    return;
  }
  // The same bits are cleared before the native insert computes its key, so the audit plans under
  // the same floating-point mode.
  ctx.fpscr &= ~kFpModeBits;
  NativeBucketCounters& counters = BucketCounters();
  NativeBucketPlan plan;
  std::uint32_t mode = 0;
  // The plan has to precede the guest's insert, which overwrites the list head that the plan
  // records as the expected link.
  try {
    plan = PlanNativeBucketInsert(reader, view, object);
    mode = ReadGuestU32(reader, GuestOffset(object, kBucketObjectSortMode));
  } catch (const std::exception& error) {
    const std::uint64_t failures = counters.audit_plan_failures.fetch_add(1) + 1;
    if (failures <= kFailureLines) {
      SceneHooksLog(kName, spdlog::level::err, "Native bucket audit plan failed: object={:#x} error={}", object,
                    error.what());
    }
    RunGuestInsert(ctx, base);
    return;
  }
  RunGuestInsert(ctx, base);
  // Read back after the guest's insert, so these are the values it stored, to be set against the
  // plan.
  const std::uint8_t low = ReadU8(reader, GuestOffset(object, kBucketObjectKeyLow));
  const std::uint8_t high = ReadU8(reader, GuestOffset(object, kBucketObjectKeyHigh));
  const std::uint32_t depth = ReadGuestU32(reader, GuestOffset(object, kBucketObjectDepth));
  const std::uint32_t link = ReadGuestU32(reader, GuestOffset(object, kBucketObjectLink));
  const std::uint32_t head = ReadGuestU32(reader, plan.slot);
  const std::uint64_t checks = counters.audit_checks.fetch_add(1) + 1;
  const auto planned_low = static_cast<std::uint8_t>(plan.key & 0xFF);
  const auto planned_high = static_cast<std::uint8_t>((plan.key >> 8) & 0xFF);
  const auto planned_depth = static_cast<std::uint32_t>(plan.key >> 32);
  // All five results must agree: both key bytes, the depth word, the object's link to the former
  // head, and the head now naming the object.
  const bool matches = low == planned_low && high == planned_high && depth == planned_depth &&
                       link == plan.previous_head && head == object;
  if (!matches) {
    const std::uint64_t mismatches = counters.audit_mismatches.fetch_add(1) + 1;
    if (mismatches <= kMismatchLines) {
      SceneHooksLog(kName, spdlog::level::err,
                    "Native bucket mismatch: object={:#x} mode={} key={:#x} bytes={:#x},{:#x}/{:#x},{:#x} "
                    "depth={:#x}/{:#x} link={:#x}/{:#x} slot={:#x} head={:#x}/{:#x}",
                    object, mode, plan.key & 0xFFFF, planned_low, planned_high, low, high, planned_depth, depth,
                    plan.previous_head, link, plan.slot, object, head);
    }
  }
  // Reports on the first check and then once per million, so a clean run still shows that the
  // audit is active.
  if (checks == 1 || checks % kCountLineEvery == 0) {
    SceneHooksLog(kName, spdlog::level::info, "Native bucket audit: checks={} mismatches={}", checks,
                  counters.audit_mismatches.load());
  }
}

void BucketInsertBody(OverrideCall& call) {
  if (FLAGS_qel_native_scene_adapter_audit_storage_()) {
    try {
      SampleSource(call.ctx(), call.base());
    } catch (const std::exception&) {
      // A sample is a diagnostic: an unreadable object is still sorted.
    }
  }
  // Comes before the dispatch because from there on guest memory may be changed, by the native
  // insert or by the guest's own.
  call.MarkGuestVisible();
  DispatchNativeBucketObject(call.ctx(), call.base(), false);
}

}  // namespace

// Returns 0 for a hidden object, 1 for sort mode 0, 2 for modes 1 and 2, and 3 for higher modes.
// Only class 2 is inserted natively or audited. The hidden test comes first, so the mode of a
// hidden object is not read.
std::uint32_t ClassifyNativeBucketObject(const GuestReader& reader, std::uint32_t object) {
  if (ReadU16(reader, GuestOffset(object, kBucketObjectHidden)) != 0) return 0;
  const std::uint32_t mode = ReadGuestU32(reader, GuestOffset(object, kBucketObjectSortMode));
  if (mode == 0) return 1;
  return mode <= 2 ? 2 : 3;
}

// Packs the bucket key twice in the lower half and the raw depth word in the upper. A key of
// 0x0123 with depth 1.0 (0x3F800000) gives 0x3F80000001230123.
std::uint64_t MakeNativeBucketKey(const GuestReader& reader, std::uint32_t view, std::uint32_t object) {
  const std::uint32_t depth_word = ReadGuestU32(reader, GuestOffset(view, kBucketViewDepth));
  float depth = 0.0f;
  // Copies the bits instead of converting the number: the key function needs the float, while the
  // packed key keeps the word as the guest stored it.
  std::memcpy(&depth, &depth_word, sizeof depth);
  const std::uint64_t key = MakeNativeEffectBucketKey(reader, view, object, depth);
  return key | (key << 16) | (std::uint64_t{depth_word} << 32);
}

// Reads only, which lets the audit and the native insert share it. The low key byte selects the
// list: 0x23 picks the head at 4 * 0x23 = 0x8C past the start of the owner's heads. The previous
// head is valid only until the next insert into that list.
NativeBucketPlan PlanNativeBucketInsert(const GuestReader& reader, std::uint32_t view, std::uint32_t object) {
  NativeBucketPlan plan;
  plan.key = MakeNativeBucketKey(reader, view, object);
  plan.owner = ReadGuestU32(reader, GuestOffset(object, kBucketObjectOwner));
  plan.slot = GuestOffset(plan.owner, kBucketOwnerHeads + 4 * (plan.key & 0xFF));
  plan.previous_head = ReadGuestU32(reader, plan.slot);
  return plan;
}

// All planning reads finish before the first write. With A at the head, inserting B sets B's link
// to A and then the head to B. The head is written last, so an earlier write that fails leaves the
// list as it was, and the list never leads to an object whose link is not yet set.
void InsertNativeBucketObject(const GuestReader& reader, std::uint32_t view, std::uint32_t object) {
  const NativeBucketPlan plan = PlanNativeBucketInsert(reader, view, object);
  WriteGuestU32(reader, GuestOffset(object, kBucketObjectDepth), static_cast<std::uint32_t>(plan.key >> 32));
  WriteGuestU8(reader, GuestOffset(object, kBucketObjectKeyLow), static_cast<std::uint8_t>(plan.key & 0xFF));
  WriteGuestU8(reader, GuestOffset(object, kBucketObjectKeyHigh), static_cast<std::uint8_t>((plan.key >> 8) & 0xFF));
  WriteGuestU32(reader, GuestOffset(object, kBucketObjectLink), plan.previous_head);
  WriteGuestU32(reader, plan.slot, object);
}

// True means the insert is done and the guest's must not run as well: it would find the object
// already at the head and link it to itself. It declines during an audit, which needs the guest's
// own result to compare.
bool TryNativeBucketInsert(PPCContext& ctx, std::uint8_t* base) {
  if (!DispatchOn() || AuditOn() || !SceneFrameDispatchActive()) return false;
  const std::uint32_t object = ctx.r3.u32;
  NativeBucketCounters& counters = BucketCounters();
  try {
    const GuestReader reader(base);
    // Hidden objects and other sort modes are declined before any state changes, and the guest
    // function deals with them.
    if (ClassifyNativeBucketObject(reader, object) != 2) return false;
    ctx.fpscr &= ~kFpModeBits;
    InsertNativeBucketObject(reader, ctx.r4.u32, object);
    const std::uint64_t inserts = counters.inserts.fetch_add(1) + 1;
    if (inserts == 1 || inserts % kCountLineEvery == 0) {
      SceneHooksLog(kName, spdlog::level::info, "Native bucket dispatch: inserts={} failures={}", inserts,
                    counters.insert_failures.load());
    }
    return true;
  } catch (const std::exception& error) {
    const std::uint64_t failures = counters.insert_failures.fetch_add(1) + 1;
    if (failures <= kFailureLines) {
      // Logging may throw too; swallowing that keeps the fallback to the guest path working.
      try {
        SceneHooksLog(kName, spdlog::level::err, "Native bucket dispatch fell back: object={:#x} error={}", object,
                      error.what());
      } catch (...) {
      }
    }
    return false;
  }
}

// An audit takes precedence and runs even when native dispatch is off or no scene frame is being
// dispatched. Pass already_tried when TryNativeBucketInsert has just declined this object, so that
// it goes straight to the guest's insert without a second attempt.
void DispatchNativeBucketObject(PPCContext& ctx, std::uint8_t* base, bool already_tried) {
  const bool audit = AuditOn();
  if (!audit && !(SceneFrameDispatchActive() && DispatchOn())) {
    RunGuestInsert(ctx, base);
    return;
  }
  if (!audit) {
    if (!already_tried && TryNativeBucketInsert(ctx, base)) return;
    RunGuestInsert(ctx, base);
    return;
  }
  AuditInsert(ctx, base);
}

void BucketInsertOverride(PPCContext& ctx, std::uint8_t* base) {
  RunGuestOverride(g_bucket_insert, ctx, base, &BucketInsertBody);
}

bool InstallBucketDispatchOverride() { return InstallGuestOverride(g_bucket_insert, &BucketInsertOverride); }

// One set for the whole process, created on first use and updated with atomic increments, so
// callers need no lock.
NativeBucketCounters& BucketCounters() {
  static NativeBucketCounters counters;
  return counters;
}

// Clears the samples as well as the counters, since a remembered object would otherwise not be
// sampled again.
void ResetBucketDispatchForTest() {
  NativeBucketCounters& counters = BucketCounters();
  counters.inserts = 0;
  counters.insert_failures = 0;
  counters.audit_checks = 0;
  counters.audit_mismatches = 0;
  counters.audit_plan_failures = 0;
  SourceSamples& samples = Samples();
  std::lock_guard lock(samples.mutex);
  samples.objects.clear();
}

// Gives the number of render functions first and the total of objects sampled under them second:
// two functions with 4 and 1 objects give {2, 5}.
std::pair<std::size_t, std::size_t> BucketSampleCountsForTest() {
  SourceSamples& samples = Samples();
  std::lock_guard lock(samples.mutex);
  std::size_t objects = 0;
  for (const auto& [render, sampled] : samples.objects) objects += sampled.size();
  return {samples.objects.size(), objects};
}

}  // namespace qel::native
