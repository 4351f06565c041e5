#pragma once

// The draw-packet recorder as the Direct3D 12 back end drives it: packets
// are replayed on the back end's device recorders, checked at capture
// against the root signature's slots, and a failure that ends the frames is
// handed back to the back end.

#include "native_graphics/backend/d3d12/native_d3d12_frame_cycle.h"
#include "native_graphics/backend/draw_packets/native_draw_packet_recorder.h"
#include "native_graphics/backend/native_render_backend.h"

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <span>

namespace qel::native {

class NativeD3D12DrawPacketRecorder final : public D3D12ParallelRecorder {
 public:
  // recorders[0] is the producer's, recorders[w + 1] worker w's.
  NativeD3D12DrawPacketRecorder(std::span<D3D12RecorderBase* const> recorders, std::function<void(bool reopen)> flush,
                                std::uint32_t packet_minimum, D3D12ParallelFailureSink failure_stored);

  NativeBackendRecorder& Recorder() override { return packets_; }
  void BeginFrame() override { packets_.Reset(); }
  void Flush(bool reopen) override { packets_.Flush(reopen); }
  void Forget(const void* object) override { packets_.Forget(object); }
  void FillStatistics(NativeBackendStatistics& statistics) const override;

 private:
  NativeParallelRecorder packets_;
};

// What SetNativeD3D12ParallelRecorderFactory takes; every recorder it builds
// reports its stored failure to the sink its back end gives.
D3D12ParallelRecorderFactory NativeD3D12ParallelRecorderFactory();

}  // namespace qel::native
