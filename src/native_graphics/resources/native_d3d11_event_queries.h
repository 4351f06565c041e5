#pragma once

// Direct3D 11 event, timestamp and disjoint queries on an immediate context,
// for the Direct3D 11 variants of the completion and signal queues and the
// GPU timer. Windows only.

#include <d3d11.h>

#include <memory>

#include "native_graphics/backend/d3d11/native_d3d11_ref.h"
#include "native_graphics/resources/native_gpu_event_queries.h"
#include "native_graphics/resources/native_gpu_timer_queries.h"

namespace qel::native {

// Whether the context is the device's and immediate (not deferred).
bool IsImmediateContextOf(ID3D11Device* device, ID3D11DeviceContext* context);

class NativeD3D11EventQueries final : public NativeGpuEventQueries {
 public:
  // Takes a reference on both.
  NativeD3D11EventQueries(ID3D11Device* device, ID3D11DeviceContext* context);
  std::unique_ptr<NativeGpuEventQuery> Create() override;
  void End(NativeGpuEventQuery& query) override;
  void Flush() override;
  NativeGpuEventState Read(NativeGpuEventQuery& query, bool flush) override;

 private:
  D3D11Ref<ID3D11Device> device_;
  D3D11Ref<ID3D11DeviceContext> context_;
};

class NativeD3D11TimerQueries final : public NativeGpuTimerQueries {
 public:
  // Takes a reference on both.
  NativeD3D11TimerQueries(ID3D11Device* device, ID3D11DeviceContext* context);
  std::unique_ptr<NativeGpuEventQuery> CreateDomain() override;
  std::unique_ptr<NativeGpuEventQuery> CreateTimestamp() override;
  void Begin(NativeGpuEventQuery& query) override;
  void End(NativeGpuEventQuery& query) override;
  void Flush() override;
  NativeGpuEventState ReadDomain(NativeGpuEventQuery& query, bool flush, NativeGpuTimestampDomain& out) override;
  NativeGpuEventState ReadTimestamp(NativeGpuEventQuery& query, bool flush, std::uint64_t& ticks) override;

 private:
  D3D11Ref<ID3D11Device> device_;
  D3D11Ref<ID3D11DeviceContext> context_;
};

}  // namespace qel::native
