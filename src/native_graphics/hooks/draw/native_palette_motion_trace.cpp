/*
 * Counts how often the bytes of each palette source change, by comparing hashes from one upload to
 * the next. Sample keeps an entry per source until the first call past the window, which has
 * Finish log the totals and turns later calls into no-ops.
 */
#include "native_graphics/hooks/draw/native_palette_motion_trace.h"

#include <spdlog/spdlog.h>

#include "kuv/logging.h"
#include "native_graphics/backend/native_fnv.h"

namespace qel::native {

void NativePaletteMotionTrace::Sample(std::uint32_t frames, std::uint64_t frame, const Source& source,
                                      std::span<const std::uint8_t> bytes) {
  if (done_) return;
  if (start_ == 0) start_ = frame;
  // The window starts at the first sampled frame: with 3 frames from frame 10, frames 10 to 12
  // count and a call in 13 finishes.
  if (frame - start_ >= frames) {
    Finish(frames);
    return;
  }
  const std::pair key{source.descriptor, source.values};
  auto found = entries_.find(key);
  if (found == entries_.end()) {
    // At the limit new sources are dropped, while known ones go on being counted.
    if (entries_.size() >= kSourceLimit) return;
    found = entries_.emplace(key, Entry{}).first;
    found->second.registers = source.registers;
    kuv::GetLogger("core")->info(
        "Native palette identity: record={:#x} data={:#x} registers={} first={} global={} bytes={}",
        source.descriptor, source.values, source.registers, source.first_register, source.global ? 1 : 0,
        bytes.size());
  }
  const std::uint64_t hash = Fnv1a64(bytes);
  Entry& entry = found->second;
  // A repeat within a frame is no new sample, but its hash becomes the reference. Hashes A, B in
  // frame 5 and B in frame 6 give samples 2, changes 0, same_frame_changes 1.
  if (entry.samples != 0 && entry.last_frame == frame) {
    if (hash != entry.last_hash) ++entry.same_frame_changes;
    entry.last_hash = hash;
    return;
  }
  if (entry.samples != 0 && hash != entry.last_hash) ++entry.changes;
  ++entry.samples;
  entry.last_frame = frame;
  entry.last_hash = hash;
}

void NativePaletteMotionTrace::Finish(std::uint32_t frames) {
  const auto log = kuv::GetLogger("core");
  for (const auto& [key, entry] : entries_) {
    log->info("Native palette motion: record={:#x} data={:#x} registers={} samples={} changes={} same_frame_changes={}",
              key.first, key.second, entry.registers, entry.samples, entry.changes, entry.same_frame_changes);
  }
  log->info("Native palette motion: complete frames={} sources={}", frames, entries_.size());
  done_ = true;
  entries_.clear();
}

}  // namespace qel::native
