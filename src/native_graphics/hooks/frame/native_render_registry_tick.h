#pragma once

// The render registry's tick, once per between-frame step: it applies the
// hooks' events, walks the scene's render list once, reads the objects
// that can have changed into entries, publishes a new entry only where a
// read differs from the published one, and publishes a snapshot for the
// render side. A failing object costs its own entry and is retried later;
// no error leaves the tick.

#include <atomic>
#include <cstdint>

namespace kuv::memory {
class Memory;
}

namespace qel::native {

class NativeRenderRegistry;
struct NativeModelBufferSource;

// The options the tick reads, taken afresh at every tick.
struct NativeRenderTickOptions {
  // qel_native_render_registry, qel_native_full_frame or the full_frame gate.
  bool enabled = false;
  bool idle_skip = true;
  bool reuse_off = false;
  bool idle_audit = false;
  bool audit = false;
  bool coverage_census = false;
};
NativeRenderTickOptions CurrentNativeRenderTickOptions();

struct NativeRenderTickInputs {
  const std::uint8_t* memory_base = nullptr;
  // Its base must be `memory_base`; null takes the runtime's.
  const kuv::memory::Memory* memory = nullptr;
  // Null: no model buffer is tracked.
  const NativeModelBufferSource* buffers = nullptr;
  std::uint32_t scene = 0;
  std::uint64_t tick = 0;
  // The step ran no simulation step.
  bool render_only = false;
};

inline constexpr std::uint32_t kNativeMaxRenderListNodes = 131072;
// Classes of render objects whose derived constructor has not run yet.
inline constexpr std::uint32_t kNativeRenderObjectBaseClasses[2] = {0x82019A1C, 0x82019A2C};
// A live object leaves `live` after this many light-tick reads.
inline constexpr std::uint32_t kNativeLiveAgeLimit = 240;

void RunNativeRenderRegistryTick(NativeRenderRegistry& registry, const NativeRenderTickInputs& inputs,
                                 const NativeRenderTickOptions& options);

// The step's call: the process-wide registry, the runtime's memory and the
// current options.
// `buffers`: the tracked model buffers the layouts name (null: none).
void TickNativeRenderRegistry(const std::uint8_t* memory_base, std::uint32_t scene, std::uint64_t tick,
                              bool render_only, const NativeModelBufferSource* buffers = nullptr);

// Clears every table, set and the snapshot; the counters and serials stay.
void ResetNativeRenderRegistry(NativeRenderRegistry& registry);

// Process-wide: enabled ticks (for the statistics line's schedule) and
// ticks that failed.
struct NativeRenderTickCounters {
  std::atomic<std::uint64_t> enabled_ticks{0};
  std::atomic<std::uint64_t> failures{0};
  std::atomic<std::uint64_t> object_failures_logged{0};
};
NativeRenderTickCounters& RenderTickCounters();

}  // namespace qel::native
