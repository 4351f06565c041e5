// The release purge of an address held in every table, on a bridge whose
// scene-surface table has 4,096 entries and whose write hub has 4,096
// subscriptions: the full purge against the purge without its four
// cross-table steps (scene-surface sets, write subscription, middleware
// shader, scene-surface texture), both re-filling the same records first.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>

#include "paired_blocks.h"

#include "native_graphics/bridge/native_tracked_model_buffers.h"
#include "native_graphics/hooks/resources/resource_hook_bodies.h"
#include "native_graphics/native_bridge.h"
#include "native_graphics/resources/native_bridge_resources.h"

namespace qel::native {
namespace {

constexpr std::uint32_t kEntries = 4096;
constexpr std::uint32_t kReleased = 0x40100000;
constexpr std::uint32_t kReleasedPhysical = 0x01000000;

std::uint32_t SurfaceKey(std::uint32_t i) { return 0x10000000 + i * 0x100; }

void FillRegistries(Bridge& bridge) {
  BridgeLock lock(bridge);
  BridgeResources& resources = ResourcesLocked(bridge);
  NativeWriteSubscriptions& buffers = TrackedModelBuffers();
  for (std::uint32_t i = 0; i < kEntries; ++i) {
    resources.scene_surfaces.AddAddress(SurfaceKey(i), 0x50000000 + i * 0x40);
    resources.scene_surfaces.SetTexture(SurfaceKey(i), 0x60000000 + i * 0x40);
    buffers.Register(0x70000000 + i * 0x100, NativeModelBufferKind::kVertex, 0xA0000000 + i * 0x1000, 16, 4,
                     i * 0x1000);
  }
}

constexpr std::uint32_t kBatch = 1024;

std::uint32_t Released(std::uint32_t j) { return kReleased + j * 0x100; }

// A batch of addresses, each in every table the purge reaches.
void HoldReleasedAddresses(BridgeResources& resources) {
  for (std::uint32_t j = 0; j < kBatch; ++j) {
    const std::uint32_t address = Released(j);
    resources.registries.texture_allocations[address] = NativeTextureAllocation{};
    resources.registries.surface_descriptions[address] = NativeSurfaceDescription{};
    resources.scene_surfaces.AddAddress(SurfaceKey(j), address);
    resources.scene_surfaces.SetTexture(SurfaceKey(kBatch + j), address);
    resources.middleware_shaders.Entry(address) = {};
    const std::uint32_t physical = kReleasedPhysical + j * 0x1000;
    TrackedModelBuffers().Register(address, NativeModelBufferKind::kVertex, 0xA0000000 + physical, 16, 4, physical);
  }
}

// The purge as it was before the cross-table steps.
void PresentPurgeLocked(BridgeResources& resources, std::uint32_t address) {
  NativeResourceRegistries& registries = resources.registries;
  registries.texture_allocations.erase(address);
  resources.indexed_mesh_cache.Prune(address);
  resources.declarations.erase(address);
  registries.depth_targets.erase(address);
  registries.surface_descriptions.erase(address);
  std::erase_if(registries.render_targets, [address](const auto& item) {
    return item.second.texture == address || item.second.surface == address;
  });
  registries.textures.erase(address);
}

// One purge an iteration; the addresses are held again, untimed, after
// every batch.
template <class Purge>
void RunPurges(benchmark::State& state, Purge&& purge) {
  Bridge& bridge = BridgeInstance();
  FillRegistries(bridge);
  BridgeLock lock(bridge);
  BridgeResources& resources = ResourcesLocked(bridge);
  std::uint32_t next = kBatch;
  for (auto _ : state) {
    if (next == kBatch) {
      state.PauseTiming();
      HoldReleasedAddresses(resources);
      next = 0;
      state.ResumeTiming();
    }
    purge(bridge, resources, Released(next++));
  }
}

void PresentPurge(benchmark::State& state) {
  RunPurges(state, [](Bridge&, BridgeResources& resources, std::uint32_t address) {
    PresentPurgeLocked(resources, address);
  });
}
BENCHMARK(PresentPurge);

void PresentPurgeAndSubscription(benchmark::State& state) {
  RunPurges(state, [](Bridge&, BridgeResources& resources, std::uint32_t address) {
    PresentPurgeLocked(resources, address);
    TrackedModelBuffers().Release(address);
  });
}
BENCHMARK(PresentPurgeAndSubscription);

void PresentPurgeAndSurfaces(benchmark::State& state) {
  RunPurges(state, [](Bridge&, BridgeResources& resources, std::uint32_t address) {
    PresentPurgeLocked(resources, address);
    resources.scene_surfaces.ForgetAddress(address);
    resources.scene_surfaces.EmptyTexture(address);
  });
}
BENCHMARK(PresentPurgeAndSurfaces);

void FullPurge(benchmark::State& state) {
  RunPurges(state, [](Bridge& bridge, BridgeResources&, std::uint32_t address) {
    PurgeReleasedAddressLocked(bridge, address);
  });
}
BENCHMARK(FullPurge);

// Both purges in one run, a batch of each an iteration, taking turns to go
// first after the addresses are held again (untimed), so that both see the
// same load: counters are nanoseconds a purge over all batches and over each
// side's fastest batch.
void PairedPurges(benchmark::State& state) {
  Bridge& bridge = BridgeInstance();
  FillRegistries(bridge);
  BridgeLock lock(bridge);
  BridgeResources& resources = ResourcesLocked(bridge);
  std::uint32_t next = 0;
  const auto present = [&] { PresentPurgeLocked(resources, Released(next++)); };
  const auto full = [&] { PurgeReleasedAddressLocked(bridge, Released(next++)); };
  const auto hold = [&] {
    HoldReleasedAddresses(resources);
    next = 0;
  };
  const bench::PairedTimes times = bench::PairedBlocks(state, kBatch, present, full, hold);
  state.counters["present_ns"] = times.first_ns;
  state.counters["full_ns"] = times.second_ns;
  state.counters["added_ns"] = times.second_ns - times.first_ns;
  state.counters["present_best_ns"] = times.first_best_ns;
  state.counters["full_best_ns"] = times.second_best_ns;
  state.counters["added_best_ns"] = times.second_best_ns - times.first_best_ns;
}
BENCHMARK(PairedPurges);

}  // namespace
}  // namespace qel::native
