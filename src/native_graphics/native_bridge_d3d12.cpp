// The Direct3D entry points the bridge reaches through its device
// functions, installed during static initialisation (the library is linked
// whole, nothing references this file by symbol).

#include "native_graphics/backend/d3d11/native_d3d11_backend.h"
#include "native_graphics/backend/d3d12/native_d3d12_backend.h"
#include "native_graphics/native_bridge.h"
#include "native_graphics/native_bridge_devices.h"
#include "native_graphics/native_bridge_handoff.h"
#include "native_graphics/backend/native_display_lock.h"
#include "native_graphics/presentation/native_d3d12_preview.h"
#include "native_graphics/presentation/native_host_surface.h"

#include <d3d11.h>
#include <wrl/client.h>

#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <utility>

namespace qel::native {
namespace {

// The bridge's header stays free of Direct3D, so it holds the references
// as shared pointers; the one reference moves over from the ComPtr.
template <typename T>
std::shared_ptr<T> ShareComReference(Microsoft::WRL::ComPtr<T>& object) {
  // Detach hands over the pointer without changing its count, so the deleter's single Release
  // balances it. The object must not be null: a shared_ptr runs a custom deleter even on a null
  // pointer, which is why callers check before they convert.
  return std::shared_ptr<T>(object.Detach(), [](T* owned) { owned->Release(); });
}

// The results stay in local ComPtrs until creation has succeeded, so a failure returns false and
// leaves the bridge's device and context as they were.
bool CreateHardwareD3D11Device(Bridge& bridge) {
  // As the only entry in the list, this level makes creation fail on hardware that lacks it
  // instead of settling for a lower one.
  const D3D_FEATURE_LEVEL level = D3D_FEATURE_LEVEL_11_0;
  Microsoft::WRL::ComPtr<ID3D11Device> device;
  Microsoft::WRL::ComPtr<ID3D11DeviceContext> context;
  HRESULT result;
  {
    // Held for the creation call alone; the block ends before the bridge is touched.
    std::lock_guard display(NativeDisplayMutex());
    result = D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, 0, &level, 1, D3D11_SDK_VERSION, &device,
                               nullptr, &context);
  }
  if (FAILED(result) || !device || !context) return false;
  bridge.d3d11_device = ShareComReference(device);
  bridge.d3d11_context = ShareComReference(context);
  return true;
}

// Copies the frame's description field by field into the hand-off's own type, publishes it and
// answers with a fence to wait on. It looks up the hand-off without locking, so the caller must
// already hold the bridge lock.
std::optional<NativeSharedFenceWait> PublishSharedSceneFrame(Bridge& bridge, const NativeSharedSceneFrame& frame,
                                                             NativeFrameKind kind, const NativeDisplayGamma* gamma) {
  NativeFrameHandoff* handoff = BridgeFrameHandoffLocked(bridge);
  if (handoff == nullptr) return std::nullopt;
  NativeCrossDeviceFrame shared;
  shared.texture_handle = frame.texture_handle;
  shared.fence_handle = frame.fence_handle;
  shared.fence_value = frame.fence_value;
  shared.width = frame.width;
  shared.height = frame.height;
  shared.format = frame.format;
  handoff->PublishShared(shared, kind, gamma);
  // Read back only after PublishShared: taken earlier, the fence value would not cover this
  // frame's copy. The answer comes from the hand-off's frame, not from the fence that arrived with
  // the argument.
  const NativeCrossDeviceFrame copied = handoff->SharedFrame();
  return NativeSharedFenceWait{copied.fence_handle, copied.fence_value};
}

// Passes raw pointers while the bridge keeps its own references, and throws instead of returning
// null when either object is missing.
std::unique_ptr<NativeRenderBackend> AdoptBridgeD3D11(Bridge& bridge) {
  if (!bridge.d3d11_device || !bridge.d3d11_context) {
    throw std::runtime_error("the renderer holds no D3D11 device to adopt");
  }
  return AdoptNativeD3D11Backend(bridge.d3d11_device.get(), bridge.d3d11_context.get());
}

NativeBridgeDevices Direct3DDevices() {
  NativeBridgeDevices devices;
  devices.set_pipeline_cache_directory = [](std::filesystem::path folder) {
    SetNativeD3D12PipelineCacheDirectory(std::move(folder));
  };
  devices.set_d3d12_debug_layer = &SetNativeD3D12DebugLayer;
  devices.set_upload_megabytes = &SetNativeUploadMegabytes;
  devices.register_d3d12_backends = &RegisterD3D12Backends;
  devices.register_d3d11_backends = &RegisterD3D11Backends;
  devices.create_d3d12_backend = &CreateNativeD3D12Backend;
  devices.adopt_d3d11_backend = &AdoptBridgeD3D11;
  devices.create_d3d11_device = &CreateHardwareD3D11Device;
  // Drops the returned reference, since the slot returns nothing. The call throws when the bridge
  // has no D3D11 device and no hand-off yet, so create_d3d11_device has to come first.
  devices.create_frame_handoff = [](Bridge& bridge) { EnsureBridgeFrameHandoffLocked(bridge); };
  devices.release_frame_handoff = &ResetBridgeFrameHandoffLocked;
  devices.publish_d3d11_output = &PublishSceneOutputLocked;
  devices.publish_shared_frame = &PublishSharedSceneFrame;
  devices.start_backend_preview = &StartNativeBackendPreview;
  devices.install_host_surface_backend_factory = [](std::function<std::unique_ptr<NativeRenderBackend>()> factory) {
    SetNativeHostSurfaceBackendFactory(std::move(factory));
  };
  return devices;
}

// The constant exists only so that its initialiser runs; the previous table, which the setter
// returns, is discarded.
const bool kInstalled = [] {
  SetNativeBridgeDevices(Direct3DDevices());
  return true;
}();

}  // namespace
}  // namespace qel::native
