// The hooked static world pass over one group of the demo's material: a
// group cache hit (recorded reads and witness still checked, constants
// validated) against a miss of the same group (the eligibility test, the
// material build and a fresh binding), on the same recorder stand-in
// (target: the hit at least 3 times cheaper). Run under Wine:
//   tools/wine-run.sh build/windows/bench/static_world_pass_bench.exe

#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bench_demo_material.h"
#include "guest_records.h"
#include "native_graphics/bridge/guest_reader.h"
#include "native_graphics/bridge/guest_writes.h"
#include "native_graphics/backend/native_render_state.h"
#include "native_graphics/hooks/draw/native_activation_readers.h"
#include "native_graphics/hooks/draw/native_static_group_eligibility.h"
#include "native_graphics/hooks/scene/native_scene_queue_registry.h"
#include "native_graphics/hooks/scene/native_static_world_hooked_pass.h"
#include "paired_blocks.h"

namespace {

namespace native = qel::native;

// Runs the static world pass over one queued group and compares passes that find the group in the
// cache with passes made just after the cache was cleared. PassSpace supplies the guest memory,
// and Pass supplies the services the pass calls, most of them small lambdas over fixed data.
// Eligibility and the state snapshot still read guest memory, while recording and handoff return
// ready-made results. The pass counters and the group cache are process-wide, so the code resets
// them first and then works with differences.
constexpr std::uint32_t kStackTop = 0x7000F000;
constexpr std::uint32_t kRendererRecord = 0x82086000;
constexpr std::uint32_t kGroup = 0x82086100;
constexpr std::uint32_t kOwner = 0x82086200;
constexpr std::uint32_t kInstance = 0x82086300;

struct PassSpace : qel::bench::DemoImageWorld {
  PassSpace() {
    CommitStack();
    const native::GuestReader reader(memory.virtual_membase(), &memory);
    // The device is reached in two steps: the global pointer leads to the renderer record, and the
    // word at offset 8 of that record holds the device address.
    native::WriteGuestU32(reader, native::kGuestRenderDevicePointer, kRendererRecord);
    native::WriteGuestU32(reader, kRendererRecord + 8, qel::demo::kDemoDeviceAddress);
    // Both words get the same address, 0x82086140, which is 0x40 bytes into the group's own
    // record.
    native::WriteGuestU32(reader, kGroup + 4, kGroup + 0x40);
    native::WriteGuestU32(reader, kGroup + 8, kGroup + 0x40);
  }
};

PassSpace& Space() {
  static PassSpace space;
  return space;
}

// Owns the published group, its geometry, the queues and the service table for the whole
// benchmark. Several services capture this, so a Pass must stay where it was built: a copy or a
// moved object would carry lambdas that still point at the old one.
struct Pass {
  Pass() : reader(Space().memory.virtual_membase(), &Space().memory) {
    auto program = std::make_shared<native::NativeSceneMaterialProgram>();
    program->vertex_shader = 0x82060000;
    program->pixel_shader = 0x82060100;
    // The material's own render-state setters, as its activation applies them.
    const auto record =
        native::ReadNativeActivationRecord(reader, qel::demo::kDemoMaterialAddress, qel::demo::kDemoDeviceAddress);
    for (const auto& setter : record.state_setters) program->state_overrides.push_back({setter.id, setter.value});
    // The colour is 16 bytes, room for four floats, and the world matrix 64 bytes, room for
    // sixteen. The recorder below names g_mWorld as the binding's world constant, so the two names
    // must agree.
    program->constants = {{1, "g_vColour", std::vector<std::uint8_t>(16, 0x3F), 0, 0},
                          {0, "g_mWorld", std::vector<std::uint8_t>(64, 0), 0, 0}};
    // The record, the geometry and the back end are plain shared integers that serve as distinct
    // objects. They are made once, so each pass sees the same pointers.
    published.record = std::make_shared<int>(1);
    published.program = program;
    published.program_record = program;
    published.draw_key = std::array<std::uint8_t, 32>{};
    published.geometry = std::make_shared<int>(2);
    backend = std::make_shared<int>(3);
    order = std::make_shared<const std::vector<std::uint32_t>>(std::vector<std::uint32_t>{kGroup});
    geometry = qel::bench::DemoMaterialGeometry(reader);

    s.group_order = [this](std::uint32_t) { return order; };
    s.queues = [this] { return &queues; };
    s.published_group = [this](std::uint32_t) { return std::optional<native::NativeStaticWorldPublishedGroup>(published); };
    // The published group handed in is ignored; the test uses the geometry read in the
    // constructor. A nonzero reason becomes an empty optional, which tells the pass that the group
    // is not eligible.
    s.eligibility = [this](std::uint32_t device, std::uint32_t stack_top, const native::NativeStaticWorldPublishedGroup&)
        -> std::optional<native::NativeStaticGroupEligibility> {
      native::NativeStaticGroupEligibility result;
      if (native::EvaluateNativeStaticGroupEligibility(reader, device, stack_top, geometry, &result) != 0) return {};
      return result;
    };
    // Reads the material state and 16 sampler slots from guest memory at each call, so this cost
    // is part of a pass whenever the pass asks for a snapshot.
    s.snapshot = [](const native::GuestReader& guest, std::uint32_t device) {
      native::NativeStaticPassCursor cursor;
      cursor.device = device;
      cursor.material.state = native::ReadNativeMaterialStateVia(guest, device);
      for (std::uint32_t slot = 0; slot < 16; ++slot) {
        cursor.material.samplers[slot] = native::ReadNativeSamplerStateVia(guest, device, slot);
      }
      return cursor;
    };
    s.pass_constants = [](std::vector<native::NativeMaterialConstantRecord>&) {};
    // The recorder stand-in: every instance resolves; a miss binds afresh.
    s.record = [this](const native::NativeStaticWorldRecordRequest& request) {
      native::NativeStaticWorldRecording r;
      r.resolved = request.instances.size();
      r.has_binding = true;
      // A null cached binding means the group is being bound for the first time, so a full binding
      // is filled in. On a hit the optional stays empty and the pass goes on with the one it has.
      if (request.cached_binding == nullptr) {
        native::NativeStaticGroupBinding& binding = r.binding.emplace();
        // Raw pointers: they stay valid because the published member keeps both objects alive as
        // long as the Pass.
        binding.program = request.published->program.get();
        binding.geometry = request.published->geometry.get();
        binding.view = *request.view;
        binding.world = native::NativeStaticWorldConstant{"g_mWorld", 4};
        binding.valid = true;
      }
      r.resolved_geometry = published.geometry.get();
      r.batches = 1;
      r.draws = 1;
      return r;
    };
    // Hands back the cursor's own material state unchanged, as if nothing had been drawn in
    // between.
    s.handoff = [](PPCContext&, std::uint8_t*, const native::NativeStaticWorldHandoffRequest& request) {
      return native::NativeStaticWorldHandoffResult{request.cursor->material.state, 0, 0};
    };
    s.group_callback = [](PPCContext&, std::uint8_t*) {};
    s.filtering = [] { return -1; };
    s.shader_set = [] { return 1; };
    s.backend = [this] { return backend; };
  }

  // Called when a group did not come out native. It repeats the snapshot, the render-state resolve
  // and the blend and raster translation outside the pass, so that an exception from one of them
  // can be put in the error text; without one it returns "ok".
  std::string Probe() {
    try {
      const native::NativeStaticPassCursor cursor = s.snapshot(reader, qel::demo::kDemoDeviceAddress);
      native::NativeDrawMaterialState base{cursor.material.state, cursor.material.samplers};
      native::NativeDrawMaterialState resolved;
      base.ResolveNativeMaterialRenderState(resolved, *published.program);
      native::TranslateGuestBlendRasterState(resolved.state.Words());
    } catch (const std::exception& e) {
      return e.what();
    }
    return "ok";
  }
  // One pass; false when the group did not come out native.
  bool Run() {
    // The instance is queued again ahead of each pass, so the hit and miss sides start from the
    // same request.
    queues.Append(kGroup, kInstance);
    PPCContext ctx{};
    // The stack pointer starts one pass frame above kStackTop, which leaves room for that frame.
    ctx.r1.u64 = kStackTop + native::kStaticWorldPassStackFrame;
    native::NativeStaticWorldPassRun run;
    // The counter runs on across passes, so success is a rise of exactly one.
    const std::uint64_t before = native::StaticWorldPassCounters().native_groups;
    native::RenderNativeStaticWorldPass(ctx, Space().memory.virtual_membase(), kOwner, run, s);
    return native::StaticWorldPassCounters().native_groups == before + 1;
  }

  native::GuestReader reader;
  native::NativeStaticWorldPublishedGroup published;
  std::shared_ptr<const void> backend;
  std::shared_ptr<const std::vector<std::uint32_t>> order;
  native::NativeGroupGeometry geometry;
  native::NativeSceneQueueRegistry queues;
  native::NativeStaticWorldPassServices s;
};

// "ratio": the miss over the hit, both over the same group and stand-in.
void BM_StaticWorldPassGroupCache(benchmark::State& state) {
  native::ResetNativeStaticWorldPassForTest();
  Pass pass;
  // This untimed pass fills the cache, so the first hit block already has an entry to find.
  bool native_groups = pass.Run();
  std::uint64_t hits = 0;
  std::uint64_t misses = 0;
  auto hit = [&] {
    const std::uint64_t before = native::StaticWorldGroupCache().counters().hits;
    // Run stands on the left of the && on purpose: with the operands swapped, one earlier failure
    // would skip all later passes and the times would be of empty calls.
    native_groups = pass.Run() && native_groups;
    hits += native::StaticWorldGroupCache().counters().hits - before;
  };
  auto miss = [&] {
    // Clearing ahead of each pass, not once a block, is what makes all 64 passes miss, since a
    // pass stores the group again.
    native::StaticWorldGroupCache().Clear();
    native_groups = pass.Run() && native_groups;
    misses += native::StaticWorldGroupCache().counters().misses;
  };
  // Each miss block leaves the cache stored for the hits after it.
  const qel::bench::PairedTimes times = qel::bench::PairedBlocks(state, 64, hit, miss);
  if (!native_groups) {
    const auto& c = native::StaticWorldPassCounters();
    // Static, so the characters passed to SkipWithError outlive this function.
    static std::string text;
    text = "the demo's group did not come out native (";
    text += pass.Probe();
    text += "):";
    for (std::uint32_t r = 0; r < native::kStaticFallbackReasonCount; ++r) {
      text += ' ';
      text += native::NativeStaticWorldFallbackName(r);
      text += '=';
      text += std::to_string(c.fallbacks[r]);
    }
    state.SkipWithError(text.c_str());
  }
  // A zero on either side means the two blocks did not do the different work that the ratio is
  // meant to compare.
  if (hits == 0 || misses == 0) state.SkipWithError("the cases did not hit and miss");
  state.counters["hit_ns"] = times.first_ns;
  state.counters["miss_ns"] = times.second_ns;
  // A hit of 100 ns and a miss of 300 ns give 3.0, just at the target.
  state.counters["ratio"] = times.second_ns / times.first_ns;
  state.counters["best_ratio"] = times.second_best_ns / times.first_best_ns;
}
BENCHMARK(BM_StaticWorldPassGroupCache);

}  // namespace
