/*
 * Checks how a back end shares textures and fences through handles, and how it treats handles that
 * do not fit. One part needs no shareable handles: refused imports, signals on a plain fence and
 * the comparison of kernel objects. The last test joins a producer and a consumer back end: the
 * producer creates and signals a surface, and the consumer opens its texture and imports its
 * fence. The consumer's sharing object holds one imported fence and its wait value, which a
 * successful import replaces and a failed one leaves alone.
 */
#include "d3d12/d3d12_presentation_test_recorders.h"

#include "native_graphics/backend/d3d12/native_d3d12_backend.h"
#include "native_graphics/backend/d3d12/native_d3d12_sharing.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

namespace qel::native {
namespace {

using Microsoft::WRL::ComPtr;
using test::MakePresentationBackend;

NativeBackendTextureDesc SurfaceDesc() {
  NativeBackendTextureDesc desc;
  desc.width = 16;
  desc.height = 8;
  desc.format = 28;
  desc.render_target = true;
  return desc;
}

// Whether the device can hand out NT handles at all (Wine 8 cannot: its
// CreateSharedHandle reports E_NOTIMPL).
bool DeviceSharesHandles(ID3D12Device* device) {
  ComPtr<ID3D12Fence> fence;
  // The fence must be created with the shared flag, because CreateSharedHandle accepts only
  // objects made shareable.
  if (FAILED(device->CreateFence(0, D3D12_FENCE_FLAG_SHARED, IID_PPV_ARGS(&fence)))) return false;
  HANDLE handle = nullptr;
  if (FAILED(device->CreateSharedHandle(fence.Get(), nullptr, GENERIC_ALL, nullptr, &handle))) return false;
  CloseHandle(handle);
  return true;
}

// Owns one manual-reset, initially unsignalled event. Copying is deleted so that the handle is
// closed exactly once.
class Event final {
 public:
  Event() : handle_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}
  ~Event() { CloseHandle(handle_); }
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;
  HANDLE Get() const { return handle_; }

 private:
  HANDLE handle_;
};

TEST(D3D12Sharing, RefusesHandlesThatNameNoSharedObject) {
  auto backend = MakePresentationBackend();
  Event event;
  struct Case {
    const char* name;
    NativeSharedHandle handle;
  };
  // Three kinds of bad handle: none at all, a valid handle to the wrong type of object, and a bare
  // number that was not obtained from the system.
  const Case cases[] = {
      {"null handle", nullptr},
      {"an event", event.Get()},
      {"a closed handle value", reinterpret_cast<NativeSharedHandle>(static_cast<std::uintptr_t>(0x7ff0))},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(backend->OpenSharedTexture(c.handle, SurfaceDesc()), nullptr) << c.name;
    EXPECT_FALSE(backend->ImportSharedFence(c.handle, 1)) << c.name;
    // Nothing was imported before, so a refused import has to leave the fence null and, after the
    // loop, the wait text empty.
    EXPECT_EQ(backend->Sharing().ImportedFence(), nullptr) << c.name;
  }
  EXPECT_EQ(backend->Sharing().SharedFenceWaitText(), "");
}

TEST(D3D12Sharing, SignalsAfterSubmittedWorkAndCountsUp) {
  auto backend = MakePresentationBackend();
  ID3D12Device* device = backend->DeviceObject().Device();
  ComPtr<ID3D12Fence> fence;
  ASSERT_HRESULT_SUCCEEDED(device->CreateFence(0, D3D12_FENCE_FLAG_NONE, IID_PPV_ARGS(&fence)));
  // A surface without handles: the signal only needs the fence.
  D3D12SharedSurface surface(nullptr, fence, nullptr, nullptr, 16, 8, 28);
  EXPECT_EQ(surface.FenceValue(), 0u);
  EXPECT_EQ(backend->SignalSharedSurface(surface), 1u);
  EXPECT_EQ(backend->SignalSharedSurface(surface), 2u);
  EXPECT_EQ(surface.FenceValue(), 2u);
  // The queue raises the fence only when it reaches the signal, so reading the completed value
  // without this wait could still give 0 or 1.
  backend->DeviceObject().WaitIdle();
  EXPECT_EQ(fence->GetCompletedValue(), 2u);

  // SignalSharedSurface takes the base type, so any implementation can reach it. This one is not a
  // D3D12 surface and must be refused with an error.
  struct OtherSurface final : NativeBackendSharedSurface {
    NativeSharedHandle TextureHandle() const override { return nullptr; }
    NativeSharedHandle FenceHandle() const override { return nullptr; }
    std::uint32_t Width() const override { return 1; }
    std::uint32_t Height() const override { return 1; }
    std::uint32_t Format() const override { return 28; }
    std::uint64_t FenceValue() const override { return 0; }
  } other;
  try {
    backend->SignalSharedSurface(other);
    ADD_FAILURE() << "a surface of another back end cannot be signalled";
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "D3D12 shared surface signal failed");
  }
}

TEST(D3D12Sharing, HandleComparisonNamesTheKernelObject) {
  const NativeCompareObjectHandles compare = NativeCompareObjectHandlesFunction();
  if (compare == nullptr) GTEST_SKIP() << "this system has no CompareObjectHandles; every import reopens";
  Event first;
  Event second;
  HANDLE duplicate = nullptr;
  // The duplicate is a second handle to the same event, so the comparison has to look at the
  // object behind the handles.
  ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), first.Get(), GetCurrentProcess(), &duplicate, 0, FALSE,
                              DUPLICATE_SAME_ACCESS));
  // The result is a BOOL, where any non-zero value means true, hence the test against FALSE.
  EXPECT_NE(compare(first.Get(), duplicate), FALSE);
  EXPECT_EQ(compare(first.Get(), second.Get()), FALSE);
  CloseHandle(duplicate);
}

TEST(D3D12Sharing, SurfacesAndFencesCrossDevices) {
  auto producer = MakePresentationBackend();
  auto consumer = MakePresentationBackend();
  auto surface = producer->CreateSharedSurface(SurfaceDesc());
  // The surface is requested before this probe so that the null result can be checked on devices
  // without NT handles.
  if (!DeviceSharesHandles(producer->DeviceObject().Device())) {
    EXPECT_EQ(surface, nullptr) << "without NT handles a shared surface fails as null, without throwing";
    GTEST_SKIP() << "this device cannot create shared NT handles";
  }
  ASSERT_NE(surface, nullptr);
  EXPECT_NE(surface->TextureHandle(), nullptr);
  EXPECT_NE(surface->FenceHandle(), nullptr);
  EXPECT_EQ(surface->Width(), 16u);
  EXPECT_EQ(surface->Height(), 8u);
  EXPECT_EQ(surface->Format(), 28u);
  EXPECT_EQ(surface->FenceValue(), 0u);
  EXPECT_EQ(producer->SignalSharedSurface(*surface), 1u);
  EXPECT_EQ(producer->SignalSharedSurface(*surface), 2u);

  auto opened = consumer->OpenSharedTexture(surface->TextureHandle(), SurfaceDesc());
  ASSERT_NE(opened, nullptr);
  EXPECT_EQ(opened->Width(), 16u);
  EXPECT_EQ(opened->Height(), 8u);

  D3D12Sharing& sharing = consumer->Sharing();
  ASSERT_TRUE(consumer->ImportSharedFence(surface->FenceHandle(), 2));
  ID3D12Fence* imported = sharing.ImportedFence();
  ASSERT_NE(imported, nullptr);

  HANDLE duplicate = nullptr;
  ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), surface->FenceHandle(), GetCurrentProcess(), &duplicate, 0, FALSE,
                              DUPLICATE_SAME_ACCESS));
  // Importing the same fence again with a lower value is accepted, and the wait value goes from 2
  // down to 1.
  EXPECT_TRUE(consumer->ImportSharedFence(duplicate, 1));
  CloseHandle(duplicate);
  EXPECT_EQ(sharing.ImportedFenceValue(), 1u);
  // Without the comparison function each import reopens the fence, so the pointer may differ and
  // is not checked.
  if (NativeCompareObjectHandlesFunction() != nullptr) {
    EXPECT_EQ(sharing.ImportedFence(), imported) << "the same fence is opened once";
  }

  // A second surface brings its own fence, so importing it replaces the first. The pointers are
  // raw and hold no reference; after the replacement the old one serves only as an address to
  // compare.
  auto other = producer->CreateSharedSurface(SurfaceDesc());
  ASSERT_NE(other, nullptr);
  EXPECT_TRUE(consumer->ImportSharedFence(other->FenceHandle(), 0));
  ID3D12Fence* replaced = sharing.ImportedFence();
  EXPECT_NE(replaced, imported);
  EXPECT_FALSE(consumer->ImportSharedFence(surface->TextureHandle(), 1)) << "a texture is not a fence";
  EXPECT_EQ(sharing.ImportedFence(), replaced) << "a failed import keeps the earlier fence";

  // Both producer signals must have completed here, or the text below could report a reached value
  // under 2.
  producer->DeviceObject().WaitIdle();
  EXPECT_TRUE(consumer->ImportSharedFence(surface->FenceHandle(), 2));
  EXPECT_EQ(sharing.SharedFenceWaitText(), ", awaiting shared fence 2 which has reached 2");
  consumer->DeviceObject().WaitIdle();
  // The size is 16 x 8 texels of 4 bytes, 512 bytes in all.
  EXPECT_EQ(consumer->ReadTexture(*opened).size(), 16u * 8u * 4u);
}

}  // namespace
}  // namespace qel::native
