/*
 * Builds small Direct3D 12 back ends whose recorder implements little more than buffer updates,
 * and reads GPU memory back so that tests can compare bytes. MakeTestBackend joins
 * SmallBackendOptions with the recorder factory from TrackingOnlyParts. ReadBack then takes such a
 * back end through a whole frame: begin, state change, copy, submit, wait, map. It calls
 * BeginFrame and Submit itself, so it belongs between a test's own frames.
 */
#pragma once

// A back end on the real device with a recorder that only tracks states, so
// the back end's own behaviour is tested apart from the recorder's slots.

#include "native_graphics/backend/d3d12/native_d3d12_backend.h"
#include "d3d12/d3d12_unused_recorder_slots.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace qel::native::test {

class TrackingOnlyRecorder final : public UnusedSlots<D3D12RecorderBase> {
 public:
  using UnusedSlots<D3D12RecorderBase>::UnusedSlots;
  // Raised once per ResetBoundState call; this class adds no bound state of its own that would
  // need clearing.
  int resets = 0;

  void UpdateBuffer(NativeBackendBuffer& buffer, std::uint32_t offset, NativeByteSpan bytes) override {
    // The reference cast throws std::bad_cast for a buffer that is not a D3D12Buffer, before
    // anything is recorded.
    RecordD3D12BufferUpdate(*this, dynamic_cast<D3D12Buffer&>(buffer), offset, bytes);
  }

 protected:
  void ResetBoundState() override { ++resets; }
};

inline NativeD3D12Options SmallBackendOptions() {
  NativeD3D12Options options = NativeD3D12RegistryOptions(false);
  options.upload_bytes = 1024 * 1024;
  options.view_descriptors = 4096;
  options.sampler_tables = 16;
  // One 1 MiB heap has room for at most sixteen buffers of the 64 KiB maximum.
  options.buffer_pool_heap_bytes = 1024 * 1024;
  options.buffer_pool_max_buffer_bytes = 64 * 1024;
  return options;
}

inline D3D12BackendParts TrackingOnlyParts() {
  D3D12BackendParts parts;
  parts.recorder = [](D3D12Backend& backend, std::uint32_t index) -> std::unique_ptr<D3D12RecorderBase> {
    return std::make_unique<TrackingOnlyRecorder>(backend.DeviceObject(), backend.RootSignature(), index);
  };
  return parts;
}

inline std::unique_ptr<D3D12Backend> MakeTestBackend(NativeD3D12Options options = SmallBackendOptions()) {
  return std::make_unique<D3D12Backend>(std::move(options), TrackingOnlyParts());
}

// Turns exceptions derived from std::exception into their text; other thrown types pass through to
// the test. A call that returns gives "no error", so a comparison with an expected message also
// fails when nothing was thrown.
template <typename Call>
std::string ErrorOf(Call&& call) {
  try {
    call();
  } catch (const std::exception& error) {
    return error.what();
  }
  return "no error";
}

inline std::vector<std::uint8_t> Pattern(std::size_t size, std::uint8_t seed) {
  std::vector<std::uint8_t> bytes(size);
  // The sum keeps its low eight bits: seed 250 gives 250, 1, 8. As 7 and 256 share no factor, the
  // bytes repeat only after 256 places, so a shifted copy shows up.
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(seed + i * 7);
  return bytes;
}

// Copies `size` bytes of a buffer (whole resource) or one texture
// subresource (tightly packed rows) back to the CPU in a frame of its own.
inline std::vector<std::uint8_t> ReadBack(D3D12Backend& backend, ID3D12Resource* resource,
                                          const std::shared_ptr<std::uint32_t>& state, std::uint32_t subresource,
                                          std::uint64_t buffer_size = 0) {
  ID3D12Device* device = backend.Device();
  const D3D12_RESOURCE_DESC desc = resource->GetDesc();
  D3D12_PLACED_SUBRESOURCE_FOOTPRINT layout{};
  UINT rows = 1;
  // For a buffer these values stand: one row of buffer_size bytes. A caller reading a buffer
  // therefore has to pass its size; the default of 0 suits textures, whose values are overwritten
  // below.
  UINT64 row_bytes = buffer_size;
  UINT64 total = buffer_size;
  if (desc.Dimension != D3D12_RESOURCE_DIMENSION_BUFFER) {
    device->GetCopyableFootprints(&desc, subresource, 1, 0, &layout, &rows, &row_bytes, &total);
  }
  D3D12_HEAP_PROPERTIES heap{};
  heap.Type = D3D12_HEAP_TYPE_READBACK;
  D3D12_RESOURCE_DESC readback_desc{};
  readback_desc.Dimension = D3D12_RESOURCE_DIMENSION_BUFFER;
  readback_desc.Width = total;
  readback_desc.Height = 1;
  readback_desc.DepthOrArraySize = 1;
  readback_desc.MipLevels = 1;
  readback_desc.SampleDesc.Count = 1;
  readback_desc.Layout = D3D12_TEXTURE_LAYOUT_ROW_MAJOR;
  Microsoft::WRL::ComPtr<ID3D12Resource> readback;
  // A resource on a readback heap starts in COPY_DEST and stays there, so only the source needs a
  // transition.
  EXPECT_HRESULT_SUCCEEDED(device->CreateCommittedResource(&heap, D3D12_HEAP_FLAG_NONE, &readback_desc,
                                                           D3D12_RESOURCE_STATE_COPY_DEST, nullptr,
                                                           IID_PPV_ARGS(&readback)));
  backend.BeginFrame();
  D3D12RecorderBase& recorder = backend.DeviceRecorder(0);
  // Passing the caller's shared state keeps the tracked state in step with the resource. The
  // request comes before the copy because the source must be in COPY_SOURCE when the copy runs.
  recorder.RequireState(resource, state, D3D12_RESOURCE_STATE_COPY_SOURCE);
  if (desc.Dimension == D3D12_RESOURCE_DIMENSION_BUFFER) {
    recorder.OpenCommandList()->CopyBufferRegion(readback.Get(), 0, resource, 0, buffer_size);
  } else {
    D3D12_TEXTURE_COPY_LOCATION from{};
    from.pResource = resource;
    from.Type = D3D12_TEXTURE_COPY_TYPE_SUBRESOURCE_INDEX;
    from.SubresourceIndex = subresource;
    D3D12_TEXTURE_COPY_LOCATION to{};
    to.pResource = readback.Get();
    to.Type = D3D12_TEXTURE_COPY_TYPE_PLACED_FOOTPRINT;
    to.PlacedFootprint = layout;
    recorder.OpenCommandList()->CopyTextureRegion(&to, 0, 0, 0, &from, nullptr);
  }
  backend.Submit();
  // Submitting does not wait for the GPU; without this the CPU could read the memory before the
  // copy has finished.
  backend.DeviceObject().WaitIdle();
  void* mapped = nullptr;
  EXPECT_HRESULT_SUCCEEDED(readback->Map(0, nullptr, &mapped));
  std::vector<std::uint8_t> bytes(rows * row_bytes);
  for (UINT row = 0; row < rows; ++row) {
    // Texture rows lie a pitch apart, aligned to 256 bytes, but are packed in the result. For 4
    // RGBA8 texels a row has 16 bytes, so row 2 is read from byte 512 and written to byte 32.
    const std::uint64_t pitch = desc.Dimension == D3D12_RESOURCE_DIMENSION_BUFFER ? row_bytes : layout.Footprint.RowPitch;
    std::memcpy(bytes.data() + row * row_bytes, static_cast<std::uint8_t*>(mapped) + row * pitch, row_bytes);
  }
  readback->Unmap(0, nullptr);
  return bytes;
}

}  // namespace qel::native::test
