#pragma once

// The guest's depth-bucket insert 0x821C0C00 (r3 object, r4 view): every
// object that survives the visibility walk is linked at the head of one of
// its owner's 256 bucket lists. Objects of sort modes 1 and 2 can be
// inserted natively while the frame hooks' native dispatch runs; an audit
// runs the guest routine instead and compares its effects with the native
// plan.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <utility>

#include "kuv/ppc/ppc_context.h"

namespace qel::native {

class GuestReader;

inline constexpr std::uint32_t kGuestBucketInsertAddress = 0x821C0C00;

// Object and owner words of the insert.
inline constexpr std::uint32_t kBucketObjectOwner = 32;
inline constexpr std::uint32_t kBucketObjectKeyLow = 40;
inline constexpr std::uint32_t kBucketObjectKeyHigh = 41;
inline constexpr std::uint32_t kBucketObjectDepth = 44;
inline constexpr std::uint32_t kBucketObjectSortMode = 52;
inline constexpr std::uint32_t kBucketObjectLink = 60;
inline constexpr std::uint32_t kBucketObjectHidden = 64;
inline constexpr std::uint32_t kBucketOwnerHeads = 168;
inline constexpr std::uint32_t kBucketViewDepth = 40;

struct NativeBucketPlan {
  // The 16-bit key in bits 0-15 and 16-31, the depth word in bits 32-63.
  std::uint64_t key = 0;
  std::uint32_t owner = 0;
  std::uint32_t slot = 0;  // owner + 168 + 4 x the key's low byte
  std::uint32_t previous_head = 0;
};

// 0 hidden, 1 sort mode 0, 2 sort modes 1 and 2, 3 any higher mode.
std::uint32_t ClassifyNativeBucketObject(const GuestReader& reader, std::uint32_t object);
// The depth word at view +40 and the object's bucket key for it.
std::uint64_t MakeNativeBucketKey(const GuestReader& reader, std::uint32_t view, std::uint32_t object);
// Nothing is written.
NativeBucketPlan PlanNativeBucketInsert(const GuestReader& reader, std::uint32_t view, std::uint32_t object);
// Plans, then stores depth, key bytes, link and the new head in the guest's
// order.
void InsertNativeBucketObject(const GuestReader& reader, std::uint32_t view, std::uint32_t object);

// True when the object (ctx r3, view r4) was inserted natively; false when
// the caller must dispatch it otherwise. Never throws.
bool TryNativeBucketInsert(PPCContext& ctx, std::uint8_t* base);
// Leaves the object sorted: natively, by the guest routine, or by the guest
// routine under the audit. `already_tried`: the native insert was tried.
// Failures of the guest routine propagate.
void DispatchNativeBucketObject(PPCContext& ctx, std::uint8_t* base, bool already_tried);

// The override of 0x821C0C00.
void BucketInsertOverride(PPCContext& ctx, std::uint8_t* base);
bool InstallBucketDispatchOverride();

struct NativeBucketCounters {
  std::atomic<std::uint64_t> inserts{0};
  std::atomic<std::uint64_t> insert_failures{0};
  std::atomic<std::uint64_t> audit_checks{0};
  std::atomic<std::uint64_t> audit_mismatches{0};
  std::atomic<std::uint64_t> audit_plan_failures{0};
};
NativeBucketCounters& BucketCounters();

// For tests: the counters and the sample table start empty.
void ResetBucketDispatchForTest();
// For tests: render functions sampled and objects sampled in all.
std::pair<std::size_t, std::size_t> BucketSampleCountsForTest();

}  // namespace qel::native
