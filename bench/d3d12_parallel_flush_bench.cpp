// 4,096 draw packets per frame, each with its own scissor and its own
// vertex and pixel constants, replayed on the Direct3D 12 device recorders:
// by 4 geometry workers (parallel flush) and on the producer's recorder
// alone (serial flush: the same back end options, with a worker minimum
// above the packet count). Also: the parallel flush with nothing handed out
// early, with 1, 2 and 8 workers, and the same draws recorded straight on a
// device recorder without packets.
//
// Timed per frame (manual time): capture and Submit on the producing
// thread; BeginFrame, and waiting for the GPU before it, are not. The
// counter flush_ms is Submit alone. With workers, later frames hand chunks
// out while capture continues, so part of the replay hides in the capture.
// The paired cases run the sides of the figures in turn within one
// measurement, with a ratio counter.

#include "d3d12/d3d12_recorder_test_support.h"
#include "paired_runs.h"
#include "native_graphics/backend/d3d12/native_d3d12_backend.h"
#include "native_graphics/backend/d3d12/native_d3d12_draw_packet_recorder.h"
#include "native_graphics/backend/d3d12/native_d3d12_resources.h"
#include "native_graphics/backend/d3d12/native_d3d12_root_signature.h"

#include <benchmark/benchmark.h>

#include <windows.h>
#include <d3d12.h>
#include <wrl/client.h>

#include <array>
#include <condition_variable>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace qel::native {
namespace {

constexpr std::uint32_t kPackets = 4096;
constexpr std::uint32_t kWorkers = 4;
constexpr std::uint32_t kSide = 64;
constexpr std::uint32_t kWarmFrames = 4;
constexpr std::uint32_t kFrames = 120;

enum class Flush { Parallel, Serial, Direct };

// Unpredicted: before every timed frame an untimed one whose first segment
// is below the worker minimum, so the timed frame hands nothing out early
// and its flush splits all packets between the workers.
enum class Streaming { Predicted, Unpredicted };

struct Scene {
  std::unique_ptr<D3D12Backend> backend;
  Microsoft::WRL::ComPtr<ID3D12PipelineState> state;
  std::unique_ptr<D3D12Pipeline> pipeline;
  std::unique_ptr<NativeBackendRenderTarget> target;
  std::unique_ptr<NativeBackendBuffer> vertices;
  std::vector<std::array<float, 4>> offsets;
  std::vector<std::array<float, 4>> tints;

  ~Scene() {
    if (backend) backend->DeviceObject().WaitIdle();
  }
};

std::unique_ptr<D3D12Backend> MakeBackend(Flush flush, std::uint32_t workers) {
  SetNativeUploadMegabytes(64);
  NativeD3D12Options options = NativeD3D12SceneOptions(false, flush == Flush::Direct ? 0 : workers);
  // Every flush of this frame's packets stays on the producer's recorder.
  if (flush == Flush::Serial) options.worker_packet_minimum = kPackets + 1;
  D3D12BackendParts parts;
  parts.recorder = [](D3D12Backend& backend, std::uint32_t index) { return CreateD3D12Recorder(backend, index); };
  parts.parallel_recorder = NativeD3D12ParallelRecorderFactory();
  return std::make_unique<D3D12Backend>(std::move(options), std::move(parts));
}

std::unique_ptr<Scene> MakeScene(Flush flush, std::uint32_t workers) {
  auto scene = std::make_unique<Scene>();
  scene->backend = MakeBackend(flush, workers);
  D3D12Backend& backend = *scene->backend;
  scene->state = test::MakeRecorderPipelineState(backend.Device(), backend.RootSignature(), false);
  scene->pipeline =
      std::make_unique<D3D12Pipeline>(scene->state.Get(), D3D_PRIMITIVE_TOPOLOGY_TRIANGLELIST, false, false);
  scene->target = backend.CreateRenderTarget(test::ColourDesc(kSide, kSide, true));
  NativeBackendBufferDesc desc;
  desc.size = sizeof(test::kCoveringTriangle);
  desc.vertex = true;
  scene->vertices = backend.CreateBuffer(
      desc, NativeByteSpan(reinterpret_cast<const std::uint8_t*>(test::kCoveringTriangle), desc.size));
  for (std::uint32_t i = 0; i < kPackets; ++i) {
    scene->offsets.push_back({static_cast<float>(i % 7) * 1e-4f, static_cast<float>(i % 5) * 1e-4f, 0.0f, 0.0f});
    scene->tints.push_back({static_cast<float>(i % 256) / 255.0f, static_cast<float>((i / 256) % 16) / 15.0f, 0.5f,
                            1.0f});
  }
  return scene;
}

template <typename T>
NativeByteSpan BytesOf(const T& value) {
  return {reinterpret_cast<const std::uint8_t*>(&value), sizeof(value)};
}

void Capture(Scene& scene) {
  NativeBackendRecorder& recorder = scene.backend->Recorder(0);
  recorder.ClearColor(*scene.target, {0.0f, 0.0f, 0.0f, 1.0f});
  NativeBackendRenderTarget* colours[] = {scene.target.get()};
  recorder.SetRenderTargets(colours, nullptr);
  recorder.SetViewport({0.0f, 0.0f, static_cast<float>(kSide), static_cast<float>(kSide), 0.0f, 1.0f});
  recorder.SetPipeline(*scene.pipeline);
  recorder.SetTopology(NativeBackendTopology::TriangleList);
  recorder.SetVertexBuffer(0, *scene.vertices, 8, 0);
  for (std::uint32_t i = 0; i < kPackets; ++i) {
    const auto x = static_cast<std::int32_t>(i % kSide);
    const auto y = static_cast<std::int32_t>(i / kSide);
    recorder.SetScissor({x, y, x + 1, y + 1}, true);
    recorder.SetConstants(NativeShaderStage::Vertex, 0, BytesOf(scene.offsets[i]));
    recorder.SetConstants(NativeShaderStage::Pixel, 0, BytesOf(scene.tints[i]));
    recorder.Draw(3, 0);
  }
}

// Segment 0 of 10 packets (flushed serially by the clear), segment 1 of 40
// (parallel): the next frame predicts 10 packets for its first segment.
void CaptureShortSegments(Scene& scene) {
  NativeBackendRecorder& recorder = scene.backend->Recorder(0);
  recorder.SetPipeline(*scene.pipeline);
  recorder.SetVertexBuffer(0, *scene.vertices, 8, 0);
  for (std::uint32_t i = 0; i < 50; ++i) {
    if (i == 10) recorder.ClearColor(*scene.target, {0.0f, 0.0f, 0.0f, 1.0f});
    recorder.SetConstants(NativeShaderStage::Pixel, 0, BytesOf(scene.tints[i]));
    recorder.Draw(3, 0);
  }
}

struct FrameTimes {
  double total = 0.0;
  double flush = 0.0;
};

// One timed frame: capture and Submit.
FrameTimes TimedFrame(Scene& scene, Streaming streaming) {
  D3D12Backend& backend = *scene.backend;
  if (streaming == Streaming::Unpredicted) {
    backend.BeginFrame();
    CaptureShortSegments(scene);
    backend.Submit();
  }
  // The software GPU of the test machines runs on the CPU: let it finish
  // earlier frames, so it does not compete with the recording timed here.
  backend.DeviceObject().WaitIdle();
  backend.BeginFrame();
  const auto start = std::chrono::steady_clock::now();
  Capture(scene);
  const auto captured = std::chrono::steady_clock::now();
  backend.Submit();
  const auto end = std::chrono::steady_clock::now();
  return {std::chrono::duration<double>(end - start).count(), std::chrono::duration<double>(end - captured).count()};
}

void WarmUp(Scene& scene) {
  D3D12Backend& backend = *scene.backend;
  for (std::uint32_t i = 0; i < kWarmFrames; ++i) {
    backend.BeginFrame();
    Capture(scene);
    backend.Submit();
  }
}

void RunFrames(benchmark::State& state, Flush flush, std::uint32_t workers = kWorkers,
               Streaming streaming = Streaming::Predicted) {
  std::unique_ptr<Scene> scene = MakeScene(flush, workers);
  D3D12Backend& backend = *scene->backend;
  WarmUp(*scene);
  const NativeBackendStatistics before = backend.Statistics();
  double flush_seconds = 0.0;
  for (auto _ : state) {
    const FrameTimes times = TimedFrame(*scene, streaming);
    state.SetIterationTime(times.total);
    flush_seconds += times.flush;
  }
  NativeBackendStatistics after = backend.Statistics();
  if (streaming == Streaming::Unpredicted) {
    // The untimed frames' own flushes are not counted.
    after.batches -= state.iterations();
    after.serial_flushes -= state.iterations();
  }
  const auto frames = static_cast<double>(state.iterations());
  state.counters["flush_ms"] = flush_seconds * 1e3 / frames;
  state.counters["batches"] = static_cast<double>(after.batches - before.batches) / frames;
  state.counters["serial_flushes"] = static_cast<double>(after.serial_flushes - before.serial_flushes) / frames;
  state.counters["streamed_jobs"] = static_cast<double>(after.streamed_jobs - before.streamed_jobs) / frames;
  state.counters["worker_mask"] = static_cast<double>(after.worker_mask);
  state.counters["wait_ms"] = static_cast<double>(after.wait_ns - before.wait_ns) * 1e-6 / frames;
  state.counters["worker_cpu_ms"] =
      static_cast<double>(after.recording_cpu_ns - before.recording_cpu_ns) * 1e-6 / frames;
  state.counters["max_concurrent"] = static_cast<double>(after.max_concurrent);
  state.counters["upload_stalls"] = static_cast<double>(after.upload_stalls - before.upload_stalls);
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * kPackets);
}

void BM_ParallelFlush4Workers(benchmark::State& state) { RunFrames(state, Flush::Parallel); }
void BM_ParallelFlush4WorkersUnpredicted(benchmark::State& state) {
  RunFrames(state, Flush::Parallel, kWorkers, Streaming::Unpredicted);
}
// How the parallel flush scales with the number of workers.
void BM_ParallelFlushWorkers(benchmark::State& state) {
  RunFrames(state, Flush::Parallel, static_cast<std::uint32_t>(state.range(0)));
}
void BM_SerialFlush(benchmark::State& state) { RunFrames(state, Flush::Serial); }
void BM_DirectRecording(benchmark::State& state) { RunFrames(state, Flush::Direct); }

// One plain command list per thread, each recording its share of the draws:
// scissor, two root constant views and the draw, as a replayed packet does.
// Constants from an upload buffer of the given size, at a new address every
// draw as the back end's ring gives them.
class RawLanes {
 public:
  RawLanes(Scene& scene, std::uint32_t threads, std::uint64_t buffer_megabytes)
      : scene_(scene), threads_(threads), lanes_(threads) {
    ID3D12Device* device = scene.backend->Device();
    for (Lane& lane : lanes_) {
      if (FAILED(device->CreateCommandAllocator(D3D12_COMMAND_LIST_TYPE_DIRECT, IID_PPV_ARGS(&lane.allocator))) ||
          FAILED(device->CreateCommandList(0, D3D12_COMMAND_LIST_TYPE_DIRECT, lane.allocator.Get(), nullptr,
                                           IID_PPV_ARGS(&lane.list)))) {
        error_ = "command list creation failed";
        return;
      }
      lane.list->Close();
    }
    D3D12_HEAP_PROPERTIES heap{};
    heap.Type = D3D12_HEAP_TYPE_UPLOAD;
    D3D12_RESOURCE_DESC desc{};
    desc.Dimension = D3D12_RESOURCE_DIMENSION_BUFFER;
    desc.Width = buffer_megabytes << 20;
    desc.Height = 1;
    desc.DepthOrArraySize = 1;
    desc.MipLevels = 1;
    desc.SampleDesc.Count = 1;
    desc.Layout = D3D12_TEXTURE_LAYOUT_ROW_MAJOR;
    if (FAILED(device->CreateCommittedResource(&heap, D3D12_HEAP_FLAG_NONE, &desc, D3D12_RESOURCE_STATE_GENERIC_READ,
                                               nullptr, IID_PPV_ARGS(&buffer_)))) {
      error_ = "upload buffer creation failed";
      return;
    }
    constants_ = buffer_->GetGPUVirtualAddress();
    for (std::uint32_t lane = 1; lane < threads_; ++lane) helpers_.emplace_back([this, lane] { HelperMain(lane); });
  }

  ~RawLanes() {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    changed_.notify_all();
    for (std::thread& helper : helpers_) helper.join();
  }

  const char* Error() const { return error_; }

  // One round: every lane records its share; seconds until the last is done.
  double Round() {
    const auto begin = std::chrono::steady_clock::now();
    {
      std::lock_guard lock(mutex_);
      ++round_;
      busy_ = threads_ - 1;
    }
    changed_.notify_all();
    Record(0);
    {
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [&] { return busy_ == 0; });
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
  }

 private:
  struct Lane {
    Microsoft::WRL::ComPtr<ID3D12CommandAllocator> allocator;
    Microsoft::WRL::ComPtr<ID3D12GraphicsCommandList> list;
  };

  void Record(std::uint32_t lane_index) {
    Lane& lane = lanes_[lane_index];
    lane.allocator->Reset();
    lane.list->Reset(lane.allocator.Get(), scene_.state.Get());
    lane.list->SetGraphicsRootSignature(scene_.backend->RootSignature());
    lane.list->IASetPrimitiveTopology(D3D_PRIMITIVE_TOPOLOGY_TRIANGLELIST);
    const std::uint32_t begin = kPackets * lane_index / threads_;
    const std::uint32_t end = kPackets * (lane_index + 1) / threads_;
    for (std::uint32_t i = begin; i < end; ++i) {
      const D3D12_RECT scissor{static_cast<LONG>(i % kSide), static_cast<LONG>(i / kSide),
                               static_cast<LONG>(i % kSide + 1), static_cast<LONG>(i / kSide + 1)};
      lane.list->RSSetScissorRects(1, &scissor);
      const D3D12_GPU_VIRTUAL_ADDRESS at = constants_ + static_cast<std::uint64_t>(i % 2048) * 512;
      lane.list->SetGraphicsRootConstantBufferView(kNativeRootVertexConstants0, at);
      lane.list->SetGraphicsRootConstantBufferView(kNativeRootPixelConstants0, at + 256);
      lane.list->DrawInstanced(3, 1, 0, 0);
    }
    lane.list->Close();
  }

  // Rounds handed to the helper threads: a round number and a count of lanes
  // still recording, under one mutex.
  void HelperMain(std::uint32_t lane) {
    std::uint64_t seen = 0;
    for (;;) {
      {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return stop_ || round_ != seen; });
        if (stop_) return;
        seen = round_;
      }
      Record(lane);
      std::lock_guard lock(mutex_);
      if (--busy_ == 0) changed_.notify_all();
    }
  }

  Scene& scene_;
  std::uint32_t threads_;
  std::vector<Lane> lanes_;
  Microsoft::WRL::ComPtr<ID3D12Resource> buffer_;
  D3D12_GPU_VIRTUAL_ADDRESS constants_ = 0;
  const char* error_ = nullptr;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::uint64_t round_ = 0;
  std::uint32_t busy_ = 0;
  bool stop_ = false;
  std::vector<std::thread> helpers_;
};

void BM_RawCommandLists(benchmark::State& state) {
  std::unique_ptr<Scene> scene = MakeScene(Flush::Direct, 0);
  RawLanes lanes(*scene, static_cast<std::uint32_t>(state.range(0)), static_cast<std::uint64_t>(state.range(1)));
  if (lanes.Error() != nullptr) {
    state.SkipWithError(lanes.Error());
    return;
  }
  for (auto _ : state) state.SetIterationTime(lanes.Round());
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * kPackets);
}

// The paired cases: every side runs once per iteration, taking turns to go
// first; the counters are the sides' median milliseconds and their ratios.
// The plain lists take constants from a buffer the size of the back end's
// upload ring.
constexpr std::uint64_t kPairedRawMegabytes = 64;

// The frame's GPU work is finished before the next side runs, so that the
// software GPU does not compete with another side's recording.
// Each frame's capture and Submit go to `split` when given.
struct FrameSplit {
  std::vector<double> captures;
  std::vector<double> flushes;
};

std::function<double()> FrameSide(Scene& scene, FrameSplit* split = nullptr) {
  return [&scene, split] {
    const FrameTimes times = TimedFrame(scene, Streaming::Predicted);
    scene.backend->DeviceObject().WaitIdle();
    if (split != nullptr) {
      split->captures.push_back(times.total - times.flush);
      split->flushes.push_back(times.flush);
    }
    return times.total;
  };
}

// 4 workers against one recorder, and 4 plain lists against one: ratio is
// the flush's speed-up over the plain lists' own (1 is scaling as well as
// the device allows).
void BM_PairedFlushScaling(benchmark::State& state) {
  std::unique_ptr<Scene> serial = MakeScene(Flush::Serial, kWorkers);
  std::unique_ptr<Scene> parallel = MakeScene(Flush::Parallel, kWorkers);
  std::unique_ptr<Scene> raw = MakeScene(Flush::Direct, 0);
  RawLanes one(*raw, 1, kPairedRawMegabytes);
  RawLanes four(*raw, kWorkers, kPairedRawMegabytes);
  if (one.Error() != nullptr || four.Error() != nullptr) {
    state.SkipWithError("plain command lists could not be created");
    return;
  }
  WarmUp(*serial);
  WarmUp(*parallel);
  const NativeBackendStatistics before = parallel->backend->Statistics();
  FrameSplit split;
  FrameSplit serial_split;
  const std::vector<double> ms =
      bench::PairedRuns(state, {FrameSide(*serial, &serial_split), FrameSide(*parallel, &split),
                                [&] { return one.Round(); }, [&] { return four.Round(); }});
  const NativeBackendStatistics after = parallel->backend->Statistics();
  const auto frames = static_cast<double>(state.iterations());
  // The parallel frame: capture (with the chunks handed out early), its
  // Submit, the producer's wait for the workers, and the workers' own time.
  state.counters["parallel_capture_ms"] = bench::MedianOf(split.captures) * 1e3;
  state.counters["parallel_flush_ms"] = bench::MedianOf(split.flushes) * 1e3;
  state.counters["wait_ms"] = static_cast<double>(after.wait_ns - before.wait_ns) * 1e-6 / frames;
  const double worker_ms = static_cast<double>(after.recording_cpu_ns - before.recording_cpu_ns) * 1e-6 / frames;
  state.counters["worker_cpu_ms"] = worker_ms;
  // The workers' time for the frame's packets against the serial replay of
  // the same packets: above 1 is what the workers lose to each other.
  state.counters["serial_flush_ms"] = bench::MedianOf(serial_split.flushes) * 1e3;
  state.counters["worker_replay_ratio"] = worker_ms / (bench::MedianOf(serial_split.flushes) * 1e3);
  state.counters["serial_ms"] = ms[0] * 1e3;
  state.counters["parallel_ms"] = ms[1] * 1e3;
  state.counters["raw1_ms"] = ms[2] * 1e3;
  state.counters["raw4_ms"] = ms[3] * 1e3;
  state.counters["flush_scaling"] = ms[0] / ms[1];
  state.counters["raw_scaling"] = ms[2] / ms[3];
  state.counters["ratio"] = (ms[0] / ms[1]) / (ms[2] / ms[3]);
}

// One thread: the serial flush (ratio) and the device recorder without
// packets (direct_ratio) against one plain list recording the same draws.
void BM_PairedSerialFlush(benchmark::State& state) {
  std::unique_ptr<Scene> serial = MakeScene(Flush::Serial, kWorkers);
  std::unique_ptr<Scene> direct = MakeScene(Flush::Direct, 0);
  RawLanes one(*direct, 1, kPairedRawMegabytes);
  if (one.Error() != nullptr) {
    state.SkipWithError(one.Error());
    return;
  }
  WarmUp(*serial);
  WarmUp(*direct);
  FrameSplit split;
  const std::vector<double> ms =
      bench::PairedRuns(state, {FrameSide(*serial, &split), FrameSide(*direct), [&] { return one.Round(); }});
  // The serial frame's capture, and its Submit that replays the packets.
  state.counters["serial_capture_ms"] = bench::MedianOf(split.captures) * 1e3;
  state.counters["serial_flush_ms"] = bench::MedianOf(split.flushes) * 1e3;
  state.counters["serial_ms"] = ms[0] * 1e3;
  state.counters["direct_ms"] = ms[1] * 1e3;
  state.counters["raw1_ms"] = ms[2] * 1e3;
  state.counters["ratio"] = ms[0] / ms[2];
  state.counters["direct_ratio"] = ms[1] / ms[2];
}

BENCHMARK(BM_ParallelFlush4Workers)->UseManualTime()->Iterations(kFrames)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParallelFlush4WorkersUnpredicted)
    ->UseManualTime()
    ->Iterations(kFrames)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParallelFlushWorkers)
    ->Arg(1)
    ->Arg(2)
    ->Arg(8)
    ->UseManualTime()
    ->Iterations(kFrames)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SerialFlush)->UseManualTime()->Iterations(kFrames)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DirectRecording)->UseManualTime()->Iterations(kFrames)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RawCommandLists)
    ->ArgsProduct({{1, 4}, {1, 64}})
    ->UseManualTime()->Iterations(kFrames)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PairedFlushScaling)->UseManualTime()->Iterations(kFrames)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PairedSerialFlush)->UseManualTime()->Iterations(kFrames)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace qel::native
