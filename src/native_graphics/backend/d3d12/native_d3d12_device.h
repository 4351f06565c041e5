#pragma once

// What every recorder of the Direct3D 12 back end shares: factory, adapter,
// device, the direct queue with its frame fence and frame slots, one command
// list and one preamble list per recorder, the recorders' slices of the
// upload buffer and of the shader-visible view heap, the sampler cache and
// the objects whose release waits for the GPU.

#include "native_graphics/backend/d3d12/native_d3d12_descriptors.h"
#include "native_graphics/backend/d3d12/native_d3d12_device_plan.h"
#include "native_graphics/backend/d3d12/native_d3d12_options.h"
#include "native_graphics/backend/d3d12/native_d3d12_sampler_cache.h"
#include "native_graphics/backend/d3d12/native_d3d12_upload_ring.h"

#include <windows.h>
#include <d3d12.h>
#include <d3d12sdklayers.h>
#include <dxgi1_4.h>
#include <wrl/client.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace qel::native {

struct NativeD3D12UploadAllocation {
  void* cpu_address = nullptr;
  std::uint64_t gpu_address = 0;
  ID3D12Resource* buffer = nullptr;  // not an extra reference
  std::uint64_t offset = 0;          // in the upload buffer
};

struct NativeD3D12DescriptorRun {
  D3D12_CPU_DESCRIPTOR_HANDLE cpu = {};
  D3D12_GPU_DESCRIPTOR_HANDLE gpu = {};
};

// A copy of the process-wide debug-layer flags.
NativeD3D12DebugLayerState NativeD3D12ProcessDebugLayerStateForTest();

class NativeD3D12Device final {
 public:
  using ResourceDestroyedCallback = std::function<void(const void*)>;

  // Reads warp, debug_layer, frames_in_flight, upload_bytes,
  // view_descriptors, sampler_table_width, sampler_tables and recorders.
  explicit NativeD3D12Device(const NativeD3D12Options& options);
  ~NativeD3D12Device();
  NativeD3D12Device(const NativeD3D12Device&) = delete;
  NativeD3D12Device& operator=(const NativeD3D12Device&) = delete;

  // Frame thread only, never while recorders record.
  void BeginFrame();
  void Submit();
  void WaitIdle();

  // Gives up after 10 seconds with the device's removal reason.
  void WaitForFenceValue(std::uint64_t value);
  // Waits for the oldest frame the GPU has not finished and retires every
  // ring; false when no submitted frame is outstanding.
  bool WaitForOldestFrame();

  // Takes over the reference; the object is released once the GPU has passed
  // the open frame (or the last frame used when none is open). Any thread.
  void DeferRelease(Microsoft::WRL::ComPtr<IUnknown> object);
  template <typename T>
  void DeferRelease(Microsoft::WRL::ComPtr<T> object) {
    DeferRelease(Microsoft::WRL::ComPtr<IUnknown>(std::move(object)));
  }

  // Recorder i's thread; alignment 256 for constant blocks.
  NativeD3D12UploadAllocation AllocateUpload(std::uint32_t recorder, std::uint64_t size, std::uint64_t alignment);
  NativeD3D12DescriptorRun AllocateViewDescriptors(std::uint32_t recorder, std::uint32_t count);

  // Stored notes (each reported once), then the debug layer's corruption and
  // error messages.
  std::vector<std::string> ValidationMessages();

  void SetResourceDestroyedCallback(ResourceDestroyedCallback callback) {
    resource_destroyed_ = std::move(callback);
  }
  // Calls the callback, when one is installed.
  void NotifyResourceDestroyed(const void* object) const {
    if (resource_destroyed_) resource_destroyed_(object);
  }

  IDXGIFactory4* Factory() const { return factory_.Get(); }
  ID3D12Device* Device() const { return device_.Get(); }
  ID3D12CommandQueue* Queue() const { return queue_.Get(); }
  ID3D12Fence* Fence() const { return fence_.Get(); }
  ID3D12GraphicsCommandList* CommandList(std::uint32_t recorder) const { return command_lists_.at(recorder).Get(); }
  ID3D12GraphicsCommandList* PreambleList(std::uint32_t recorder) const {
    return preamble_lists_.at(recorder).Get();
  }
  ID3D12DescriptorHeap* ViewHeap() const { return view_heap_.Get(); }
  NativeD3D12SamplerCache& SamplerCache() { return *sampler_cache_; }
  const NativeUploadRing& UploadRing(std::uint32_t recorder) const { return *upload_rings_.at(recorder); }
  const NativeD3D12DescriptorRing& DescriptorRing(std::uint32_t recorder) const {
    return *descriptor_rings_.at(recorder);
  }

  std::uint32_t RecorderCount() const { return recorders_; }
  std::uint32_t FramesInFlight() const { return frames_in_flight_; }
  std::uint64_t UploadSliceBytes() const { return shape_.upload_slice_bytes; }
  std::uint32_t ViewDescriptorsPerRecorder() const { return shape_.views_per_recorder; }

  const std::string& AdapterName() const { return adapter_name_; }
  std::uint32_t VendorId() const { return vendor_id_; }
  std::uint32_t DeviceId() const { return device_id_; }
  std::uint32_t SubsystemId() const { return subsystem_id_; }
  std::uint32_t Revision() const { return revision_; }
  std::uint64_t DriverVersion() const { return driver_version_; }
  bool IsWarp() const { return warp_; }
  bool DebugLayerOn() const { return debug_layer_; }

  // Value the open frame signals; with no frame open, the last value used.
  std::uint64_t FenceValue() const;
  std::uint64_t CompletedFenceValue() const { return fence_->GetCompletedValue(); }
  std::uint64_t FramesSubmitted() const { return frames_submitted_; }
  std::uint32_t CurrentFrameSlot() const { return current_slot_; }
  bool FrameOpen() const { return frame_open_; }
  std::uint64_t UploadWaits() const { return upload_waits_.load(); }
  std::uint64_t DescriptorWaits() const { return descriptor_waits_.load(); }
  std::uint64_t FrameWaits() const { return frame_waits_.load(); }
  std::uint64_t FrameWaitNanoseconds() const { return frame_wait_ns_.load(); }
  // Deferred releases still waiting for the GPU.
  std::uint64_t Retiring() const;

 private:
  struct FrameSlot {
    std::vector<Microsoft::WRL::ComPtr<ID3D12CommandAllocator>> command_allocators;
    std::vector<Microsoft::WRL::ComPtr<ID3D12CommandAllocator>> preamble_allocators;
    std::uint64_t fence_value = 0;  // 0: never submitted
  };
  struct DeferredRelease {
    std::uint64_t fence_value = 0;
    Microsoft::WRL::ComPtr<IUnknown> object;
  };
  struct EventCloser {
    void operator()(void* handle) const { CloseHandle(handle); }
  };
  struct UploadUnmapper {
    void operator()(ID3D12Resource* buffer) const;
  };

  void ApplyDebugLayer(bool asked);
  void ChooseAdapterAndCreateDevice(bool warp);
  void ReadAdapterFacts(IDXGIAdapter1* adapter);
  void CreateInfoQueue();
  void CreateQueueAndFence();
  void CreateFrameSlotsAndLists();
  void CreateUploadBuffer();
  void CreateViewHeap(std::uint32_t sampler_table_width, std::uint32_t sampler_tables);
  void RetireRings(std::uint64_t completed);
  void ReleaseRetired(std::uint64_t completed);
  void SetFenceValue(std::uint64_t value);

  // Destruction runs backwards: lists and heaps go before the device.
  ResourceDestroyedCallback resource_destroyed_;
  Microsoft::WRL::ComPtr<IDXGIFactory4> factory_;
  Microsoft::WRL::ComPtr<ID3D12Device> device_;
  Microsoft::WRL::ComPtr<ID3D12CommandQueue> queue_;
  std::vector<Microsoft::WRL::ComPtr<ID3D12GraphicsCommandList>> command_lists_;
  std::vector<Microsoft::WRL::ComPtr<ID3D12GraphicsCommandList>> preamble_lists_;
  Microsoft::WRL::ComPtr<ID3D12Fence> fence_;
  Microsoft::WRL::ComPtr<ID3D12InfoQueue> info_queue_;
  Microsoft::WRL::ComPtr<ID3D12Resource> upload_buffer_;
  std::vector<FrameSlot> frame_slots_;
  // Resources die on any thread; the list has its own lock and objects are
  // released outside it (a release may defer another object).
  mutable std::mutex deferred_mutex_;
  std::vector<DeferredRelease> deferred_;
  std::unique_ptr<void, EventCloser> fence_event_;
  // One waiter at a time on the auto-reset event: two registrations could
  // collapse into one wake-up and leave the other waiter to time out.
  std::mutex fence_event_mutex_;
  std::unique_ptr<ID3D12Resource, UploadUnmapper> upload_mapping_;
  std::uint8_t* upload_cpu_ = nullptr;
  std::uint64_t upload_gpu_ = 0;
  std::vector<std::unique_ptr<NativeUploadRing>> upload_rings_;
  std::vector<std::uint64_t> slice_bases_;
  Microsoft::WRL::ComPtr<ID3D12DescriptorHeap> view_heap_;
  std::vector<std::unique_ptr<NativeD3D12DescriptorRing>> descriptor_rings_;
  std::unique_ptr<NativeD3D12SamplerCache> sampler_cache_;
  std::string adapter_name_;
  std::uint32_t vendor_id_ = 0;
  std::uint32_t device_id_ = 0;
  std::uint32_t subsystem_id_ = 0;
  std::uint32_t revision_ = 0;
  std::uint64_t driver_version_ = 0;
  // Written by the frame thread under deferred_mutex_, read by DeferRelease.
  std::uint64_t fence_value_ = 0;
  std::uint64_t frames_submitted_ = 0;
  std::atomic<std::uint64_t> upload_waits_{0};
  std::atomic<std::uint64_t> descriptor_waits_{0};
  std::atomic<std::uint64_t> frame_waits_{0};
  std::atomic<std::uint64_t> frame_wait_ns_{0};
  std::uint32_t current_slot_ = 0;
  bool frame_open_ = false;
  bool warp_ = false;
  bool debug_layer_ = false;
  std::vector<std::string> validation_messages_;
  std::uint32_t frames_in_flight_ = 0;
  std::uint32_t recorders_ = 0;
  NativeD3D12DeviceShape shape_;
};

}  // namespace qel::native
