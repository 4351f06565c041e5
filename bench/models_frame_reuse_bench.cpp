// The models frame built and recorded for an unchanged frame of 1,024 rigid
// items of one draw each, every item on a row of its own (its own geometry)
// whose capture makes a material, through a back end whose recorder does
// nothing. "ratio" is the cost of a frame with reuse off over one with
// reuse on (target: at least 5); both run in alternating blocks within one
// measurement; the phase counters (gathering, resolving, items, recording)
// are those of the frame with reuse on.

#include <benchmark/benchmark.h>

#include <bit>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "native_graphics/bridge/native_render_registry.h"
#include "native_graphics/passes/native_full_frame_models.h"
#include "native_graphics/resources/native_index_buffer.h"
#include "native_graphics/resources/native_vertex_buffer.h"
#include "native_graphics/scene/native_scene_material.h"
#include "native_graphics/scene/native_scene_snapshot.h"
#include "test_support/fake_render_backend.h"
#include "test_support/null_recorder.h"

namespace {

using namespace qel::native;

constexpr std::uint32_t kItems = 1024;

class Pipeline final : public NativeBackendPipeline {
 public:
  bool UsesBlendFactor() const override { return false; }
};

class Buffer final : public NativeBackendBuffer {
 public:
  explicit Buffer(std::uint64_t size) : size_(size) {}
  std::uint64_t Size() const override { return size_; }

 private:
  std::uint64_t size_;
};

// Hands out buffers that keep a size and no contents, and one do-nothing recorder for whatever
// index is asked, so the measured time is that of the models code and not of a device.
class Backend final : public testing::FakeRenderBackend {
 public:
  std::unique_ptr<NativeBackendBuffer> CreateBuffer(const NativeBackendBufferDesc& desc, NativeByteSpan) override {
    return std::make_unique<Buffer>(desc.size);
  }
  NativeBackendRecorder& Recorder(std::uint32_t) override { return recorder; }
  std::uint32_t RecorderCount() const override { return 1; }
  testing::NullRecorder recorder;
};

// Holds the scene that both builders draw. The sources keep a reference to it and captured
// materials point at its pipeline, so it must stay in place and alive while they are used.
struct World {
  std::shared_ptr<Backend> backend = std::make_shared<Backend>();
  Pipeline pipeline;
  NativeRenderRegistrySnapshot snapshot;
  std::shared_ptr<const NativeSceneGroupMaterial> program;
  std::vector<std::shared_ptr<const NativeRetainedDraw>> geometry;
  NativeFullFrameModelCamera camera;
  NativeFullFrameModelPass pass;
};

World Make() {
  World world;
  auto program = std::make_shared<NativeSceneMaterialProgram>();
  program->backend = world.backend;
  auto group = std::make_shared<NativeSceneGroupMaterial>();
  group->program = program;
  for (const char* name : {"g_mWorld", "g_mViewProjection", "g_Colour"}) {
    // The third character tells the colour from the matrices: g_Colour has a C there and gets 16
    // bytes, the two g_m names get 64 each, 144 in all.
    const std::size_t bytes = name[2] == 'C' ? 16 : 64;
    group->constants.push_back({1, name, std::vector<std::uint8_t>(bytes), 0, NativeConstantRefreshedPerFrame(1, name)});
  }
  world.program = group;
  const auto poses = std::make_shared<const NativePoseList>(1);
  const std::vector<std::uint8_t> vertices(36, 0);
  const std::vector<std::uint8_t> indices(6, 0);
  auto vertex = std::make_shared<NativeVertexBuffer>(
      *world.backend, std::vector<NativeVertexConversion>{{0, 0, 3, kGuestTypeFloat3}}, 12, 12, vertices, false, nullptr, 0);
  auto index = std::make_shared<NativeIndexBuffer>(*world.backend, indices, 2, nullptr);
  auto input = std::make_shared<NativeOwnedInputLayout>();
  input->Append({"POSITION", 0, 6, 0, 0, 0, 0});
  for (std::uint32_t i = 0; i < kItems; ++i) {
    auto layout = std::make_shared<NativeModelLayout>();
    layout->boneCount = 1;
    NativeModelBatchLayout& draw = layout->batches.emplace_back().draws.emplace_back();
    draw.slots = {i};
    // The item's index doubles as its sortWord, which the retained_draw source uses to look up
    // geometry. The push at the loop's end must therefore stay in step with i.
    draw.sortWord = i;
    auto e = std::make_shared<NativeRenderEntry>();
    e->object = 0x40000000u + 16 * i;
    // Depths run from 5 to 516 and then repeat, item 512 being at 5 again, so each item stays
    // between the view's 1 and 1000.
    const float z = 5.0f + static_cast<float>(i % 512);
    e->transform[2] = std::bit_cast<std::uint32_t>(z);
    e->transform[3] = std::bit_cast<std::uint32_t>(1.0f);
    e->transform_word = std::bit_cast<std::uint32_t>(0.5f);
    e->guest_word_76 = std::bit_cast<std::uint32_t>(5000.0f);
    e->models.push_back({0x1000 + i, layout});
    e->poses = poses;
    world.snapshot.entries.PushBack(NativeRenderEntryPtr(e));
    // A separate object for each item, even though the buffers are shared, so that items do not
    // fall together on one row.
    world.geometry.push_back(std::make_shared<NativeRetainedDraw>(world.backend, vertex, index, input, 12, 0, 3, 0));
  }
  // The view: identity, z forward from 1 to 1000, sides at 45 degrees.
  std::array<float, 43> c{};
  c[0] = c[5] = c[10] = c[15] = 1.0f;
  c[24] = 1, c[26] = -1, c[28] = -1, c[30] = -1, c[33] = 1, c[34] = -1, c[37] = -1, c[38] = -1;
  c[40] = 1, c[41] = 1000, c[42] = -1;
  std::size_t k = 0;
  // k runs on through both loops, so block continues with the float after the last one of
  // matrices; floats 40 to 42 are then taken by index. The floats are stored as their bit
  // patterns.
  for (auto& w : world.camera.view.matrices) w = std::bit_cast<std::uint32_t>(c[k++]);
  for (auto& w : world.camera.view.block) w = std::bit_cast<std::uint32_t>(c[k++]);
  world.camera.view.word_384 = std::bit_cast<std::uint32_t>(c[40]);
  world.camera.view.word_388 = std::bit_cast<std::uint32_t>(c[41]);
  world.camera.view.word_400 = std::bit_cast<std::uint32_t>(c[42]);
  world.camera.lod_scale = 1.0f;
  for (std::size_t i = 0; i < 16; i += 5) {
    world.pass.camera.view[i] = world.pass.camera.projection[i] = world.pass.camera.view_projection[i] = 1.0f;
  }
  world.pass.viewport.viewport.width = 1280;
  world.pass.viewport.viewport.height = 720;
  world.pass.viewport.viewport.max_depth = 1;
  return world;
}

// Answers the builder's requests from world alone. Three of the callbacks hold a reference to it,
// so the result must not outlive it.
NativeFullFrameModelSources Sources(World& world) {
  NativeFullFrameModelSources s;
  s.group_material = [&world](std::uint32_t) { return world.program; };
  s.retained_draw = [&world](const NativeModelBatchLayout& draw, std::uint32_t) {
    return world.geometry[draw.sortWord];
  };
  // The generation is constant, so the sources never report a change between frames, which is part
  // of what makes the frame an unchanged one.
  s.source_generation = [] { return std::uint64_t{1}; };
  s.run_locked = [](const std::function<void()>& work) { work(); };
  // Makes a new material on each call and joins the bytes of the requested constants into one
  // buffer, so a builder that captures again pays for the copy and the allocation.
  s.capture = [&world](const NativeModelCaptureRequest& request) {
    std::vector<NativeSceneConstantBuffer> buffers;
    NativeSceneConstantBuffer& buffer = buffers.emplace_back();
    for (const NativeMaterialConstantRecord& c : request.constants) {
      buffer.bytes.insert(buffer.bytes.end(), c.bytes.begin(), c.bytes.end());
    }
    NativeModelCaptureRecord record;
    record.material = std::make_shared<const NativeSceneMaterial>(
        world.backend, &world.pipeline, std::move(buffers), std::vector<NativeSceneTextureBinding>{},
        std::span<const NativeSceneSamplerBinding>{}, std::nullopt);
    record.camera = NativeSceneView{};
    return record;
  };
  return s;
}

// Global sums, because Time adds to them over many iterations; the benchmark clears them after use
// so that the next repetition starts from zero.
double g_recording = 0;
double g_phases[3] = {};

// The phases and the recording are summed for the builder with reuse on.
double Time(NativeFullFrameModels& models, World& world, const NativeFullFrameModelSources& sources,
            NativeSceneRecordContext& context, std::uint64_t& draws, bool counted) {
  const auto start = std::chrono::steady_clock::now();
  // Indexed by the phase's numeric value, which must be 0 to 2. All three marks have to be set by
  // the time Build returns, as the differences below use them.
  std::chrono::steady_clock::time_point marks[3];
  const NativeFullFrameModelPhaseCallback phase = [&marks](NativeFullFrameModelPhase p) {
    marks[static_cast<int>(p)] = std::chrono::steady_clock::now();
  };
  const NativeFullFrameBuiltModels built = models.Build(world.snapshot, world.camera, world.pass, sources, phase);
  const auto built_at = std::chrono::steady_clock::now();
  if (counted) {
    // Each phase lasts until the next mark, and the last one until Build returns. Work done before
    // the first mark is in the total but in no phase.
    g_phases[0] += std::chrono::duration<double>(marks[1] - marks[0]).count();
    g_phases[1] += std::chrono::duration<double>(marks[2] - marks[1]).count();
    g_phases[2] += std::chrono::duration<double>(built_at - marks[2]).count();
  }
  const NativeSceneRecordResult recorded = RecordNativeFullFrameModelBatches(built.batches, context, *world.backend);
  benchmark::DoNotOptimize(recorded.draws);
  draws += built.counters.draws;
  const auto end = std::chrono::steady_clock::now();
  if (counted) g_recording += std::chrono::duration<double>(end - built_at).count();
  return std::chrono::duration<double>(end - start).count();
}

void BM_ReuseOnAnUnchangedFrame(benchmark::State& state) {
  World world = Make();
  const NativeFullFrameModelSources sources = Sources(world);
  // Two builders, so that what one keeps from its last frame cannot help the other.
  NativeFullFrameModels on, off;
  off.state().reuse_off = [] { return true; };
  NativeSceneRecordContext context;
  std::uint64_t draws = 0;
  // The first frame of each builder is made outside the measurement.
  Time(on, world, sources, context, draws, false);
  Time(off, world, sources, context, draws, false);
  double on_total = 0, off_total = 0;
  for (auto _ : state) {
    on_total += Time(on, world, sources, context, draws, true);
    off_total += Time(off, world, sources, context, draws, false);
  }
  state.counters["ratio"] = off_total / on_total;
  state.counters["us_reuse_on"] = on_total * 1e6 / static_cast<double>(state.iterations());
  state.counters["us_reuse_off"] = off_total * 1e6 / static_cast<double>(state.iterations());
  const double n = static_cast<double>(state.iterations());
  // Only the builder with reuse on adds to these sums, once per iteration, so they are divided by
  // n and not by the number of all frames.
  state.counters["us_recording"] = g_recording * 1e6 / n;
  g_recording = 0;
  state.counters["us_gather"] = g_phases[0] * 1e6 / n;
  state.counters["us_resolve"] = g_phases[1] * 1e6 / n;
  state.counters["us_items"] = g_phases[2] * 1e6 / n;
  g_phases[0] = g_phases[1] = g_phases[2] = 0;
  // draws also counts the two frames before the loop and those of both builders: 10 iterations
  // make 22 frames, and 22528 draws over them give 1024.
  state.counters["draws"] = static_cast<double>(draws) / static_cast<double>(2 * state.iterations() + 2);
}
BENCHMARK(BM_ReuseOnAnUnchangedFrame)->MinTime(2.0)->Repetitions(3);

}  // namespace
