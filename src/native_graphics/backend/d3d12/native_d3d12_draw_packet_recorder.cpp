/*
 * Plugs the general packet recorder into the interface the back end drives. The constructor packs
 * the device recorders, flush callback, packet threshold and failure sink into one configuration,
 * and the wrapped recorder does the capturing and replaying. Its counters are merged into the back
 * end's statistics on request, and the factory lets the back end build such a recorder from its
 * own callbacks.
 */
#include "native_graphics/backend/d3d12/native_d3d12_draw_packet_recorder.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace qel::native {

namespace {

NativeParallelRecorderConfig ConfigFor(std::span<D3D12RecorderBase* const> recorders,
                                       std::function<void(bool)> flush, std::uint32_t packet_minimum,
                                       D3D12ParallelFailureSink failure_stored) {
  NativeParallelRecorderConfig config;
  // Copies the pointers, not the recorders, so the span may go away after construction but the
  // recorders must outlive this object. Their order matters, since index 0 is the producer's.
  config.recorders.assign(recorders.begin(), recorders.end());
  config.flush = std::move(flush);
  config.worker_minimum = packet_minimum;
  config.limits = NativeD3D12RootSignatureLimits();
  config.failure_stored = std::move(failure_stored);
  return config;
}

}  // namespace

NativeD3D12DrawPacketRecorder::NativeD3D12DrawPacketRecorder(std::span<D3D12RecorderBase* const> recorders,
                                                             std::function<void(bool reopen)> flush,
                                                             std::uint32_t packet_minimum,
                                                             D3D12ParallelFailureSink failure_stored)
    : packets_(ConfigFor(recorders, std::move(flush), packet_minimum, std::move(failure_stored))) {}

// Merges into what the caller has already gathered, so the struct must start from meaningful
// values. Worker bits are ORed: 0b01 and 0b10 give 0b11.
void NativeD3D12DrawPacketRecorder::FillStatistics(NativeBackendStatistics& statistics) const {
  const NativeBackendStatistics own = packets_.Statistics();
  statistics.draws += own.draws;
  statistics.batches += own.batches;
  statistics.worker_mask |= own.worker_mask;
  statistics.recording_cpu_ns += own.recording_cpu_ns;
  statistics.wait_ns += own.wait_ns;
  statistics.serial_draws += own.serial_draws;
  statistics.serial_flushes += own.serial_flushes;
  statistics.instancing_groups += own.instancing_groups;
  statistics.folded_draws += own.folded_draws;
  statistics.appended_draws += own.appended_draws;
  statistics.constants_reused += own.constants_reused;
  statistics.constant_snapshot_bytes += own.constant_snapshot_bytes;
  statistics.constant_images_interned += own.constant_images_interned;
  statistics.constant_interned_bytes += own.constant_interned_bytes;
  statistics.streamed_jobs += own.streamed_jobs;
  // A peak is not additive: 2 and 3 give 3, not 5.
  statistics.max_concurrent = std::max(statistics.max_concurrent, own.max_concurrent);
}

// The lambda captures nothing, so it can be called repeatedly and each call makes an independent
// recorder.
D3D12ParallelRecorderFactory NativeD3D12ParallelRecorderFactory() {
  return [](std::span<D3D12RecorderBase* const> recorders, std::function<void(bool reopen)> flush,
            std::uint32_t packet_minimum, D3D12ParallelFailureSink failure_stored) {
    return std::make_unique<NativeD3D12DrawPacketRecorder>(recorders, std::move(flush), packet_minimum,
                                                           std::move(failure_stored));
  };
}

}  // namespace qel::native
