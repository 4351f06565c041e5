/*
 * Two field-by-field copies turn a step grant into the record the motion map publishes and back
 * again.
 */
#pragma once

// The heartbeat's step grant as the motion map publishes it, and back.

#include <cstdint>

#include "native_graphics/hooks/frame/native_engine_step_grant.h"
#include "native_graphics/world/native_model_motion_map.h"

namespace qel::native {

inline NativeModelMotionPublished NativeModelMotionOfGrant(const NativeEngineStepGrant& grant) {
  NativeModelMotionPublished step;
  step.unlocked = grant.active;
  step.steps = grant.steps;
  step.tick = grant.tick;
  step.phase = grant.fraction;
  // The signed divisor travels as unsigned bits, and the cast in the reverse copy restores it: -1
  // is published as 0xFFFFFFFF and returns as -1.
  step.interpolate = static_cast<std::uint32_t>(grant.divisor);
  return step;
}

inline NativeEngineStepGrant NativeGrantOfModelMotion(const NativeModelMotionPublished& step) {
  return NativeEngineStepGrant{step.unlocked, step.steps, step.tick, step.phase,
                               static_cast<std::int32_t>(step.interpolate)};
}

}  // namespace qel::native
