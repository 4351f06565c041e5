/*
 * Provides the devices, targets and read-back that the UI tests build on. A device or resource
 * that cannot be made, or a texture that cannot be mapped, surfaces as std::runtime_error. Pixels
 * leave the GPU through ReadTexture and can then be checked with PixelAt and Near.
 */
#include "d3d11_road/native_ui_renderer_d3d11_test_support.h"

#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace qel::native::test {

UiTestDevice MakeUiTestDevice() {
  UiTestDevice result;
  // Asking for this one level makes creation fail on a system without it.
  const D3D_FEATURE_LEVEL levels[] = {D3D_FEATURE_LEVEL_11_0};
  const HRESULT hr = D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, 0, levels, 1, D3D11_SDK_VERSION,
                                       &result.device, nullptr, &result.context);
  if (FAILED(hr)) throw std::runtime_error("no Direct3D 11 device for the UI tests");
  return result;
}

UiTestTarget MakeUiTestTarget(ID3D11Device& device, std::uint32_t width, std::uint32_t height, DXGI_FORMAT format) {
  D3D11_TEXTURE2D_DESC desc = {};
  desc.Width = width;
  desc.Height = height;
  desc.MipLevels = 1;
  desc.ArraySize = 1;
  desc.Format = format;
  desc.SampleDesc = {1, 0};
  desc.Usage = D3D11_USAGE_DEFAULT;
  desc.BindFlags = D3D11_BIND_RENDER_TARGET | D3D11_BIND_SHADER_RESOURCE;
  UiTestTarget target;
  if (FAILED(device.CreateTexture2D(&desc, nullptr, &target.texture)) ||
      FAILED(device.CreateRenderTargetView(target.texture.Get(), nullptr, &target.view))) {
    throw std::runtime_error("UI test target creation failed");
  }
  return target;
}

void ClearTarget(ID3D11DeviceContext& context, ID3D11RenderTargetView& view, const std::array<float, 4>& colour) {
  context.ClearRenderTargetView(&view, colour.data());
}

std::vector<std::uint8_t> ReadTexture(ID3D11Device& device, ID3D11DeviceContext& context, ID3D11Texture2D& texture) {
  D3D11_TEXTURE2D_DESC desc = {};
  texture.GetDesc(&desc);
  // Reduces the copied description to what a readable staging texture allows: one subresource, no
  // bind flags, CPU read access.
  desc.MipLevels = 1;
  desc.ArraySize = 1;
  desc.Usage = D3D11_USAGE_STAGING;
  desc.BindFlags = 0;
  desc.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
  desc.MiscFlags = 0;
  Microsoft::WRL::ComPtr<ID3D11Texture2D> staging;
  if (FAILED(device.CreateTexture2D(&desc, nullptr, &staging))) throw std::runtime_error("staging texture failed");
  context.CopySubresourceRegion(staging.Get(), 0, 0, 0, 0, &texture, 0, nullptr);
  D3D11_MAPPED_SUBRESOURCE mapped = {};
  if (FAILED(context.Map(staging.Get(), 0, D3D11_MAP_READ, 0, &mapped))) throw std::runtime_error("read-back failed");
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(desc.Width) * desc.Height * 4);
  for (UINT y = 0; y < desc.Height; ++y) {
    // RowPitch may be larger than width * 4, so rows are copied one by one and the padding is
    // dropped.
    std::memcpy(pixels.data() + static_cast<std::size_t>(y) * desc.Width * 4,
                static_cast<const std::uint8_t*>(mapped.pData) + static_cast<std::size_t>(y) * mapped.RowPitch,
                static_cast<std::size_t>(desc.Width) * 4);
  }
  context.Unmap(staging.Get(), 0);
  return pixels;
}

Pixel PixelAt(const std::vector<std::uint8_t>& pixels, std::uint32_t width, std::uint32_t x, std::uint32_t y) {
  // Needs x below width: a larger x lands in the next row, as at() throws only past the end of the
  // whole image.
  const std::size_t at = (static_cast<std::size_t>(y) * width + x) * 4;
  return {pixels.at(at), pixels.at(at + 1), pixels.at(at + 2), pixels.at(at + 3)};
}

bool Near(const Pixel& actual, const Pixel& expected) {
  for (std::size_t i = 0; i < 4; ++i) {
    // Pixel holds ints, so the difference can go negative before abs. For an expected 128, 126
    // still passes and 125 does not.
    if (std::abs(actual[i] - expected[i]) > 2) return false;
  }
  return true;
}

std::string ErrorOf(const std::function<void()>& action) {
  // Catches std::runtime_error and what derives from it; other exceptions reach the caller.
  try {
    action();
  } catch (const std::runtime_error& error) {
    return error.what();
  }
  return {};
}

ULONG ReferenceCount(IUnknown* object) {
  // Release returns the count after its own decrement, so the pair gives the value from before the
  // call, as in 2, 3, 2. The object must not be null.
  object->AddRef();
  return object->Release();
}

}  // namespace qel::native::test
