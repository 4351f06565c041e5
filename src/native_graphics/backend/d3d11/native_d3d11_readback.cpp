// Synchronous read-backs of the Direct3D 11 back end through staging
// textures, rows packed by the texel-block rule.

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "native_graphics/backend/d3d11/native_d3d11_backend.h"
#include "native_graphics/backend/d3d11/native_d3d11_check.h"
#include "native_graphics/backend/d3d11/native_d3d11_format_block.h"

namespace qel::native {
namespace {

// Describes a CPU-readable, single-sampled texture with one level and one slice, the shape that
// ReadTexture needs for its copy of subresource 0. Bind flags stay zero because a staging texture
// cannot be bound to the pipeline.
D3D11_TEXTURE2D_DESC StagingDescOf(const D3D11_TEXTURE2D_DESC& source) {
  D3D11_TEXTURE2D_DESC staging{};
  staging.Width = source.Width;
  staging.Height = source.Height;
  staging.MipLevels = 1;
  staging.ArraySize = 1;
  staging.Format = source.Format;
  staging.SampleDesc.Count = 1;
  staging.Usage = D3D11_USAGE_STAGING;
  staging.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
  return staging;
}

}  // namespace

std::vector<std::uint8_t> D3D11Backend::ReadBackStaging(ID3D11Texture2D* staging, std::uint32_t rows_of_pixels) {
  D3D11_TEXTURE2D_DESC desc{};
  staging->GetDesc(&desc);
  const D3D11LevelLayout level = D3D11PackedLevel(desc.Format, desc.Width, desc.Height);
  // ReadRenderTarget passes a height in pixels and ReadTexture a count of block rows. Taking the
  // smaller value serves both and keeps the loop inside the mapped rows.
  const std::uint64_t rows = std::min<std::uint64_t>(rows_of_pixels, level.rows);
  std::vector<std::uint8_t> pixels(level.row_pitch * rows);
  D3D11_MAPPED_SUBRESOURCE mapped{};
  // Mapping without the do-not-wait flag blocks until the GPU has finished the copy queued just
  // before, which is what makes the read-back synchronous.
  CheckD3D11Result(context_->Map(staging, 0, D3D11_MAP_READ, 0, &mapped), "staging map");
  const auto* source = static_cast<const std::uint8_t*>(mapped.pData);
  for (std::uint64_t row = 0; row < rows; ++row) {
    // The driver may pad mapped rows, so source and destination advance by different pitches. A
    // format 28 row of 5 texels takes 20 packed bytes even if the mapped pitch is larger.
    std::memcpy(pixels.data() + row * level.row_pitch, source + row * mapped.RowPitch, level.row_pitch);
  }
  context_->Unmap(staging, 0);
  return pixels;
}

std::vector<std::uint8_t> D3D11Backend::ReadRenderTarget(const NativeBackendRenderTarget& target) {
  if (frame_open_) throw std::runtime_error("ReadRenderTarget cannot run inside an open frame");
  const auto* native = dynamic_cast<const D3D11RenderTarget*>(&target);
  if (native == nullptr) throw std::runtime_error("ReadRenderTarget was given a render target from another backend");
  if (!native->resource) {
    throw std::runtime_error("an adopted render target cannot be read back; adoption wraps a view, not a resource");
  }
  D3D11_TEXTURE2D_DESC desc{};
  native->resource->GetDesc(&desc);
  // Checked before any copy: a typeless sampled-depth resource has no rows.
  D3D11PackedLevel(desc.Format, desc.Width, desc.Height);
  D3D11Ref<ID3D11Texture2D> source = native->resource;
  // A copy needs equal sample counts on both sides and a staging texture cannot be multisampled,
  // so the samples are first resolved into an intermediate texture.
  if (desc.SampleDesc.Count >= 2) {
    D3D11_TEXTURE2D_DESC resolve = desc;
    resolve.SampleDesc.Count = 1;
    resolve.SampleDesc.Quality = 0;
    resolve.BindFlags = 0;
    D3D11Ref<ID3D11Texture2D> resolved;
    CheckD3D11Result(device_->CreateTexture2D(&resolve, nullptr, &resolved), "resolve texture creation");
    context_->ResolveSubresource(resolved.Get(), 0, native->resource.Get(), 0, desc.Format);
    // Taking a second reference keeps the resolved texture alive after its own pointer leaves this
    // scope.
    source = resolved;
  }
  // Level and slice counts are kept from the source, because CopyResource needs both textures to
  // have the same shape. Only subresource 0 is read afterwards.
  D3D11_TEXTURE2D_DESC staging_desc = desc;
  staging_desc.SampleDesc.Count = 1;
  staging_desc.SampleDesc.Quality = 0;
  staging_desc.Usage = D3D11_USAGE_STAGING;
  staging_desc.BindFlags = 0;
  staging_desc.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
  staging_desc.MiscFlags = 0;
  D3D11Ref<ID3D11Texture2D> staging;
  CheckD3D11Result(device_->CreateTexture2D(&staging_desc, nullptr, &staging), "staging texture creation");
  context_->CopyResource(staging.Get(), source.Get());
  return ReadBackStaging(staging.Get(), desc.Height);
}

std::vector<std::uint8_t> D3D11Backend::ReadTexture(const NativeBackendTexture& texture) {
  if (frame_open_) throw std::runtime_error("ReadTexture cannot run inside an open frame");
  const auto* native = dynamic_cast<const D3D11Texture*>(&texture);
  if (native == nullptr) throw std::runtime_error("ReadTexture was given a texture from another backend");
  if (!native->resource) {
    throw std::runtime_error("an adopted texture cannot be read back; adoption wraps a view, not a resource");
  }
  D3D11_TEXTURE2D_DESC desc{};
  native->resource->GetDesc(&desc);
  if (desc.SampleDesc.Count >= 2) {
    throw std::runtime_error("a multisampled texture cannot be read back; resolve it first");
  }
  // Working out the layout first makes an unsupported format throw before a staging texture is
  // created.
  const D3D11LevelLayout level = D3D11PackedLevel(desc.Format, desc.Width, desc.Height);
  const D3D11_TEXTURE2D_DESC staging_desc = StagingDescOf(desc);
  D3D11Ref<ID3D11Texture2D> staging;
  CheckD3D11Result(device_->CreateTexture2D(&staging_desc, nullptr, &staging), "staging texture creation");
  // The staging texture has a single subresource, so only level 0 of slice 0 is copied;
  // CopyResource would need matching level and slice counts.
  context_->CopySubresourceRegion(staging.Get(), 0, 0, 0, 0, native->resource.Get(), 0, nullptr);
  return ReadBackStaging(staging.Get(), static_cast<std::uint32_t>(level.rows));
}

}  // namespace qel::native
