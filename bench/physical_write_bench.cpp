// The common write report (inside the physical window, no subscribed page)
// against an uncontended std::mutex lock and unlock.

#include <benchmark/benchmark.h>

#include <mutex>

#include "kuv/memory/memory.h"
#include "native_graphics/bridge/native_physical_writer_registry.h"
#include "native_graphics/options/native_renderer_options.h"

namespace qel::native {
namespace {

void CommonWriteReport(benchmark::State& state) {
  FLAGS_qel_native_shader_bridge_storage_() = true;
  kuv::memory::Memory memory;
  PhysicalWriterRegistry registry;
  const PhysicalWriterSite site{};
  for (auto _ : state) {
    NotePhysicalGuestWriteOn(&memory, registry, memory.virtual_membase(), 0xA0101000, 0x100, false, false, site);
  }
}
BENCHMARK(CommonWriteReport);

void UncontendedMutex(benchmark::State& state) {
  std::mutex mutex;
  for (auto _ : state) {
    mutex.lock();
    benchmark::ClobberMemory();
    mutex.unlock();
  }
}
BENCHMARK(UncontendedMutex);

}  // namespace
}  // namespace qel::native
