/*
 * Copies bytes into buffers and textures through an upload allocation, and reads textures, queries
 * and timestamps back to the CPU. Uploads only record work: they fill upload memory at once, move
 * the destination to the copy state and add the GPU copy to the recorder's list. Query and
 * timestamp reads never wait; they compare a resolve stamp with the completed fence value and
 * return false when the data is not there yet. Render target and texture reads do wait, since they
 * run a whole frame of their own and so need the frame to be closed.
 */
#include "native_graphics/backend/d3d12/native_d3d12_resources.h"

#include "native_graphics/backend/d3d12/native_d3d12_backend.h"
#include "native_graphics/backend/d3d12/native_d3d12_check.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <utility>

namespace qel::native {

using Microsoft::WRL::ComPtr;

namespace {

constexpr std::uint32_t kCopyDest = D3D12_RESOURCE_STATE_COPY_DEST;
constexpr std::uint32_t kCopySource = D3D12_RESOURCE_STATE_COPY_SOURCE;

// Unmaps on scope exit, so a throw between Map and the end of the copy cannot leave the resource
// mapped. The empty written range tells D3D12 that the CPU changed nothing. Create it only after
// Map has succeeded.
struct Unmapper {
  ID3D12Resource* resource = nullptr;
  ~Unmapper() {
    const D3D12_RANGE written{0, 0};
    resource->Unmap(0, &written);
  }
};

}  // namespace

std::string D3D12RemovalReasonText(HRESULT reason) {
  // HRESULT is signed while these codes have the top bit set, so the comparison is made on the
  // unsigned value.
  switch (static_cast<std::uint32_t>(reason)) {
    case 0: return "the device reports no removal reason";
    case 0x887A0001u: return "an invalid call was made on this device";
    case 0x887A0005u: return "the adapter was removed or its driver was updated";
    case 0x887A0006u: return "the GPU hung on this device's own work";
    case 0x887A0007u: return "the device was reset, usually by another process hanging the GPU";
    case 0x887A0020u: return "the driver reported an internal error";
    default: return "an unrecognised removal reason";
  }
}

// Only the removed and reset codes count here. The hung and internal-error codes have a text above
// but return false.
bool IsD3D12DeviceRemovedResult(HRESULT result) {
  const auto code = static_cast<std::uint32_t>(result);
  return code == 0x887A0005u || code == 0x887A0007u;
}

// The failing call's own result says little about the cause, so the reason is fetched from the
// device.
void ThrowD3D12DeviceRemoved(ID3D12Device* device, const char* operation) {
  throw std::runtime_error(fmt::format("D3D12 {} failed: the device was removed - {}", operation,
                                       D3D12RemovalReasonText(device->GetDeviceRemovedReason())));
}

// Does no range check itself; RecordD3D12BufferUpdate makes that check before calling it. The
// bytes are copied during the call, so the caller may free them on return.
void RecordD3D12BufferBytes(D3D12RecorderBase& recorder, ID3D12Resource* buffer,
                            const std::shared_ptr<std::uint32_t>& state, std::uint64_t offset, NativeByteSpan bytes) {
  // Leaves before a list is opened or upload memory is taken, so an empty update has no effect.
  if (bytes.empty()) return;
  ID3D12GraphicsCommandList* list = recorder.OpenCommandList();
  const NativeD3D12UploadAllocation upload = recorder.Device().AllocateUpload(recorder.Index(), bytes.size(), 16);
  std::memcpy(upload.cpu_address, bytes.data(), bytes.size());
  // The transition has to be recorded ahead of the copy, which needs its destination in the
  // copy-destination state.
  recorder.RequireState(buffer, state, kCopyDest);
  list->CopyBufferRegion(buffer, offset, upload.buffer, upload.offset, bytes.size());
}

void RecordD3D12BufferUpdate(D3D12RecorderBase& recorder, D3D12Buffer& buffer, std::uint64_t offset,
                             NativeByteSpan bytes) {
  const std::uint64_t size = buffer.Size();
  // Subtracting avoids the wrap that offset + size could suffer, and testing the offset first
  // keeps the subtraction from going below zero. With 256 bytes, offset 250 and 10 bytes, 10 > 6
  // throws.
  if (offset > size || bytes.size() > size - offset) {
    throw std::runtime_error(fmt::format("a buffer update of {} bytes at {} runs past its {} bytes", bytes.size(),
                                         offset, size));
  }
  // An empty update of a non-empty dynamic buffer also throws here, because 0 differs from its
  // size.
  if (buffer.Dynamic() && (offset != 0 || bytes.size() != size)) {
    throw std::runtime_error(fmt::format(
        "a dynamic buffer is updated whole or not at all; this update covers {} of {} bytes at offset {}",
        bytes.size(), size, offset));
  }
  RecordD3D12BufferBytes(recorder, buffer.Resource(), buffer.Tracked().state, offset, bytes);
}

namespace {

// Copy layout with one entry per subresource index. Row bytes are the unpadded length, while the
// layout's RowPitch is rounded up to 256. A 100-pixel RGBA8 row holds 400 bytes but rows start 512
// apart. The total includes that padding.
struct Footprints {
  std::vector<D3D12_PLACED_SUBRESOURCE_FOOTPRINT> layouts;
  std::vector<UINT> rows;
  std::vector<UINT64> row_bytes;
  UINT64 total = 0;
};

Footprints FootprintsOf(ID3D12Device* device, ID3D12Resource* resource, std::uint32_t count) {
  const D3D12_RESOURCE_DESC desc = resource->GetDesc();
  Footprints result;
  result.layouts.resize(count);
  result.rows.resize(count);
  result.row_bytes.resize(count);
  // The base offset of 0 makes each layout offset relative to the start of the staging memory, so
  // a caller that places it elsewhere must add its own offset.
  device->GetCopyableFootprints(&desc, 0, count, 0, result.layouts.data(), result.rows.data(),
                                result.row_bytes.data(), &result.total);
  return result;
}

// One subresource per mip of each array slice: 4 mips and 6 slices give 24.
std::uint32_t SubresourceCount(ID3D12Resource* resource) {
  const D3D12_RESOURCE_DESC desc = resource->GetDesc();
  return std::max<std::uint32_t>(1, desc.MipLevels) * std::max<std::uint32_t>(1, desc.DepthOrArraySize);
}

// Size of the caller's data without row padding, which is why it can be smaller than the footprint
// total. Four rows of 400 bytes count as 1600.
std::uint64_t PackedBytes(const Footprints& footprints) {
  std::uint64_t needed = 0;
  for (std::size_t i = 0; i < footprints.rows.size(); ++i) needed += footprints.rows[i] * footprints.row_bytes[i];
  return needed;
}

}  // namespace

D3D12TextureContentsNeed D3D12TextureContentsNeeded(ID3D12Device* device, ID3D12Resource* texture) {
  const std::uint32_t count = SubresourceCount(texture);
  return {count, PackedBytes(FootprintsOf(device, texture, count))};
}

// Surplus bytes are accepted; the upload loop stops after the last row it needs.
void CheckD3D12TextureContents(const D3D12TextureContentsNeed& need, std::uint64_t supplied) {
  if (supplied < need.bytes) {
    throw std::runtime_error(fmt::format("initial texture contents are {} bytes but its {} subresources need {}",
                                         supplied, need.subresources, need.bytes));
  }
}

void RecordD3D12TextureBytes(D3D12RecorderBase& recorder, ID3D12Resource* texture,
                             const std::shared_ptr<std::uint32_t>& state, NativeByteSpan bytes) {
  ID3D12Device* device = recorder.Device().Device();
  const std::uint32_t count = SubresourceCount(texture);
  Footprints footprints = FootprintsOf(device, texture, count);
  // Checked before the list is opened and memory is allocated, so short input throws with nothing
  // recorded.
  CheckD3D12TextureContents({count, PackedBytes(footprints)}, bytes.size());
  ID3D12GraphicsCommandList* list = recorder.OpenCommandList();
  // Space is taken for the padded total, and 512 is the alignment D3D12 requires for texture data
  // placed in a buffer.
  const NativeD3D12UploadAllocation upload = recorder.Device().AllocateUpload(recorder.Index(), footprints.total, 512);
  recorder.RequireState(texture, state, kCopyDest);
  auto* destination = static_cast<std::uint8_t*>(upload.cpu_address);
  const std::uint8_t* source = bytes.data();
  for (std::uint32_t i = 0; i < count; ++i) {
    // A copy, because its offset is changed below for the GPU's view of the same memory.
    D3D12_PLACED_SUBRESOURCE_FOOTPRINT layout = footprints.layouts[i];
    const std::uint64_t row_bytes = footprints.row_bytes[i];
    for (UINT row = 0; row < footprints.rows[i]; ++row) {
      std::memcpy(destination + layout.Offset + row * static_cast<std::uint64_t>(layout.Footprint.RowPitch), source,
                  row_bytes);
      // The source has no padding and follows subresource order: all mips of slice 0, then those
      // of slice 1.
      source += row_bytes;
    }
    // The CPU pointer already starts at this allocation, but the GPU copy addresses the whole
    // upload buffer. The shift must therefore follow the row loop: allocation offset 1024 and
    // layout offset 2048 give 3072.
    layout.Offset += upload.offset;
    D3D12_TEXTURE_COPY_LOCATION to{};
    to.pResource = texture;
    to.Type = D3D12_TEXTURE_COPY_TYPE_SUBRESOURCE_INDEX;
    to.SubresourceIndex = i;
    D3D12_TEXTURE_COPY_LOCATION from{};
    from.pResource = upload.buffer;
    from.Type = D3D12_TEXTURE_COPY_TYPE_PLACED_FOOTPRINT;
    from.PlacedFootprint = layout;
    list->CopyTextureRegion(&to, 0, 0, 0, &from, nullptr);
  }
}

void RecordD3D12TextureContents(D3D12RecorderBase& recorder, D3D12Texture& texture, NativeByteSpan bytes) {
  RecordD3D12TextureBytes(recorder, texture.Resource(), texture.Tracked().state, bytes);
}

// Throws if the result holds fewer than 8 bytes. When it returns false the result is left
// untouched.
bool ReadD3D12Query(NativeD3D12Device& device, const D3D12Query& query, NativeWritableByteSpan result) {
  if (result.size() < 8) throw std::runtime_error("a backend query result needs 8 bytes");
  const std::uint64_t stamp = query.ResolveStamp();
  // Stamp 0 means no resolve to read, and needs its own test because every fence value would
  // satisfy it.
  if (stamp == 0 || device.CompletedFenceValue() < stamp) return false;
  const D3D12_RANGE range{0, 8};
  void* mapped = nullptr;
  if (FAILED(query.Readback()->Map(0, &range, &mapped))) return false;
  Unmapper unmap{query.Readback()};
  std::memcpy(result.data(), mapped, 8);
  return true;
}

// A count of 0 is rejected. Testing first against size keeps the subtraction from wrapping: for
// 6+3 in a set of 8, 8 - 6 = 2 is less than 3, so it throws.
void CheckD3D12TimestampRange(std::uint32_t first, std::uint32_t count, std::uint32_t size) {
  if (count < 1 || first >= size || size - first < count) {
    throw std::runtime_error(fmt::format("timestamp range {}+{} is outside a set of {}", first, count, size));
  }
}

bool ReadD3D12Timestamps(NativeD3D12Device& device, const D3D12Timestamps& timestamps, std::uint32_t first,
                         std::span<std::uint64_t> values) {
  // Clamped, not truncated: a span of 2^32 + 1 values would otherwise become a count of 1 and pass
  // the check.
  const auto count = static_cast<std::uint32_t>(std::min<std::size_t>(values.size(), 0xFFFFFFFFu));
  CheckD3D12TimestampRange(first, count, timestamps.Count());
  std::uint64_t latest = 0;
  // The range check above guarantees that first + count does not overflow. One unresolved slot
  // makes the whole read fail.
  for (std::uint32_t i = first; i < first + count; ++i) {
    const std::uint64_t stamp = timestamps.ResolveStamp(i);
    if (stamp == 0) return false;
    latest = std::max(latest, stamp);
  }
  // Waiting for the highest stamp covers the others: stamps 5, 7 and 6 need fence value 7.
  if (device.CompletedFenceValue() < latest) return false;
  // Each timestamp takes 8 bytes, so first 2 with count 3 maps bytes 16 to 40, end excluded.
  const D3D12_RANGE range{static_cast<SIZE_T>(first) * 8, (static_cast<SIZE_T>(first) + count) * 8};
  void* mapped = nullptr;
  if (FAILED(timestamps.Readback()->Map(0, &range, &mapped))) return false;
  Unmapper unmap{timestamps.Readback()};
  std::memcpy(values.data(), static_cast<const std::uint8_t*>(mapped) + static_cast<std::size_t>(first) * 8,
              static_cast<std::size_t>(count) * 8);
  return true;
}

D3D12RenderTarget& AsD3D12RenderTarget(NativeBackendRenderTarget& target) {
  // The pointer form of the cast yields null on a mismatch, which allows a clear message in place
  // of std::bad_cast.
  auto* own = dynamic_cast<D3D12RenderTarget*>(&target);
  if (own == nullptr) throw std::runtime_error("raw access was given a render target from another backend");
  return *own;
}

D3D12Texture& AsD3D12Texture(NativeBackendTexture& texture) {
  auto* own = dynamic_cast<D3D12Texture*>(&texture);
  if (own == nullptr) throw std::runtime_error("raw access was given a texture from another backend");
  return *own;
}

const D3D12RenderTarget& AsD3D12RenderTarget(const NativeBackendRenderTarget& target) {
  // Const is dropped only to reuse the check above and is restored by the return type.
  return AsD3D12RenderTarget(const_cast<NativeBackendRenderTarget&>(target));
}

const D3D12Texture& AsD3D12Texture(const NativeBackendTexture& texture) {
  return AsD3D12Texture(const_cast<NativeBackendTexture&>(texture));
}

// ---- read-back ----

std::vector<std::uint8_t> D3D12Backend::ReadRenderTarget(const NativeBackendRenderTarget& target) {
  RequireFrameClosed("ReadRenderTarget cannot run inside an open frame");
  const D3D12RenderTarget& own = AsD3D12RenderTarget(target);
  return ReadSubresourceZero(own.Resource(), own.Tracked());
}

std::vector<std::uint8_t> D3D12Backend::ReadTexture(const NativeBackendTexture& texture) {
  RequireFrameClosed("ReadTexture cannot run inside an open frame");
  const D3D12Texture& own = AsD3D12Texture(texture);
  return ReadSubresourceZero(own.Resource(), own.Tracked());
}

void D3D12Backend::RequireFrameClosed(const char* message) const {
  if (frame_open_) throw std::runtime_error(message);
}

// Blocks until the GPU is idle and returns only mip 0 of the first slice, in rows without padding.
std::vector<std::uint8_t> D3D12Backend::ReadSubresourceZero(ID3D12Resource* resource, const TrackedResource& tracked) {
  ID3D12Device* device = device_->Device();
  Footprints footprint = FootprintsOf(device, resource, 1);
  D3D12_HEAP_PROPERTIES heap{};
  heap.Type = D3D12_HEAP_TYPE_READBACK;
  D3D12_RESOURCE_DESC desc{};
  desc.Dimension = D3D12_RESOURCE_DIMENSION_BUFFER;
  desc.Width = footprint.total;
  desc.Height = 1;
  desc.DepthOrArraySize = 1;
  desc.MipLevels = 1;
  desc.SampleDesc.Count = 1;
  desc.Layout = D3D12_TEXTURE_LAYOUT_ROW_MAJOR;
  ComPtr<ID3D12Resource> readback;
  CheckD3D12Result(device->CreateCommittedResource(&heap, D3D12_HEAP_FLAG_NONE, &desc, D3D12_RESOURCE_STATE_COPY_DEST,
                                                   nullptr, IID_PPV_ARGS(&readback)),
                   "readback buffer creation");
  // Opens its own frame, which is why the public readers first refuse to run inside one.
  BeginFrame();
  D3D12RecorderBase& recorder = *recorders_.front();
  recorder.RequireState(tracked, kCopySource);
  D3D12_TEXTURE_COPY_LOCATION from{};
  from.pResource = resource;
  from.Type = D3D12_TEXTURE_COPY_TYPE_SUBRESOURCE_INDEX;
  from.SubresourceIndex = 0;
  D3D12_TEXTURE_COPY_LOCATION to{};
  to.pResource = readback.Get();
  to.Type = D3D12_TEXTURE_COPY_TYPE_PLACED_FOOTPRINT;
  to.PlacedFootprint = footprint.layouts[0];
  recorder.OpenCommandList()->CopyTextureRegion(&to, 0, 0, 0, &from, nullptr);
  Submit();
  // Without this wait the CPU could read the buffer before the copy ran, and the buffer could be
  // released while in use.
  device_->WaitIdle();
  const D3D12_RANGE range{0, static_cast<SIZE_T>(footprint.total)};
  void* mapped = nullptr;
  CheckD3D12Result(readback->Map(0, &range, &mapped), "readback map");
  // Declared after the buffer's ComPtr, so it unmaps before that reference is released.
  Unmapper unmap{readback.Get()};
  const std::uint64_t rows = footprint.rows[0];
  const std::uint64_t row_bytes = footprint.row_bytes[0];
  std::vector<std::uint8_t> result(rows * row_bytes);
  const auto* source = static_cast<const std::uint8_t*>(mapped);
  for (std::uint64_t row = 0; row < rows; ++row) {
    // Drops the padding: with 400-byte rows and a pitch of 512, row 2 moves from byte 1024 to byte
    // 800.
    std::memcpy(result.data() + row * row_bytes, source + row * footprint.layouts[0].Footprint.RowPitch, row_bytes);
  }
  return result;
}

}  // namespace qel::native
