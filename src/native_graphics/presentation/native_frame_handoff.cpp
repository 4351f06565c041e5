/*
 * Keeps a private copy of the latest frame and lends it to consumers on the same device or,
 * through shared handles and a fence, on another one. Publish copies a local texture into the
 * snapshot and signals the fence; PublishShared imports a foreign texture, waits for its producer
 * and then goes through Publish. Visit shows the snapshot to a callback while a separate context
 * state is active. Both publish calls clear published_ first, so a throw leaves no frame on offer.
 * The work is recorded on the device's immediate context, so calls must not overlap.
 */
#include "native_graphics/presentation/native_frame_handoff.h"

#include <dxgi1_2.h>

#include <exception>
#include <stdexcept>
#include <string>

namespace qel::native {
namespace {

constexpr DXGI_FORMAT kFrameFormat = DXGI_FORMAT_R8G8B8A8_UNORM;

// Clearing the handle makes a second close harmless and leaves the variable ready for a new
// handle.
void CloseOwnedHandle(HANDLE& handle) {
  if (handle != nullptr) CloseHandle(handle);
  handle = nullptr;
}

// Older import libraries lack it; without it every import counts as new,
// which costs a reopen but stays correct.
bool SameObject(HANDLE first, HANDLE second) {
  using Compare = BOOL(WINAPI*)(HANDLE, HANDLE);
  // Looked up once, on first use; a null result is remembered as well.
  static const Compare compare = [] {
    HMODULE module = GetModuleHandleW(L"kernelbase.dll");
    return module ? reinterpret_cast<Compare>(reinterpret_cast<void*>(GetProcAddress(module, "CompareObjectHandles")))
                  : nullptr;
  }();
  return compare != nullptr && first != nullptr && second != nullptr && compare(first, second) != FALSE;
}

// Returns a handle the caller must close, or null on failure. It refers to the same kernel object
// and stays valid after the original is closed.
HANDLE DuplicateWithinProcess(HANDLE handle) {
  HANDLE copy = nullptr;
  const HANDLE process = GetCurrentProcess();
  if (!DuplicateHandle(process, handle, process, &copy, 0, FALSE, DUPLICATE_SAME_ACCESS)) return nullptr;
  return copy;
}

bool BelongsTo(ID3D11DeviceChild* child, ID3D11Device* device) {
  Microsoft::WRL::ComPtr<ID3D11Device> owner;
  child->GetDevice(&owner);
  return owner.Get() == device;
}

// Context state and this device's fences, as far as the device has them.
struct FenceInterfaces {
  Microsoft::WRL::ComPtr<ID3D11Device5> device;
  Microsoft::WRL::ComPtr<ID3D11DeviceContext4> context;
};

// Both interfaces or neither, so callers need to test only one of them.
FenceInterfaces FenceInterfacesOf(ID3D11Device* device, ID3D11DeviceContext1* context) {
  FenceInterfaces result;
  if (FAILED(device->QueryInterface(IID_PPV_ARGS(&result.device))) ||
      FAILED(context->QueryInterface(IID_PPV_ARGS(&result.context)))) {
    return {};
  }
  return result;
}

}  // namespace

NativeFrameHandoff::NativeFrameHandoff(ID3D11Device* device, ID3D11DeviceContext* context) : device_(device) {
  Microsoft::WRL::ComPtr<ID3D11Device1> device1;
  const bool matching = device != nullptr && context != nullptr && BelongsTo(context, device) &&
                        context->GetType() == D3D11_DEVICE_CONTEXT_IMMEDIATE &&
                        SUCCEEDED(context->QueryInterface(IID_PPV_ARGS(&context_))) &&
                        SUCCEEDED(device->QueryInterface(IID_PPV_ARGS(&device1)));
  if (!matching) throw std::runtime_error("native frame handoff requires matching D3D11.1 immediate context");
  const D3D_FEATURE_LEVEL level = device->GetFeatureLevel();
  // A state block of its own, at the device's feature level, lets consumers change bindings
  // without touching those of the context's other users.
  if (FAILED(device1->CreateDeviceContextState(0, &level, 1, D3D11_SDK_VERSION, __uuidof(ID3D11Device), nullptr,
                                               &presentation_state_)) ||
      !presentation_state_) {
    throw std::runtime_error("native presentation context-state creation failed");
  }
}

NativeFrameHandoff::~NativeFrameHandoff() {
  CloseOwnedHandle(snapshot_handle_);
  CloseOwnedHandle(snapshot_fence_handle_);
  CloseOwnedHandle(imported_texture_handle_);
  CloseOwnedHandle(imported_fence_handle_);
}

void NativeFrameHandoff::EnsureSnapshot(const D3D11_TEXTURE2D_DESC& source) {
  // Format, mip count and sample count are not compared because Publish accepts a single
  // combination of them; only the size can differ.
  if (snapshot_ && snapshot_width_ == source.Width && snapshot_height_ == source.Height) return;
  D3D11_TEXTURE2D_DESC desc = source;
  desc.Usage = D3D11_USAGE_DEFAULT;
  desc.BindFlags = D3D11_BIND_SHADER_RESOURCE;
  desc.CPUAccessFlags = 0;
  // An NT handle, which CreateSharedHandle below produces, needs both flags together.
  desc.MiscFlags = D3D11_RESOURCE_MISC_SHARED | D3D11_RESOURCE_MISC_SHARED_NTHANDLE;
  Microsoft::WRL::ComPtr<ID3D11Texture2D> texture;
  Microsoft::WRL::ComPtr<ID3D11ShaderResourceView> view;
  if (FAILED(device_->CreateTexture2D(&desc, nullptr, &texture))) {
    // A device that cannot share still serves consumers on itself.
    desc.MiscFlags = 0;
    texture.Reset();
    if (FAILED(device_->CreateTexture2D(&desc, nullptr, &texture))) texture.Reset();
  }
  if (!texture || FAILED(device_->CreateShaderResourceView(texture.Get(), nullptr, &view))) {
    throw std::runtime_error("native frame snapshot allocation failed");
  }
  // Closed only once the new texture and view exist, so a failed allocation leaves the old
  // snapshot and its handle together. A handle must not outlive its snapshot here, or SharedFrame
  // would pair the old texture with the new size.
  CloseOwnedHandle(snapshot_handle_);
  Microsoft::WRL::ComPtr<IDXGIResource1> resource;
  // Failure here is not an error: without a handle the frame still serves this device, and
  // SharedFrame returns an empty record.
  if (SUCCEEDED(texture.As(&resource)) &&
      FAILED(resource->CreateSharedHandle(nullptr, DXGI_SHARED_RESOURCE_READ | DXGI_SHARED_RESOURCE_WRITE, nullptr,
                                          &snapshot_handle_))) {
    snapshot_handle_ = nullptr;
  }
  snapshot_ = std::move(texture);
  snapshot_view_ = std::move(view);
  snapshot_width_ = source.Width;
  snapshot_height_ = source.Height;
}

void NativeFrameHandoff::EnsureSnapshotFence() {
  // The fence is created once and survives a change of snapshot size, so its values keep rising.
  // Without a shared texture handle there is nobody to signal.
  if (snapshot_fence_ || snapshot_handle_ == nullptr) return;
  FenceInterfaces fences = FenceInterfacesOf(device_.Get(), context_.Get());
  Microsoft::WRL::ComPtr<ID3D11Fence> fence;
  HANDLE handle = nullptr;
  if (!fences.device || FAILED(fences.device->CreateFence(0, D3D11_FENCE_FLAG_SHARED, IID_PPV_ARGS(&fence))) ||
      FAILED(fence->CreateSharedHandle(nullptr, GENERIC_ALL, nullptr, &handle)) || handle == nullptr) {
    return;  // silently fenceless: SharedFrame stays empty
  }
  snapshot_fence_ = std::move(fence);
  snapshot_fence_handle_ = handle;
  fence_context_ = std::move(fences.context);
}

void NativeFrameHandoff::Publish(ID3D11Texture2D* texture, NativeFrameKind kind, const NativeDisplayGamma* gamma) {
  published_ = false;
  gamma_.reset();
  D3D11_TEXTURE2D_DESC desc{};
  if (texture != nullptr) texture->GetDesc(&desc);
  // The null test comes first, as BelongsTo calls into the texture. CopyResource needs the same
  // device, equal dimensions and compatible formats, which this check and EnsureSnapshot provide.
  if (texture == nullptr || !BelongsTo(texture, device_.Get()) || desc.MipLevels != 1 || desc.ArraySize != 1 ||
      desc.Format != kFrameFormat || desc.SampleDesc.Count != 1) {
    throw std::runtime_error("native frame publication requires same-device single-level RGBA8 surface");
  }
  EnsureSnapshot(desc);
  EnsureSnapshotFence();
  context_->CopyResource(snapshot_.Get(), texture);
  if (snapshot_fence_ && fence_context_) {
    // Queued behind the copy, so a device that waits for this value sees the finished snapshot.
    // The counter moves only after the signal is accepted: from 4, value 5 is signalled and then
    // stored, while a failure leaves 4.
    if (FAILED(fence_context_->Signal(snapshot_fence_.Get(), fence_value_ + 1))) {
      throw std::runtime_error("native frame snapshot signal failed");
    }
    ++fence_value_;
  }
  if (gamma != nullptr) gamma_ = *gamma;
  // Rises once per completed publication, which lets a consumer tell a new frame from another
  // visit to the same one.
  ++publication_count_;
  kind_ = kind;
  published_ = true;
}

void NativeFrameHandoff::ImportTexture(HANDLE handle) {
  // A producer that hands over the same texture again costs no reopening. The comparison is by
  // kernel object, since the handle value may differ.
  if (imported_texture_ && SameObject(handle, imported_texture_handle_)) return;
  imported_texture_.Reset();
  Microsoft::WRL::ComPtr<ID3D11Device1> device1;
  device_.As(&device1);
  const HRESULT result = device1->OpenSharedResource1(handle, IID_PPV_ARGS(&imported_texture_));
  if (FAILED(result) || !imported_texture_) {
    imported_texture_.Reset();
    throw std::runtime_error(
        "native shared frame texture import failed: " + std::to_string(static_cast<std::uint32_t>(result)) +
        "; removed=" + std::to_string(static_cast<std::uint32_t>(device_->GetDeviceRemovedReason())));
  }
  CloseOwnedHandle(imported_texture_handle_);
  // The duplicate keeps the object alive for the comparison in the next call, even if the producer
  // closes its own handle meanwhile.
  imported_texture_handle_ = DuplicateWithinProcess(handle);
  if (imported_texture_handle_ == nullptr) {
    // A texture is not kept without its duplicate, so the cache test above can rely on having
    // both.
    imported_texture_.Reset();
    throw std::runtime_error("native shared texture handle duplication failed");
  }
}

void NativeFrameHandoff::ImportFence(HANDLE handle) {
  if (imported_fence_ && SameObject(handle, imported_fence_handle_)) return;
  imported_fence_.Reset();
  Microsoft::WRL::ComPtr<ID3D11Device5> device5;
  device_.As(&device5);
  const HRESULT result = device5->OpenSharedFence(handle, IID_PPV_ARGS(&imported_fence_));
  if (FAILED(result) || !imported_fence_) {
    imported_fence_.Reset();
    throw std::runtime_error("native shared frame fence import failed: " +
                             std::to_string(static_cast<std::uint32_t>(result)));
  }
  CloseOwnedHandle(imported_fence_handle_);
  imported_fence_handle_ = DuplicateWithinProcess(handle);
  if (imported_fence_handle_ == nullptr) {
    imported_fence_.Reset();
    throw std::runtime_error("native shared fence handle duplication failed");
  }
}

void NativeFrameHandoff::PublishShared(const NativeCrossDeviceFrame& frame, NativeFrameKind kind,
                                       const NativeDisplayGamma* gamma) {
  published_ = false;
  gamma_.reset();
  FenceInterfaces fences = FenceInterfacesOf(device_.Get(), context_.Get());
  if (frame.texture_handle == nullptr || frame.fence_handle == nullptr || frame.fence_value == 0 || !fences.device) {
    throw std::runtime_error("native shared frame import failed");
  }
  ImportTexture(frame.texture_handle);
  ImportFence(frame.fence_handle);
  D3D11_TEXTURE2D_DESC desc{};
  imported_texture_->GetDesc(&desc);
  // The frame's description must match the opened texture. A record of 1280x720 for a 1920x1080
  // texture is refused before anything is copied.
  if (desc.Width != frame.width || desc.Height != frame.height ||
      static_cast<std::uint32_t>(desc.Format) != frame.format) {
    throw std::runtime_error("native shared frame metadata mismatch");
  }
  // This wait is queued on the GPU and does not block the thread. It must precede the copy in
  // Publish, which could otherwise read a frame still being drawn.
  if (FAILED(fences.context->Wait(imported_fence_.Get(), frame.fence_value))) {
    throw std::runtime_error("native shared frame producer wait failed");
  }
  Publish(imported_texture_.Get(), kind, gamma);
  // Publish accepts a snapshot without handle or fence; this path does not, and withdraws the
  // frame again before it throws.
  if (!published_ || snapshot_handle_ == nullptr || snapshot_fence_handle_ == nullptr) {
    published_ = false;
    gamma_.reset();
    throw std::runtime_error("native shared frame copy has no completion fence");
  }
  // Submits the queued wait, copy and signal, so that another device waiting for the fence value
  // is not left waiting for commands still held in this context.
  fences.context->Flush();
}

NativeCrossDeviceFrame NativeFrameHandoff::SharedFrame() const {
  if (!published_ || snapshot_handle_ == nullptr || snapshot_fence_handle_ == nullptr) return {};
  // The handles are lent, not duplicated. They stay owned by this object and are closed when the
  // snapshot is replaced or the object is destroyed.
  return {snapshot_handle_, snapshot_fence_handle_, fence_value_,
          snapshot_width_,  snapshot_height_,       static_cast<std::uint32_t>(kFrameFormat)};
}

void NativeFrameHandoff::Empty() {
  // Only the offer is withdrawn; the snapshot, fence and imports stay for the next publication.
  published_ = false;
  gamma_.reset();
}

bool NativeFrameHandoff::Visit(const NativeFrameConsumer& consumer) {
  if (!published_) return false;
  if (!consumer) throw std::runtime_error("native frame consumer is empty");
  VisitContext([&](ID3D11Device& device, ID3D11DeviceContext& context) {
    // The gamma pointer is null when the frame came without a ramp, and otherwise points into this
    // object, so a consumer that needs it later must copy it.
    consumer(device, context, *snapshot_view_.Get(), publication_count_, kind_, gamma_ ? &*gamma_ : nullptr);
  });
  return true;
}

void NativeFrameHandoff::VisitContext(const NativeContextConsumer& consumer) {
  if (!consumer) throw std::runtime_error("native context consumer is empty");
  Microsoft::WRL::ComPtr<ID3DDeviceContextState> previous;
  context_->SwapDeviceContextState(presentation_state_.Get(), &previous);
  const auto restore = [&] {
    // Clears the presentation state while it is still active, which releases what the consumer
    // bound. After the swap the same call would wipe the caller's state instead.
    context_->ClearState();
    context_->SwapDeviceContextState(previous.Get(), nullptr);
  };
  try {
    consumer(*device_.Get(), *context_.Get());
  } catch (...) {
    // The caller's state comes back before the exception travels on, so a failing consumer does
    // not leave the presentation state active.
    restore();
    throw;
  }
  restore();
}

}  // namespace qel::native
