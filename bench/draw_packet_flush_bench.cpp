// Flushing 4,096 draw packets: serially on the producer against four
// geometry workers, in one run.
//
// The device recorders are stand-ins with a fixed cost per call: each call
// appends a small command record (op, arguments) to its recorder's command
// vector, about 100 bytes per draw with the bindings a draw changes, and
// SetConstantBlock also copies the block's bytes into the recorder's upload
// vector, as the Direct3D 12 recorder copies constants into its upload ring.
// A second set of runs adds a fixed amount of work per draw.

#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include "native_graphics/backend/draw_packets/native_draw_packet_recorder.h"
#include "native_graphics/backend/native_fnv.h"

namespace qel::native {
namespace {

constexpr std::uint32_t kPackets = 4096;
constexpr std::uint32_t kWorkers = 4;

class CostBuffer final : public NativeBackendBuffer {
 public:
  std::uint64_t Size() const override { return 1 << 24; }
};

class CostPipeline final : public NativeBackendPipeline {
 public:
  bool UsesBlendFactor() const override { return false; }
};

// Aligned so that two workers' recorders never share a cache line.
class alignas(64) CostRecorder final : public NativeBackendRecorder {
 public:
  explicit CostRecorder(std::size_t draw_work) : draw_work_(draw_work) {
    commands_.reserve(std::size_t{8} << 20);
    uploads_.reserve(1 << 22);
  }
  void NewFrame() {
    commands_.clear();
    uploads_.clear();
  }
  std::size_t CommandBytes() const { return commands_.size(); }

  void SetPipeline(NativeBackendPipeline& pipeline) override { Emit(1, &pipeline); }
  void SetConstantPatching(bool, std::uint32_t) override {}
  void SetPatchHint(bool) override {}
  void SetVertexBuffer(std::uint32_t slot, NativeBackendBuffer& buffer, std::uint32_t stride,
                       std::uint32_t offset) override {
    Emit(2, &buffer, slot, stride, offset);
  }
  void SetIndexBuffer(NativeBackendBuffer& buffer, bool indices32, std::uint32_t offset) override {
    Emit(3, &buffer, indices32, offset);
  }
  void SetTransientVertices(std::uint32_t slot, NativeByteSpan bytes, std::uint32_t stride) override {
    uploads_.insert(uploads_.end(), bytes.begin(), bytes.end());
    Emit(4, nullptr, slot, stride, static_cast<std::uint32_t>(bytes.size()));
  }
  void SetTopology(NativeBackendTopology topology) override { Emit(5, nullptr, static_cast<std::uint32_t>(topology)); }
  void SetBlendFactor(float, float, float, float) override { Emit(6, nullptr); }
  void SetConstants(NativeShaderStage stage, std::uint32_t slot, NativeByteSpan bytes) override {
    uploads_.insert(uploads_.end(), bytes.begin(), bytes.end());
    Emit(7, nullptr, static_cast<std::uint32_t>(stage), slot, static_cast<std::uint32_t>(uploads_.size()));
  }
  void SetConstantBlock(NativeShaderStage stage, std::uint32_t slot, NativeConstantBlock& block) override {
    SetConstants(stage, slot, block.bytes);
  }
  void SetTextures(NativeShaderStage stage, std::uint32_t slot, NativeBackendTexture* texture) override {
    Emit(8, texture, static_cast<std::uint32_t>(stage), slot);
  }
  void SetSamplers(NativeShaderStage stage, std::uint32_t slot, NativeBackendSampler* sampler) override {
    Emit(9, sampler, static_cast<std::uint32_t>(stage), slot);
  }
  void SetRenderTargets(std::span<NativeBackendRenderTarget* const> colors, NativeBackendRenderTarget* depth) override {
    Emit(10, depth, static_cast<std::uint32_t>(colors.size()));
  }
  void SetViewport(const NativeBackendViewport&) override { Emit(11, nullptr); }
  void SetScissor(const NativeBackendScissor&, bool enabled) override { Emit(12, nullptr, enabled); }
  void ClearColor(NativeBackendRenderTarget& target, const std::array<float, 4>&) override { Emit(13, &target); }
  void ClearDepthStencil(NativeBackendRenderTarget& target, bool, bool, float, std::uint8_t) override {
    Emit(14, &target);
  }
  void Draw(std::uint32_t vertex_count, std::uint32_t first_vertex) override {
    Emit(15, nullptr, vertex_count, first_vertex);
  }
  void DrawIndexed(std::uint32_t index_count, std::uint32_t first_index, std::int32_t base_vertex) override {
    DrawIndexedInstanced(index_count, 1, first_index, base_vertex, 0);
  }
  void DrawIndexedInstanced(std::uint32_t index_count, std::uint32_t instance_count, std::uint32_t first_index,
                            std::int32_t base_vertex, std::uint32_t first_instance) override {
    Emit(16, nullptr, index_count, instance_count, first_index, static_cast<std::uint32_t>(base_vertex),
         first_instance);
    // Stand-in for the device's draw preparation (state tracking, descriptor
    // tables): passes over the draw's last 96 bytes of commands.
    std::uint64_t digest = 0;
    for (std::size_t pass = 0; pass < draw_work_; ++pass) {
      digest = Fnv1a64(NativeByteSpan(commands_).last(96), digest);
    }
    benchmark::DoNotOptimize(digest);
  }
  void CopyTexture(NativeBackendTexture& destination, NativeBackendTexture&) override { Emit(17, &destination); }
  void ReleaseTexture(NativeBackendTexture& texture) override { Emit(18, &texture); }
  void ResolveTarget(NativeBackendTexture& destination, NativeBackendRenderTarget&) override { Emit(19, &destination); }
  void ResolveTexture(NativeBackendTexture& destination, NativeBackendRenderTarget&) override {
    Emit(20, &destination);
  }
  void UpdateBuffer(NativeBackendBuffer& buffer, std::uint32_t offset, NativeByteSpan) override {
    Emit(21, &buffer, offset);
  }
  void UpdateTexture(NativeBackendTexture& texture, NativeByteSpan) override { Emit(22, &texture); }
  void BeginQuery(NativeBackendQuery& query) override { Emit(23, &query); }
  void EndQuery(NativeBackendQuery& query) override { Emit(24, &query); }
  void WriteTimestamp(NativeBackendTimestamps& timestamps, std::uint32_t index) override {
    Emit(25, &timestamps, index);
  }
  void ResolveTimestamps(NativeBackendTimestamps& timestamps, std::uint32_t first, std::uint32_t count) override {
    Emit(26, &timestamps, first, count);
  }
  void PushState() override {}
  void PopState() override {}
  void RestoreAfterRawPass() override {}

 private:
  // One command record: op, object and up to five words, padded to 32 bytes.
  template <typename... Words>
  void Emit(std::uint32_t op, const void* object, Words... words) {
    std::array<std::uint32_t, 8> record{op, static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(object)),
                                        static_cast<std::uint32_t>(words)...};
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(record.data());
    commands_.insert(commands_.end(), bytes, bytes + sizeof record);
  }

  std::size_t draw_work_;
  std::vector<std::uint8_t> commands_;
  std::vector<std::uint8_t> uploads_;
  std::array<std::uint8_t, 64> padding_{};
};

// The device recorders outlive the recorders under test, so their command
// memory is warm and no iteration pays for first touches.
struct Devices {
  explicit Devices(std::size_t draw_work) {
    for (std::uint32_t i = 0; i <= kWorkers; ++i) all.push_back(std::make_unique<CostRecorder>(draw_work));
  }
  std::vector<std::unique_ptr<CostRecorder>> all;
};

struct FlushRig {
  FlushRig(Devices& devices, std::uint32_t worker_minimum) {
    NativeParallelRecorderConfig config;
    for (auto& device : devices.all) config.recorders.push_back(device.get());
    config.flush = [&devices](bool) {
      for (auto& device : devices.all) device->NewFrame();
    };
    config.worker_minimum = worker_minimum;
    recorder = std::make_unique<NativeParallelRecorder>(std::move(config));
  }

  // Every draw binds its own vertex range and object constants, so each is
  // a packet of its own and replays a vertex buffer, a constant block and
  // the draw (about 100 bytes of commands).
  void Capture(std::uint32_t packets) {
    recorder->SetPipeline(pipeline);
    recorder->SetIndexBuffer(indices, false, 0);
    std::array<std::uint8_t, 64> object{};
    const std::array<std::uint8_t, 256> material{};
    recorder->SetConstants(NativeShaderStage::Pixel, 0, material);
    for (std::uint32_t i = 0; i < packets; ++i) {
      std::memcpy(object.data(), &i, sizeof i);
      recorder->SetVertexBuffer(0, vertices, 32, i * 32);
      recorder->SetConstants(NativeShaderStage::Vertex, 0, object);
      recorder->DrawIndexed(36, 0, 0);
    }
  }

  std::unique_ptr<NativeParallelRecorder> recorder;
  CostPipeline pipeline;
  CostBuffer vertices;
  CostBuffer indices;
};

// Only the flush of 4,096 packets is timed, on one recorder whose pools are
// warm. Every other frame first flushes 31 packets serially, which leaves
// each frame's first segment predicted by a segment too small to stream, so
// the timed flush does all the recording (no early dispatch).
void FlushOnly(benchmark::State& state, std::uint32_t worker_minimum) {
  Devices devices(static_cast<std::size_t>(state.range(0)));
  FlushRig rig(devices, worker_minimum);
  std::uint64_t frame = 0;
  for (auto _ : state) {
    state.PauseTiming();
    rig.recorder->Reset();
    if (frame++ % 2 == 1) {
      rig.Capture(31);
      rig.recorder->Flush(true);
    }
    rig.Capture(kPackets);
    state.ResumeTiming();
    rig.recorder->Flush(false);
  }
  const NativeBackendStatistics stats = rig.recorder->Statistics();
  state.SetItemsProcessed(state.iterations() * kPackets);
  // Worker recording time of one flush (all workers together), microseconds.
  state.counters["worker_us"] =
      static_cast<double>(stats.recording_cpu_ns) / 1000.0 / static_cast<double>(state.iterations());
  state.counters["max_concurrent"] = stats.max_concurrent;
  state.counters["streamed_jobs"] = static_cast<double>(stats.streamed_jobs);
}

void BM_SerialFlush(benchmark::State& state) { FlushOnly(state, std::numeric_limits<std::uint32_t>::max()); }
void BM_ParallelFlush(benchmark::State& state) { FlushOnly(state, 32); }

// Whole frames on one recorder: capture, then the flush; from the second
// frame on, the parallel recorder streams chunks to workers during capture.
void Frames(benchmark::State& state, std::uint32_t worker_minimum) {
  Devices devices(static_cast<std::size_t>(state.range(0)));
  FlushRig rig(devices, worker_minimum);
  for (auto _ : state) {
    rig.recorder->Reset();
    rig.Capture(kPackets);
    rig.recorder->Flush(false);
  }
  state.SetItemsProcessed(state.iterations() * kPackets);
  state.counters["streamed_jobs"] = static_cast<double>(rig.recorder->Statistics().streamed_jobs);
}

void BM_SerialFrame(benchmark::State& state) { Frames(state, std::numeric_limits<std::uint32_t>::max()); }
void BM_ParallelFrame(benchmark::State& state) { Frames(state, 32); }

// The argument: passes of draw preparation per draw (0: the plain device that
// writes about 100 bytes per draw; 8: about a microsecond more per draw,
// nearer a Direct3D 12 draw with its state tracking).
BENCHMARK(BM_SerialFlush)->Arg(0)->Arg(8)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ParallelFlush)->Arg(0)->Arg(8)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SerialFrame)->Arg(0)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ParallelFrame)->Arg(0)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace qel::native
