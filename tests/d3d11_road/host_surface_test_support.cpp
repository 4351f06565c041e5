/*
 * Implements the helpers with which the window-side tests open windows, create a device and look
 * at pixels. Failures of window, device, staging texture or map throw std::runtime_error, so a
 * broken setup ends the test at once. Pixel checks run from ReadTexture, which drops the row
 * padding, through PixelAt, which relies on that tight packing, to Near.
 */
#include "d3d11_road/host_surface_test_support.h"

#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace qel::native::test {

HWND MakeWindow(int client_width, int client_height) {
  // The initialiser of a function-local static runs once, so the class is registered by the first
  // window and reused by later ones.
  static const wchar_t* const kClass = [] {
    WNDCLASSEXW description{};
    description.cbSize = sizeof(description);
    description.lpfnWndProc = DefWindowProcW;
    description.hInstance = GetModuleHandleW(nullptr);
    description.lpszClassName = L"QelvaneHostSurfaceTest";
    RegisterClassExW(&description);
    return L"QelvaneHostSurfaceTest";
  }();
  // AdjustWindowRect moves left and top below zero to make room for the frame, so the outer size
  // has to be taken as differences.
  RECT rect{0, 0, client_width, client_height};
  AdjustWindowRect(&rect, WS_OVERLAPPEDWINDOW, FALSE);
  HWND window = CreateWindowExW(0, kClass, L"host surface test", WS_OVERLAPPEDWINDOW, 0, 0, rect.right - rect.left,
                                rect.bottom - rect.top, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
  if (window == nullptr) throw std::runtime_error("test window creation failed");
  ShowWindow(window, SW_SHOWNORMAL);
  PumpMessages();
  return window;
}

TestDevice MakeDevice() {
  TestDevice made;
  const D3D_FEATURE_LEVEL level = D3D_FEATURE_LEVEL_11_0;
  const HRESULT result = D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, 0, &level, 1, D3D11_SDK_VERSION,
                                           &made.device, nullptr, &made.context);
  if (FAILED(result)) throw std::runtime_error("test D3D11 device creation failed");
  return made;
}

std::vector<std::uint8_t> ReadTexture(ID3D11Device& device, ID3D11DeviceContext& context, ID3D11Texture2D& texture) {
  D3D11_TEXTURE2D_DESC desc{};
  texture.GetDesc(&desc);
  // The copy keeps size and format but becomes a staging texture, which may have no bind flags and
  // is the kind the CPU can map for reading.
  desc.Usage = D3D11_USAGE_STAGING;
  desc.BindFlags = 0;
  desc.MiscFlags = 0;
  desc.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
  Com<ID3D11Texture2D> staging;
  if (FAILED(device.CreateTexture2D(&desc, nullptr, &staging))) throw std::runtime_error("test staging failed");
  context.CopyResource(staging.Get(), &texture);
  D3D11_MAPPED_SUBRESOURCE mapped{};
  if (FAILED(context.Map(staging.Get(), 0, D3D11_MAP_READ, 0, &mapped))) throw std::runtime_error("test map failed");
  std::vector<std::uint8_t> texels(static_cast<std::size_t>(desc.Width) * desc.Height * 4);
  // RowPitch may exceed Width * 4, so one memcpy of the whole image would shift each row after the
  // first.
  for (UINT row = 0; row < desc.Height; ++row) {
    std::memcpy(texels.data() + static_cast<std::size_t>(row) * desc.Width * 4,
                static_cast<const std::uint8_t*>(mapped.pData) + static_cast<std::size_t>(row) * mapped.RowPitch,
                static_cast<std::size_t>(desc.Width) * 4);
  }
  context.Unmap(staging.Get(), 0);
  return texels;
}

Rgb PixelAt(const std::vector<std::uint8_t>& rgba, std::uint32_t width, std::uint32_t x, std::uint32_t y) {
  const std::size_t at = (static_cast<std::size_t>(y) * width + x) * 4;
  return {rgba[at], rgba[at + 1], rgba[at + 2]};
}

bool Near(const Rgb& actual, const Rgb& expected, int tolerance) {
  for (std::size_t channel = 0; channel < 3; ++channel) {
    if (std::abs(actual[channel] - expected[channel]) > tolerance) return false;
  }
  return true;
}

// An action that does not throw yields an empty string, so comparing with the expected message
// also fails when nothing was thrown.
std::string ErrorOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const std::exception& error) {
    return error.what();
  }
  return {};
}

void PumpMessages() {
  MSG message;
  while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
}

}  // namespace qel::native::test
