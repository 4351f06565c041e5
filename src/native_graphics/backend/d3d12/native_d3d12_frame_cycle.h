#pragma once

// The frame cycle's share of the Direct3D 12 back end: a resource with its
// committed state, the part of a device recorder that tracks states and owns
// the command list between BeginFrame and Submit, and the draw-packet
// recorder as the back end drives it.

#include "native_graphics/backend/d3d12/native_d3d12_device.h"
#include "native_graphics/backend/d3d12/native_d3d12_state_tracking.h"
#include "native_graphics/backend/native_render_backend.h"

#include <windows.h>
#include <d3d12.h>
#include <wrl/client.h>

#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <span>
#include <vector>

namespace qel::native {

class D3D12Backend;
class D3D12SharedDescriptorHeap;

// A resource as the back end tracks it. The address of the committed-state
// word identifies the resource in every recorder's tracking.
struct TrackedResource {
  TrackedResource() = default;
  // `device` may be null: the resource is then released at once.
  TrackedResource(Microsoft::WRL::ComPtr<ID3D12Resource> resource, std::uint32_t initial_state,
                  NativeD3D12Device* device);
  TrackedResource(TrackedResource&&) = default;
  TrackedResource& operator=(TrackedResource&&) = delete;
  TrackedResource(const TrackedResource&) = delete;
  TrackedResource& operator=(const TrackedResource&) = delete;
  // Hands the resource to the device's deferred release (any thread).
  ~TrackedResource();

  Microsoft::WRL::ComPtr<ID3D12Resource> resource;
  std::shared_ptr<std::uint32_t> state;
  NativeD3D12Device* device = nullptr;
};

// The state-tracking and command-list part of a device recorder; the
// recorder proper (every NativeBackendRecorder slot) derives from it.
class D3D12RecorderBase : public NativeBackendRecorder {
 public:
  D3D12RecorderBase(NativeD3D12Device& device, ID3D12RootSignature* root_signature, std::uint32_t index);
  ~D3D12RecorderBase() override;

  // The only way a resource's state changes inside a frame: a known resource
  // gets a barrier now when its state changes ("the D3D12 recorder is not
  // inside a frame" without a list), a new one a fix-up at Submit.
  void RequireState(const TrackedResource& resource, std::uint32_t state) {
    RequireState(resource.resource.Get(), resource.state, state);
  }
  // The same for a resource held apart from its object.
  void RequireState(ID3D12Resource* resource, const std::shared_ptr<std::uint32_t>& committed, std::uint32_t state);

  // The open list, null outside a frame.
  ID3D12GraphicsCommandList* CommandList() const { return list_; }
  // The open list; throws "the D3D12 recorder is not inside a frame".
  ID3D12GraphicsCommandList* OpenCommandList() const;
  // Binds the view and sampler heaps (view heap first) and the root
  // signature on the open list.
  void BindHeapsAndRootSignature();

  NativeD3D12Device& Device() const { return device_; }
  ID3D12RootSignature* RootSignature() const { return root_signature_; }
  std::uint32_t Index() const { return index_; }
  // The back end's null texture view; the first call may make its CPU view
  // heap. Zero before the back end gave its heap.
  D3D12_CPU_DESCRIPTOR_HANDLE NullTextureDescriptor() const;
  const NativeResourceStateTracker& Tracking() const { return tracking_; }

  std::uint64_t ConstantUploads() const { return constant_uploads_.load(); }
  std::uint64_t ConstantUploadReuses() const { return constant_upload_reuses_.load(); }

  // Frame cycle, called by the back end only.
  // Attaches the list, binds heaps and root signature, resets the bound
  // state and forgets the tracked uses.
  void AttachCommandList(ID3D12GraphicsCommandList* list);
  // Records this recorder's fix-ups into `preamble` and commits its states.
  void RecordFixups(ID3D12GraphicsCommandList* preamble);
  // Leaves the frame: no list, no tracked uses, no frame references.
  void DetachCommandList();
  void SetNullTextureHeap(D3D12SharedDescriptorHeap* heap) { null_texture_heap_ = heap; }

 protected:
  // Clears the bound state (no pipeline, textures, samplers, targets, zero
  // rectangles, scissor off, flags clear) and destroys the saved states.
  virtual void ResetBoundState() = 0;

  std::atomic<std::uint64_t> constant_uploads_{0};
  std::atomic<std::uint64_t> constant_upload_reuses_{0};

 private:
  NativeD3D12Device& device_;
  ID3D12RootSignature* root_signature_ = nullptr;
  std::uint32_t index_ = 0;
  ID3D12GraphicsCommandList* list_ = nullptr;
  D3D12SharedDescriptorHeap* null_texture_heap_ = nullptr;
  NativeResourceStateTracker tracking_;
  // Keeps every tracked resource alive until the frame is submitted.
  std::vector<Microsoft::WRL::ComPtr<ID3D12Resource>> frame_references_;
};

// Builds device recorder `index` of a back end (the recorder's own file
// provides CreateD3D12Recorder; tests may give their own).
using D3D12RecorderFactory = std::function<std::unique_ptr<D3D12RecorderBase>(D3D12Backend&, std::uint32_t index)>;

// The draw-packet recorder as the back end drives it.
class D3D12ParallelRecorder {
 public:
  virtual ~D3D12ParallelRecorder() = default;
  // What Recorder(0) hands out.
  virtual NativeBackendRecorder& Recorder() = 0;
  virtual void BeginFrame() = 0;
  // Replays the packets, then calls the flush function with `reopen`.
  virtual void Flush(bool reopen) = 0;
  // Drops every reference to a destroyed buffer, texture or target.
  virtual void Forget(const void* object) = 0;
  // Adds draws, batches, worker_mask, recording_cpu_ns, wait_ns,
  // serial_draws, serial_flushes, instancing_groups, folded_draws,
  // appended_draws, constants_reused, constant_snapshot_bytes,
  // constant_images_interned, constant_interned_bytes, streamed_jobs and
  // max_concurrent.
  virtual void FillStatistics(NativeBackendStatistics& statistics) const = 0;
};

// Told once, from the producing thread, when a flush or worker failure
// becomes the recorder's stored exception; may be empty.
using D3D12ParallelFailureSink = std::function<void(std::exception_ptr)>;

// The back end hands every recorder it makes its own failure sink, so each
// way of building a back end with workers learns of their failures.
using D3D12ParallelRecorderFactory = std::function<std::unique_ptr<D3D12ParallelRecorder>(
    std::span<D3D12RecorderBase* const> recorders, std::function<void(bool reopen)> flush, std::uint32_t packet_minimum,
    D3D12ParallelFailureSink failure_stored)>;

}  // namespace qel::native
