#pragma once

// Whether this machine has Direct3D 12's software (WARP) adapter: the "warp"
// back ends are made where it exists and fail with the enumeration's own
// text where it does not (Wine 8 has none).

#include <dxgi1_4.h>
#include <wrl/client.h>

#include <cstdio>
#include <optional>
#include <string>

namespace qel::native::test {

// The failure text a WARP back end must give here, or none when the
// adapter exists.
inline std::optional<std::string> WarpAdapterFailureText() {
  Microsoft::WRL::ComPtr<IDXGIFactory4> factory;
  HRESULT result = CreateDXGIFactory2(0, IID_PPV_ARGS(&factory));
  Microsoft::WRL::ComPtr<IDXGIAdapter1> warp;
  if (SUCCEEDED(result)) result = factory->EnumWarpAdapter(IID_PPV_ARGS(&warp));
  if (SUCCEEDED(result)) return std::nullopt;
  char text[80];
  std::snprintf(text, sizeof(text), "D3D12 WARP adapter enumeration failed: 0x%08lx",
                static_cast<unsigned long>(result));
  return std::string(text);
}

}  // namespace qel::native::test
