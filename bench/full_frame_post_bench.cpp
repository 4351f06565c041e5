// The full-frame post of an 11-pass plan (two luminance levels) drawn onto
// a recording fake back end, against the recorder's own cost of the same
// calls replayed from the captured call list, in one run: the counter
// "above_us_per_pass" is the post's cost per pass above the recorder's.

#include <benchmark/benchmark.h>

#include <bit>
#include <chrono>
#include <deque>
#include <map>
#include <tuple>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "kuv/byte_order.h"
#include "kuv/memory/memory.h"
#include "kuv/runtime/export_resolver.h"
#include "kuv/system/kernel_state.h"
#include "native_graphics/bridge/guest_post_memory.h"
#include "native_graphics/bridge/guest_reader.h"
#include "native_graphics/hooks/draw/native_recorded_draw.h"
#include "native_graphics/hooks/frame/full_scene_overrides.h"
#include "native_graphics/hooks/post/native_bridge_post_sink.h"
#include "native_graphics/hooks/post/native_full_frame_post.h"
#include "native_graphics/native_bridge.h"
#include "native_graphics/options/native_renderer_options.h"
#include "native_graphics/post/native_post_plan.h"
#include "native_graphics/post/native_post_samplers.h"
#include "native_graphics/resources/native_bridge_resources.h"
#include "post/post_guest_records.h"
#include "shaders/fake_shader_reflection.h"
#include "test_support/recorded_draw_fakes.h"

namespace {

using namespace qel::native;
using namespace qel::native::test;

// These offsets keep the hand-written records apart inside the arena. The device is written up to
// offset 0x2940, which ends well below the pairs at 0x38000, and the six pairs take 0x180 bytes,
// well below the output surface at 0x3F000.
constexpr std::uint32_t kDevice = kArena + 0x30000;
constexpr std::uint32_t kOutputSurface = kArena + 0x3F000;
constexpr std::uint32_t kPairs = kArena + 0x38000;
// The two shader addresses serve as values stored in the technique pairs and as keys of the shader
// registry, so both places must use the same constants.
constexpr std::uint32_t kVertexShader = 0x82100100;
constexpr std::uint32_t kPixelShader = 0x82100180;
// The index of a name is its slot, both in the pixel shader's reflection and in the technique
// records, so reordering the names moves both together.
const char* const kSamplerNames[4] = {"m_DiffuseTexture0_Sampler", "m_DiffuseTexture1_Sampler", "m_Tone_Sampler",
                                      "m_OldTone_Sampler"};

// Hands out fake resources and owns the pipelines and samplers itself, because callers receive
// bare pointers to them that must stay valid for the back end's whole life.
class BenchBackend final : public qel::native::testing::FakeRenderBackend {
 public:
  std::unique_ptr<NativeBackendRenderTarget> CreateRenderTarget(const NativeBackendTextureDesc&) override {
    return std::make_unique<qel::native::testing::TestColourTarget>();
  }
  std::unique_ptr<NativeBackendTexture> CreateTexture(const NativeBackendTextureDesc&, NativeByteSpan) override {
    return std::make_unique<qel::native::testing::TestTexture>();
  }
  // Pipelines by key, as the real back ends keep them.
  NativeBackendPipeline* CreatePipeline(const NativeBackendPipelineDesc& desc) override {
    // A desc that differs in one of these nine fields gets a pipeline of its own; equal descs
    // share one, so repeated posts find the pipelines of the first post and create none.
    const auto key = std::make_tuple(desc.vertex_shader_key, desc.pixel_shader_key, desc.input_layout_key,
                                     desc.render_state, desc.topology, desc.render_target_count,
                                     desc.render_target_formats, desc.depth_format, desc.sample_count);
    auto found = by_key.find(key);
    // A miss builds the pipeline at the end of the deque and stores its address. Growth at the end
    // of a deque leaves existing elements where they are, so addresses handed out earlier still
    // hold.
    if (found == by_key.end()) found = by_key.emplace(key, &pipelines.emplace_back(desc, false)).first;
    return found->second;
  }
  // Samplers are not looked up by their desc: each call adds another one.
  NativeBackendSampler* CreateSampler(const NativeSamplerDesc&) override { return &samplers.emplace_back(); }
  NativeBackendRecorder& Recorder(std::uint32_t) override { return recorder; }
  std::uint32_t RecorderCount() const override { return 1; }

  // The benchmark reads and clears this recorder's call list directly, through the back end.
  qel::native::testing::StateLogRecorder recorder;
  std::deque<qel::native::testing::RecordedTestPipeline> pipelines;
  // The key's element order must follow the tuple made in CreatePipeline.
  std::map<std::tuple<std::uint64_t, std::uint64_t, std::uint64_t, std::array<std::uint32_t, 6>, std::uint32_t,
                      std::uint32_t, std::array<std::uint32_t, kNativeMaxRenderTargets>, std::uint32_t, std::uint32_t>,
           NativeBackendPipeline*>
      by_key;
  std::deque<qel::native::testing::TestSampler> samplers;
};

// Writes guest memory in the guest's big-endian order. The pool map builder and the record writers
// take it as their output, and the pages it writes must already be committed.
struct RuntimeWriter {
  kuv::memory::Memory& memory;
  void U32(std::uint32_t address, std::uint32_t value) { kuv::StoreBE32(memory.TranslateVirtual(address), value); }
  void U8(std::uint32_t address, std::uint8_t value) { *memory.TranslateVirtual(address) = value; }
  // Goes through U32 so that floats get the same byte order: 1.0f is stored as the bytes 3F 80 00
  // 00.
  void F32(std::uint32_t address, float value) { U32(address, std::bit_cast<std::uint32_t>(value)); }
  // Stores the characters without a terminating zero.
  void Text(std::uint32_t address, const std::string& text) {
    for (std::size_t i = 0; i < text.size(); ++i) U8(address + static_cast<std::uint32_t>(i), text[i]);
  }
};

// Builds the reflection for one stage: both stages get the constant buffer, and stage 1, the pixel
// shader, also gets four textures, each sharing its name and slot with a sampler.
std::unique_ptr<ShaderBindings> Set(std::uint8_t stage) {
  FakeShaderReflection table;
  table.AddBuffer("cb", 0, 16, {FloatVariable("g_PostEffect_MiddleGray", 0, 16, kClassVector, 1, 4)});
  if (stage == 1) {
    for (std::uint32_t slot = 0; slot < 4; ++slot) {
      table.AddTexture(kSamplerNames[slot], slot).AddSampler(kSamplerNames[slot], slot);
    }
  }
  return std::make_unique<ShaderBindings>(stage, stage == 0 ? "VS_Main" : "PS_Bloom",
                                          std::make_unique<FakeShaderReflection>(table));
}

// Lays out the guest records a post reads, then registers the matching native resources with the
// bridge. The order matters: pages are committed before they are written, and the records are
// written before the finish input is read back from them.
struct PostSpace {
  PostSpace() {
    const auto commit = [this](std::uint32_t address, std::uint32_t size) {
      memory.LookupHeap(address)->AllocFixed(address, size,
                                             kuv::memory::kMemoryAllocationReserve | kuv::memory::kMemoryAllocationCommit,
                                             kuv::memory::kMemoryProtectRead | kuv::memory::kMemoryProtectWrite);
    };
    commit(kArena, kArenaSize);
    // Five separate 4 KiB pages besides the arena, committed before the writers below store to
    // them.
    for (std::uint32_t page : {0x8257B000u, 0x8257C000u, 0x82552000u, 0x82009000u, 0x82017000u}) commit(page, 0x1000);
    RuntimeWriter w{memory};
    BasicPoolMapBuilder<RuntimeWriter>(w).Balanced(ToneEntries());
    WritePostOwner(w, 2);
    WritePostAssumptions(w);
    w.U32(kScreen + 0x08, kDevice);
    // The same address keys the surface description registered further down, which gives this
    // surface its size.
    w.U32(kScreen + 0x70, kOutputSurface);
    w.U32(kDevice + 0x2940, 0);
    std::vector<TechniqueRecord> records;
    for (std::uint32_t slot = 0; slot < 4; ++slot) records.push_back({kSamplerNames[slot], slot, 0, 0.0f, 2, 1, 1});
    // Each technique reaches its shaders through a pair record. The pair's first word points at
    // pair + 0x10, which holds the vertex shader; its second points at pair + 0x20, which holds
    // the pixel shader one word in. For k = 1 the pair is at kPairs + 0x40, with the shaders at
    // kPairs + 0x50 and kPairs + 0x64. The six pairs name the same two shaders.
    for (std::uint32_t k = 0; k < 6; ++k) {
      const std::uint32_t technique = kTechniques + kTechniqueSize * k;
      WriteTechnique(w, technique, records);
      const std::uint32_t pair = kPairs + 0x40 * k;
      w.U32(technique + 0x6C, pair);
      w.U32(pair, pair + 0x10);
      w.U32(pair + 0x10, kVertexShader);
      w.U32(pair + 4, pair + 0x20);
      w.U32(pair + 0x24, kPixelShader);
    }
    // These options are process-wide and stay on after the constructor.
    FLAGS_qel_native_shader_bridge_storage_() = true;
    FLAGS_qel_native_seam_draws_storage_() = true;

    Bridge& bridge = BridgeInstance();
    // Held to the end of the constructor, because the Locked calls and the registries below need
    // it; it is released before a benchmark records a post.
    BridgeLock lock(bridge);
    bridge.scene_backend = backend;
    NativeResourceRegistries& registries = ResourcesLocked(bridge).registries;
    registries.shaders[kVertexShader].bindings = Set(0);
    // The bindings must be in the registry first, since this call dereferences them.
    NotePostQuadStreamCheckedForTest(*registries.shaders[kVertexShader].bindings, true);
    registries.shaders[kPixelShader].bindings = Set(1);
    const GuestPostMemory post(reader);
    // The targets come from the guest records written above and not from a second list, so the
    // registered addresses and sizes agree with what the post will read.
    const PostFinishInput input = ReadPostFinishInput(post, kOwner, ReadSharedToneConstants(post));
    std::vector<PostTarget> targets(input.first.begin(), input.first.end());
    targets.insert(targets.end(), input.second.begin(), input.second.end());
    targets.push_back(input.blur);
    targets.push_back(input.blur_vertical);
    for (const PostTarget& t : targets) {
      // Keyed by guest address; if two targets share an address, the later one replaces the
      // earlier.
      registries.render_targets.insert_or_assign(
          t.address, NativeRenderTargetEntry{t.texture, t.address + 1,
                                             NativeRenderSurface(*backend, static_cast<std::uint32_t>(t.width),
                                                                 static_cast<std::uint32_t>(t.height), 10, 1)});
    }
    NativeRenderSurface scene_surface(*backend, 1280, 720, 10, 1);
    // Set before the result is registered and the surface moved, so that both the texture entry
    // and the scene see a valid result.
    scene_surface.result.valid = true;
    // Must come before the scene is made below, which moves the surface away.
    registries.textures.insert_or_assign(kSceneTexture, scene_surface.result);
    registries.surface_descriptions[kOutputSurface] = {1280, 720, 0x18280186, 0};
    FullSceneStateLocked(bridge).scenes.insert_or_assign(
        kScreen, NativeFullScene(std::move(scene_surface), NativeDepthTarget(*backend, 1280, 720, 20, 1, 0.0f, false),
                                 1));
  }
  // Member order matters: the kernel state and the reader are built from the memory above them,
  // and all members exist before the constructor body runs.
  kuv::memory::Memory memory;
  kuv::runtime::ExportResolver exports;
  kuv::system::KernelState kernel{nullptr, memory, exports};
  GuestReader reader{memory.virtual_membase(), &memory};
  std::shared_ptr<BenchBackend> backend = std::make_shared<BenchBackend>();
};

// Built on the first call and shared by the benchmarks here, so the set-up stays outside the timed
// loops, and pipelines made by one benchmark are still there for the next.
PostSpace& Space() {
  static PostSpace space;
  return space;
}

void BM_FullFramePostAboveRecorder(benchmark::State& state) {
  PostSpace& space = Space();
  std::uint8_t* base = space.memory.virtual_membase();
  std::vector<std::string>& calls = space.backend->recorder.calls;
  std::string error;
  calls.clear();
  // An untimed post first: it creates the pipelines, captures the calls to replay and is the one
  // run asked for an error text. If it fails, nothing is timed.
  if (!RecordNativeFullFramePost(base, kOwner, false, &error, false)) {
    state.SkipWithError(error.c_str());
    return;
  }
  // A copy, because both timed sides clear the recorder's list.
  const std::vector<std::string> captured = calls;
  // Must equal the plan's pass count; it enters only the per-pass division.
  constexpr std::uint64_t kPasses = 11;
  double post_ns = 0.0;
  double replay_ns = 0.0;
  std::uint64_t posts = 0;
  bool post_first = true;
  for (auto _ : state) {
    const auto post = [&] {
      // Cleared before the clock starts. The vector keeps its capacity, so both sides append into
      // storage that is already there.
      calls.clear();
      const auto start = std::chrono::steady_clock::now();
      const bool ok = RecordNativeFullFramePost(base, kOwner, false, nullptr, false);
      post_ns += std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
      benchmark::DoNotOptimize(ok);
    };
    // The recorder's own work for the same calls: each line made again.
    const auto replay = [&] {
      calls.clear();
      const auto start = std::chrono::steady_clock::now();
      for (const std::string& line : captured) {
        std::ostringstream text;
        text << line;
        calls.push_back(text.str());
      }
      replay_ns += std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
    };
    // The sides swap order each iteration, so neither one always runs on the caches the other has
    // just left.
    if (post_first) {
      post();
      replay();
    } else {
      replay();
      post();
    }
    post_first = !post_first;
    ++posts;
  }
  state.counters["post_us"] = post_ns / static_cast<double>(posts) / 1000.0;
  state.counters["recorder_us"] = replay_ns / static_cast<double>(posts) / 1000.0;
  // With 100 posts, 3,300,000 ns of posts and 1,100,000 ns of replay leave 2,200,000 ns over 1,100
  // passes, which is 2 microseconds a pass. Noise can make the result negative.
  state.counters["above_us_per_pass"] = (post_ns - replay_ns) / static_cast<double>(posts * kPasses) / 1000.0;
  state.counters["calls"] = static_cast<double>(captured.size());
}
BENCHMARK(BM_FullFramePostAboveRecorder);

}  // namespace

namespace {

// The post's guest reads alone (tone, input, plan and the techniques'
// sampler records), for where the post's time goes.
void BM_FullFramePostGuestReads(benchmark::State& state) {
  PostSpace& space = Space();
  const GuestPostMemory memory(space.reader);
  for (auto _ : state) {
    const PostToneConstants tone = ReadSharedToneConstants(memory);
    const PostFinishInput input = ReadPostFinishInput(memory, kOwner, tone);
    // The plan is built anew in each iteration, so its allocation is part of the time, unlike
    // stage 5 of the stage benchmark.
    NativePostPlan plan = BuildNativePostPlan(BuildPostFinishPlan(input), tone);
    ResolvePostTechniqueSamplers(plan, memory);
    benchmark::DoNotOptimize(plan.passes.back().technique_samplers.size());
  }
}
BENCHMARK(BM_FullFramePostGuestReads);

// The same reads stage by stage, to see which of them the time is in.
void BM_FullFramePostStage(benchmark::State& state) {
  PostSpace& space = Space();
  const GuestPostMemory memory(space.reader);
  // The input of each stage is prepared once before the loop, so a stage is timed without the ones
  // it depends on.
  const PostToneConstants tone = ReadSharedToneConstants(memory);
  const PostFinishInput input = ReadPostFinishInput(memory, kOwner, tone);
  const PostFinishPlan finish = BuildPostFinishPlan(input);
  const NativePostPlan planned = BuildNativePostPlan(finish, tone);
  const std::int64_t stage = state.range(0);
  // Lives across iterations so that stage 5 can reuse its storage.
  NativePostPlan kept;
  for (auto _ : state) {
    if (stage == 5) {
      // The whole plan over the storage of the last one, as each frame's post makes it.
      PlanNativePostInto(input, tone, &memory, kept);
      benchmark::DoNotOptimize(kept.passes.back().technique_samplers.size());
      continue;
    }
    if (stage == 0) {
      benchmark::DoNotOptimize(ReadSharedToneConstants(memory));
    } else if (stage == 1) {
      benchmark::DoNotOptimize(ReadPostFinishInput(memory, kOwner, tone).first.size());
    } else if (stage == 2) {
      benchmark::DoNotOptimize(BuildPostFinishPlan(input).passes.size());
    } else if (stage == 3) {
      benchmark::DoNotOptimize(BuildNativePostPlan(finish, tone).passes.size());
    } else {
      // Resolving writes into the plan, so each iteration starts from an unresolved copy; the cost
      // of that copy is part of this stage's time.
      NativePostPlan plan = planned;
      ResolvePostTechniqueSamplers(plan, memory);
      benchmark::DoNotOptimize(plan.passes.back().technique_samplers.size());
    }
  }
  static const char* const kNames[] = {"tone", "input", "finish_plan", "native_plan", "samplers", "plan_into"};
  state.SetLabel(kNames[stage]);
}
// Both ends are included, giving stages 0 to 5, one for each entry of kNames; a wider range needs
// more names.
BENCHMARK(BM_FullFramePostStage)->DenseRange(0, 5);

}  // namespace
