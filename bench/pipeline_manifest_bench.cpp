// Warm start with a manifest of 4096 pipelines: reading and validating the
// file (what a run pays on its own thread) against creating the same
// pipelines on the device (what the manifest moves to the workers). Two
// sets: 4096 state variants of one shader pair, and 64 shader pairs with 64
// state variants each, which is closer to what a game leaves behind.

#include "native_graphics/backend/d3d12/native_d3d12_pipeline_cache_d3d12.h"
#include "native_graphics/backend/d3d12/native_pipeline_manifest.h"
#include "native_graphics/cache/native_cache_files.h"
#include "native_graphics/cache/native_sha256.h"

#include <windows.h>
#include <d3d12.h>
#include <d3dcompiler.h>
#include <wrl/client.h>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace qel::native {
namespace {

// Times the stages of a warm start over 4096 pipelines: loading the manifest through a cache,
// hashing or parsing its bytes in memory, creating the states directly, and requesting them from a
// prebuilt cache. A WarmStart holds the device, root signature, descriptions and serialized bytes
// that the benchmarks share as const. OnePair and ManyPairs each build theirs on first use, ahead
// of the timed loop. The root signature's digest goes into every key and into the manifest
// identity, so a parse has to be given the same one.
constexpr std::uint32_t kPipelines = 4096;

std::vector<std::uint8_t> Compile(const char* source, const char* target) {
  Microsoft::WRL::ComPtr<ID3DBlob> code, errors;
  // The length leaves out the terminating zero.
  if (FAILED(D3DCompile(source, std::char_traits<char>::length(source), "bench", nullptr, nullptr, "main", target,
                        D3DCOMPILE_OPTIMIZATION_LEVEL3, 0, &code, &errors))) {
    // The compiler's own message is used when there is one; the errors blob can be null.
    throw std::runtime_error(errors ? static_cast<const char*>(errors->GetBufferPointer()) : "compile failed");
  }
  const auto* bytes = static_cast<const std::uint8_t*>(code->GetBufferPointer());
  // Copies the bytecode out, because the blob is released on return.
  return {bytes, bytes + code->GetBufferSize()};
}

// A shader pair whose bytecode differs from every other pair's by one
// constant in each shader; pair 0 is the plain pair.
std::pair<NativeShaderBytes, NativeShaderBytes> CompilePair(std::uint32_t pair) {
  // The steps of 1/64 here and 1/128 below are exact in a float, so no two pairs round to the same
  // text. Pair 32 scales by 1.5 and returns 0.75 in the pixel shader.
  const std::string uv_scale = pair == 0 ? "" : fmt::format(" * {}", 1.0f + static_cast<float>(pair) / 64.0f);
  // Doubled braces come out of fmt as single ones; the lone pair takes the constant.
  const std::string vs = fmt::format(
      "struct VOut {{ float4 pos : SV_Position; float2 uv : TEXCOORD0; }};\n"
      "VOut main(float3 pos : POSITION, float2 uv : TEXCOORD0) {{\n"
      "  VOut o; o.pos = float4(pos, 1.0); o.uv = uv{}; return o; }}\n",
      uv_scale);
  const std::string ps = fmt::format(
      "float4 main(float4 pos : SV_Position, float2 uv : TEXCOORD0) : SV_Target {{\n"
      "  return float4(uv, {}, 1.0); }}\n",
      0.5f + static_cast<float>(pair) / 128.0f);
  // Shared pointers let all state variants of a pair refer to one copy of the bytecode.
  return {std::make_shared<const std::vector<std::uint8_t>>(Compile(vs.c_str(), "vs_5_0")),
          std::make_shared<const std::vector<std::uint8_t>>(Compile(ps.c_str(), "ps_5_0"))};
}

// A device, a root signature and a manifest file of kPipelines distinct
// pipelines: `variants` state variants of each of `pairs` shader pairs.
struct WarmStart {
  Microsoft::WRL::ComPtr<ID3D12Device> device;
  Microsoft::WRL::ComPtr<ID3D12RootSignature> root_signature;
  std::vector<std::uint8_t> serialized_root_signature;
  NativeDigest root_digest{};
  std::vector<NativeD3D12PipelineDescription> descriptions;
  std::filesystem::path manifest;
  // The same bytes as the manifest on disk, kept so that digest and parse can be timed without
  // file access.
  std::vector<std::uint8_t> file;

  // pairs * variants must equal kPipelines, which the benchmarks check loaded and prebuilt counts
  // against: 1 * 4096 or 64 * 64.
  WarmStart(std::uint32_t pairs, std::uint32_t variants, const char* file_name)
      : manifest(std::filesystem::temp_directory_path() / file_name) {
    // A null adapter selects the default one.
    if (FAILED(D3D12CreateDevice(nullptr, D3D_FEATURE_LEVEL_11_0, IID_PPV_ARGS(&device)))) {
      throw std::runtime_error("no Direct3D 12 device");
    }
    D3D12_ROOT_SIGNATURE_DESC desc{};
    // The pipelines have an input layout, which Direct3D 12 accepts only if the root signature
    // carries this flag. There are no root parameters.
    desc.Flags = D3D12_ROOT_SIGNATURE_FLAG_ALLOW_INPUT_ASSEMBLER_INPUT_LAYOUT;
    Microsoft::WRL::ComPtr<ID3DBlob> blob, errors;
    D3D12SerializeRootSignature(&desc, D3D_ROOT_SIGNATURE_VERSION_1, &blob, &errors);
    const auto* bytes = static_cast<const std::uint8_t*>(blob->GetBufferPointer());
    serialized_root_signature.assign(bytes, bytes + blob->GetBufferSize());
    device->CreateRootSignature(0, blob->GetBufferPointer(), blob->GetBufferSize(), IID_PPV_ARGS(&root_signature));
    root_digest = Sha256Digest(serialized_root_signature);

    static constexpr std::uint32_t kFormats[] = {28, 87, 10, 24};
    std::vector<NativePipelineKey> keys;
    for (std::uint32_t pair = 0; pair < pairs; ++pair) {
      const auto [vs, ps] = CompilePair(pair);
      for (std::uint32_t v = 0; v < variants; ++v) {
        NativeD3D12PipelineDescription d;
        d.vertex_shader = vs;
        d.pixel_shader = ps;
        // The second element starts at byte 12, right after the three position floats.
        d.input_elements = {{"POSITION", 0, 6, 0, 0, 0, 0}, {"TEXCOORD", 0, 16, 0, 12, 0, 0}};
        // v is split like a mixed-radix number: 15 values of the last state word, then 32 of
        // depth, 3 of the third word and 4 formats. That gives 15 * 32 * 3 * 4 = 5760 distinct
        // combinations, so variants must not exceed 5760.
        const std::uint32_t depth = v / 15 % 32;
        // Depth's low two bits go to bits 1 and 2, its upper three to bits 4 to 6. For v = 4095,
        // depth is 273 % 32 = 17, giving 2 | 64 = 66; the third word is 8 % 3 = 2 and the last 1 +
        // 0 = 1.
        d.state_words = {0x00010001, ((depth & 3) << 1) | ((depth >> 2) << 4), v / 480 % 3, 0, 1 + v % 15};
        d.topology_type = 3;
        d.render_target_count = 1;
        d.render_target_formats[0] = kFormats[v / 1440 % 4];
        d.depth_format = 40;
        d.sample_count = 1;
        // The key must be computed before the next line moves d away.
        keys.push_back(ComputeNativeD3D12PipelineKey(d, root_digest));
        descriptions.push_back(std::move(d));
      }
    }
    std::vector<NativePipelineManifestRecord> records;
    // Records point into keys and descriptions, so they are made only once both vectors have
    // stopped growing; a later push_back could leave the pointers dangling.
    for (std::size_t i = 0; i < descriptions.size(); ++i) records.push_back({&keys[i], &descriptions[i], 1});
    NativePipelineManifestIdentity identity;
    identity.root_signature_digest = root_digest;
    file = SerializeNativePipelineManifest(identity, 1, records, {});
    if (!WriteFileAtomically(manifest, file)) throw std::runtime_error("manifest write failed");
  }

  // Each call makes a new cache from the same file, so no iteration inherits pipelines from the
  // one before.
  std::unique_ptr<NativeD3D12PipelineCache> Cache(std::uint32_t prebuild_threads) const {
    NativeD3D12PipelineCacheOptions options;
    options.manifest_path = manifest;
    options.prebuild_threads = prebuild_threads;
    return CreateNativeD3D12PipelineCache(device.Get(), root_signature.Get(), serialized_root_signature, options);
  }
};

// Never destroyed: releasing the devices while the process exits can hang
// under Wine.
const WarmStart& OnePair() {
  // The two sets use different file names, so building one doesn't overwrite the other's manifest.
  static const WarmStart* const warm_start = new WarmStart(1, kPipelines, "qelvane-bench-d3d12_pipelines.bin");
  return *warm_start;
}

const WarmStart& ManyPairs() {
  static const WarmStart* const warm_start =
      new WarmStart(64, kPipelines / 64, "qelvane-bench-d3d12_pipelines_64x64.bin");
  return *warm_start;
}

void ReadManifest(benchmark::State& state, const WarmStart& warm) {
  for (auto _ : state) {
    // No prebuild threads are asked for, which keeps pipeline creation by workers out of the
    // read's time.
    auto cache = warm.Cache(0);
    // Without this check, a manifest that was rejected or only partly loaded would pass for a fast
    // read.
    if (cache->Statistics().loaded_entries != kPipelines) state.SkipWithError(cache->StatusText().c_str());
    benchmark::DoNotOptimize(cache.get());
  }
  state.counters["manifest_bytes"] = static_cast<double>(warm.file.size());
}

void BuildPipelines(benchmark::State& state, const WarmStart& warm) {
  // Made once outside the loop, so only the creation of states is timed, not the builder's set-up.
  NativeD3D12PipelineStateBuilder builder(warm.device.Get(), warm.root_signature.Get());
  for (auto _ : state) {
    // Destroyed at the end of each iteration, so releasing 4096 states is part of the measured
    // time.
    std::vector<std::unique_ptr<NativeD3D12PipelineStateObject>> built;
    built.reserve(kPipelines);
    for (const NativeD3D12PipelineDescription& description : warm.descriptions) {
      built.push_back(builder.CreatePipelineState(description));
    }
    benchmark::DoNotOptimize(built.data());
  }
}

// Read, validate (digest and every key) and queue the whole manifest.
void BM_ReadManifest4096(benchmark::State& state) { ReadManifest(state, OnePair()); }
BENCHMARK(BM_ReadManifest4096)->Unit(benchmark::kMillisecond);

// The same pipelines created one after another on one thread.
void BM_BuildPipelines4096(benchmark::State& state) { BuildPipelines(state, OnePair()); }
// A fixed count: three iterations already create 12288 pipelines, and the library would otherwise
// choose its own number.
BENCHMARK(BM_BuildPipelines4096)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_ReadManifest64x64(benchmark::State& state) { ReadManifest(state, ManyPairs()); }
BENCHMARK(BM_ReadManifest64x64)->Unit(benchmark::kMillisecond);

void BM_BuildPipelines64x64(benchmark::State& state) { BuildPipelines(state, ManyPairs()); }
BENCHMARK(BM_BuildPipelines64x64)->Unit(benchmark::kMillisecond)->Iterations(3);

// Parts of the read, for where the time goes: the file digest alone, and
// the parse (digest, records, keys) of the bytes in memory.
void BM_ManifestDigest4096(benchmark::State& state) {
  const WarmStart& warm = OnePair();
  for (auto _ : state) benchmark::DoNotOptimize(Sha256Digest(warm.file));
}
BENCHMARK(BM_ManifestDigest4096)->Unit(benchmark::kMillisecond);

void ParseInMemory(benchmark::State& state, const WarmStart& warm) {
  NativePipelineManifestIdentity identity;
  // Must be the digest the manifest was written with; the other identity fields keep their
  // defaults, as they did when it was serialized.
  identity.root_signature_digest = warm.root_digest;
  // Makes a new copy on each call and never looks for equal bytes seen earlier, so the parse time
  // includes those copies.
  const NativeShaderInterner intern = [](std::span<const std::uint8_t> bytes) {
    return std::make_shared<const std::vector<std::uint8_t>>(bytes.begin(), bytes.end());
  };
  for (auto _ : state) benchmark::DoNotOptimize(ParseNativePipelineManifest(warm.file, identity, intern));
}

void BM_ParseManifest4096(benchmark::State& state) { ParseInMemory(state, OnePair()); }
BENCHMARK(BM_ParseManifest4096)->Unit(benchmark::kMillisecond);

void BM_ParseManifest64x64(benchmark::State& state) { ParseInMemory(state, ManyPairs()); }
BENCHMARK(BM_ParseManifest64x64)->Unit(benchmark::kMillisecond);

// Warm start with two workers, then every pipeline requested on this thread:
// none may be built here.
void BM_PrebuildThenDraw4096(benchmark::State& state) {
  const WarmStart& warm = OnePair();
  std::uint64_t built_on_drawing_thread = 0;
  for (auto _ : state) {
    auto cache = warm.Cache(2);
    // Waits before the first request, so that no request can overtake the workers. The wait is
    // inside the loop and counts towards the time.
    cache->WaitForPrebuild();
    std::vector<NativeD3D12InputElement> elements;
    for (const NativeD3D12PipelineDescription& d : warm.descriptions) {
      // One vector serves all requests and keeps its capacity. Each request is used up before the
      // next clear.
      elements.clear();
      for (const auto& e : d.input_elements) {
        // The name pointers borrow from the descriptions, which live as long as the process.
        elements.push_back({e.semantic_name.c_str(), e.semantic_index, e.format, e.input_slot, e.aligned_byte_offset,
                            e.input_classification, e.instance_step_rate});
      }
      // Rebuilt field by field from the description; a field left out here could give a different
      // key and miss the prebuilt state.
      NativeD3D12PipelineRequest request;
      request.prefix.state_words = d.state_words;
      request.prefix.topology_type = d.topology_type;
      request.prefix.render_target_count = d.render_target_count;
      request.prefix.render_target_formats = d.render_target_formats;
      request.prefix.depth_format = d.depth_format;
      request.prefix.sample_count = d.sample_count;
      request.vertex_shader = *d.vertex_shader;
      request.pixel_shader = *d.pixel_shader;
      request.input_elements = elements;
      benchmark::DoNotOptimize(AcquireNativeD3D12PipelineState(*cache, request));
    }
    // Summed over all iterations, so one pipeline built on demand in either of them makes the
    // counter non-zero.
    built_on_drawing_thread += cache->BuiltOnDemandCount();
    // Fails the run if the workers finished fewer than 4096, rather than reporting a time for a
    // partial prebuild.
    if (cache->Statistics().prebuilt != kPipelines) state.SkipWithError("prebuild incomplete");
  }
  state.counters["built_on_drawing_thread"] = static_cast<double>(built_on_drawing_thread);
}
BENCHMARK(BM_PrebuildThenDraw4096)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace
}  // namespace qel::native

