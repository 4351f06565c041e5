// The full frame's effect draws, in one run with their baseline: 64 alike
// draws of 16 quad vertices recorded with a carried activation against
// the same draws with reuse off (each activates on its own; both record
// every draw's vertices). Target: at least 3 times faster.
// Run under Wine:
//   tools/wine-run.sh build/windows/bench/effect_draws_bench.exe

#include <benchmark/benchmark.h>

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "bench_guest_space.h"
#include "paired_blocks.h"
#include "kuv/byte_order.h"
#include "native_graphics/bridge/guest_read_window.h"
#include "native_graphics/hooks/draw/native_effect_draws.h"
#include "native_graphics/hooks/draw/native_model_vertex_shaders.h"
#include "native_graphics/native_bridge.h"
#include "native_graphics/options/native_renderer_options.h"
#include "native_graphics/scene/native_full_frame_pass_targets.h"
#include "native_graphics/resources/native_bridge_resources.h"
#include "native_graphics/scene/native_scene_pass_camera.h"
#include "shaders/fake_shader_reflection.h"
#include "test_support/recorded_draw_fakes.h"
#include "test_support/recording_mesh_backend.h"

namespace {

using namespace qel::native;
using qel::bench::kGuestRange;

// Describes one material twice, as big-endian records in guest memory and as bridge registry
// entries under the same addresses and keys, then records a batch of draws with it through a fake
// back end. World builds the single EffectWorld, whose constructor does all the setup; both timed
// callables then go through its Record and differ in the carry they pass and in the reuse flag.
// Failures travel in the world's ready, declined and first_error, which the benchmark turns into a
// skipped run.
constexpr std::uint32_t kMaterial = kGuestRange;
constexpr std::uint32_t kPair = kGuestRange + 0x100;
constexpr std::uint32_t kVertexObject = kGuestRange + 0x120;
constexpr std::uint32_t kPixelObject = kGuestRange + 0x140;
constexpr std::uint32_t kStates = kGuestRange + 0x200;
constexpr std::uint32_t kEntries = kGuestRange + 0x1000;
constexpr std::uint32_t kValues = kGuestRange + 0x2000;
constexpr std::uint32_t kTextureEntry = kGuestRange + 0x3000;
constexpr std::uint32_t kTexture = kGuestRange + 0x3100;
constexpr std::uint32_t kOwner = kGuestRange + 0x4000;
constexpr std::uint32_t kSamplerArray = kGuestRange + 0x4400;
constexpr std::uint32_t kSampler = kGuestRange + 0x4500;
constexpr std::uint32_t kDeviceHolder = kGuestRange + 0x7000;
constexpr std::uint32_t kDevice = kGuestRange + 0x8000;
// Lies at 0xBFB4 within the 64 KiB the constructor commits at kDeviceHolderPages; the two must be
// changed together.
constexpr std::uint32_t kDeviceHolderWord = 0x8257BFB4;
constexpr std::uint32_t kDeviceHolderPages = 0x82570000;
// The two shader keys and the target owner below act as registry keys; the world writes nothing at
// these addresses.
constexpr std::uint32_t kVertexKey = 0x82000000;
constexpr std::uint32_t kPixelKey = 0x82000100;
constexpr std::uint32_t kTargetOwner = 0x82088000;
constexpr int kDraws = 64;

// Hands out test doubles for whatever the recording code asks to create. Buffers, textures and
// render targets pass to the caller, while pipelines and samplers stay owned by this object and
// are returned as raw pointers, so those are good only as long as it lives.
class BenchBackend final : public qel::native::testing::FakeRenderBackend {
 public:
  std::unique_ptr<NativeBackendBuffer> CreateBuffer(const NativeBackendBufferDesc& desc,
                                                    NativeByteSpan initial) override {
    return std::make_unique<qel::native::testing::MeshTestBuffer>(++buffers, desc, initial);
  }
  std::unique_ptr<NativeBackendTexture> CreateTexture(const NativeBackendTextureDesc&, NativeByteSpan) override {
    return std::make_unique<qel::native::testing::TestTexture>();
  }
  std::unique_ptr<NativeBackendRenderTarget> CreateRenderTarget(const NativeBackendTextureDesc&) override {
    return std::make_unique<qel::native::testing::TestColourTarget>();
  }
  NativeBackendPipeline* CreatePipeline(const NativeBackendPipelineDesc& desc) override {
    return &pipelines.emplace_back(desc, false);
  }
  NativeBackendSampler* CreateSampler(const NativeSamplerDesc&) override { return &samplers.emplace_back(); }
  NativeBackendRecorder& Recorder(std::uint32_t) override { return recorder; }
  std::uint32_t RecorderCount() const override { return 1; }

  qel::native::testing::NullRecorder recorder;
  // A deque leaves its elements in place when it grows at the end, so pointers returned earlier
  // stay valid. A vector would move them.
  std::deque<qel::native::testing::RecordedTestPipeline> pipelines;
  std::deque<qel::native::testing::TestSampler> samplers;
  int buffers = 0;
};

// Builds the bindings of one stage: stage 0 gets the constant g_vA, stage 1 gets g_vE and the
// texture and sampler g_Base. The names must match those in the material's parameter groups, which
// tie them to guest entries.
std::unique_ptr<ShaderBindings> Set(std::uint8_t stage) {
  qel::native::test::FakeShaderReflection table;
  table.AddBuffer("cb", 0, 16,
                  {qel::native::test::FloatVariable(stage == 0 ? "g_vA" : "g_vE", 0, 16, kClassVector, 1, 4)});
  if (stage == 1) table.AddTexture("g_Base", 0).AddSampler("g_Base", 0);
  return std::make_unique<ShaderBindings>(stage, stage == 0 ? "VS" : "PS",
                                          std::make_unique<qel::native::test::FakeShaderReflection>(table));
}

struct EffectWorld {
  // Order matters: pages first, then guest records, then the bridge entries that refer to them,
  // and last the draws. If the commit fails it returns early with ready false and the bridge
  // untouched, so callers must check ready before recording.
  EffectWorld() {
    ready = space.memory.LookupHeap(kDeviceHolderPages)
                ->AllocFixed(kDeviceHolderPages, 0x10000,
                             kuv::memory::kMemoryAllocationReserve | kuv::memory::kMemoryAllocationCommit,
                             kuv::memory::kMemoryProtectRead | kuv::memory::kMemoryProtectWrite);
    if (!ready) return;
    const auto put = [this](std::uint32_t address, std::uint32_t value) {
      kuv::StoreBE32(space.memory.TranslateVirtual(address), value);
    };
    // Records this world does not set read as zero.
    for (std::uint32_t at = 0; at < qel::bench::kRangeSize; at += 4) put(kGuestRange + at, 0);
    // The device is reached in two steps: the fixed word gives the holder, and the holder's word
    // at +8 gives the device.
    put(kDeviceHolderWord, kDeviceHolder);
    put(kDeviceHolder + 8, kDevice);
    put(kMaterial + 96, kStates);
    // The material leads to its shaders through the pair: the first word names the vertex object,
    // with its key at +0, the second the pixel object, with its key at +4. The shaders are
    // registered under these same keys below.
    put(kMaterial + 108, kPair);
    put(kPair, kVertexObject);
    put(kPair + 4, kPixelObject);
    put(kVertexObject, kVertexKey);
    put(kPixelObject + 4, kPixelKey);
    // Entries are 16 bytes apart and hold the address of their values at +4. The first serves g_vA
    // and the second g_vE.
    put(kEntries + 4, kValues);
    put(kEntries + 16 + 4, kValues + 0x10);
    put(kTextureEntry + 4, kTexture);
    put(kTextureEntry + 12, 0x11);
    put(kTexture + 44, 0x3FC);
    // Technique slot 2 of the owner names the material; one sampler.
    put(kOwner + 188 + 16, kMaterial);
    put(kOwner + 216 + 4, kSamplerArray);
    put(kOwner + 216 + 12, 1);
    put(kSamplerArray, kSampler);

    auto groups = std::make_shared<NativeMaterialParameters::Groups>();
    groups->parameters[0].push_back({"g_vA", kEntries, 1, 0});
    groups->parameters[2].push_back({"g_vE", kEntries + 16, 1, 0});
    groups->textures[0].push_back({"g_Base", kTextureEntry});
    // The callback ignores its argument and answers with the same mesh shader each time. It
    // captures this, so the world must stay at its address while the source is set.
    SetNativeModelVertexShaderSourceForTest([this](std::uint32_t) {
      NativeModelVertexShader shader;
      shader.mesh = mesh_shader.View();
      return std::optional(shader);
    });
    Bridge& bridge = BridgeInstance();
    // Held to the end of the constructor, as everything below changes the bridge's shared state.
    BridgeLock lock(bridge);
    // Shared with the bridge, so the back end lives as long as either holds it.
    bridge.scene_backend = backend;
    BridgeResources& resources = ResourcesLocked(bridge);
    NativeBridgeTexture native;
    native.texture = std::make_shared<qel::native::testing::TestTexture>();
    native.valid = true;
    // Keyed by the texture address that was stored in the texture entry at +4.
    resources.registries.textures.insert_or_assign(kTexture, std::move(native));
    RegisteredShader vs;
    vs.bindings = Set(0);
    // Made by a second call because each set of bindings has a single owner and can't be shared
    // between the two members.
    vs.reversed_bindings = Set(0);
    RegisteredShader ps;
    ps.bindings = Set(1);
    resources.registries.shaders.insert_or_assign(kVertexKey, std::move(vs));
    resources.registries.shaders.insert_or_assign(kPixelKey, std::move(ps));
    resources.material_parameters[kMaterial] = groups;
    // The size 640 by 360 and the format 28 are repeated in the viewport, the scissor and
    // targets.color_format below; keep them in step.
    resources.registries.render_targets.emplace(
        kTargetOwner, NativeRenderTargetEntry{0, 0, NativeRenderSurface(*backend, 640, 360, 28, 1)});
    resources.registries.render_target_scopes.push_back({kTargetOwner, 0});

    NativeEffectDraw draw;
    draw.layout = 1;
    draw.techniqueSlot = 2;
    draw.techniqueOwner = kOwner;
    draw.ribbonVertices.resize(16);
    // Copies one draw 64 times, so the draws are alike in layout, technique and owner, and nothing
    // between them calls for a different activation.
    draws.assign(kDraws, draw);
    viewport.viewport = {0, 0, 640, 360, 0, 1};
    viewport.scissor = {0, 0, 640, 360};
    targets.color_format = 28;
  }

  // Records the whole batch once and returns what the recorder reports. The window over the owner
  // is made anew on each call, so both sides of the comparison pay for it. A null carry means
  // nothing is handed from draw to draw.
  std::uint64_t Record(NativeFullFrameEffectCarry* carry) {
    // The 0x200 bytes cover the owner words set in the constructor, the last of which is at +228.
    const NativeSceneCpuWindow<GuestReader> window(space.reader, kOwner, 0x200);
    return RecordNativeEffectDraws(BridgeInstance(), space.reader, window, draws, camera, viewport, targets,
                                   [this](const std::exception& error) {
                                     // Counts every refusal but keeps the message of the first,
                                     // since the old count is 0 only then.
                                     if (declined++ == 0) first_error = error.what();
                                   },
                                   carry);
  }

  qel::bench::GuestSpace& space = qel::bench::Space();
  bool ready = false;
  std::shared_ptr<BenchBackend> backend = std::make_shared<BenchBackend>();
  qel::native::testing::MeshTestShader mesh_shader{{qel::native::testing::FloatInput("POSITION"),
                                                   qel::native::testing::FloatInput("TEXCOORD"),
                                                   qel::native::testing::FloatInput("COLOR")}};
  std::vector<NativeEffectDraw> draws;
  NativeScenePassCamera camera;
  NativeViewportState viewport;
  NativeFullFramePassTargets targets;
  std::uint64_t declined = 0;
  std::string first_error;
};

// One a process, as the guest range it lays out: a repetition that made its
// own would commit the device holder's pages a second time, and the
// bridge would keep the first world's pipelines past their back end.
EffectWorld& World() {
  static EffectWorld world;
  return world;
}

// "ratio": the draws with reuse off over the same draws with a carry.
void BM_CarriedActivationAgainstReuseOff(benchmark::State& state) {
  EffectWorld& world = World();
  // The world outlives a repetition, so the count starts again here. The old message needs no
  // clearing: the next first refusal overwrites it.
  world.declined = 0;
  if (!world.ready) {
    state.SkipWithError("the device holder's pages could not be committed");
    return;
  }
  // Taken after World has returned, when the constructor's own lock is released, and held through
  // the timing, so neither side includes taking it.
  BridgeLock lock(BridgeInstance());
  std::uint64_t recorded = 0;
  auto carried = [&] {
    // A new carry for each batch: the first draw has nothing to take over, and its full activation
    // is spread over the 64 draws in the carried figure.
    NativeFullFrameEffectCarry carry;
    recorded += world.Record(&carry);
  };
  auto reuse_off = [&] {
    // The flag is global, so it is set just around the baseline and put back afterwards; left on,
    // it would switch reuse off for the carried blocks too.
    FLAGS_qel_native_reuse_off_storage_() = true;
    recorded += world.Record(nullptr);
    FLAGS_qel_native_reuse_off_storage_() = false;
  };
  const qel::bench::PairedTimes times = qel::bench::PairedBlocks(state, 8, carried, reuse_off, [] {});
  // A refused draw does less work than a recorded one, so times that include any, or a run that
  // recorded nothing, are reported as an error.
  if (world.declined != 0 || recorded == 0) state.SkipWithError(("a draw was declined: " + world.first_error).c_str());
  state.counters["carried_ns"] = times.first_ns;
  state.counters["reuse_off_ns"] = times.second_ns;
  // The baseline is the second callable, so it goes on top: 60,000 ns with reuse off against
  // 20,000 ns carried gives 3.
  state.counters["ratio"] = times.second_ns / times.first_ns;
  state.counters["best_ratio"] = times.second_best_ns / times.first_best_ns;
}
BENCHMARK(BM_CarriedActivationAgainstReuseOff)->Unit(benchmark::kMicrosecond)->Iterations(200);

}  // namespace
