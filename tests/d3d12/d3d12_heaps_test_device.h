#pragma once

// The default adapter's device at feature level 11_0, shared by the heap tests.

#include <d3d12.h>
#include <wrl/client.h>

#include <gtest/gtest.h>

namespace qel::native::test {

inline Microsoft::WRL::ComPtr<ID3D12Device> CreateHeapsTestDevice() {
  Microsoft::WRL::ComPtr<ID3D12Device> device;
  EXPECT_HRESULT_SUCCEEDED(D3D12CreateDevice(nullptr, D3D_FEATURE_LEVEL_11_0, IID_PPV_ARGS(&device)));
  return device;
}

}  // namespace qel::native::test
