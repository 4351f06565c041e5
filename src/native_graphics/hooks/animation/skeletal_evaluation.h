#pragma once

// The guest's animation slot evaluation (0x821CE848) re-executed natively:
// every slot record's translation, Euler rotation and scale from keys or
// constants, the blend towards the bones' stored pose and the node local
// matrices, leaving the bytes the translated routine leaves.

#include <cstdint>

#include "kuv/ppc/ppc_context.h"
#include "native_graphics/hooks/animation/skeletal_thread_state.h"
#include "native_graphics/hooks/guest_override.h"

namespace qel::native {

class OverrideCall;

struct SlotEvaluation {
  std::uint32_t records = 0;
  std::uint32_t nodes = 0;
  bool blended = false;
};

// The processor's flush bits are clear. Batched or scalar per
// qel_native_skeletal_batched.
SlotEvaluation EvaluateSlot(std::uint8_t* base, std::uint32_t slot);
SlotEvaluation EvaluateSlotScalar(std::uint8_t* base, std::uint32_t slot);
// Rotations queued 64 at a time and computed four at a time, constant
// rotations memoised in `cache` (null: none) when the constants and the
// rounding mode allow.
SlotEvaluation EvaluateSlotBatched(std::uint8_t* base, std::uint32_t slot, SkeletalRotationCache* cache);
// EvaluateSlot, its records and blend added to `times` when given.
SlotEvaluation EvaluateSlotCounted(std::uint8_t* base, std::uint32_t slot, SkeletalTimes* times);

// The override at 0x821CE848: r3 the slot.
void sub_821CE848(PPCContext& ctx, std::uint8_t* base);
// Native beside translated for one slot; the translated bytes stay.
void AuditEvaluate(OverrideCall& call);

GuestOverride& SkeletalEvaluationOverride();

}  // namespace qel::native
