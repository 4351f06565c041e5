// One frame through the full scene as the render entry drives it, on the
// fake surface back end: the begin (its clears), the frame's draws into the
// scene's colour target, the end with its resolve, the ordinary output and
// the frame output. Paired in one run: the frame with the native draw count
// that tells the output the scene drew (one increment a draw) against the
// same frame and draws without it; the counter "ratio" is the counted
// frame's time over the uncounted one's.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>

#include "kuv/byte_order.h"
#include "kuv/memory/memory.h"
#include "native_graphics/bridge/guest_reader.h"
#include "native_graphics/hooks/frame/native_frame_output.h"
#include "native_graphics/hooks/frame/native_full_scene.h"
#include "resources/surface_recording_backend.h"

namespace qel::native {
namespace {

constexpr std::uint32_t kOwner = 0x82011000;
constexpr std::uint32_t kDevice = 0x82012000;
constexpr std::uint32_t kColourSurface = 0x82011100;
constexpr std::uint32_t kOutputSurface = 0x82011140;
constexpr std::uint32_t kSize = 64;
constexpr int kDrawsPerFrame = 16;

struct SceneFrame {
  SceneFrame() {
    Commit(0x82000000, 0x20000);
    Commit(kGuestSceneClearColourAddress & ~0xFFFu, 0x1000);
    Word(kOwner + kSceneOwnerDeviceOffset, kDevice);
    Word(kOwner + kSceneOwnerWidthOffset, kSize);
    Word(kOwner + kSceneOwnerHeightOffset, kSize);
    Word(kOwner + kSceneOwnerOutputSurfaceOffset, kOutputSurface);
    Word(kDevice + kGuestDeviceColourSurfaceOffset, kColourSurface);
    kuv::StoreBEFloat(memory.TranslateVirtual(kGuestSceneClearDepthAddress), 1.0f);
    descriptions[kColourSurface] = {kSize, kSize, 0x18280186, 0};
    descriptions[kOutputSurface] = {kSize, kSize, 0x1A220186, 0};
    services.surface_descriptions = &descriptions;
    services.backend = [this]() -> NativeRenderBackend& { return backend; };
    services.recorder = [this]() -> NativeBackendRecorder& { return backend.recorder; };
  }
  void Commit(std::uint32_t address, std::uint32_t size) {
    memory.LookupHeap(address)->AllocFixed(address, size,
                                           kuv::memory::kMemoryAllocationReserve | kuv::memory::kMemoryAllocationCommit,
                                           kuv::memory::kMemoryProtectRead | kuv::memory::kMemoryProtectWrite);
  }
  void Word(std::uint32_t address, std::uint32_t value) { kuv::StoreBE32(memory.TranslateVirtual(address), value); }

  // One frame; `counted` feeds the scene's draw count.
  void Run(bool counted) {
    services.indexed_draw_count = counted ? std::function<std::uint64_t()>([this] { return draws; })
                                          : std::function<std::uint64_t()>();
    BeginNativeFullSceneLocked(state, services, options, reader, kOwner);
    NativeFullScene& scene = state.scenes.at(kOwner);
    NativeBackendRenderTarget* const targets[] = {scene.render_surface.target.get()};
    for (int draw = 0; draw < kDrawsPerFrame; ++draw) {
      backend.recorder.SetRenderTargets(targets, nullptr);
      backend.recorder.DrawIndexed(6, 0, 0);
      if (counted) ++draws;
    }
    EndNativeFullSceneLocked(state, services, options, reader, kOwner, 1);
    PrepareOrdinaryOutputLocked(state, services, reader, kOwner);
    state.scenes.at(kOwner).output_surface->written = true;
    OutputNativeFrameLocked(state, output_state, services, output_services, output_options, kOwner);
    backend.recorder.calls.clear();
  }

  kuv::memory::Memory memory;
  GuestReader reader{memory.virtual_membase(), &memory};
  testing::SurfaceBackend backend;
  NativeGuestSurfaceDescriptions descriptions;
  NativeSceneServices services;
  NativeSceneOptions options;
  NativeFullSceneState state;
  NativeFrameOutputState output_state;
  NativeFrameOutputServices output_services;
  NativeFrameOutputOptions output_options;
  std::uint64_t draws = 0;
};

SceneFrame& Frame() {
  static SceneFrame frame;
  return frame;
}

// Both sides in blocks of 64 frames in each iteration, taking turns to go
// first, so that both see the same load.
void BM_FullSceneFrameCountedOverUncounted(benchmark::State& state) {
  SceneFrame& frame = Frame();
  using Clock = std::chrono::steady_clock;
  Clock::duration counted{};
  Clock::duration uncounted{};
  bool counted_first = true;
  const auto block = [&frame](bool count) {
    const Clock::time_point start = Clock::now();
    for (int i = 0; i < 64; ++i) frame.Run(count);
    return Clock::now() - start;
  };
  for (auto _ : state) {
    if (counted_first) {
      counted += block(true);
      uncounted += block(false);
    } else {
      uncounted += block(false);
      counted += block(true);
    }
    counted_first = !counted_first;
  }
  state.counters["ratio"] = static_cast<double>(counted.count()) / static_cast<double>(uncounted.count());
  state.counters["counted_frames"] = static_cast<double>(frame.state.indexed_output_frames);
}
BENCHMARK(BM_FullSceneFrameCountedOverUncounted)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace qel::native
