// The velocity re-render against the recorder's own cost of the same calls,
// in one run: 1,000 rigid records (target: at most 200 ns per record above
// the replay) and 2,500 instanced records of one retained draw, three
// instanced draws (target: at most 60 ns per instance above the replay,
// which copies the instance stream too).
// Run under Wine:
//   tools/wine-run.sh build/windows/bench/motion_vectors_bench.exe

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <deque>
#include <memory>
#include <vector>

#include "native_graphics/post/native_motion_vector_pass.h"
#include "native_graphics/resources/native_index_buffer.h"
#include "native_graphics/resources/native_vertex_buffer.h"
#include "paired_blocks.h"
#include "test_support/fake_render_backend.h"
#include "test_support/null_recorder.h"

namespace qel::native {
namespace {

class BenchBuffer final : public NativeBackendBuffer {
 public:
  explicit BenchBuffer(std::uint64_t size) : size_(size) {}
  std::uint64_t Size() const override { return size_; }
  std::uint64_t size_;
};

class BenchPipeline final : public NativeBackendPipeline {
 public:
  bool UsesBlendFactor() const override { return false; }
};

// Keeps what a recorder keeps: the constants and instance bytes copied.
class CopyingRecorder final : public testing::NullRecorder {
 public:
  // assign reuses the vector's storage once it has grown, so a call costs a copy and not an
  // allocation. Stage and slot are ignored, and each call overwrites the last.
  void SetConstants(NativeShaderStage, std::uint32_t, NativeByteSpan bytes) override {
    constants.assign(bytes.begin(), bytes.end());
    ++calls;
  }
  void SetTransientVertices(std::uint32_t, NativeByteSpan bytes, std::uint32_t) override {
    transient.assign(bytes.begin(), bytes.end());
    ++calls;
  }
  void SetPipeline(NativeBackendPipeline&) override { ++calls; }
  void SetVertexBuffer(std::uint32_t, NativeBackendBuffer&, std::uint32_t, std::uint32_t) override { ++calls; }
  void SetIndexBuffer(NativeBackendBuffer&, bool, std::uint32_t) override { ++calls; }
  void SetTopology(NativeBackendTopology) override { ++calls; }
  void DrawIndexed(std::uint32_t, std::uint32_t, std::int32_t) override { ++calls; }
  void DrawIndexedInstanced(std::uint32_t, std::uint32_t, std::uint32_t, std::int32_t, std::uint32_t) override {
    ++calls;
  }
  std::vector<std::uint8_t> constants;
  std::vector<std::uint8_t> transient;
  std::uint64_t calls = 0;
};

class BenchBackend final : public testing::FakeRenderBackend {
 public:
  std::unique_ptr<NativeBackendBuffer> CreateBuffer(const NativeBackendBufferDesc& desc, NativeByteSpan) override {
    return std::make_unique<BenchBuffer>(desc.size);
  }
  NativeBackendPipeline* CreatePipeline(const NativeBackendPipelineDesc&) override {
    return &pipelines.emplace_back();
  }
  // A deque, because CreatePipeline gives out pointers to its elements and emplace_back leaves
  // earlier elements where they are; a vector could move them and break those pointers.
  std::deque<BenchPipeline> pipelines;
};

// Answers each request with success and the same four bytes, so setting up the pass runs no real
// shader compiler.
class BenchCompiler final : public NativeMotionShaderCompiler {
 public:
  Output Compile(const std::string&, const char*, const char*, const char*, std::span<const NativeMotionShaderDefine>,
                 std::uint32_t) override {
    return {true, {1, 2, 3, 4}, {}};
  }
};

// Sets up what both sides of a comparison share: one retained triangle, the pass state and the
// cameras. The global compiler pointer refers to a member, so a Fixture must not be moved or
// overlap with another one.
struct Fixture {
  Fixture() {
    // Has to be in place before EnsureResources runs further down.
    SetNativeMotionShaderCompilerForTesting(&compiler);
    backend = std::make_shared<BenchBackend>();
    const std::vector<std::uint8_t> vertices(36, 0);
    const std::vector<std::uint8_t> indices(6, 0);
    vertex = std::make_shared<NativeVertexBuffer>(*backend, std::vector<NativeVertexConversion>{{0, 0, 3, kGuestTypeFloat3}},
                                                  12, 12, vertices, false, nullptr, 0);
    index = std::make_shared<NativeIndexBuffer>(*backend, indices, 2, nullptr);
    auto layout = std::make_shared<NativeOwnedInputLayout>();
    layout->Append({"POSITION", 0, 6, 0, 0, 0, 0});
    draw = std::make_shared<NativeRetainedDraw>(backend, vertex, index, layout, 12, 0, 3, 0);
    state.EnsureResources(*backend);
    current.view[0] = current.view[5] = current.view[10] = current.view[15] = 1.0f;
    // Element 11 copies z to w and element 14 shifts z by -0.1, so with row vectors z = 0.1 has
    // depth 0 and z = 1 has depth 0.9.
    current.projection[0] = current.projection[5] = current.projection[10] = current.projection[11] = 1.0f;
    current.projection[14] = -0.1f;
    previous = current;
  }
  // Releases the pass's resources while the backend is still alive, then takes back the global
  // pointer, which would otherwise refer to a destroyed member.
  ~Fixture() {
    state.ReleaseResources();
    SetNativeMotionShaderCompilerForTesting(nullptr);
  }
  // All records share one draw and differ in world[12], which is the record's index. kind picks
  // the path: the benchmarks use 0 for rigid and 2 for instanced records.
  NativeMotionVelocityDraws Records(std::size_t n, std::uint8_t kind) const {
    NativeMotionVelocityDraws out(n);
    for (std::size_t i = 0; i < n; ++i) {
      out[i].kind = kind;
      out[i].retained_draw = draw;
      out[i].world[12] = static_cast<float>(i);
    }
    return out;
  }
  // The calls the pass makes once before its records.
  void ReplayPrelude(NativeByteSpan velocity) {
    recorder.SetConstantPatching(true, 0);
    recorder.SetViewport(viewport);
    recorder.SetScissor({}, false);
    recorder.SetConstants(NativeShaderStage::Pixel, 0, velocity);
    recorder.SetPipeline(pipeline);
  }
  BenchCompiler compiler;
  NativeBackendViewport viewport{0, 0, 1280, 720, 0, 1};
  std::shared_ptr<BenchBackend> backend;
  std::shared_ptr<NativeVertexBuffer> vertex;
  std::shared_ptr<NativeIndexBuffer> index;
  std::shared_ptr<const NativeRetainedDraw> draw;
  NativeMotionVectors state;
  NativeMotionCameraSnapshot current{};
  NativeMotionCameraSnapshot previous{};
  CopyingRecorder recorder;
  BenchPipeline pipeline;
  BenchBuffer palette{6528};
};

void BM_RigidVelocityRecords(benchmark::State& state) {
  Fixture f;
  const NativeMotionVelocityDraws records = f.Records(1000, 0);
  const NativeBackendViewport viewport = f.viewport;
  std::uint8_t motion[272] = {};
  // The first callable is the pass and the second the bare recorder calls, so first_ and second_
  // in the results refer to them in that order.
  const qel::bench::PairedTimes times = qel::bench::PairedBlocks(
      state, 4,
      [&] { RecordNativeVelocityDraws(f.state, f.recorder, records, f.current, f.previous, 40, viewport); },
      [&] {
        f.ReplayPrelude(NativeByteSpan(motion, 16));
        for (const NativeMotionVelocityDraw& record : records) {
          // Only the 64 bytes at 128 change from record to record, but the whole 272-byte block is
          // sent each time, and the recorder copies all of it.
          std::memcpy(motion + 128, record.world.data(), 64);
          f.recorder.SetConstants(NativeShaderStage::Vertex, 0, motion);
          record.retained_draw->Record(f.recorder);
        }
      });
  state.counters["pass_ns_per_record"] = times.first_best_ns / 1000.0;
  state.counters["replay_ns_per_record"] = times.second_best_ns / 1000.0;
  // The times are for a whole call with 1,000 records, hence the division. A pass of 350,000 ns
  // and a replay of 200,000 ns leave 150 ns per record, within the target of 200.
  state.counters["above_ns_per_record"] = (times.first_best_ns - times.second_best_ns) / 1000.0;
}
BENCHMARK(BM_RigidVelocityRecords)->Unit(benchmark::kMicrosecond);

void BM_InstancedVelocityRecords(benchmark::State& state) {
  Fixture f;
  const NativeMotionVelocityDraws records = f.Records(2500, 2);
  const NativeBackendViewport viewport = f.viewport;
  std::uint8_t motion[272] = {};
  std::vector<std::uint8_t> stream;
  const qel::bench::PairedTimes times = qel::bench::PairedBlocks(
      state, 4,
      [&] { RecordNativeVelocityDraws(f.state, f.recorder, records, f.current, f.previous, 40, viewport); },
      [&] {
        f.ReplayPrelude(NativeByteSpan(motion, 16));
        // Splits the 2,500 records into draws of 1,024, 1,024 and 452 instances; min keeps the
        // last one from running past the end.
        for (std::size_t first = 0; first < records.size(); first += 1024) {
          const std::size_t count = std::min<std::size_t>(1024, records.size() - first);
          stream.resize(count * 128);
          for (std::size_t k = 0; k < count; ++k) {
            // An instance takes 128 bytes, the current world matrix followed by the previous one;
            // this has to agree with the stride given to SetTransientVertices.
            std::memcpy(stream.data() + k * 128, records[first + k].world.data(), 64);
            std::memcpy(stream.data() + k * 128 + 64, records[first + k].previous_world.data(), 64);
          }
          f.recorder.SetConstants(NativeShaderStage::Vertex, 0, motion);
          f.recorder.SetTransientVertices(15, stream, 128);
          // Each record holds this same draw, which is what lets one instanced call stand for the
          // whole group.
          f.draw->RecordInstanced(f.recorder, static_cast<std::uint32_t>(count));
        }
      });
  state.counters["pass_ns_per_instance"] = times.first_best_ns / 2500.0;
  state.counters["replay_ns_per_instance"] = times.second_best_ns / 2500.0;
  // With 2,500 instances the target of 60 ns allows the pass 150,000 ns above the replay.
  state.counters["above_ns_per_instance"] = (times.first_best_ns - times.second_best_ns) / 2500.0;
}
BENCHMARK(BM_InstancedVelocityRecords)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace qel::native
