// The model passes' program cache, in one run with its baseline: the
// answer for an unchanged material (valid entry, 6 constants, 2 textures)
// against the rebuild that reuses its program after the capture changed
// (target: at least 8 times faster). And the activation's parameter upload
// repeated for the same groups against its first call on a fresh cache,
// which builds the plans and binding lists (both read every value; target:
// at least 3 times faster).
// Run under Wine:
//   tools/wine-run.sh build/windows/bench/model_pass_program_bench.exe

#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

#include "bench_guest_space.h"
#include "paired_blocks.h"
#include "kuv/byte_order.h"
#include "native_graphics/bridge/guest_page_cache.h"
#include "native_graphics/hooks/draw/native_activation_observation.h"
#include "native_graphics/hooks/draw/native_model_pass_program.h"
#include "native_graphics/native_bridge.h"
#include "native_graphics/resources/native_bridge_resources.h"
#include "shaders/fake_shader_reflection.h"
#include "test_support/fake_render_backend.h"

namespace {

using namespace qel::native;
using qel::bench::kGuestRange;

// The guest structures of both benchmarks lie at fixed offsets in one range and must not overlap:
// the material's last word is at +108, the pair starts at +0x100, and the upload benchmark keeps
// to +0x4000 and above.
constexpr std::uint32_t kMaterial = kGuestRange;
constexpr std::uint32_t kPair = kGuestRange + 0x100;
constexpr std::uint32_t kVertexObject = kGuestRange + 0x120;
constexpr std::uint32_t kPixelObject = kGuestRange + 0x140;
// Two equal render-state lists: switching between them changes the capture
// but nothing the program holds.
constexpr std::uint32_t kStates = kGuestRange + 0x200;
constexpr std::uint32_t kOtherStates = kGuestRange + 0x300;
constexpr std::uint32_t kEntries = kGuestRange + 0x1000;
constexpr std::uint32_t kValues = kGuestRange + 0x2000;
constexpr std::uint32_t kTextureEntries = kGuestRange + 0x3000;
constexpr std::uint32_t kTextures = kGuestRange + 0x3100;
constexpr std::uint32_t kVertexKey = 0x82000000;
constexpr std::uint32_t kPixelKey = 0x82000100;

class BenchTexture final : public NativeBackendTexture {
 public:
  std::uint32_t Width() const override { return 64; }
  std::uint32_t Height() const override { return 64; }
};

// Builds bindings over a faked reflection in which each name is one float4 at 16 times its index,
// so four names give a 64-byte buffer with the last at offset 48. Callers pass the names the
// material's parameters use.
std::unique_ptr<ShaderBindings> Set(std::uint8_t stage, const std::vector<std::string>& names, bool textures) {
  qel::native::test::FakeShaderReflection table;
  std::vector<qel::native::test::FakeVariable> variables;
  for (std::uint32_t i = 0; i < names.size(); ++i) {
    variables.push_back(qel::native::test::FloatVariable(names[i], 16 * i, 16, kClassVector, 1, 4));
  }
  table.AddBuffer("cb", 0, 16 * static_cast<std::uint32_t>(names.size()), variables);
  if (textures) {
    table.AddTexture("g_Base", 0).AddSampler("g_Base", 0).AddTexture("g_Detail", 1).AddSampler("g_Detail", 1);
  }
  return std::make_unique<ShaderBindings>(stage, stage == 0 ? "VS" : "PS",
                                          std::make_unique<qel::native::test::FakeShaderReflection>(table));
}

// Lays out one material in guest memory and registers its shaders, textures and parameter groups
// in the bridge. The registry entries outlive the struct, so a later instance overwrites them
// under the same keys.
struct Material {
  Material() {
    std::uint8_t* host = space.memory.TranslateVirtual(kGuestRange);
    // Takes guest addresses and writes big-endian words. The address must not be below
    // kGuestRange, because the unsigned difference would wrap to a huge offset.
    const auto put = [host](std::uint32_t address, std::uint32_t value) {
      kuv::StoreBE32(host + (address - kGuestRange), value);
    };
    put(kMaterial + 96, kStates);
    put(kMaterial + 104, 4);
    put(kMaterial + 108, kPair);
    // The pair leads to both shader objects, but the key sits at different places: in the first
    // word of the vertex object and in the second word of the pixel object.
    put(kPair, kVertexObject);
    put(kPair + 4, kPixelObject);
    put(kVertexObject, kVertexKey);
    put(kPixelObject + 4, kPixelKey);
    for (std::uint32_t i = 0; i < 8; ++i) {
      put(kStates + 4 * i, 40 + i);
      put(kOtherStates + 4 * i, 40 + i);
    }
    auto groups = std::make_shared<NativeMaterialParameters::Groups>();
    const char* vertex[] = {"g_vA", "g_vB", "g_vC", "g_vD"};
    const char* pixel[] = {"g_vE", "g_vF"};
    // The first four parameters go to list 0 for the vertex shader and the last two to list 2 for
    // the pixel shader. For i = 4 the name is g_vE, the entry lies at kEntries + 0x40 and its
    // second word points to kValues + 0x40.
    for (std::uint32_t i = 0; i < 6; ++i) {
      put(kEntries + 16 * i + 4, kValues + 0x10 * i);
      const NativeMaterialParameters::Parameter parameter{i < 4 ? vertex[i] : pixel[i - 4], kEntries + 16 * i, 1, i};
      groups->parameters[i < 4 ? 0 : 2].push_back(parameter);
    }
    Bridge& bridge = BridgeInstance();
    BridgeLock lock(bridge);
    bridge.scene_backend = std::make_shared<qel::native::testing::FakeRenderBackend>();
    BridgeResources& resources = ResourcesLocked(bridge);
    for (std::uint32_t i = 0; i < 2; ++i) {
      const std::uint32_t entry = kTextureEntries + 0x20 * i;
      const std::uint32_t texture = kTextures + 0x40 * i;
      // The address stored here must be the key under which the texture is registered below, since
      // that ties the guest entry to its native texture.
      put(entry + 4, texture);
      put(entry + 8, i);
      put(texture + 44, 0x3FC);
      groups->textures[0].push_back({i == 0 ? "g_Base" : "g_Detail", entry});
      NativeBridgeTexture native;
      native.texture = std::make_shared<BenchTexture>();
      native.valid = true;
      resources.registries.textures.insert_or_assign(texture, std::move(native));
    }
    RegisteredShader vs;
    vs.bindings = Set(0, {"g_vA", "g_vB", "g_vC", "g_vD"}, false);
    vs.reversed_bindings = Set(0, {"g_vA", "g_vB", "g_vC", "g_vD"}, false);
    RegisteredShader ps;
    ps.bindings = Set(1, {"g_vE", "g_vF"}, true);
    // These keys equal the words written into the two shader objects above, which connects the
    // guest material to the registered shaders.
    resources.registries.shaders.insert_or_assign(kVertexKey, std::move(vs));
    resources.registries.shaders.insert_or_assign(kPixelKey, std::move(ps));
    resources.material_parameters[kMaterial] = groups;
  }

  // Asks for the one material's program through this struct's page cache. It takes no lock, so the
  // caller must hold the BridgeLock. A reported text becomes an exception, so a failed answer is
  // never timed.
  std::shared_ptr<const NativeSceneGroupMaterial> Answer() {
    return NativeModelPassProgramLocked(BridgeInstance(), cache, kMaterial, false, [](const std::string& text) {
      throw std::runtime_error(text);
    });
  }
  // Points the material at the other state list, so that each call changes the captured word at
  // +96 compared with the call before. Both lists hold 40 to 47, so what the program is made from
  // stays equal.
  void SwitchStateList() {
    flip = !flip;
    kuv::StoreBE32(space.memory.TranslateVirtual(kMaterial + 96), flip ? kOtherStates : kStates);
  }

  qel::bench::GuestSpace& space = qel::bench::Space();
  GuestPageCache cache{space.reader, nullptr};
  bool flip = false;
};

// "ratio": the rebuild that keeps its program over the unchanged answer.
void BM_UnchangedAnswerAgainstReusingRebuild(benchmark::State& state) {
  Material material;
  // The constructor of Material takes and releases a BridgeLock of its own, so this one is taken
  // after it and then held for all calls of Answer.
  BridgeLock lock(BridgeInstance());
  const auto first = material.Answer();
  std::uint64_t rebuilt = 0;
  auto unchanged = [&] { benchmark::DoNotOptimize(material.Answer()); };
  auto rebuild = [&] {
    // The switch and the answer belong together: an unchanged call that follows then finds a list
    // that was already answered for.
    material.SwitchStateList();
    const auto answer = material.Answer();
    rebuilt += answer->program == first->program ? 1 : 0;
    benchmark::DoNotOptimize(answer);
  };
  const qel::bench::PairedTimes times = qel::bench::PairedBlocks(state, 64, unchanged, rebuild);
  // The ratio is meant for rebuilds that keep their program, so the run is failed when no rebuild
  // returned the first one.
  if (rebuilt == 0) state.SkipWithError("the rebuild made a new program");
  state.counters["unchanged_ns"] = times.first_ns;
  state.counters["rebuild_ns"] = times.second_ns;
  // Above 1 means the unchanged answer is cheaper: 900 ns against 100 ns gives 9 and meets the
  // target of 8.
  state.counters["ratio"] = times.second_ns / times.first_ns;
  state.counters["best_ratio"] = times.second_best_ns / times.first_best_ns;
}

// Eight local vectors and two global matrices (their table read in one
// piece) of a vertex stage.
constexpr std::uint32_t kUploadEntries = kGuestRange + 0x4000;
constexpr std::uint32_t kUploadVectors = kGuestRange + 0x4200;
constexpr std::uint32_t kUploadValues = kGuestRange + 0x5000;

// "ratio": the first call on a fresh cache over the repeated call.
void BM_RepeatedUploadAgainstFreshCache(benchmark::State& state) {
  qel::bench::GuestSpace& space = qel::bench::Space();
  std::uint8_t* host = space.memory.TranslateVirtual(kGuestRange);
  const auto put = [host](std::uint32_t address, std::uint32_t value) {
    kuv::StoreBE32(host + (address - kGuestRange), value);
  };
  std::vector<std::string> names;
  auto groups = std::make_shared<NativeMaterialParameters::Groups>();
  for (std::uint32_t i = 0; i < 8; ++i) {
    names.push_back("g_vLocal" + std::to_string(i));
    put(kUploadEntries + 16 * i + 4, kUploadValues + 0x40 * i);
    groups->parameters[0].push_back({names.back(), kUploadEntries + 16 * i, 1, i});
  }
  // A global matrix is reached through one more step than a local vector: entry, record, values.
  // For i = 1 the entry at +0x110 points to the record at kUploadVectors + 0x10, which points to
  // kUploadValues + 0x440, and the last field is 12, after the 8 vectors and the first matrix's 4
  // rows.
  for (std::uint32_t i = 0; i < 2; ++i) {
    const std::uint32_t entry = kUploadEntries + 0x100 + 16 * i;
    put(entry, kUploadVectors + 16 * i);
    put(kUploadVectors + 16 * i, kUploadValues + 0x400 + 0x40 * i);
    put(kUploadVectors + 16 * i + 8, 4);
    groups->parameters[1].push_back({i == 0 ? "g_mView" : "g_mWorldArray", entry, 4, 8 + 4 * i});
  }
  // The two 16-byte entries lie next to each other, so 32 bytes from the first one cover both.
  // Another entry would need a larger size here.
  groups->table_address[1] = kUploadEntries + 0x100;
  groups->table_bytes[1] = 32;
  qel::native::test::FakeShaderReflection table;
  std::vector<qel::native::test::FakeVariable> variables;
  for (std::uint32_t i = 0; i < 8; ++i) {
    variables.push_back(qel::native::test::FloatVariable(names[i], 16 * i, 16, kClassVector, 1, 4));
  }
  // The eight vectors fill 128 bytes, and the matrices follow at 128 and 192 to end at the
  // buffer's 256. The second one is declared as an array of four vectors, not as matrix rows.
  variables.push_back(qel::native::test::FloatVariable("g_mView", 128, 64, kClassMatrixRows, 4, 4));
  variables.push_back(qel::native::test::FloatVariable("g_mWorldArray", 192, 64, kClassVector, 1, 4, 4));
  table.AddBuffer("cb", 0, 256, variables);
  RegisteredShader shader;
  shader.bindings = std::make_unique<ShaderBindings>(0, "VS", std::make_unique<qel::native::test::FakeShaderReflection>(table));
  NativeActivationObservationState observation;
  BridgeLock lock(BridgeInstance());
  const std::shared_ptr<const NativeMaterialParameters::Groups> published = groups;
  const auto upload = [&] {
    UploadNativeParametersLocked(space.reader, published, shader, 0, *shader.bindings, nullptr,
                                 observation);
  };
  auto repeated = [&] { upload(); };
  // Clearing the cache is the only difference from a repeated call, and its cost counts towards
  // the fresh time.
  auto fresh = [&] {
    shader.upload_cache = {};
    upload();
  };
  const qel::bench::PairedTimes times = qel::bench::PairedBlocks(state, 64, repeated, fresh);
  if (observation.statistics.uploads == 0) state.SkipWithError("nothing was uploaded");
  state.counters["repeated_ns"] = times.first_ns;
  state.counters["fresh_ns"] = times.second_ns;
  state.counters["ratio"] = times.second_ns / times.first_ns;
  state.counters["best_ratio"] = times.second_best_ns / times.first_best_ns;
}

BENCHMARK(BM_UnchangedAnswerAgainstReusingRebuild);
BENCHMARK(BM_RepeatedUploadAgainstFreshCache);

}  // namespace

