/*
 * Brackets frames and the passes inside them with GPU timestamps and turns the tick differences
 * into milliseconds. BeginFrame first collects finished frames, then claims a ring slot; passes
 * add timestamp pairs to it, and EndFrame resolves them and leaves the slot waiting for a later
 * read. Accumulate folds each frame read into per-name totals, which Report hands out and clears.
 * The index of the recording slot is the shared state: while it is negative, the pass and end
 * calls do nothing.
 */
#include "native_graphics/resources/native_gpu_pass_timings.h"

#include <algorithm>
#include <stdexcept>

#include "native_graphics/backend/native_render_backend.h"

namespace qel::native {

NativeGpuPassTimings::NativeGpuPassTimings(const NativeGpuPassTimingsConfig& config) : config_(config) {
  // The frame itself takes two timestamps and a pass two more, so four leave room for one pass.
  if (config.ring < 1 || config.slots < 4 || config.report_period < 1) {
    throw std::invalid_argument("GPU pass timings need a ring, four slots a frame and a report period");
  }
  ring_.resize(config.ring);
  frame_index_ = PassIndex("frame");
  interval_index_ = PassIndex("interval");
}

NativeGpuPassTimings::~NativeGpuPassTimings() = default;

// Names and statistics grow together, so one index serves both. Entries are not removed, which
// keeps the indices stored in waiting frames valid.
std::uint32_t NativeGpuPassTimings::PassIndex(std::string_view name) {
  const auto found = std::find(names_.begin(), names_.end(), name);
  if (found != names_.end()) return static_cast<std::uint32_t>(found - names_.begin());
  names_.emplace_back(name);
  statistics_.push_back(PassStatistics{std::string(name)});
  return static_cast<std::uint32_t>(names_.size() - 1);
}

// Forgetting the last frame read stops an interval from being computed between tick values of two
// back ends.
void NativeGpuPassTimings::ResetRing() {
  for (FrameSlot& slot : ring_) slot = FrameSlot{};
  current_ = -1;
  last_read_frame_ = -1;
}

bool NativeGpuPassTimings::BeginFrame(NativeRenderBackend& backend, NativeBackendRecorder& recorder) {
  if (unavailable_) return false;
  // Another back end needs its own timestamp set and frequency, so frames still waiting on the old
  // one are discarded.
  if (&backend != backend_) {
    timestamps_.reset();
    ResetRing();
    backend_ = &backend;
    ticks_per_second_ = backend.TimestampFrequency();
    if (ticks_per_second_ != 0) timestamps_ = backend.CreateTimestamps(config_.ring * config_.slots);
    if (!timestamps_ || ticks_per_second_ == 0) {
      unavailable_ = true;
      timestamps_.reset();
      return false;
    }
  }
  // A frame begun but not ended is dropped here; it was not resolved, so it has nothing to read.
  if (current_ >= 0) {
    ring_[static_cast<std::size_t>(current_)] = FrameSlot{};
    current_ = -1;
  }
  // Reading before the slot is chosen lets a frame that has just finished free the slot this one
  // needs.
  ReadFinishedFrames();
  // The number advances even for a skipped frame, so the gap shows when intervals are computed.
  // With a ring of 8, frame 9 uses slot 1.
  const std::uint64_t frame = frame_counter_++;
  const std::uint32_t index = static_cast<std::uint32_t>(frame % config_.ring);
  FrameSlot& slot = ring_[index];
  if (slot.state != SlotState::Free) {
    ++skipped_;
    return false;
  }
  slot.state = SlotState::Recording;
  slot.frame = frame;
  // Offsets 0 and 1 hold the frame's own begin and end, so passes start at 2.
  slot.next = 2;
  slot.passes.clear();
  recorder.WriteTimestamp(*timestamps_, index * config_.slots);
  current_ = static_cast<std::int32_t>(index);
  return true;
}

std::int32_t NativeGpuPassTimings::BeginPass(std::string_view name, NativeBackendRecorder& recorder) {
  if (current_ < 0) return -1;
  FrameSlot& slot = ring_[static_cast<std::size_t>(current_)];
  // With 64 slots a frame, passes use offsets 2 to 63, so 31 fit and the 32nd is counted as
  // dropped.
  if (slot.next + 2 > config_.slots) {
    ++dropped_spans_;
    return -1;
  }
  slot.passes.push_back(PassEntry{PassIndex(name), slot.next, slot.next + 1, false});
  slot.next += 2;
  recorder.WriteTimestamp(*timestamps_,
                          static_cast<std::uint32_t>(current_) * config_.slots + slot.passes.back().begin);
  return static_cast<std::int32_t>(slot.passes.size() - 1);
}

void NativeGpuPassTimings::EndPass(std::int32_t entry, NativeBackendRecorder& recorder) {
  if (entry < 0 || current_ < 0) return;
  FrameSlot& slot = ring_[static_cast<std::size_t>(current_)];
  if (static_cast<std::size_t>(entry) >= slot.passes.size()) return;
  PassEntry& pass = slot.passes[static_cast<std::size_t>(entry)];
  if (pass.ended) return;
  recorder.WriteTimestamp(*timestamps_, static_cast<std::uint32_t>(current_) * config_.slots + pass.end);
  pass.ended = true;
}

void NativeGpuPassTimings::EndFrame(NativeBackendRecorder& recorder) {
  if (current_ < 0) return;
  FrameSlot& slot = ring_[static_cast<std::size_t>(current_)];
  const std::uint32_t first = static_cast<std::uint32_t>(current_) * config_.slots;
  // Every index of the frame is written, so the resolve reads no stale one.
  for (const PassEntry& pass : slot.passes) {
    // The pass stays marked as not ended, so Accumulate counts it as invalid instead of using this
    // time.
    if (!pass.ended) recorder.WriteTimestamp(*timestamps_, first + pass.end);
  }
  recorder.WriteTimestamp(*timestamps_, first + 1);
  recorder.ResolveTimestamps(*timestamps_, first, slot.next);
  slot.state = SlotState::Waiting;
  current_ = -1;
}

// Frames are read oldest first and the loop stops at the first one not ready, so Accumulate sees
// them in frame order, which its interval check relies on.
void NativeGpuPassTimings::ReadFinishedFrames() {
  if (!timestamps_ || backend_ == nullptr) return;
  for (;;) {
    FrameSlot* oldest = nullptr;
    std::uint32_t index = 0;
    for (std::uint32_t i = 0; i < ring_.size(); ++i) {
      if (ring_[i].state == SlotState::Waiting && (oldest == nullptr || ring_[i].frame < oldest->frame)) {
        oldest = &ring_[i];
        index = i;
      }
    }
    if (oldest == nullptr) return;
    ticks_.assign(oldest->next, 0);
    if (!backend_->ReadTimestamps(*timestamps_, index * config_.slots, ticks_)) return;
    Accumulate(*oldest, ticks_);
    *oldest = FrameSlot{};
  }
}

// A negative value marks a pass absent from this frame. Passes sharing a name are summed first:
// two spans of 2 ms and 3 ms count as one frame of 5 ms, also for the maximum.
void NativeGpuPassTimings::Accumulate(const FrameSlot& slot, const std::vector<std::uint64_t>& ticks) {
  frame_values_.assign(names_.size(), -1.0);
  const auto add = [&](std::uint32_t pass, std::uint64_t delta) {
    // At 1,000,000 ticks per second, 5,000 ticks give 5 ms.
    const double ms = static_cast<double>(delta) * 1000.0 / static_cast<double>(ticks_per_second_);
    double& value = frame_values_[pass];
    value = value < 0.0 ? ms : value + ms;
  };
  if (ticks[1] < ticks[0]) {
    ++invalid_spans_;
  } else {
    add(frame_index_, ticks[1] - ticks[0]);
  }
  for (const PassEntry& pass : slot.passes) {
    if (!pass.ended || ticks[pass.end] < ticks[pass.begin]) {
      ++invalid_spans_;
    } else {
      add(pass.pass, ticks[pass.end] - ticks[pass.begin]);
    }
  }
  // The interval runs from one frame's begin to the next one's, so it needs consecutive frame
  // numbers; after a skipped frame there is none.
  if (last_read_frame_ >= 0 && static_cast<std::uint64_t>(last_read_frame_) + 1 == slot.frame &&
      ticks[0] >= last_begin_ticks_) {
    add(interval_index_, ticks[0] - last_begin_ticks_);
  }
  last_read_frame_ = static_cast<std::int64_t>(slot.frame);
  last_begin_ticks_ = ticks[0];
  for (std::size_t i = 0; i < statistics_.size(); ++i) {
    const double value = frame_values_[i];
    if (value < 0.0) continue;
    PassStatistics& entry = statistics_[i];
    ++entry.frames;
    entry.total_ms += value;
    entry.max_ms = std::max(entry.max_ms, value);
  }
  ++frames_read_;
  ++frames_read_total_;
}

// Forcing gives an early report but still needs at least one frame read. Only the numbers are
// cleared; names keep their indices for frames still in the ring.
bool NativeGpuPassTimings::Report(NativeGpuPassReport& out, bool force) {
  if (frames_read_ < config_.report_period && !(force && frames_read_ > 0)) return false;
  out = NativeGpuPassReport{};
  out.frames = frames_read_;
  out.skipped = skipped_;
  out.dropped_spans = dropped_spans_;
  out.invalid_spans = invalid_spans_;
  for (PassStatistics& entry : statistics_) {
    if (entry.frames > 0) out.passes.push_back({entry.name, entry.frames, entry.total_ms, entry.max_ms});
    entry.frames = 0;
    entry.total_ms = 0.0;
    entry.max_ms = 0.0;
  }
  frames_read_ = 0;
  skipped_ = 0;
  dropped_spans_ = 0;
  invalid_spans_ = 0;
  return true;
}

}  // namespace qel::native
