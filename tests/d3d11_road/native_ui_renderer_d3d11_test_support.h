#pragma once

// What the Direct3D 11 UI tests share: devices, targets and read-back.

#include <d3d11.h>
#include <wrl/client.h>

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace qel::native::test {

using Pixel = std::array<int, 4>;

struct UiTestDevice {
  Microsoft::WRL::ComPtr<ID3D11Device> device;
  Microsoft::WRL::ComPtr<ID3D11DeviceContext> context;
};

// The hardware device with its immediate context.
UiTestDevice MakeUiTestDevice();

struct UiTestTarget {
  Microsoft::WRL::ComPtr<ID3D11Texture2D> texture;
  Microsoft::WRL::ComPtr<ID3D11RenderTargetView> view;
};

// An RGBA8 render target, also bindable as a shader resource.
UiTestTarget MakeUiTestTarget(ID3D11Device& device, std::uint32_t width, std::uint32_t height,
                              DXGI_FORMAT format = DXGI_FORMAT_R8G8B8A8_UNORM);
void ClearTarget(ID3D11DeviceContext& context, ID3D11RenderTargetView& view, const std::array<float, 4>& colour);

// Mip 0 of an RGBA8 texture, rows top to bottom without gaps.
std::vector<std::uint8_t> ReadTexture(ID3D11Device& device, ID3D11DeviceContext& context, ID3D11Texture2D& texture);
Pixel PixelAt(const std::vector<std::uint8_t>& pixels, std::uint32_t width, std::uint32_t x, std::uint32_t y);
bool Near(const Pixel& actual, const Pixel& expected);

// The text of the std::runtime_error that `action` throws; empty when none.
std::string ErrorOf(const std::function<void()>& action);
// Observed without changing it.
ULONG ReferenceCount(IUnknown* object);

}  // namespace qel::native::test
