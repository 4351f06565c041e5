#include <gtest/gtest.h>

#include <d3d11_4.h>
#include <windows.h>

#include "native_d3d11_test_device.h"

namespace qel::native {
namespace {

using test::ErrorOf;

bool HasSharedFences(D3D11Backend& backend) {
  Microsoft::WRL::ComPtr<ID3D11Device5> device5;
  Microsoft::WRL::ComPtr<ID3D11DeviceContext4> context4;
  return SUCCEEDED(backend.device()->QueryInterface(IID_PPV_ARGS(&device5))) &&
         SUCCEEDED(backend.context()->QueryInterface(IID_PPV_ARGS(&context4)));
}

TEST(D3D11SharingTest, ImportSharedFenceAnswersFalseWhenNothingWaits) {
  auto backend = test::MakeTestBackend();
  EXPECT_FALSE(backend->ImportSharedFence(nullptr, 1));
  // A handle that is not a fence cannot be opened as one.
  HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  ASSERT_NE(event, nullptr);
  EXPECT_FALSE(backend->ImportSharedFence(event, 1));
  EXPECT_FALSE(backend->ImportSharedFence(event, 2));
  CloseHandle(event);
}

TEST(D3D11SharingTest, OpenSharedTextureAnswersNullForHandlesItCannotOpen) {
  auto backend = test::MakeTestBackend();
  const NativeBackendTextureDesc desc{.width = 4, .height = 4, .format = DXGI_FORMAT_R8G8B8A8_UNORM};
  EXPECT_EQ(backend->OpenSharedTexture(nullptr, desc), nullptr);
  HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  EXPECT_EQ(backend->OpenSharedTexture(event, desc), nullptr);
  CloseHandle(event);
}

// The signal must not claim a value the fence will never reach.
TEST(D3D11SharingTest, ASignalThatCannotBeQueuedThrowsAndKeepsTheValue) {
  auto backend = test::MakeTestBackend();
  D3D11SharedSurface fenceless;
  fenceless.fence_value = 5;
  EXPECT_EQ(ErrorOf([&] { backend->SignalSharedSurface(fenceless); }), "D3D11 shared surface signal failed");
  EXPECT_EQ(fenceless.FenceValue(), 5u);

  struct ForeignSurface final : NativeBackendSharedSurface {
    NativeSharedHandle TextureHandle() const override { return nullptr; }
    NativeSharedHandle FenceHandle() const override { return nullptr; }
    std::uint32_t Width() const override { return 1; }
    std::uint32_t Height() const override { return 1; }
    std::uint32_t Format() const override { return 28; }
    std::uint64_t FenceValue() const override { return 0; }
  } foreign;
  EXPECT_EQ(ErrorOf([&] { backend->SignalSharedSurface(foreign); }), "D3D11 shared surface signal failed");
}

TEST(D3D11SharingTest, SharedSurfacesNeedSharedFences) {
  auto backend = test::MakeTestBackend();
  const NativeBackendTextureDesc desc{.width = 8, .height = 8, .format = DXGI_FORMAT_R8G8B8A8_UNORM};
  auto surface = backend->CreateSharedSurface(desc);
  if (!HasSharedFences(*backend)) {
    // Without ID3D11Device5 / ID3D11DeviceContext4: the failure path.
    EXPECT_EQ(surface, nullptr);
    return;
  }
  ASSERT_NE(surface, nullptr);
  EXPECT_EQ(surface->FenceValue(), 0u);
  EXPECT_EQ(backend->SignalSharedSurface(*surface), 1u);
  EXPECT_EQ(backend->SignalSharedSurface(*surface), 2u);
  EXPECT_TRUE(backend->ImportSharedFence(surface->FenceHandle(), 2));
  EXPECT_TRUE(backend->ImportSharedFence(surface->FenceHandle(), 2));
  EXPECT_NE(backend->OpenSharedTexture(surface->TextureHandle(), desc), nullptr);
}

}  // namespace
}  // namespace qel::native
