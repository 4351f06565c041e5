#pragma once

// The objects the Direct3D 12 back end hands out, and the uploads and
// read-backs that work on them. A destroyed object's GPU resource outlives it
// through the device's deferred release, so objects may die on any thread.

#include "native_graphics/backend/d3d12/native_d3d12_buffer.h"
#include "native_graphics/backend/d3d12/native_d3d12_completion.h"
#include "native_graphics/backend/d3d12/native_d3d12_descriptors.h"
#include "native_graphics/backend/d3d12/native_d3d12_device.h"
#include "native_graphics/backend/d3d12/native_d3d12_frame_cycle.h"
#include "native_graphics/backend/d3d12/native_d3d12_liveness_token.h"
#include "native_graphics/backend/d3d12/native_d3d12_pipeline.h"
#include "native_graphics/backend/d3d12/native_d3d12_query.h"
#include "native_graphics/backend/d3d12/native_d3d12_render_target.h"
#include "native_graphics/backend/d3d12/native_d3d12_sampler.h"
#include "native_graphics/backend/d3d12/native_d3d12_shared_descriptor_heap.h"
#include "native_graphics/backend/d3d12/native_d3d12_texture.h"
#include "native_graphics/backend/d3d12/native_d3d12_timestamps.h"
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
