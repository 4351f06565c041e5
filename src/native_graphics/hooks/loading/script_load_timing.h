#pragma once

// One timed guest call of a script dispatcher or map-building routine.
// Calls of at least 1 ms are logged with their label, mode and index; the
// time is inclusive (everything the routine calls, other timed routines
// too). Disabled, it reads no clock.

#include <cstdint>
#include <string_view>

namespace qel::native {

class ScriptLoadTiming final {
 public:
  // `api` must outlive the timing (the hooks pass static text).
  ScriptLoadTiming(std::string_view api, std::uint32_t mode, std::uint32_t index, bool enabled);
  ~ScriptLoadTiming() { End(); }
  ScriptLoadTiming(const ScriptLoadTiming&) = delete;
  ScriptLoadTiming& operator=(const ScriptLoadTiming&) = delete;

  // Logs the call when it took at least 1 ms; a second call does nothing.
  // Never throws: it also runs while a guest exception unwinds.
  void End() noexcept;

  bool enabled() const { return enabled_; }
  std::int64_t start_ns() const { return start_ns_; }

 private:
  std::string_view api_;
  std::uint32_t mode_;
  std::uint32_t index_;
  bool enabled_;
  std::int64_t start_ns_ = 0;
};

}  // namespace qel::native
