/*
 * Reads a GPU texture back into system memory and passes its tightly packed rows to the BMP
 * encoder. The texture goes through at most two intermediates: a single-sample resolve target if
 * it is multisampled, then a staging texture that the CPU can map. All GPU work runs on the
 * caller's context, and a failed creation or mapping throws while the COM pointers release what
 * was already made.
 */
#include "native_graphics/presentation/native_host_surface_capture.h"

#include <wrl/client.h>

#include <cstring>
#include <stdexcept>

#include "native_graphics/presentation/native_backend_readback.h"

namespace qel::native {
namespace {

constexpr UINT kMaxEdge = 16384;

}  // namespace

std::vector<std::uint8_t> CaptureNativeSurface(ID3D11DeviceContext& context, ID3D11Texture2D* texture) {
  D3D11_TEXTURE2D_DESC desc{};
  // A null texture leaves the description zeroed and is rejected by the check below.
  if (texture != nullptr) texture->GetDesc(&desc);
  const bool supported_format =
      desc.Format == DXGI_FORMAT_R8G8B8A8_UNORM || desc.Format == DXGI_FORMAT_R16G16B16A16_FLOAT;
  if (texture == nullptr || desc.MipLevels != 1 || desc.ArraySize != 1 || desc.Width == 0 || desc.Height == 0 ||
      desc.Width > kMaxEdge || desc.Height > kMaxEdge || !supported_format) {
    throw std::runtime_error("unsupported native diagnostic surface");
  }
  Microsoft::WRL::ComPtr<ID3D11Device> device;
  context.GetDevice(&device);

  ID3D11Texture2D* source = texture;
  Microsoft::WRL::ComPtr<ID3D11Texture2D> resolved;
  if (desc.SampleDesc.Count > 1) {
    // CopyResource needs equal sample counts on both sides, so samples are averaged into this
    // texture before the staging copy.
    D3D11_TEXTURE2D_DESC single = desc;
    single.SampleDesc = {1, 0};
    single.Usage = D3D11_USAGE_DEFAULT;
    single.BindFlags = 0;
    single.CPUAccessFlags = 0;
    single.MiscFlags = 0;
    if (FAILED(device->CreateTexture2D(&single, nullptr, &resolved))) {
      throw std::runtime_error("native capture staging failed");
    }
    context.ResolveSubresource(resolved.Get(), 0, texture, 0, desc.Format);
    source = resolved.Get();
  }

  D3D11_TEXTURE2D_DESC staging_desc = desc;
  staging_desc.SampleDesc = {1, 0};
  staging_desc.Usage = D3D11_USAGE_STAGING;
  staging_desc.BindFlags = 0;
  staging_desc.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
  staging_desc.MiscFlags = 0;
  Microsoft::WRL::ComPtr<ID3D11Texture2D> staging;
  if (FAILED(device->CreateTexture2D(&staging_desc, nullptr, &staging))) {
    throw std::runtime_error("native capture staging failed");
  }
  context.CopyResource(staging.Get(), source);

  D3D11_MAPPED_SUBRESOURCE mapped{};
  // Without the do-not-wait flag, Map blocks until the GPU has finished the copy.
  if (FAILED(context.Map(staging.Get(), 0, D3D11_MAP_READ, 0, &mapped))) {
    throw std::runtime_error("native capture mapping failed");
  }
  // A 100-texel row takes 400 bytes in the 8-bit format and 800 in the float one. The mapped
  // RowPitch may be larger, hence the copy row by row.
  const std::size_t row_bytes = static_cast<std::size_t>(desc.Width) * (desc.Format == DXGI_FORMAT_R8G8B8A8_UNORM ? 4 : 8);
  std::vector<std::uint8_t> texels(row_bytes * desc.Height);
  for (UINT row = 0; row < desc.Height; ++row) {
    std::memcpy(texels.data() + row_bytes * row,
                static_cast<const std::uint8_t*>(mapped.pData) + static_cast<std::size_t>(mapped.RowPitch) * row,
                row_bytes);
  }
  context.Unmap(staging.Get(), 0);
  return EncodeNativeDiagnosticBmp(texels, desc.Width, desc.Height, static_cast<std::uint32_t>(desc.Format));
}

}  // namespace qel::native
