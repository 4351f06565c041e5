// A published static group resolved with a binding of the same program,
// geometry and view (reused: the checks and the comparison) against the
// same call with an empty binding (the material bound for the pass, its
// capture and the group state made); target: reuse at least 5 times
// cheaper. The bridge state answers from memory and the back end is the
// tests' fake, so both sides time the resolution's own work. Run under Wine:
//   tools/wine-run.sh build/windows/bench/published_static_group_bench.exe

#include <benchmark/benchmark.h>

#include <array>
#include <bit>
#include <memory>
#include <vector>

#include "hooks/scene_capture_test_sets.h"
#include "native_graphics/hooks/draw/native_published_static_groups.h"
#include "native_graphics/hooks/draw/native_scene_material_binding.h"
#include "native_graphics/materials/native_input_element_hash.h"
#include "paired_blocks.h"
#include "bench_scene_objects.h"
#include "test_support/fake_render_backend.h"

namespace {

using namespace qel::native;

using qel::bench::BenchPipeline;
using qel::bench::BenchSampler;
using qel::bench::BenchTexture;

// Compares resolving a published static group into a binding that is already filled with resolving
// it into one that was just reset. BenchGroupState answers the resolver's questions from fixed
// members that agree with one another and with Key, and its BindGroup binds the material over
// PipelineBackend, which owns the pipelines and samplers it makes. The benchmark first fills the
// kept binding outside the measurement and stops with an error if that fails. PairedBlocks then
// runs both cases, and the counters give their times and ratios.
class PipelineBackend final : public testing::FakeRenderBackend {
 public:
  NativeBackendPipeline* CreatePipeline(const NativeBackendPipelineDesc&) override {
    // The descriptor is ignored, so equal descriptors still get separate objects and the vector
    // grows with each call. The returned raw pointer stays good while the vector holds its owner,
    // because growth moves the unique_ptr and not the pipeline.
    pipelines.push_back(std::make_unique<BenchPipeline>());
    return pipelines.back().get();
  }
  NativeBackendSampler* CreateSampler(const NativeSamplerDesc&) override {
    samplers.push_back(std::make_unique<BenchSampler>());
    return samplers.back().get();
  }
  std::vector<std::unique_ptr<BenchPipeline>> pipelines;
  std::vector<std::unique_ptr<BenchSampler>> samplers;
};

constexpr std::array<std::uint8_t, 4> kMainCode = {1, 1, 1, 1};
constexpr std::array<std::uint8_t, 4> kMainInstanced = {2, 2, 2, 2};
constexpr std::array<std::uint8_t, 4> kPixelCode = {5, 5, 5, 5};
constexpr std::uint32_t kGroup = 0x8202D080;

std::vector<std::uint8_t> MatrixBytes(float first) {
  std::vector<std::uint8_t> bytes(64);
  // Writes sixteen consecutive floats as big-endian words, filling the 64 bytes exactly:
  // MatrixBytes(20) holds 20 to 35.
  for (int i = 0; i < 16; ++i) kuv::StoreBE32(bytes.data() + 4 * i, std::bit_cast<std::uint32_t>(first + i));
  return bytes;
}

// The bridge as a group with everything in place finds it.
class BenchGroupState final : public NativePublishedGroupState {
 public:
  BenchGroupState() {
    // SourcesGroupIdentity returns the same 7 and Key puts it into the key, so the three must
    // change together.
    retained.identity = 7;
    retained.geometry_count = 1;
    retained.source = {0x82031500, 0x82031540, 0x8202A000, 16};
    // TrackedBuffer reports these same generations, 3 for the vertex buffer and 4 for the index
    // buffer; a change here needs one there.
    retained.vertex_generation = 3;
    retained.index_generation = 4;
    retained.observed = {1, 2, 3, 4};
    program.backend = backend;
    const auto vertex = [] { return test::MakeTestSet(0, test::VertexTable()).bindings; };
    program.vertex_main = {nullptr, kMainCode, nullptr, kMainInstanced, 2, 0, vertex};
    // Copied only after vertex_main is complete, so both variants carry the same code and
    // bindings.
    program.vertex_reversed = program.vertex_main;
    program.pixel = {nullptr, kPixelCode, nullptr, {}, 0, 0, [] {
                       return test::MakeTestSet(1, test::PixelTable()).bindings;
                     }};
    program.samplers.push_back({0, 0, 0, 0, 0.0f, 0, 0, 0});
    program.resources.push_back({"g_Texture", std::make_shared<BenchTexture>()});
    // The three matrices start at 1, 20 and 40, so no two have equal contents. BindGroup names
    // g_mWorld again as the world constant, so a rename must reach both places.
    constants = {{1, "g_mWorld", MatrixBytes(1), 0},
                 {1, "g_mView", MatrixBytes(20), 0},
                 {1, "g_mProjection", MatrixBytes(40), 0},
                 {1, "g_Tint", std::vector<std::uint8_t>(16, 0), 0}};
    // Adds two POSITION elements, with index 0 and 1 and with 0 and 16 in the fifth field.
    for (std::uint32_t i = 0; i < 2; ++i) elements.push_back({"POSITION", i, 2, 0, 16 * i, 0, 0});
  }

  bool PendingPhysicalWrites() const override { return false; }
  std::optional<std::uint64_t> SourcesGroupIdentity(std::uint32_t) const override { return 7; }
  bool SourcesGroupHolds(std::uint32_t, std::uint32_t) const override { return true; }
  // Points into this object, so the pointer holds only as long as the state does.
  const NativeRetainedStaticGroup* RetainedGroup(std::uint32_t) const override { return &retained; }
  // Serves as an opaque non-null pointer that is the same on each call; it is the address
  // RetainedGroup returns too.
  const void* PublishedGeometry(std::uint32_t, std::uint64_t) const override { return &retained; }
  NativeTrackedBufferState TrackedBuffer(std::uint32_t, bool index) const override {
    return {true, true, true, true, index ? 4u : 3u};
  }
  std::optional<std::array<std::uint64_t, 4>> CachedGeometryCheck(const NativeSceneGeometrySource&, std::uint64_t,
                                                                  std::uint64_t) override {
    // Gives back the retained values themselves, so a comparison with the retained group finds
    // them equal.
    return retained.observed;
  }
  std::optional<NativeFullGeometryCheck> FullGeometryCheck(const NativeSceneGeometrySource&, std::uint64_t,
                                                           std::uint64_t) override {
    // Has no result to offer; the cached check above always supplies one.
    return std::nullopt;
  }
  void CountVerifiedGeometry() override {}
  bool MeshWatchActive() const override { return false; }
  // Ignores the key and the view: what it binds comes from this object's members, so each call
  // does the same work.
  void BindGroup(const NativePublishedGroupKey&, const NativeStaticGroupPassView&,
                 NativeStaticGroupBinding& out) override {
    NativeBackendPipelineDesc desc;
    desc.input_layout = elements;
    // Hashed from the same list that goes into input_layout, so layout and key cannot disagree.
    desc.input_layout_key = HashNativeInputElements(elements);
    desc.vertex_shader_key = 0x1000;
    auto bound = std::make_shared<NativeBoundSceneMaterial>();
    NativeMaterialState state;
    NativeMaterialSamplerStates samplers{};
    BindNativeSceneMaterial(program, *bound, desc, false, constants, state, samplers, -1, false, {});
    // Allocates and copies all four records on each bind, a cost that falls on the side with the
    // empty binding.
    out.group_state = std::make_shared<std::vector<NativeMaterialConstantRecord>>(constants);
    // The material is handed over only after it has been bound; bound is empty from here on.
    out.material = std::move(bound);
    out.world = NativeStaticWorldConstant{"g_mWorld", 0};
  }

  std::shared_ptr<PipelineBackend> backend = std::make_shared<PipelineBackend>();
  NativeSceneMaterialProgram program;
  std::vector<NativeMaterialConstantRecord> constants;
  std::vector<NativeBackendInputElement> elements;
  NativeRetainedStaticGroup retained;
};

// The caller passes the address of the group's own program, so the group must outlive the key.
// Identity and geometry count repeat what BenchGroupState retains.
NativePublishedGroupKey Key(const void* program) {
  NativePublishedGroupKey key;
  key.group = kGroup;
  key.geometry_count = 1;
  key.identity = 7;
  key.program = program;
  key.vertex_shader = 0x82030800;
  key.pixel_shader = 0x82030880;
  return key;
}

void BM_ResolveReusedBindingOverEmptyBinding(benchmark::State& state) {
  BenchGroupState group;
  const NativePublishedGroupKey key = Key(&group.program);
  NativeStaticGroupPassView view;
  view.words = {0, 0, 1280, 720, 0, 0x3F800000, 0, 0, 1280, 720, 0};
  // Holds a copy, so the words must be filled in before this line.
  const std::optional<NativeStaticGroupPassView> given = view;
  const std::uint32_t instances[] = {0x8202D700};
  NativeStaticGroupBinding kept;
  // Fills kept before anything is timed; a code of zero is success.
  if (ResolveNativePublishedStaticGroupLocked(group, key, instances, given, nullptr, kept).code != 0) {
    state.SkipWithError("the group does not resolve");
    return;
  }
  // The fake back end keeps what it made; each fresh bind's objects go
  // with the binding they were made for.
  const std::size_t pipelines = group.backend->pipelines.size();
  // Both counts are taken after kept was resolved, so the objects made for kept lie below them and
  // survive the resizes.
  const std::size_t samplers = group.backend->samplers.size();
  NativeStaticGroupBinding fresh;
  const qel::bench::PairedTimes times = qel::bench::PairedBlocks(
      state, 64,
      [&] {
        benchmark::DoNotOptimize(ResolveNativePublishedStaticGroupLocked(group, key, instances, given, nullptr, kept));
      },
      [&] {
        // The binding lets go first, because the resizes destroy the pipelines and samplers its
        // material may still point to. Both the reset and the resizes run inside this side's
        // block. In the first round there is nothing to drop.
        fresh.Reset();
        group.backend->pipelines.resize(pipelines);
        group.backend->samplers.resize(samplers);
        benchmark::DoNotOptimize(ResolveNativePublishedStaticGroupLocked(group, key, instances, given, nullptr, fresh));
      });
  state.counters["reused_ns"] = times.first_ns;
  state.counters["empty_ns"] = times.second_ns;
  // Empty over reused, so a larger figure favours reuse: 500 ns against 100 ns gives 5, which just
  // meets the target.
  state.counters["ratio"] = times.second_ns / times.first_ns;
  // Takes each side's best time instead, which is less affected by passing load.
  state.counters["best_ratio"] = times.second_best_ns / times.first_best_ns;
}
BENCHMARK(BM_ResolveReusedBindingOverEmptyBinding);

}  // namespace
