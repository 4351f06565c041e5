/*
 * Reads Direct3D 11 textures back to the CPU and hands the bytes to portable code that measures,
 * searches or encodes them. The colour entry points share one path: resolve multisampling if
 * needed, check the resulting description, copy through a staging texture in ReadRegion, then
 * decode. Depth skips the resolve step. Refusals and failed allocations or mappings are thrown as
 * std::runtime_error, with texts that tell the operations apart.
 */
#include "native_graphics/resources/native_d3d11_diagnostics.h"

#include <cmath>
#include <cstring>
#include <stdexcept>

#include "native_graphics/presentation/native_backend_readback.h"

namespace qel::native {
namespace {

// Largest side accepted for whole-surface reads and colour regions. A full image at 8 bytes a
// texel is 16384 * 16384 * 8 = 2 GiB, hence the 64-bit size arithmetic below.
constexpr std::uint32_t kMaxSide = 16384;

// `row_pitch` describes `bytes`, so it is the width times the texel size and not the pitch the
// driver reported for the mapping.
struct MappedRows {
  std::vector<std::uint8_t> bytes;  // tightly packed
  std::uint64_t row_pitch = 0;
};

bool ColorFormat(DXGI_FORMAT format) {
  return format == DXGI_FORMAT_R16G16B16A16_FLOAT || format == DXGI_FORMAT_R8G8B8A8_UNORM;
}

// ReadRegion copies and maps subresource 0 only; with one mip, one layer and one sample that
// subresource is the whole texture.
bool SingleImage(const D3D11_TEXTURE2D_DESC& desc) {
  return desc.MipLevels == 1 && desc.ArraySize == 1 && desc.SampleDesc.Count == 1;
}

D3D11_TEXTURE2D_DESC DescOf(ID3D11Texture2D& texture) {
  D3D11_TEXTURE2D_DESC desc{};
  texture.GetDesc(&desc);
  return desc;
}

// Copies the region into a staging texture of its size and reads its rows
// packed. The staging texture lives only for the call.
MappedRows ReadRegion(ID3D11DeviceContext& context, ID3D11Texture2D& texture, std::uint32_t x, std::uint32_t y,
                      std::uint32_t width, std::uint32_t height, std::uint32_t texel_bytes, const char* staging_error,
                      const char* map_error) {
  D3D11_TEXTURE2D_DESC desc = DescOf(texture);
  // A full copy goes through CopyResource, which needs matching dimensions. Direct3D 11 does not
  // allow a source box on depth-stencil textures, so depth reads depend on this branch and must
  // ask for the whole surface.
  const bool whole = x == 0 && y == 0 && width == desc.Width && height == desc.Height;
  desc.Width = width;
  desc.Height = height;
  desc.Usage = D3D11_USAGE_STAGING;
  // Staging resources may not carry bind flags; keeping the source's flags would make
  // CreateTexture2D fail.
  desc.BindFlags = 0;
  desc.MiscFlags = 0;
  desc.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
  D3D11Ref<ID3D11Device> device;
  context.GetDevice(&device);
  D3D11Ref<ID3D11Texture2D> staging;
  if (FAILED(device->CreateTexture2D(&desc, nullptr, &staging)) || !staging) throw std::runtime_error(staging_error);
  if (whole) {
    context.CopyResource(staging.Get(), &texture);
  } else {
    // The right, bottom and back edges are exclusive: x = 10 with width 4 copies columns 10 to 13.
    const D3D11_BOX box = {x, y, 0, x + width, y + height, 1};
    context.CopySubresourceRegion(staging.Get(), 0, 0, 0, 0, &texture, 0, &box);
  }
  D3D11_MAPPED_SUBRESOURCE mapped{};
  // Without the do-not-wait flag, Map blocks until the GPU has finished the copy, so the bytes
  // read below are complete.
  if (FAILED(context.Map(staging.Get(), 0, D3D11_MAP_READ, 0, &mapped))) throw std::runtime_error(map_error);
  MappedRows rows;
  rows.row_pitch = std::uint64_t{width} * texel_bytes;
  rows.bytes.resize(rows.row_pitch * height);
  const auto* source = static_cast<const std::uint8_t*>(mapped.pData);
  // The mapped pitch may include padding, so rows are copied one at a time. Three 4-byte texels
  // pack to 12 bytes even if the driver spaces its rows 256 bytes apart.
  for (std::uint32_t row = 0; row < height; ++row) {
    std::memcpy(rows.bytes.data() + row * rows.row_pitch, source + std::uint64_t{row} * mapped.RowPitch,
                rows.row_pitch);
  }
  context.Unmap(staging.Get(), 0);
  return rows;
}

// The texture itself, or its single-sample resolve kept alive in `holder`.
ID3D11Texture2D& Resolved(ID3D11DeviceContext& context, ID3D11Texture2D& texture, D3D11Ref<ID3D11Texture2D>& holder) {
  // The returned reference may point into `holder`, so callers declare the holder first and keep
  // it until the read is done.
  holder = ResolveMultisampleDiagnostic(context, texture);
  return holder ? *holder.Get() : texture;
}

}  // namespace

D3D11Ref<ID3D11Texture2D> ResolveMultisampleDiagnostic(ID3D11DeviceContext& context, ID3D11Texture2D& texture) {
  D3D11_TEXTURE2D_DESC desc = DescOf(texture);
  if (desc.SampleDesc.Count == 1) return nullptr;
  // Refuses other sample counts, mip chains, arrays and formats before anything is allocated.
  RequireMultisampleDiagnosticColor(desc.SampleDesc.Count, desc.MipLevels, desc.ArraySize, desc.Format);
  desc.SampleDesc.Count = 1;
  // A quality level belongs to its sample count, so it is reset together with the count. Size,
  // format and usage carry over from the source.
  desc.SampleDesc.Quality = 0;
  desc.BindFlags = 0;
  desc.MiscFlags = 0;
  D3D11Ref<ID3D11Device> device;
  context.GetDevice(&device);
  D3D11Ref<ID3D11Texture2D> resolved;
  if (FAILED(device->CreateTexture2D(&desc, nullptr, &resolved)) || !resolved) {
    throw std::runtime_error("multisample diagnostic resolve allocation failed");
  }
  // Subresource 0 is enough because the check above admits one mip and one layer only.
  context.ResolveSubresource(resolved.Get(), 0, &texture, 0, desc.Format);
  return resolved;
}

NativeHdrRange MeasureHdrRange(ID3D11DeviceContext& context, ID3D11Texture2D& source) {
  D3D11Ref<ID3D11Texture2D> holder;
  ID3D11Texture2D& texture = Resolved(context, source, holder);
  const D3D11_TEXTURE2D_DESC desc = DescOf(texture);
  // The checks look at the resolved texture, so a supported multisampled source arrives here with
  // a sample count of 1.
  if (!ColorFormat(desc.Format) || !SingleImage(desc) || desc.Width > kMaxSide || desc.Height > kMaxSide) {
    throw std::runtime_error("unsupported diagnostic HDR range resource");
  }
  // The portable helpers take the DXGI format as a plain integer, which keeps them free of
  // Direct3D headers.
  const std::uint32_t format = desc.Format;
  const MappedRows rows = ReadRegion(context, texture, 0, 0, desc.Width, desc.Height, DiagnosticTexelBytes(format),
                                     "HDR range staging failed", "HDR range mapping failed");
  return MeasureHdrRangeRows(rows.bytes, rows.row_pitch, desc.Width, desc.Height, format);
}

std::array<float, 4> ReadDiagnosticPixel(ID3D11DeviceContext& context, ID3D11Texture2D& source, std::uint32_t x,
                                         std::uint32_t y) {
  D3D11Ref<ID3D11Texture2D> holder;
  ID3D11Texture2D& texture = Resolved(context, source, holder);
  const D3D11_TEXTURE2D_DESC desc = DescOf(texture);
  // The coordinates are unsigned, so the upper bounds are the only ones to test. No side limit is
  // needed because just one texel is copied.
  if (!ColorFormat(desc.Format) || !SingleImage(desc) || x >= desc.Width || y >= desc.Height) {
    throw std::runtime_error("unsupported diagnostic pixel resource/coordinates");
  }
  const std::uint32_t format = desc.Format;
  const MappedRows rows = ReadRegion(context, texture, x, y, 1, 1, DiagnosticTexelBytes(format),
                                     "pixel staging allocation failed", "pixel readback failed");
  return DecodeDiagnosticTexel(format, rows.bytes.data());
}

bool ReadDiagnosticColorRegion(ID3D11DeviceContext& context, ID3D11Texture2D& source, std::uint32_t x,
                               std::uint32_t y, std::uint32_t width, std::uint32_t height, std::uint32_t& found_x,
                               std::uint32_t& found_y, bool strict) {
  D3D11Ref<ID3D11Texture2D> holder;
  ID3D11Texture2D& texture = Resolved(context, source, holder);
  const D3D11_TEXTURE2D_DESC desc = DescOf(texture);
  // Adding in 64 bits keeps a huge origin from wrapping: x = 0xFFFFFFFF with width 1 gives
  // 4294967296, not 0, and is refused.
  const bool inside = std::uint64_t{x} + width <= desc.Width && std::uint64_t{y} + height <= desc.Height;
  if (width < 1 || width > kMaxSide || height < 1 || height > kMaxSide || !ColorFormat(desc.Format) ||
      !SingleImage(desc) || !inside) {
    throw std::runtime_error("unsupported diagnostic color region");
  }
  // Eight-bit colour cannot hold an invalid value.
  if (desc.Format == DXGI_FORMAT_R8G8B8A8_UNORM) return false;
  // Only RGBA16F gets this far, hence the fixed 8 bytes a texel. The RGBA8 exit comes after
  // validation, so a bad region throws for either format.
  const MappedRows rows = ReadRegion(context, texture, x, y, width, height, 8, "color region staging allocation failed",
                                     "color region readback failed");
  std::uint32_t column = 0;
  std::uint32_t row = 0;
  if (!FindInvalidHalfTexel(rows.bytes, rows.row_pitch, width, height, strict, column, row)) return false;
  // The search reports positions within the region, so the origin is added back: x = 100 and
  // column 3 give 103. Without a hit both outputs keep the caller's values.
  found_x = x + column;
  found_y = y + row;
  return true;
}

std::vector<std::uint8_t> CaptureNativeSurface(ID3D11DeviceContext& context, ID3D11Texture2D& source) {
  D3D11Ref<ID3D11Texture2D> holder;
  ID3D11Texture2D& texture = Resolved(context, source, holder);
  const D3D11_TEXTURE2D_DESC desc = DescOf(texture);
  if (!ColorFormat(desc.Format) || !SingleImage(desc) || desc.Width > kMaxSide || desc.Height > kMaxSide) {
    throw std::runtime_error("unsupported native diagnostic surface");
  }
  const std::uint32_t format = desc.Format;
  const MappedRows rows = ReadRegion(context, texture, 0, 0, desc.Width, desc.Height, DiagnosticTexelBytes(format),
                                     "native capture staging failed", "native capture mapping failed");
  // The encoder takes no pitch and assumes tightly packed rows, which is how ReadRegion returns
  // them.
  return EncodeNativeDiagnosticBmp(rows.bytes, desc.Width, desc.Height, format);
}

NativeDepthStats CaptureNativeDepth(ID3D11DeviceContext& context, ID3D11Texture2D& texture, float reference_depth) {
  const D3D11_TEXTURE2D_DESC desc = DescOf(texture);
  // Multisampled depth is refused, not resolved.
  const bool depth_format = desc.Format == DXGI_FORMAT_D32_FLOAT || desc.Format == DXGI_FORMAT_D32_FLOAT_S8X24_UINT;
  // The reference must be finite because NaN compares unequal to everything and would count each
  // finite texel as changed.
  if (!SingleImage(desc) || desc.Width > kMaxSide || desc.Height > kMaxSide || !depth_format ||
      !std::isfinite(reference_depth)) {
    throw std::runtime_error("unsupported native depth diagnostic surface");
  }
  // D32_FLOAT_S8X24_UINT stores the depth float in the first 4 of its 8 bytes, so MeasureDepthRows
  // only needs the larger step to pass over the stencil part.
  const std::uint32_t texel_bytes = desc.Format == DXGI_FORMAT_D32_FLOAT ? 4 : 8;
  const MappedRows rows = ReadRegion(context, texture, 0, 0, desc.Width, desc.Height, texel_bytes,
                                     "native depth staging failed", "native depth mapping failed");
  return MeasureDepthRows(rows.bytes, rows.row_pitch, desc.Width, desc.Height, texel_bytes, reference_depth);
}

}  // namespace qel::native
