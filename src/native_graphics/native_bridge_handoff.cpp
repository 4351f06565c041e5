/*
 * Creates, feeds, reads and drops the single frame hand-off stored in the bridge. Scene outputs
 * are reduced to a texture and go through the same publishing function as plain textures, which
 * also marks the submission for latency tracking. The functions that are given a bridge rely on
 * the caller's lock, while the three readers at the end fetch the process bridge and lock it
 * themselves.
 */
#include "native_graphics/native_bridge_handoff.h"

#include <wrl/client.h>

#include <memory>
#include <stdexcept>

#include "input_latency/input_latency.h"
#include "native_graphics/backend/d3d11/native_d3d11_resources.h"

namespace qel::native {
namespace {

// Adopted objects hold only views: the texture is behind the view then.
Microsoft::WRL::ComPtr<ID3D11Texture2D> TextureBehind(ID3D11Texture2D* texture, ID3D11View* view) {
  // Constructing from a raw pointer adds a reference, so the caller owns the result whichever way
  // it was found.
  Microsoft::WRL::ComPtr<ID3D11Texture2D> result(texture);
  if (result || view == nullptr) return result;
  Microsoft::WRL::ComPtr<ID3D11Resource> resource;
  view->GetResource(&resource);
  // A view of something other than a 2D texture fails this query, and the result stays null.
  if (resource) resource.As(&result);
  return result;
}

Microsoft::WRL::ComPtr<ID3D11Texture2D> OutputTexture(const NativeSceneOutput& output) {
  if (output.resolve_texture != nullptr) {
    return TextureBehind(NativeD3D11Texture(output.resolve_texture),
                         NativeD3D11ShaderResourceView(output.resolve_texture));
  }
  return TextureBehind(NativeD3D11TargetTexture(output.target), NativeD3D11RenderTargetView(output.target));
}

}  // namespace

NativeFrameHandoff* BridgeFrameHandoffLocked(Bridge& bridge) { return bridge.frame_handoff.get(); }

NativeFrameHandoff& EnsureBridgeFrameHandoffLocked(Bridge& bridge) {
  std::shared_ptr<NativeFrameHandoff>& slot = bridge.frame_handoff;
  // An existing hand-off is returned before the device is checked, so repeated calls are harmless
  // and need no device.
  if (slot) return *slot;
  if (!bridge.d3d11_device || !bridge.d3d11_context) {
    throw std::runtime_error("the native bridge has no D3D11 device for frame hand-off");
  }
  // The slot refers to the bridge's own member; if construction throws, it stays empty and a later
  // call can try again.
  slot = std::make_shared<NativeFrameHandoff>(bridge.d3d11_device.get(), bridge.d3d11_context.get());
  return *slot;
}

void ResetBridgeFrameHandoffLocked(Bridge& bridge) { bridge.frame_handoff.reset(); }

void PublishBridgeFrameLocked(Bridge& bridge, ID3D11Texture2D* texture, NativeFrameKind kind) {
  NativeFrameHandoff* handoff = BridgeFrameHandoffLocked(bridge);
  if (handoff == nullptr) return;
  // The gamma pointer refers into the bridge, or is null when none was captured, so the lock must
  // last through this call.
  handoff->Publish(texture, kind, bridge.captured_gamma ? &*bridge.captured_gamma : nullptr);
  // On the Direct3D 11 road this publication is the frame's submission: one
  // device, one immediate context.
  latency::MarkSubmit(handoff->PublicationCount());
}

void PublishSceneOutputLocked(Bridge& bridge, const NativeSceneOutput& output, NativeFrameKind kind) {
  // An output of 1280 by 0, for example, returns here, so no submission is marked for it.
  if (BridgeFrameHandoffLocked(bridge) == nullptr || output.target == nullptr || output.width == 0 ||
      output.height == 0) {
    return;
  }
  // The temporary ComPtr lives until the whole call ends, which keeps the texture referenced while
  // it is published.
  PublishBridgeFrameLocked(bridge, OutputTexture(output).Get(), kind);
}

// Frame and count are read under one lock, so they match. Without a hand-off both arguments stay
// untouched; with a handle missing they are overwritten although the answer is false.
bool PublishedSharedFrameLocked(NativeCrossDeviceFrame& out, std::uint64_t& count) {
  Bridge& bridge = BridgeInstance();
  BridgeLock lock(bridge);
  NativeFrameHandoff* handoff = BridgeFrameHandoffLocked(bridge);
  if (handoff == nullptr) return false;
  out = handoff->SharedFrame();
  count = handoff->PublicationCount();
  return out.texture_handle != nullptr && out.fence_handle != nullptr;
}

bool ConsumePresentedFrameLocked(const NativeFrameConsumer& consumer) {
  Bridge& bridge = BridgeInstance();
  BridgeLock lock(bridge);
  NativeFrameHandoff* handoff = BridgeFrameHandoffLocked(bridge);
  return handoff != nullptr && handoff->Visit(consumer);
}

// True means only that a hand-off existed, whereas ConsumePresentedFrameLocked passes on what
// Visit answered.
bool ConsumePresentedContextLocked(const NativeContextConsumer& consumer) {
  Bridge& bridge = BridgeInstance();
  BridgeLock lock(bridge);
  NativeFrameHandoff* handoff = BridgeFrameHandoffLocked(bridge);
  if (handoff == nullptr) return false;
  handoff->VisitContext(consumer);
  return true;
}

}  // namespace qel::native
