// 10,000 draws with the pipeline, constants and texture changing every 10
// draws: recorded through NativeBackendRecorder, and the same sequence
// written straight onto a Direct3D 12 command list of the same device.
// Only the recording is timed; frame set-up, submission and the GPU's work
// are not, but both paths execute what they record. The paired case runs
// the two in turn within one measurement, with a ratio counter.

// MinGW's headers otherwise return the 8-byte descriptor handles in a
// register, which is not how Direct3D returns them.
#ifndef WIDL_EXPLICIT_AGGREGATE_RETURNS
#define WIDL_EXPLICIT_AGGREGATE_RETURNS
#endif

#include "d3d12/d3d12_recorder_test_support.h"
#include "paired_runs.h"
#include "native_graphics/backend/d3d12/native_d3d12_backend.h"
#include "native_graphics/backend/d3d12/native_d3d12_recorder.h"
#include "native_graphics/backend/d3d12/native_d3d12_resources.h"

#include <benchmark/benchmark.h>

#include <windows.h>
#include <d3d12.h>
#include <wrl/client.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <vector>

namespace qel::native {
namespace {

using Microsoft::WRL::ComPtr;

constexpr std::uint32_t kDraws = 10000;
// Draws 0, 10, 20 and so on start a new change, giving 10000 / 10 = 1,000 changes per frame. That
// quotient sizes the constants, the direct path's view heap and its upload buffer, so kDraws
// should stay a multiple of this value.
constexpr std::uint32_t kChangeEvery = 10;
constexpr std::uint32_t kTextures = 4;
constexpr std::size_t kConstantBytes = 64;
constexpr std::uint32_t kTableSlots = 8;

// Wine's vkd3d logs every refused descriptor table (it refuses them all on
// this Vulkan device); the log would be timed too.
[[maybe_unused]] const bool g_quiet_vkd3d = [] { return _putenv("VKD3D_DEBUG=none") == 0; }();

// Everything both paths draw with, built once and kept between runs. Members are destroyed in
// reverse order, so the backend, declared first, outlives the resources and the direct path's
// objects declared after it.
struct Scene {
  std::unique_ptr<D3D12Backend> backend;
  // These references keep the pipeline states alive while the D3D12Pipeline wrappers below, which
  // are built from the raw pointers, are in use. Both states are made with the same arguments but
  // are separate objects, so alternating them is a real pipeline change.
  std::array<ComPtr<ID3D12PipelineState>, 2> states;
  std::array<std::unique_ptr<D3D12Pipeline>, 2> pipelines;
  std::unique_ptr<NativeBackendRenderTarget> target;
  std::unique_ptr<NativeBackendBuffer> vertices;
  std::array<std::unique_ptr<NativeBackendTexture>, kTextures> textures;
  NativeBackendSampler* sampler = nullptr;
  // One 64-byte block for each of the 1,000 changes, indexed by change number in both paths.
  std::array<std::array<std::uint8_t, kConstantBytes>, kDraws / kChangeEvery> constants{};

  // What the direct list uses instead of the recorder's rings and caches.
  ComPtr<ID3D12CommandAllocator> allocator;
  ComPtr<ID3D12GraphicsCommandList> list;
  ComPtr<ID3D12DescriptorHeap> view_heap;
  ComPtr<ID3D12DescriptorHeap> sampler_heap;
  ComPtr<ID3D12Resource> upload;
  // Stays mapped for the life of the scene, so the timed loop writes constants with a plain memcpy
  // and pays for no Map call.
  std::uint8_t* upload_cpu = nullptr;
  std::uint64_t upload_gpu = 0;
  std::uint32_t view_increment = 0;
};

void Check(HRESULT result, const char* what) {
  if (FAILED(result)) throw std::runtime_error(what);
}

void CreateDirectPath(Scene& scene) {
  ID3D12Device* device = scene.backend->Device();
  Check(device->CreateCommandAllocator(D3D12_COMMAND_LIST_TYPE_DIRECT, IID_PPV_ARGS(&scene.allocator)), "allocator");
  Check(device->CreateCommandList(0, D3D12_COMMAND_LIST_TYPE_DIRECT, scene.allocator.Get(), nullptr,
                                  IID_PPV_ARGS(&scene.list)),
        "list");
  // A command list is created open, while DirectRun begins each frame with Reset, which needs a
  // closed list.
  Check(scene.list->Close(), "close");
  D3D12_DESCRIPTOR_HEAP_DESC heap{};
  heap.Type = D3D12_DESCRIPTOR_HEAP_TYPE_CBV_SRV_UAV;
  // Each change gets a table of its own: 1000 * 8 = 8,000 descriptors. Tables already referenced
  // by earlier draws of the list are therefore not overwritten before the GPU reads them.
  heap.NumDescriptors = (kDraws / kChangeEvery) * kTableSlots;
  heap.Flags = D3D12_DESCRIPTOR_HEAP_FLAG_SHADER_VISIBLE;
  Check(device->CreateDescriptorHeap(&heap, IID_PPV_ARGS(&scene.view_heap)), "view heap");
  // The description is reused with its shader-visible flag still set. One table is enough here
  // because the sampler does not change during the frame.
  heap.Type = D3D12_DESCRIPTOR_HEAP_TYPE_SAMPLER;
  heap.NumDescriptors = kTableSlots;
  Check(device->CreateDescriptorHeap(&heap, IID_PPV_ARGS(&scene.sampler_heap)), "sampler heap");
  scene.view_increment = device->GetDescriptorHandleIncrementSize(D3D12_DESCRIPTOR_HEAP_TYPE_CBV_SRV_UAV);

  D3D12_HEAP_PROPERTIES properties{};
  properties.Type = D3D12_HEAP_TYPE_UPLOAD;
  D3D12_RESOURCE_DESC desc{};
  desc.Dimension = D3D12_RESOURCE_DIMENSION_BUFFER;
  // Direct3D 12 requires constant buffer addresses to be multiples of 256, so each 64-byte block
  // takes a 256-byte step, 256,000 bytes in all.
  desc.Width = (kDraws / kChangeEvery) * 256;
  desc.Height = 1;
  desc.DepthOrArraySize = 1;
  desc.MipLevels = 1;
  desc.SampleDesc.Count = 1;
  desc.Layout = D3D12_TEXTURE_LAYOUT_ROW_MAJOR;
  // Buffers in an upload heap have to be created in the generic read state and remain in it.
  Check(device->CreateCommittedResource(&properties, D3D12_HEAP_FLAG_NONE, &desc, D3D12_RESOURCE_STATE_GENERIC_READ,
                                        nullptr, IID_PPV_ARGS(&scene.upload)),
        "upload buffer");
  void* mapped = nullptr;
  Check(scene.upload->Map(0, nullptr, &mapped), "upload map");
  scene.upload_cpu = static_cast<std::uint8_t*>(mapped);
  scene.upload_gpu = scene.upload->GetGPUVirtualAddress();
}

Scene& TheScene() {
  // Built on the first call and shared by the three benchmarks, so none of the set-up falls inside
  // a timed section. If a step throws, the static stays uninitialised and the next call builds it
  // again.
  static Scene scene = [] {
    Scene made;
    NativeD3D12Options options = test::RecorderBackendOptions();
    options.view_descriptors = 65536;
    options.upload_bytes = 16 * 1024 * 1024;
    made.backend = test::MakeRecorderBackend(options);
    ID3D12Device* device = made.backend->Device();
    for (std::size_t i = 0; i < made.states.size(); ++i) {
      made.states[i] = test::MakeRecorderPipelineState(device, made.backend->RootSignature(), false);
      made.pipelines[i] =
          std::make_unique<D3D12Pipeline>(made.states[i].Get(), D3D_PRIMITIVE_TOPOLOGY_TRIANGLELIST, false, false);
    }
    made.target = made.backend->CreateRenderTarget(test::ColourDesc(64, 64, true));
    made.vertices = made.backend->CreateBuffer(
        {sizeof(test::kCoveringTriangle), true, false, false, false},
        NativeByteSpan(reinterpret_cast<const std::uint8_t*>(test::kCoveringTriangle), sizeof(test::kCoveringTriangle)));
    for (std::uint32_t i = 0; i < kTextures; ++i) {
      const std::array<std::uint8_t, 4> texel{static_cast<std::uint8_t>(i * 60), 0, 0, 255};
      made.textures[i] = made.backend->CreateTexture(test::ColourDesc(1, 1, false), texel);
    }
    made.sampler = made.backend->CreateSampler(NativeSamplerDesc{});
    // The cast wraps at 256, so block 300 is filled with 44. Neighbouring blocks still differ,
    // which means the bytes change at each change of constants.
    for (std::size_t i = 0; i < made.constants.size(); ++i) made.constants[i].fill(static_cast<std::uint8_t>(i));
    // Upload the initial contents and leave every resource where the direct
    // path expects it: textures readable, the target writable.
    made.backend->BeginFrame();
    // RecordDirectly writes no barriers of its own, so it depends on the states requested here.
    D3D12Recorder& recorder = test::RecorderOf(*made.backend);
    for (auto& texture : made.textures) recorder.RequireState(AsD3D12Texture(*texture).Tracked(),
                                                              D3D12_RESOURCE_STATE_PIXEL_SHADER_RESOURCE);
    recorder.RequireState(dynamic_cast<D3D12Buffer&>(*made.vertices).Tracked(), D3D12_RESOURCE_STATE_VERTEX_AND_CONSTANT_BUFFER);
    made.backend->Submit();
    // Waits until the uploads and transitions have run on the GPU before anything else uses these
    // resources.
    made.backend->DeviceObject().WaitIdle();
    // Has to come before the loop below, which writes into the sampler heap created here.
    CreateDirectPath(made);
    const D3D12_SAMPLER_DESC sampler = dynamic_cast<D3D12Sampler&>(*made.sampler).Desc();
    // Fills all eight slots with the same sampler, so the table bound by RecordDirectly has no
    // unwritten descriptor.
    for (std::uint32_t i = 0; i < kTableSlots; ++i) {
      D3D12_CPU_DESCRIPTOR_HANDLE place = made.sampler_heap->GetCPUDescriptorHandleForHeapStart();
      place.ptr += static_cast<SIZE_T>(i) * device->GetDescriptorHandleIncrementSize(D3D12_DESCRIPTOR_HEAP_TYPE_SAMPLER);
      device->CreateSampler(&sampler, place);
    }
    return made;
  }();
  return scene;
}

// Expects a frame already begun on the backend. Its calls must stay in step with RecordDirectly: a
// change made to one sequence alone makes the ratio compare different work.
void RecordThroughInterface(Scene& scene, NativeBackendRecorder& recorder) {
  NativeBackendRenderTarget* colours[] = {scene.target.get()};
  recorder.SetRenderTargets(colours, nullptr);
  recorder.SetViewport({0.0f, 0.0f, 64.0f, 64.0f, 0.0f, 1.0f});
  // Limits rasterisation to one pixel of the 64 by 64 target, which keeps the GPU's share small
  // while the draws still execute.
  recorder.SetScissor({0, 0, 1, 1}, true);
  recorder.SetVertexBuffer(0, *scene.vertices, 8, 0);
  recorder.SetSamplers(NativeShaderStage::Pixel, 0, scene.sampler);
  for (std::uint32_t draw = 0; draw < kDraws; ++draw) {
    if (draw % kChangeEvery == 0) {
      // Draw 25 binds nothing and keeps what draw 20 set: change 2, with pipeline 0, constants 2
      // and texture 2. Change 5 takes pipeline 1, constants 5 and texture 1.
      const std::uint32_t change = draw / kChangeEvery;
      recorder.SetPipeline(*scene.pipelines[change % 2]);
      recorder.SetConstants(NativeShaderStage::Vertex, 0, scene.constants[change]);
      recorder.SetTextures(NativeShaderStage::Pixel, 0, scene.textures[change % kTextures].get());
    }
    recorder.Draw(3, 0);
  }
}

// Expects an open list with the descriptor heaps and root signature already set, as DirectRun does
// before starting its clock.
void RecordDirectly(Scene& scene, ID3D12GraphicsCommandList* list) {
  ID3D12Device* device = scene.backend->Device();
  const D3D12RenderTarget& target = AsD3D12RenderTarget(*scene.target);
  const D3D12_CPU_DESCRIPTOR_HANDLE rtv = target.View();
  list->OMSetRenderTargets(1, &rtv, FALSE, nullptr);
  const D3D12_VIEWPORT viewport{0.0f, 0.0f, 64.0f, 64.0f, 0.0f, 1.0f};
  list->RSSetViewports(1, &viewport);
  const D3D12_RECT scissor{0, 0, 1, 1};
  list->RSSetScissorRects(1, &scissor);
  const auto& vertices = dynamic_cast<const D3D12Buffer&>(*scene.vertices);
  D3D12_VERTEX_BUFFER_VIEW view{vertices.Resource()->GetGPUVirtualAddress(), sizeof(test::kCoveringTriangle), 8};
  list->IASetVertexBuffers(0, 1, &view);
  list->SetGraphicsRootDescriptorTable(kNativeRootPixelSamplerTable,
                                       scene.sampler_heap->GetGPUDescriptorHandleForHeapStart());
  const D3D12_CPU_DESCRIPTOR_HANDLE heap_cpu = scene.view_heap->GetCPUDescriptorHandleForHeapStart();
  const D3D12_GPU_DESCRIPTOR_HANDLE heap_gpu = scene.view_heap->GetGPUDescriptorHandleForHeapStart();
  const D3D12_CPU_DESCRIPTOR_HANDLE null_view = scene.backend->NullTextureDescriptor();
  for (std::uint32_t draw = 0; draw < kDraws; ++draw) {
    if (draw % kChangeEvery == 0) {
      const std::uint32_t change = draw / kChangeEvery;
      const D3D12Pipeline& pipeline = *scene.pipelines[change % 2];
      list->SetPipelineState(pipeline.State());
      list->IASetPrimitiveTopology(pipeline.Topology());
      // Change 3 writes at byte 768. Reusing the same places each frame is sound because DirectRun
      // waits for the GPU before it returns.
      std::memcpy(scene.upload_cpu + change * 256, scene.constants[change].data(), kConstantBytes);
      list->SetGraphicsRootConstantBufferView(kNativeRootVertexConstants0, scene.upload_gpu + change * 256);
      std::array<D3D12_CPU_DESCRIPTOR_HANDLE, kTableSlots> sources;
      // Slots 1 to 7 get the null view, so the whole table holds valid descriptors although only
      // slot 0 has a texture.
      sources.fill(null_view);
      sources[0] = AsD3D12Texture(*scene.textures[change % kTextures]).View();
      std::array<UINT, kTableSlots> ones;
      ones.fill(1);
      const UINT table_size = kTableSlots;
      D3D12_CPU_DESCRIPTOR_HANDLE table_cpu = heap_cpu;
      // With an increment of 32 bytes, change 3 starts 3 * 8 * 32 = 768 bytes into the heap. The
      // GPU handle below must use the same offset to name the same table.
      table_cpu.ptr += static_cast<SIZE_T>(change) * kTableSlots * scene.view_increment;
      // Gathers eight separate source ranges of one descriptor each into a single destination
      // range of eight.
      device->CopyDescriptors(1, &table_cpu, &table_size, kTableSlots, sources.data(), ones.data(),
                              D3D12_DESCRIPTOR_HEAP_TYPE_CBV_SRV_UAV);
      D3D12_GPU_DESCRIPTOR_HANDLE table_gpu = heap_gpu;
      table_gpu.ptr += static_cast<std::uint64_t>(change) * kTableSlots * scene.view_increment;
      list->SetGraphicsRootDescriptorTable(kNativeRootPixelTextureTable, table_gpu);
    }
    list->DrawInstanced(3, 1, 0, 0);
  }
}

// One frame's draws through the recorder; seconds of the recording alone.
double RecorderRun(Scene& scene) {
  scene.backend->BeginFrame();
  NativeBackendRecorder& recorder = scene.backend->Recorder(0);
  const auto start = std::chrono::steady_clock::now();
  RecordThroughInterface(scene, recorder);
  const auto end = std::chrono::steady_clock::now();
  scene.backend->Submit();
  scene.backend->DeviceObject().WaitIdle();
  return std::chrono::duration<double>(end - start).count();
}

// The same draws written directly; executed like the recorder's frames, so
// both paths record after the GPU's work has run through the caches.
double DirectRun(Scene& scene) {
  // An allocator may be reset only once the GPU has finished its commands, which the WaitIdle at
  // the end of the previous run ensures.
  Check(scene.allocator->Reset(), "allocator reset");
  Check(scene.list->Reset(scene.allocator.Get(), nullptr), "list reset");
  ID3D12DescriptorHeap* heaps[] = {scene.view_heap.Get(), scene.sampler_heap.Get()};
  // Resetting the list drops its bindings, so heaps and root signature are set again each frame,
  // before any descriptor table that refers to them.
  scene.list->SetDescriptorHeaps(2, heaps);
  scene.list->SetGraphicsRootSignature(scene.backend->RootSignature());
  const auto start = std::chrono::steady_clock::now();
  RecordDirectly(scene, scene.list.Get());
  const auto end = std::chrono::steady_clock::now();
  Check(scene.list->Close(), "close");
  ID3D12CommandList* lists[] = {scene.list.Get()};
  scene.backend->Queue()->ExecuteCommandLists(1, lists);
  // Besides making the next reset legal, this keeps one run's GPU work from overlapping the next
  // run's recording.
  scene.backend->DeviceObject().WaitIdle();
  return std::chrono::duration<double>(end - start).count();
}

void BM_RecorderDraws(benchmark::State& state) {
  Scene& scene = TheScene();
  // Only the returned seconds count as the iteration's time, so BeginFrame, Submit and the wait
  // are left out.
  for (auto _ : state) state.SetIterationTime(RecorderRun(scene));
  state.SetItemsProcessed(state.iterations() * kDraws);
}

void BM_DirectDraws(benchmark::State& state) {
  Scene& scene = TheScene();
  for (auto _ : state) state.SetIterationTime(DirectRun(scene));
  state.SetItemsProcessed(state.iterations() * kDraws);
}

// Both in turn within one measurement; ratio is the recorder's median over
// the direct calls' median.
void BM_PairedRecorderDraws(benchmark::State& state) {
  Scene& scene = TheScene();
  // The results follow the order of the callables: index 0 is the recorder, index 1 the direct
  // list. The counters below rely on it.
  const std::vector<double> seconds =
      bench::PairedRuns(state, {[&] { return RecorderRun(scene); }, [&] { return DirectRun(scene); }});
  state.counters["recorder_us"] = seconds[0] * 1e6;
  state.counters["direct_us"] = seconds[1] * 1e6;
  state.counters["ratio"] = seconds[0] / seconds[1];
  // Both paths' draws are counted, 20,000 for each iteration.
  state.SetItemsProcessed(state.iterations() * 2 * kDraws);
}

BENCHMARK(BM_RecorderDraws)->UseManualTime()->Unit(benchmark::kMicrosecond)->MinTime(1.0);
BENCHMARK(BM_DirectDraws)->UseManualTime()->Unit(benchmark::kMicrosecond)->MinTime(1.0);
BENCHMARK(BM_PairedRecorderDraws)->UseManualTime()->Unit(benchmark::kMicrosecond)->MinTime(2.0);

}  // namespace
}  // namespace qel::native
