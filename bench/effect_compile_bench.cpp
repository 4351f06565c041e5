// A keyed request answered from the memory cache, from a cache file, and
// compiled, for the same entry in one run: the two ratios are the figures
// (a memory hit at most a tenth of a compile, a disk hit at most a fifth).
// The other lines time the steps a request is made of.

#include <benchmark/benchmark.h>

#include <d3dcompiler.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "native_graphics/cache/native_cache_directory.h"
#include "native_graphics/cache/native_cache_files.h"
#include "native_graphics/shaders/native_shader_cache_file.h"
#include "native_graphics/shaders/native_effect_bytecode.h"
#include "native_graphics/shaders/native_effect_compiler.h"
#include "native_graphics/shaders/native_preprocess_memo.h"
#include "native_graphics/shaders/native_shader_cache.h"
#include "native_graphics/shaders/native_shader_compiler_seam.h"
#include "native_graphics/shaders/native_effect_rewrites.h"

namespace qel::native {
namespace {

// A guest-style blur written out tap by tap, as Wine's compiler takes no
// loop-indexed constants, attributes, user-function calls or ternaries.
std::string EffectSource() {
  std::string source =
      "cbuffer Params : register(b0) { float4 tint; float4 offsets[32]; float4 weights[32]; };\n"
      "Texture2D<float4> image : register(t0);\nSamplerState linear_sampler : register(s0);\n"
      "float4 PS(float4 position : SV_POSITION, float2 uv : TEXCOORD0) : SV_TARGET {\n"
      "  float4 colour = 0;\n  float4 tap;\n";
  for (int i = 0; i < 32; ++i) {
    const std::string at = std::to_string(i);
    source += "  tap = image.Sample(linear_sampler, uv + offsets[" + at + "].xy);\n";
    source += "  colour += tap * weights[" + at + "] + tap * tap * weights[" + at + "].w;\n";
  }
  source += "  return saturate(colour * tint);\n}\n";
  return source;
}

const Effect& TheEffect() {
  static const Effect effect{EffectSource(), {}, {}};
  return effect;
}
const GuestShaderEntry kEntry{1, "PS", "ps_3_0"};
const std::filesystem::path kPath = "bench_effect.fx";

std::filesystem::path BenchFolder() { return std::filesystem::temp_directory_path() / "qel-effect-compile-bench"; }

// A keyed compile whose preprocessed text is already in the memo: the
// smaller of the two compile figures, so the one the ratios are taken of.
void BM_Compile(benchmark::State& state) {
  SetNativeShaderCacheDirectory({});
  for (auto _ : state) {
    ClearNativeShaderMemoryCache();
    benchmark::DoNotOptimize(CompileGuestEffect(nullptr, TheEffect(), kEntry, kPath, false));
  }
}

// A first compile: the preprocessor runs as well.
void BM_CompileFirst(benchmark::State& state) {
  SetNativeShaderCacheDirectory({});
  for (auto _ : state) {
    ClearNativeShaderMemoryCache();
    SharedNativePreprocessMemo().Clear();
    benchmark::DoNotOptimize(CompileGuestEffect(nullptr, TheEffect(), kEntry, kPath, false));
  }
}

void BM_MemoryHit(benchmark::State& state) {
  SetNativeShaderCacheDirectory({});
  ClearNativeShaderMemoryCache();
  CompileGuestEffect(nullptr, TheEffect(), kEntry, kPath, false);
  for (auto _ : state) benchmark::DoNotOptimize(CompileGuestEffect(nullptr, TheEffect(), kEntry, kPath, false));
}

// The same with the effect in a folder and a Common.fx included: a memo
// hit reads and hashes the include again.
void BM_MemoryHitWithInclude(benchmark::State& state) {
  const std::filesystem::path folder = BenchFolder() / "Shader";
  std::filesystem::remove_all(BenchFolder());
  std::filesystem::create_directories(folder);
  std::ofstream(folder / "Common.fx", std::ios::binary) << "float4 common_tint;\n";
  const Effect effect{"#include \"../Common.fx\"\n" + EffectSource(), {}, {}};
  SetNativeShaderCacheDirectory({});
  ClearNativeShaderMemoryCache();
  CompileGuestEffect(nullptr, effect, kEntry, folder / "bench_effect.fx", false);
  for (auto _ : state) {
    benchmark::DoNotOptimize(CompileGuestEffect(nullptr, effect, kEntry, folder / "bench_effect.fx", false));
  }
  std::filesystem::remove_all(BenchFolder());
}

void BM_DiskHit(benchmark::State& state) {
  std::filesystem::remove_all(BenchFolder());
  SetNativeShaderCacheDirectory(BenchFolder());
  ClearNativeShaderMemoryCache();
  CompileGuestEffect(nullptr, TheEffect(), kEntry, kPath, false);
  const std::uint64_t hits_before = ReadNativeShaderCacheStats().disk_hits;
  for (auto _ : state) {
    ClearNativeShaderMemoryCache();
    benchmark::DoNotOptimize(CompileGuestEffect(nullptr, TheEffect(), kEntry, kPath, false));
  }
  state.counters["disk_hits"] = static_cast<double>(ReadNativeShaderCacheStats().disk_hits - hits_before);
  SetNativeShaderCacheDirectory({});
  std::filesystem::remove_all(BenchFolder());
}

// The parts every keyed request pays, to see where a hit's time goes.
void BM_PreprocessOnly(benchmark::State& state) {
  const std::string source = TheEffect().hlsl;
  for (auto _ : state) {
    auto session = ActiveNativeShaderCompiler().Begin("bench_effect.fx", {}, NativeEffectMacros());
    benchmark::DoNotOptimize(session->Preprocess(source));
  }
}

void BM_PreprocessWithPrelude(benchmark::State& state) {
  const std::string source = std::string(kNativeNormalizePrelude) + TheEffect().hlsl;
  for (auto _ : state) {
    auto session = ActiveNativeShaderCompiler().Begin("bench_effect.fx", {}, NativeEffectMacros());
    benchmark::DoNotOptimize(session->Preprocess(source));
  }
}

void BM_PreprocessMemoHit(benchmark::State& state) {
  const std::string source = std::string(kNativeNormalizePrelude) + TheEffect().hlsl;
  auto session = ActiveNativeShaderCompiler().Begin("bench_effect.fx", {}, NativeEffectMacros());
  const NativePreprocessRequest request{.source = source, .source_name = "bench_effect.fx",
                                        .include_directory = {}, .macros = NativeEffectMacros()};
  SharedNativePreprocessMemo().Preprocess(request, *session);
  for (auto _ : state) benchmark::DoNotOptimize(SharedNativePreprocessMemo().Preprocess(request, *session));
}

void BM_FixUpOnly(benchmark::State& state) {
  const std::string source = std::string(kNativeNormalizePrelude) + TheEffect().hlsl;
  for (auto _ : state) {
    benchmark::DoNotOptimize(FixAuthoredDxt5NormalReconstruction(TheEffect().hlsl));
  }
}

void BM_KeyOnly(benchmark::State& state) {
  const std::string source = std::string(kNativeNormalizePrelude) + TheEffect().hlsl;
  for (auto _ : state) {
    benchmark::DoNotOptimize(Sha256Digest({reinterpret_cast<const std::uint8_t*>(source.data()), source.size()}));
  }
}

// The cache file of the bench entry, compiled into the bench folder.
NativeDigest StoredKey() {
  std::filesystem::remove_all(BenchFolder());
  SetNativeShaderCacheDirectory(BenchFolder());
  ClearNativeShaderMemoryCache();
  CompileGuestEffect(nullptr, TheEffect(), kEntry, kPath, false);
  for (const auto& file : std::filesystem::directory_iterator(BenchFolder() / "shaders")) {
    const std::string stem = file.path().stem().string();
    NativeDigest key{};
    for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(std::stoi(stem.substr(2 * i, 2), nullptr, 16));
    return key;
  }
  return {};
}

void BM_CacheFileRead(benchmark::State& state) {
  const std::filesystem::path path = NativeShaderCachePath(StoredKey());
  for (auto _ : state) benchmark::DoNotOptimize(ReadWholeFile(path, kNativeShaderCacheFileLimit));
  SetNativeShaderCacheDirectory({});
}

void BM_CacheFileParse(benchmark::State& state) {
  const NativeDigest key = StoredKey();
  const std::vector<std::uint8_t> file = *ReadWholeFile(NativeShaderCachePath(key), kNativeShaderCacheFileLimit);
  for (auto _ : state) benchmark::DoNotOptimize(ParseNativeShaderCacheFile(file, key));
  state.counters["bytes"] = static_cast<double>(file.size());
  SetNativeShaderCacheDirectory({});
}

// The cache's own part of a disk hit: claim, file, check, publication.
void BM_DiskLookupOnly(benchmark::State& state) {
  const NativeDigest key = StoredKey();
  for (auto _ : state) {
    ClearNativeShaderMemoryCache();
    benchmark::DoNotOptimize(LookUpNativeShader(key));
  }
  SetNativeShaderCacheDirectory({});
}

void BM_ReflectOnly(benchmark::State& state) {
  SetNativeShaderCacheDirectory({});
  NativeCompiledShader shader = CompileGuestEffect(nullptr, TheEffect(), kEntry, kPath, false);
  for (auto _ : state) {
    Microsoft::WRL::ComPtr<ID3D11ShaderReflection> reflection;
    D3DReflect(shader.bytecode->GetBufferPointer(), shader.bytecode->GetBufferSize(), IID_ID3D11ShaderReflection,
               reinterpret_cast<void**>(reflection.GetAddressOf()));
    benchmark::DoNotOptimize(reflection);
  }
}

BENCHMARK(BM_PreprocessOnly)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PreprocessWithPrelude)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PreprocessMemoHit)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FixUpOnly)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_KeyOnly)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CacheFileRead)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CacheFileParse)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DiskLookupOnly)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ReflectOnly)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CompileFirst)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Compile)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MemoryHit)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MemoryHitWithInclude)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DiskHit)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace qel::native
