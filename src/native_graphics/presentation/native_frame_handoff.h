#pragma once

// The Direct3D 11 side of frame publication: a GPU snapshot of the newest
// published frame on one device, read by the window side with a private
// context state. Other devices open the snapshot through NT handles and a
// shared fence when the device can make them; otherwise the snapshot serves
// only consumers on its own device. No lock of its own: every call runs
// under the bridge lock.

#include <d3d11_1.h>
#include <d3d11_4.h>
#include <windows.h>
#include <wrl/client.h>

#include <cstdint>
#include <functional>
#include <optional>

#include "native_graphics/presentation/native_display_layout.h"
#include "native_graphics/presentation/native_frame_kind.h"

namespace qel::native {

// A frame handed from one device to another; null handles mean no frame.
struct NativeCrossDeviceFrame {
  HANDLE texture_handle = nullptr;
  HANDLE fence_handle = nullptr;
  std::uint64_t fence_value = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t format = 0;
};

using NativeFrameConsumer = std::function<void(ID3D11Device&, ID3D11DeviceContext&, ID3D11ShaderResourceView&,
                                               std::uint64_t sequence, NativeFrameKind, const NativeDisplayGamma*)>;
using NativeContextConsumer = std::function<void(ID3D11Device&, ID3D11DeviceContext&)>;

class NativeFrameHandoff {
 public:
  // "native frame handoff requires matching D3D11.1 immediate context",
  // "native presentation context-state creation failed".
  NativeFrameHandoff(ID3D11Device* device, ID3D11DeviceContext* context);
  ~NativeFrameHandoff();
  NativeFrameHandoff(const NativeFrameHandoff&) = delete;
  NativeFrameHandoff& operator=(const NativeFrameHandoff&) = delete;

  // Copies a texture of this device into the snapshot.
  void Publish(ID3D11Texture2D* texture, NativeFrameKind kind, const NativeDisplayGamma* gamma);
  // Opens a producer's shared texture and fence, waits for the producer on
  // the GPU, then publishes. Needs ID3D11Device5 and ID3D11DeviceContext4.
  void PublishShared(const NativeCrossDeviceFrame& frame, NativeFrameKind kind, const NativeDisplayGamma* gamma);
  // Clears the published and gamma-valid flags: consumers see no frame
  // until the next publication.
  void Empty();
  // Empty unless published with both snapshot handles.
  NativeCrossDeviceFrame SharedFrame() const;

  // False, without calling the consumer, before the first publication.
  bool Visit(const NativeFrameConsumer& consumer);
  // The consumer starts from and leaves behind a cleared private state; the
  // previous state of the immediate context comes back afterwards, also
  // when the consumer throws.
  void VisitContext(const NativeContextConsumer& consumer);

  std::uint64_t PublicationCount() const { return publication_count_; }
  bool Published() const { return published_; }

 private:
  void EnsureSnapshot(const D3D11_TEXTURE2D_DESC& source);
  void EnsureSnapshotFence();
  void ImportTexture(HANDLE handle);
  void ImportFence(HANDLE handle);

  Microsoft::WRL::ComPtr<ID3D11Device> device_;
  Microsoft::WRL::ComPtr<ID3D11DeviceContext1> context_;
  Microsoft::WRL::ComPtr<ID3DDeviceContextState> presentation_state_;
  Microsoft::WRL::ComPtr<ID3D11Texture2D> snapshot_;
  Microsoft::WRL::ComPtr<ID3D11Fence> snapshot_fence_;
  Microsoft::WRL::ComPtr<ID3D11DeviceContext4> fence_context_;
  HANDLE snapshot_handle_ = nullptr;
  HANDLE snapshot_fence_handle_ = nullptr;
  std::uint64_t fence_value_ = 0;
  Microsoft::WRL::ComPtr<ID3D11ShaderResourceView> snapshot_view_;
  std::uint32_t snapshot_width_ = 0;
  std::uint32_t snapshot_height_ = 0;
  std::uint64_t publication_count_ = 0;
  NativeFrameKind kind_ = NativeFrameKind::Scene;
  bool published_ = false;
  std::optional<NativeDisplayGamma> gamma_;
  Microsoft::WRL::ComPtr<ID3D11Texture2D> imported_texture_;
  Microsoft::WRL::ComPtr<ID3D11Fence> imported_fence_;
  HANDLE imported_texture_handle_ = nullptr;
  HANDLE imported_fence_handle_ = nullptr;
};

}  // namespace qel::native
