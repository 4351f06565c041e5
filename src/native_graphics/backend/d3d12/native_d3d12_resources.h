#pragma once

// The objects the Direct3D 12 back end hands out, and the uploads and
// read-backs that work on them. A destroyed object's GPU resource outlives it
// through the device's deferred release, so objects may die on any thread.

#include "native_graphics/backend/d3d12/native_d3d12_descriptors.h"
#include "native_graphics/backend/d3d12/native_d3d12_device.h"
#include "native_graphics/backend/d3d12/native_d3d12_frame_cycle.h"
#include "native_graphics/backend/native_render_backend.h"

#include <windows.h>
#include <d3d12.h>
#include <wrl/client.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

namespace qel::native {

using NativeLivenessToken = std::shared_ptr<char>;

// A CPU descriptor heap whose views are freed by objects dying on any
// thread: Allocate and Free take one lock.
class D3D12SharedDescriptorHeap final {
 public:
  D3D12SharedDescriptorHeap(ID3D12Device* device, D3D12_DESCRIPTOR_HEAP_TYPE type, std::uint32_t capacity)
      : heap_(device, type, capacity) {}
  D3D12_CPU_DESCRIPTOR_HANDLE Allocate();
  void Free(D3D12_CPU_DESCRIPTOR_HANDLE handle);
  std::uint32_t Live() const;

 private:
  mutable std::mutex mutex_;
  NativeD3D12CpuDescriptorHeap heap_;
};

class D3D12Buffer final : public NativeBackendBuffer {
 public:
  D3D12Buffer(TrackedResource tracked, std::uint64_t size, bool dynamic);
  ~D3D12Buffer() override;
  std::uint64_t Size() const override { return size_; }

  const TrackedResource& Tracked() const { return tracked_; }
  ID3D12Resource* Resource() const { return tracked_.resource.Get(); }
  bool Dynamic() const { return dynamic_ != 0; }
  const NativeLivenessToken& Liveness() const { return liveness_; }

 private:
  TrackedResource tracked_;
  std::uint64_t size_ = 0;
  std::uint8_t dynamic_ = 0;
  NativeLivenessToken liveness_ = std::make_shared<char>(0);
};

class D3D12Texture final : public NativeBackendTexture {
 public:
  // `view_heap` may be null (a view the texture does not return).
  D3D12Texture(std::shared_ptr<TrackedResource> tracked, std::uint32_t width, std::uint32_t height,
               D3D12_CPU_DESCRIPTOR_HANDLE view, D3D12SharedDescriptorHeap* view_heap);
  ~D3D12Texture() override;
  std::uint32_t Width() const override { return width_; }
  std::uint32_t Height() const override { return height_; }

  const TrackedResource& Tracked() const { return *tracked_; }
  ID3D12Resource* Resource() const { return tracked_->resource.Get(); }
  D3D12_CPU_DESCRIPTOR_HANDLE View() const { return view_; }
  const NativeLivenessToken& Liveness() const { return liveness_; }

 private:
  std::shared_ptr<TrackedResource> tracked_;
  std::uint32_t width_ = 0;
  std::uint32_t height_ = 0;
  D3D12_CPU_DESCRIPTOR_HANDLE view_{};
  D3D12SharedDescriptorHeap* view_heap_ = nullptr;
  NativeLivenessToken liveness_ = std::make_shared<char>(0);
};

class D3D12RenderTarget final : public NativeBackendRenderTarget {
 public:
  D3D12RenderTarget(std::shared_ptr<TrackedResource> tracked, std::unique_ptr<D3D12Texture> sampled_view,
                    std::uint32_t width, std::uint32_t height, bool depth, D3D12_CPU_DESCRIPTOR_HANDLE view,
                    D3D12SharedDescriptorHeap* view_heap);
  ~D3D12RenderTarget() override;
  std::uint32_t Width() const override { return width_; }
  std::uint32_t Height() const override { return height_; }
  NativeBackendTexture* Texture() override { return sampled_view_.get(); }

  const TrackedResource& Tracked() const { return *tracked_; }
  ID3D12Resource* Resource() const { return tracked_->resource.Get(); }
  bool Depth() const { return depth_ != 0; }
  // Render-target view (colour) or depth-stencil view (depth).
  D3D12_CPU_DESCRIPTOR_HANDLE View() const { return view_; }
  D3D12Texture* SampledView() const { return sampled_view_.get(); }

 private:
  std::shared_ptr<TrackedResource> tracked_;
  std::unique_ptr<D3D12Texture> sampled_view_;
  std::uint32_t width_ = 0;
  std::uint32_t height_ = 0;
  std::uint32_t depth_ = 0;
  D3D12_CPU_DESCRIPTOR_HANDLE view_{};
  D3D12SharedDescriptorHeap* view_heap_ = nullptr;
};

class D3D12Query final : public NativeBackendQuery {
 public:
  D3D12Query(NativeD3D12Device& device, Microsoft::WRL::ComPtr<ID3D12QueryHeap> heap,
             Microsoft::WRL::ComPtr<ID3D12Resource> readback, NativeBackendQueryKind kind);
  ~D3D12Query() override;

  ID3D12QueryHeap* Heap() const { return heap_.Get(); }
  ID3D12Resource* Readback() const { return readback_.Get(); }
  NativeBackendQueryKind Kind() const { return kind_; }
  // Fence value of the frame that last resolved the result; 0 before.
  std::uint64_t ResolveStamp() const { return resolve_stamp_; }
  void SetResolveStamp(std::uint64_t stamp) { resolve_stamp_ = stamp; }

 private:
  NativeD3D12Device& device_;
  Microsoft::WRL::ComPtr<ID3D12QueryHeap> heap_;
  Microsoft::WRL::ComPtr<ID3D12Resource> readback_;
  NativeBackendQueryKind kind_ = NativeBackendQueryKind::Occlusion;
  std::uint64_t resolve_stamp_ = 0;
};

class D3D12Timestamps final : public NativeBackendTimestamps {
 public:
  D3D12Timestamps(NativeD3D12Device& device, Microsoft::WRL::ComPtr<ID3D12QueryHeap> heap,
                  Microsoft::WRL::ComPtr<ID3D12Resource> readback, std::uint32_t count);
  ~D3D12Timestamps() override;
  std::uint32_t Count() const override { return count_; }

  ID3D12QueryHeap* Heap() const { return heap_.Get(); }
  ID3D12Resource* Readback() const { return readback_.Get(); }
  std::uint64_t ResolveStamp(std::uint32_t index) const { return resolve_stamps_.at(index); }
  void SetResolveStamp(std::uint32_t index, std::uint64_t stamp) { resolve_stamps_.at(index) = stamp; }

 private:
  NativeD3D12Device& device_;
  Microsoft::WRL::ComPtr<ID3D12QueryHeap> heap_;
  Microsoft::WRL::ComPtr<ID3D12Resource> readback_;
  std::uint32_t count_ = 0;
  std::vector<std::uint64_t> resolve_stamps_;
};

class D3D12Pipeline final : public NativeBackendPipeline {
 public:
  // The state object stays owned by the pipeline cache.
  D3D12Pipeline(ID3D12PipelineState* state, D3D_PRIMITIVE_TOPOLOGY topology, bool uses_blend_factor,
                bool blend_factor_from_alpha)
      : state_(state),
        topology_(topology),
        uses_blend_factor_(uses_blend_factor ? 1 : 0),
        blend_factor_from_alpha_(blend_factor_from_alpha ? 1 : 0) {}
  bool UsesBlendFactor() const override { return uses_blend_factor_ != 0; }

  ID3D12PipelineState* State() const { return state_; }
  D3D_PRIMITIVE_TOPOLOGY Topology() const { return topology_; }
  bool BlendFactorFromAlpha() const { return blend_factor_from_alpha_ != 0; }

 private:
  ID3D12PipelineState* state_ = nullptr;
  D3D_PRIMITIVE_TOPOLOGY topology_ = D3D_PRIMITIVE_TOPOLOGY_UNDEFINED;
  std::uint8_t uses_blend_factor_ = 0;
  std::uint8_t blend_factor_from_alpha_ = 0;
};

class D3D12Sampler final : public NativeBackendSampler {
 public:
  explicit D3D12Sampler(const D3D12_SAMPLER_DESC& desc) : desc_(desc) {}
  const D3D12_SAMPLER_DESC& Desc() const { return desc_; }

 private:
  D3D12_SAMPLER_DESC desc_{};
};

class D3D12Completion final : public NativeBackendCompletion {
 public:
  D3D12Completion(Microsoft::WRL::ComPtr<ID3D12Fence> fence, std::uint64_t value)
      : fence_(std::move(fence)), value_(value) {}
  // "D3D12 completion fence device removed" when the fence reads all ones.
  bool IsComplete() override;
  std::uint64_t Value() const { return value_; }

 private:
  Microsoft::WRL::ComPtr<ID3D12Fence> fence_;
  std::uint64_t value_ = 0;
};

// The text that explains a removal reason.
std::string D3D12RemovalReasonText(HRESULT reason);
// "D3D12 <operation> failed: the device was removed - <reason text>".
[[noreturn]] void ThrowD3D12DeviceRemoved(ID3D12Device* device, const char* operation);
// Result codes of a removed or reset device.
bool IsD3D12DeviceRemovedResult(HRESULT result);

// UpdateBuffer's body: range and dynamic-buffer checks, then a copy through
// the recorder's upload ring. Recorder slots and pending uploads share it.
void RecordD3D12BufferUpdate(D3D12RecorderBase& recorder, D3D12Buffer& buffer, std::uint64_t offset,
                             NativeByteSpan bytes);
// The copy alone (16-byte aligned upload, copy-destination state).
void RecordD3D12BufferBytes(D3D12RecorderBase& recorder, ID3D12Resource* buffer,
                            const std::shared_ptr<std::uint32_t>& state, std::uint64_t offset, NativeByteSpan bytes);

// Bytes CreateTexture's initial contents must hold for every subresource.
struct D3D12TextureContentsNeed {
  std::uint32_t subresources = 0;
  std::uint64_t bytes = 0;
};
D3D12TextureContentsNeed D3D12TextureContentsNeeded(ID3D12Device* device, ID3D12Resource* texture);
// "initial texture contents are <n> bytes but its <s> subresources need <m>".
void CheckD3D12TextureContents(const D3D12TextureContentsNeed& need, std::uint64_t supplied);
// Uploads every subresource from tightly packed rows through `recorder`.
void RecordD3D12TextureContents(D3D12RecorderBase& recorder, D3D12Texture& texture, NativeByteSpan bytes);
void RecordD3D12TextureBytes(D3D12RecorderBase& recorder, ID3D12Resource* texture,
                             const std::shared_ptr<std::uint32_t>& state, NativeByteSpan bytes);

// ReadQuery's and ReadTimestamps' rules: false when not ready or unmappable.
bool ReadD3D12Query(NativeD3D12Device& device, const D3D12Query& query, NativeWritableByteSpan result);
bool ReadD3D12Timestamps(NativeD3D12Device& device, const D3D12Timestamps& timestamps, std::uint32_t first,
                         std::span<std::uint64_t> values);
// "timestamp range <first>+<count> is outside a set of <n>".
void CheckD3D12TimestampRange(std::uint32_t first, std::uint32_t count, std::uint32_t size);

// Resource of a target or texture of this back end, else the raw-access
// messages ("raw access was given a render target from another backend").
D3D12RenderTarget& AsD3D12RenderTarget(NativeBackendRenderTarget& target);
D3D12Texture& AsD3D12Texture(NativeBackendTexture& texture);
const D3D12RenderTarget& AsD3D12RenderTarget(const NativeBackendRenderTarget& target);
const D3D12Texture& AsD3D12Texture(const NativeBackendTexture& texture);

}  // namespace qel::native
