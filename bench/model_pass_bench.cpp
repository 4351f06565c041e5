// The hooked model pass's two costs. Model geometry: a repeat resolution of
// unchanged geometry (64 KiB of vertices) on the fast path and cache hit,
// against the same call with the byte comparison due on every call
// (qel_native_geometry_verify_interval 0); the ratio counter is the
// compared call's median over the fast one's. The pass: a published model
// of 16 draw items against one of 4, over the same recording stand-in and
// the real replay with stand-in guest calls; the ratio is 16 over 4.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "bench_guest_world.h"
#include "guest_records.h"
#include "kuv/byte_order.h"
#include "native_graphics/bridge/guest_reader.h"
#include "native_graphics/bridge/native_physical_writer_registry.h"
#include "native_graphics/bridge/native_tracked_model_buffers.h"
#include "native_graphics/hooks/draw/native_model_geometry.h"
#include "native_graphics/hooks/draw/native_model_pass.h"
#include "native_graphics/hooks/draw/native_model_pass_services.h"
#include "native_graphics/hooks/draw/native_model_vertex_shaders.h"
#include "native_graphics/native_bridge.h"
#include "native_graphics/options/native_renderer_options.h"
#include "native_graphics/resources/native_bridge_resources.h"
#include "paired_runs.h"
#include "test_support/recording_mesh_backend.h"

namespace qel::native {
namespace {

// Times geometry resolution and the model pass on hand-built guest records, without a running
// guest program. One Space, shared by both benchmarks, holds the guest memory; PassWorld adds the
// model's records, its published layout and pose, and the services the pass calls. Each benchmark
// sets up its state first, then gives two runs timed by Seconds to PairedRuns and turns the
// medians into counters. The bridge, the tracked buffers, the verify interval and the pass
// counters outlive a single benchmark, so the interval is put back and the pass counters are reset
// at the end.
constexpr std::uint32_t kArena = 0x40000000;
constexpr std::uint32_t kVertexData = kArena;
// 64 KiB at a stride of 16 is 4,096 vertices. The block ends exactly where kIndexData begins, so
// growing it means moving the addresses that follow.
constexpr std::uint32_t kVertexBytes = 0x10000;
constexpr std::uint32_t kStride = 16;
constexpr std::uint32_t kIndexData = kArena + 0x10000;
constexpr std::uint32_t kDeclaration = kArena + 0x11000;
constexpr std::uint32_t kDrawItem = kArena + 0x12000;
constexpr std::uint32_t kVertexBuffer = kArena + 0x13000;
constexpr std::uint32_t kIndexBuffer = kArena + 0x13100;
constexpr std::uint32_t kVertexShader = 0x5A000001;
constexpr int kCalls = 1000;

const PPCFuncMapping kNoFunctions[] = {{0, nullptr}};

// Wall time of one whole run in seconds. The loop over calls sits inside the callable, so the
// clock reads and the std::function call are paid once per run and not once per call.
double Seconds(const std::function<void()>& run) {
  const auto start = std::chrono::steady_clock::now();
  run();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The code range ends at 0x8254D7B8 and the image at 0x825A0000. The words PassWorld writes lie in
// the image but outside the code: its records below 0x820A0000, its two fixed addresses near
// 0x8257C000.
kuv::PPCImageInfo Image() {
  kuv::PPCImageInfo info;
  info.image_base = 0x82000000;
  info.image_size = 0x5A0000;
  info.code_base = 0x820A0000;
  info.code_size = 0x4AD7B8;
  info.func_mappings = kNoFunctions;
  return info;
}

// Guest memory for both benchmarks. Only the stack and the 0x20000 bytes of the arena are
// committed here by name; the records at 0x8209xxxx and 0x8257xxxx rely on the image range set up
// by Start.
struct Space : bench::GuestBenchWorld {
  Space() {
    Start(Image());
    CommitStack();
    Commit(kArena, 0x20000);
  }
  std::uint8_t* Host(std::uint32_t address) { return PPCHostAddress(memory.virtual_membase(), address); }
  // Stores in guest byte order. There is no range check, so the address must be in committed guest
  // memory.
  void SetWord(std::uint32_t address, std::uint32_t value) { kuv::StoreBE32(Host(address), value); }
};

Space& TheSpace() {
  // One instance for the process: words written by one benchmark are still there when the other
  // runs.
  static Space space;
  return space;
}

void BM_ModelGeometryFastPathAgainstDueComparison(benchmark::State& state) {
  Space& space = TheSpace();
  // XOR with the offset touches only the low 16 bits, so the words differ from each other yet stay
  // ordinary floats, from 1.0 at offset 0 to about 1.0078 (0x3F80FFFC) at the last word.
  for (std::uint32_t i = 0; i < kVertexBytes; i += 4) space.SetWord(kVertexData + i, 0x3F800000u ^ i);
  const std::vector<std::uint8_t> indices = demo::GuestQuadIndices16();
  // Copied without a swap, so the indices must already be in guest byte order. They are registered
  // below as 6 entries of 2 bytes.
  std::memcpy(space.Host(kIndexData), indices.data(), indices.size());
  // The path from a draw item to its vertex shader: the word at +108 leads to +0x100, the word
  // there to +0x200, and the word there is the shader.
  space.SetWord(kDrawItem + 108, kDrawItem + 0x100);
  space.SetWord(kDrawItem + 0x100, kDrawItem + 0x200);
  space.SetWord(kDrawItem + 0x200, kVertexShader);
  const testing::MeshTestShader shader{{testing::FloatInput("POSITION"), testing::FloatInput("COLOR")}};
  // Answers with the same shader whatever address is asked for.
  SetNativeModelVertexShaderSourceForTest([&](std::uint32_t) -> std::optional<NativeModelVertexShader> {
    return NativeModelVertexShader{shader.View(), kVertexShader, nullptr};
  });
  Bridge& bridge = BridgeInstance();
  const GuestReader reader(space.memory.virtual_membase(), &space.memory);
  NativeModelBatchLayout batch;
  {
    // Held for the writes to the bridge's resources and given back at the end of this scope,
    // before resolve takes the same mutex for itself.
    const std::lock_guard lock(bridge.mutex);
    bridge.scene_backend = std::make_shared<testing::MeshTestBackend>();
    RegisterNativeDeclaration(ResourcesLocked(bridge).declarations, kDeclaration, demo::GuestColoredVertexDeclaration());
    NativeWriteSubscriptions& buffers = TrackedModelBuffers();
    buffers.Register(kVertexBuffer, NativeModelBufferKind::kVertex, kVertexData, kStride, kVertexBytes / kStride,
                     0x00400000);
    buffers.Register(kIndexBuffer, NativeModelBufferKind::kIndex, kIndexData, 2, 6, 0x00500000);
    batch.batch = kArena + 0x14000;
    batch.declaration = kDeclaration;
    batch.stride = kStride;
    batch.index_count = 6;
    batch.vertex_buffer_object = kVertexBuffer;
    batch.index_buffer_object = kIndexBuffer;
    // Read back after Register, so the batch names the generations the registry holds now. Find is
    // dereferenced directly, which relies on both registrations above.
    batch.vertex_generation = buffers.Find(kVertexBuffer)->generation;
    batch.index_generation = buffers.Find(kIndexBuffer)->generation;
  }
  const NativeModelDrawLayout layout = ReadNativeModelLayout(reader, batch, kDrawItem);
  const auto resolve = [&](std::int32_t interval) {
    // Set on every run, because the paired runs use different intervals, and before the clock
    // starts.
    FLAGS_qel_native_geometry_verify_interval_storage_() = interval;
    return Seconds([&] {
      for (int i = 0; i < kCalls; ++i) {
        // Taken per call, so both sides include the cost of the lock, which pulls the ratio
        // towards 1.
        const std::lock_guard lock(bridge.mutex);
        benchmark::DoNotOptimize(ResolveNativeModelGeometry(bridge, reader, layout, batch));
      }
    });
  };
  {
    // Built once, then past the always-compared requests.
    resolve(256);
  }
  const std::vector<double> medians = bench::PairedRuns(state, {[&] { return resolve(256); }, [&] { return resolve(0); }});
  // The last run may have left 0 in this process-wide option; later code would then compare bytes
  // on every call.
  FLAGS_qel_native_geometry_verify_interval_storage_() = 256;
  // Medians are seconds per run of kCalls calls: 0.002 s is 2 us per call.
  state.counters["fast_us"] = medians[0] * 1e6 / kCalls;
  state.counters["compared_us"] = medians[1] * 1e6 / kCalls;
  state.counters["ratio"] = medians[0] > 0.0 ? medians[1] / medians[0] : 0.0;
  {
    const std::lock_guard lock(bridge.mutex);
    // Counts meshes built. A value that grows with the number of calls would mean the runs
    // measured rebuilding and not cache hits.
    state.counters["builds"] = static_cast<double>(ModelGeometryCacheLocked(bridge).builds);
  }
}
// Manual time because the runs are timed by Seconds; the fixed count keeps the library from
// searching for its own number of iterations.
BENCHMARK(BM_ModelGeometryFastPathAgainstDueComparison)->UseManualTime()->Iterations(30);

constexpr std::uint32_t kModel = 0x82090000;
// Items are 0x100 apart, so 16 of them end at 0x82093000, clear of the code range at 0x820A0000.
constexpr std::uint32_t kItems = 0x82092000;

// A rigid model of `items` draw items (one mesh of one batch per two items)
// and the pass's services: the publication, the checks and a recording
// stand-in that reads each item's layout, with the real replay over
// stand-in guest calls.
struct PassWorld {
  explicit PassWorld(std::uint32_t items) {
    Space& space = TheSpace();
    // This word and the next must equal classWord and resource in the layout made below.
    space.SetWord(kModel, 0x82090800);
    space.SetWord(kModel + 4, 0x82090900);
    // Two pointer paths start at fixed image addresses. This one goes to 0x82090100, by its word
    // at +32 to 0x82090200, and from there to 0x82090300; the one at 0x8257BFB4 goes through +8 of
    // 0x82090A00 to 0x82091000.
    space.SetWord(0x8257C02C, 0x82090100);
    space.SetWord(0x82090100 + 32, 0x82090200);
    space.SetWord(0x82090200, 0x82090300);
    space.SetWord(0x8257BFB4, 0x82090A00);
    space.SetWord(0x82090A00 + 8, 0x82091000);
    for (std::uint32_t i = 0; i < items; ++i) {
      const std::uint32_t item = kItems + 0x100 * i;
      // The same path to the shader as in the geometry benchmark, kept inside the item's own 0x100
      // bytes so that neighbours do not overlap.
      space.SetWord(item + 108, item + 0x80);
      space.SetWord(item + 0x80, item + 0x90);
      space.SetWord(item + 0x90, kVertexShader);
    }
    auto made = std::make_shared<NativeModelLayout>();
    made->classWord = 0x82090800;
    made->resource = 0x82090900;
    made->owner = 0;
    // Pass an even number of items: an odd last one would belong to no mesh. Four items give 2
    // meshes, sixteen give 8.
    const std::uint32_t meshes = items / 2;
    made->boneCount = meshes;
    auto pose = std::make_shared<NativeTrackedModelPose>();
    pose->serial = 1;
    auto matrices = std::make_shared<NativePoseList>();
    for (std::uint32_t m = 0; m < meshes; ++m) {
      NativeModelBatch& mesh = made->batches.emplace_back();
      mesh.bone = m;
      mesh.boneBound = 1;
      NativeModelBatchLayout& batch = mesh.draws.emplace_back();
      batch.vertex_generation = 1;
      batch.index_generation = 1;
      // Mesh m owns items 2m and 2m + 1: mesh 1 gets 0x82092200 and 0x82092300.
      batch.slots = {kItems + 0x200 * m, kItems + 0x200 * m + 0x100};
      NativePoseMatrix identity{};
      identity[0] = identity[5] = identity[10] = identity[15] = 1.0f;
      // One matrix per mesh, in mesh order, so bone m finds its matrix at index m and the list is
      // as long as boneCount.
      matrices->push_back(identity);
    }
    pose->matrices = matrices;
    auto publication = std::make_shared<NativeTrackedPosePublication>();
    publication->poses[kModel] = pose;
    layout = made;
    poses = publication;
    // Captures this, as poses does below, so a PassWorld must stay where it was constructed; a
    // copy's services would still read the first object.
    services.find = [this](std::uint32_t) { return std::optional<NativeModelPassPublication>({1, layout}); };
    services.mark_dependent = [](std::uint32_t, std::uint64_t) {};
    services.is_dependent = [](std::uint32_t, std::uint64_t) { return false; };
    services.poses = [this] { return poses; };
    services.render_tick = [] { return std::int64_t{0}; };
    services.skinned_enabled = [] { return false; };
    // Answers 0 without looking at the item, so the cost of a real eligibility check is not in the
    // measured pass.
    services.eligibility = [](const GuestReader&, std::uint32_t, std::uint32_t, const NativeModelDrawLayout&) {
      return 0u;
    };
    services.initial_state = [](const GuestReader&, std::uint32_t) { return NativeDrawMaterialState{}; };
    services.record = [](const NativeModelPassRecordRequest& request) {
      NativeModelPassRecording out;
      for (const NativeModelDrawItem& item : request.items) {
        const NativeModelBatchLayout& batch = request.layout->batches[item.mesh].draws[item.batch];
        benchmark::DoNotOptimize(ReadNativeModelLayout(*request.reader, batch, item.draw_item));
        NativeHandoffEntry entry;
        entry.sampler_mask = 1;
        // One handoff and one program slot per item, in item order, keep both lists parallel to
        // the items the replay receives.
        out.handoffs.push_back(entry);
        out.programs.push_back(nullptr);
      }
      out.draws = request.items.size();
      return out;
    };
    services.retire = [](const PPCContext&, std::uint8_t*, std::uint32_t, const NativeModelDrawLayout&) {};
    NativeReplayCalls calls;
    calls.bind = [](PPCContext&, std::uint8_t*, std::uint32_t) {};
    calls.activate = [](const PPCContext&, std::uint8_t*, std::uint32_t, std::uint32_t) {};
    calls.grow = [](const PPCContext&, std::uint8_t*, std::uint32_t, std::uint32_t) { return 0u; };
    calls.tag = [](const GuestReader&, const PPCContext&, std::uint32_t) { return 0u; };
    // Holds calls by value, since the constructor's local is gone when the pass runs. The group
    // materials are ignored, and each call's own replay count is added to the caller's total.
    services.replay = [calls](const GuestReader& reader, std::uint32_t device, const NativeDrawMaterialState& initial,
                              std::vector<NativeHandoffEntry>& handoffs,
                              std::span<const std::shared_ptr<const NativeSceneGroupMaterial>>,
                              std::span<const NativeModelDrawItem> items, PPCContext& ctx, std::uint8_t* base,
                              std::uint64_t& replays) {
      NativeReplayCounters counters;
      const NativeStaticWorldHandoff handoff = ReplayNativeModelHandoff(reader, device, initial.state, initial.samplers,
                                                                        handoffs, items, ctx, base, calls, counters);
      replays += counters.replays;
      return handoff;
    };
  }
  NativeModelLayoutPtr layout;
  NativeTrackedPosePublicationPtr poses;
  NativeModelPassServices services;
};

void BM_ModelPassSixteenAgainstFourItems(benchmark::State& state) {
  Space& space = TheSpace();
  PassWorld four(4);
  // Writes the same guest addresses as the world of four, with equal values for the first four
  // items, so both stay usable side by side; they differ in their host-side layouts and poses.
  PassWorld sixteen(16);
  const auto run = [&](PassWorld& world) {
    return Seconds([&] {
      for (int i = 0; i < 200; ++i) {
        // A fresh context for each call, so nothing the pass leaves in the registers reaches the
        // next one. r1 points into the committed bench stack.
        PPCContext ctx{};
        ctx.r3.u64 = kModel;
        ctx.r1.u64 = bench::kBenchStackBase + 0xF000;
        benchmark::DoNotOptimize(
            RenderNativeModelPassWith(world.services, ctx, space.memory.virtual_membase(), nullptr, false, false));
      }
    });
  };
  // A warm-up whose time is thrown away.
  run(four);
  const std::vector<double> medians = bench::PairedRuns(state, {[&] { return run(four); }, [&] { return run(sixteen); }});
  // The 200 must match the loop count in run.
  state.counters["four_us"] = medians[0] * 1e6 / 200;
  state.counters["sixteen_us"] = medians[1] * 1e6 / 200;
  // Cost purely per item would give 4; a fixed cost per pass lowers it. With 10 us fixed and 2 us
  // per item, 18 us against 42 us gives about 2.3.
  state.counters["ratio"] = medians[0] > 0.0 ? medians[1] / medians[0] : 0.0;
  // Every call drew its model: a declined call would cost far less.
  const NativeModelPassCounters& counters = NativeModelPassCountersInstance();
  // Covers the warm-up too. It is 1 when each object counted was drawn natively; a lower share
  // means the times include declined calls.
  state.counters["drawn_share"] = static_cast<double>(counters.native) / static_cast<double>(counters.objects);
  state.counters["passes"] = static_cast<double>(counters.passes);
  // Comes after the counters are read, as counters refers to the live instance. Without it a
  // repeated run would add to these totals.
  ResetNativeModelPassForTest();
}
BENCHMARK(BM_ModelPassSixteenAgainstFourItems)->UseManualTime()->Iterations(30);

}  // namespace
}  // namespace qel::native
