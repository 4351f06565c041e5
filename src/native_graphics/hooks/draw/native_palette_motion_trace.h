#pragma once

// How often each skinning palette source changes over the first N scene
// frames of the run (--qel_native_instance_motion_trace=N): each source
// (descriptor, values) is named once when first seen, hashed at every
// upload, and summarised once the window is over. At most 64 sources;
// runs once per process. Under the bridge mutex.

#include <cstdint>
#include <map>
#include <span>
#include <utility>

namespace qel::native {

class NativePaletteMotionTrace {
 public:
  static constexpr std::size_t kSourceLimit = 64;

  struct Source {
    std::uint32_t descriptor = 0;
    std::uint32_t values = 0;
    std::uint32_t registers = 0;
    std::uint32_t first_register = 0;
    bool global = false;
  };

  // `frames` is N, `frame` the scene frame now, `bytes` what was read.
  void Sample(std::uint32_t frames, std::uint64_t frame, const Source& source, std::span<const std::uint8_t> bytes);

  bool Done() const { return done_; }
  std::size_t SourceCount() const { return entries_.size(); }

 private:
  struct Entry {
    std::uint64_t last_frame = 0;
    std::uint64_t last_hash = 0;
    std::uint64_t samples = 0;
    std::uint64_t changes = 0;
    std::uint64_t same_frame_changes = 0;
    std::uint32_t registers = 0;
  };
  void Finish(std::uint32_t frames);

  std::map<std::pair<std::uint32_t, std::uint32_t>, Entry> entries_;
  std::uint64_t start_ = 0;
  bool done_ = false;
};

}  // namespace qel::native
