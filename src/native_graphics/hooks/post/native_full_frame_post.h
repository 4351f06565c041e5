#pragma once

// The post of one native full frame, at the full-frame host's Finish step:
// the HDR scene resolved, the owner's native output surface, the guest's
// post chain planned from guest state and drawn through the bridge's post
// sink, the post's counters and log lines. Never throws; false (counted,
// logged, the text in `error` when given) lets the guest's finish stage run.
// Guest thread of the full frame; takes the bridge gate, then its mutex.

#include <cstdint>
#include <string>

namespace qel::native {

bool RecordNativeFullFramePost(std::uint8_t* guest_base, std::uint32_t post_owner, bool resolve_scene,
                               std::string* error, bool hold_history);

struct NativeFullFramePostCounters {
  std::uint64_t frames = 0;
  std::uint64_t failures = 0;
  std::uint64_t uninitialized = 0;
  std::uint64_t history_held = 0;
};
NativeFullFramePostCounters NativeFullFramePostCountersNow();

}  // namespace qel::native
