/*
 * Checks how the backend shares fences and textures by handle. Importing a fence answers false on
 * failure and opening a texture answers null, while a signal that fails throws. Waits that fail on
 * demand come from a fake fence and hand-off, installed with SetFenceHandOff, so that test needs
 * no real shared fence. The success path with a real surface runs only where the device offers the
 * fence interfaces.
 */
#include <gtest/gtest.h>

#include <d3d11_4.h>
#include <windows.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "native_d3d11_test_device.h"

namespace qel::native {
namespace {

using test::ErrorOf;

// Both interfaces are needed: the device side creates and opens fences, the context side queues
// signals and waits. The queries only test for them, and the ComPtrs release what they return.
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
  // Asking again with the same handle must fail again, so a failed open may not be remembered as a
  // usable fence.
  EXPECT_FALSE(backend->ImportSharedFence(event, 2));
  // The import does not take the handle over; the test that made it also closes it.
  CloseHandle(event);
}

// Stands in for a shared fence: only its identity and references matter.
class FakeFence final : public ID3D11Fence {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    if (riid == __uuidof(IUnknown) || riid == __uuidof(ID3D11DeviceChild) || riid == __uuidof(ID3D11Fence)) {
      *object = this;
      // COM hands out an interface together with a reference, which the caller later releases.
      AddRef();
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references; }
  // Never deletes, because the fence lives on the test's stack and its count is read after the
  // backend is gone.
  ULONG STDMETHODCALLTYPE Release() override { return --references; }
  void STDMETHODCALLTYPE GetDevice(ID3D11Device** device) override { *device = nullptr; }
  HRESULT STDMETHODCALLTYPE GetPrivateData(REFGUID, UINT*, void*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetPrivateData(REFGUID, UINT, const void*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetPrivateDataInterface(REFGUID, const IUnknown*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE CreateSharedHandle(const SECURITY_ATTRIBUTES*, DWORD, const WCHAR*, HANDLE*) override {
    return E_NOTIMPL;
  }
  UINT64 STDMETHODCALLTYPE GetCompletedValue() override { return 0; }
  HRESULT STDMETHODCALLTYPE SetEventOnCompletion(UINT64, HANDLE) override { return E_NOTIMPL; }

  ULONG references = 1;  // the test's own
};

// Opens every handle as the fake fence; each wait answers the next result.
class FakeFenceHandOff final : public D3D11FenceHandOff {
 public:
  // Needs one result for each expected wait; a wait beyond the list makes at() throw. The fence is
  // kept by reference and must outlive this object.
  FakeFenceHandOff(FakeFence& fence, std::vector<HRESULT> waits) : fence_(fence), waits_(std::move(waits)) {}
  HRESULT OpenSharedFence(ID3D11Device&, HANDLE, ID3D11Fence** fence) override {
    ++opens;
    // The returned pointer carries a reference of its own, which the receiver has to release.
    fence_.AddRef();
    *fence = &fence_;
    return S_OK;
  }
  HRESULT QueueWait(ID3D11DeviceContext&, ID3D11Fence& fence, std::uint64_t value) override {
    EXPECT_EQ(&fence, &fence_);
    waited.push_back(value);
    // The value has just been added, so the first wait has size 1 and takes result 0.
    const HRESULT result = waits_.at(waited.size() - 1);
    return result;
  }
  int opens = 0;
  std::vector<std::uint64_t> waited;

 private:
  FakeFence& fence_;
  std::vector<HRESULT> waits_;
};

TEST(D3D11SharingTest, ImportSharedFenceAnswersTheWaitsOwnResult) {
  FakeFence fence;
  {
    // The backend lives in an inner scope so that it is destroyed, and its references released,
    // before the fence's count is checked.
    auto backend = test::MakeTestBackend();
    auto hand_off =
        std::make_unique<FakeFenceHandOff>(fence, std::vector<HRESULT>{E_FAIL, S_OK, DXGI_ERROR_DEVICE_REMOVED});
    // Ownership moves to the backend on the next line; this reference stays usable while the
    // backend holds the object.
    FakeFenceHandOff& calls = *hand_off;
    backend->SetFenceHandOff(std::move(hand_off));
    // Not a real handle. The fake never looks at it, so it only has to be non-null and the same in
    // each call.
    const auto handle = reinterpret_cast<NativeSharedHandle>(std::uintptr_t{0x1234});
    EXPECT_FALSE(backend->ImportSharedFence(handle, 1)) << "a wait that failed";
    EXPECT_TRUE(backend->ImportSharedFence(handle, 2));
    EXPECT_FALSE(backend->ImportSharedFence(handle, 3)) << "a wait on a removed device";
    // The same handle opens the fence once and waits each time.
    EXPECT_EQ(calls.opens, 1);
    // The value of every import reaches the wait, and the failed first wait does not stop the
    // later ones.
    EXPECT_EQ(calls.waited, (std::vector<std::uint64_t>{1, 2, 3}));
  }
  EXPECT_EQ(fence.references, 1u) << "the back end released the fence it held";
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
  // This surface has no fence, so signalling must fail. The value has to stay at 5, since a reader
  // waiting for 6 would wait for ever.
  fenceless.fence_value = 5;
  EXPECT_EQ(ErrorOf([&] { backend->SignalSharedSurface(fenceless); }), "D3D11 shared surface signal failed");
  EXPECT_EQ(fenceless.FenceValue(), 5u);

  // Another implementation of the surface interface, without the backend's own fence inside. It
  // must be refused with the same error and not treated as a D3D11 surface.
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
  // Values start at 0 and rise by one with each signal, and the call returns the value it queued.
  EXPECT_EQ(backend->SignalSharedSurface(*surface), 1u);
  EXPECT_EQ(backend->SignalSharedSurface(*surface), 2u);
  EXPECT_TRUE(backend->ImportSharedFence(surface->FenceHandle(), 2));
  // Waiting again for a value that is already signalled is allowed.
  EXPECT_TRUE(backend->ImportSharedFence(surface->FenceHandle(), 2));
  EXPECT_NE(backend->OpenSharedTexture(surface->TextureHandle(), desc), nullptr);
}

}  // namespace
}  // namespace qel::native
