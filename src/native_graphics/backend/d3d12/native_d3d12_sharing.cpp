/*
 * Passes textures and fences between devices or processes as NT handles, and lets callers record
 * their own commands into an open frame. An opened texture becomes a tracked resource with a view
 * in the back end's shared heap; an imported fence becomes a wait on the queue and is kept, so
 * that importing it again can skip the open. A created surface carries its own fence, whose value
 * rises by one per successful signal. RecordRaw brings the named resources into the wanted states,
 * runs the callback and then has the recorder restore itself.
 */
#include "native_graphics/backend/d3d12/native_d3d12_sharing.h"

#include "native_graphics/backend/d3d12/native_d3d12_backend.h"
#include "native_graphics/backend/d3d12/native_d3d12_descriptors.h"
#include "native_graphics/backend/d3d12/native_d3d12_frame_cycle.h"
#include "native_graphics/backend/d3d12/native_d3d12_resources.h"

#include <fmt/format.h>

#include <exception>
#include <stdexcept>
#include <utility>
#include <vector>

namespace qel::native {

using Microsoft::WRL::ComPtr;

namespace {

// Closes an NT handle unless released to its new owner.
class HandleGuard final {
 public:
  HandleGuard() = default;
  ~HandleGuard() {
    if (handle_ != nullptr) CloseHandle(handle_);
  }
  HandleGuard(const HandleGuard&) = delete;
  HandleGuard& operator=(const HandleGuard&) = delete;
  // For a call that writes a new handle. The guard must still be empty, because a handle already
  // held would be overwritten without being closed.
  HANDLE* Receive() { return &handle_; }
  HANDLE Get() const { return handle_; }
  HANDLE Release() { return std::exchange(handle_, nullptr); }

 private:
  HANDLE handle_ = nullptr;
};

// The raw-pass object: valid only during the RecordRaw call.
class RawPass final : public NativeD3D12RawPass {
 public:
  RawPass(D3D12Backend& backend, D3D12RecorderBase& recorder) : backend_(backend), recorder_(recorder) {}

  ID3D12Device* Device() override { return backend_.DeviceObject().Device(); }
  ID3D12GraphicsCommandList* CommandList() override { return recorder_.OpenCommandList(); }
  ID3D12CommandQueue* Queue() override { return backend_.DeviceObject().Queue(); }
  void TransitionTarget(NativeBackendRenderTarget& target, std::uint32_t state) override {
    // Going through the recorder keeps its state tracking in step with the command list; a barrier
    // the pass records directly on the list is not seen by it.
    recorder_.RequireState(AsD3D12RenderTarget(target).Tracked(), state);
  }
  void TransitionTexture(NativeBackendTexture& texture, std::uint32_t state) override {
    recorder_.RequireState(AsD3D12Texture(texture).Tracked(), state);
  }

 private:
  D3D12Backend& backend_;
  D3D12RecorderBase& recorder_;
};

// For the failure path only. After a successful pass RecordRaw calls RestoreAfterRawPass itself,
// so that an error from it reaches the caller.
void RestoreQuietly(NativeBackendRecorder& recorder) noexcept {
  try {
    recorder.RestoreAfterRawPass();
  } catch (...) {
    // The pass's own failure is the one the caller must see.
  }
}

}  // namespace

// Takes ownership of both handles; the caller must not close them once construction has succeeded.
D3D12SharedSurface::D3D12SharedSurface(std::shared_ptr<TrackedResource> tracked, ComPtr<ID3D12Fence> fence,
                                       HANDLE texture_handle, HANDLE fence_handle, std::uint32_t width,
                                       std::uint32_t height, std::uint32_t format)
    : tracked_(std::move(tracked)),
      fence_(std::move(fence)),
      texture_handle_(texture_handle),
      fence_handle_(fence_handle),
      width_(width),
      height_(height),
      format_(format) {}

D3D12SharedSurface::~D3D12SharedSurface() {
  // This closes only the surface's own handles. A texture or fence that another process has
  // already opened stays alive through that process's references.
  if (texture_handle_ != nullptr) CloseHandle(texture_handle_);
  if (fence_handle_ != nullptr) CloseHandle(fence_handle_);
  fence_.Reset();
  tracked_.reset();
}

ID3D12Resource* D3D12SharedSurface::Resource() const { return tracked_->resource.Get(); }

NativeCompareObjectHandles NativeCompareObjectHandlesFunction() {
  for (const wchar_t* module_name : {L"kernelbase.dll", L"kernel32.dll"}) {
    // GetModuleHandleW finds a module that is already loaded and adds no reference, so there is
    // nothing to free.
    const HMODULE module = GetModuleHandleW(module_name);
    if (module == nullptr) continue;
    if (FARPROC found = GetProcAddress(module, "CompareObjectHandles")) {
      return reinterpret_cast<NativeCompareObjectHandles>(reinterpret_cast<void*>(found));
    }
  }
  return nullptr;
}

D3D12Sharing::D3D12Sharing(D3D12Backend& backend)
    : backend_(backend), compare_handles_(NativeCompareObjectHandlesFunction()) {}

D3D12Sharing::~D3D12Sharing() { CloseFenceHandle(); }

std::unique_ptr<NativeBackendTexture> D3D12Sharing::OpenSharedTexture(NativeSharedHandle handle,
                                                                      const NativeBackendTextureDesc& desc) {
  if (handle == nullptr) return nullptr;
  try {
    NativeD3D12Device& device = backend_.DeviceObject();
    ComPtr<ID3D12Resource> resource;
    // A handle that cannot be opened as a resource ends in null, as do the standard exceptions
    // caught below.
    if (FAILED(device.Device()->OpenSharedHandle(static_cast<HANDLE>(handle), IID_PPV_ARGS(&resource)))) {
      return nullptr;
    }
    D3D12SharedDescriptorHeap& heap = backend_.ViewHeap();
    const D3D12_CPU_DESCRIPTOR_HANDLE view = heap.Allocate();
    try {
      D3D12_SHADER_RESOURCE_VIEW_DESC view_desc{};
      // Format and size come from the caller's description, not from the opened resource, so the
      // description must match what the sharing side created.
      view_desc.Format = static_cast<DXGI_FORMAT>(desc.format);
      view_desc.ViewDimension = D3D12_SRV_DIMENSION_TEXTURE2D;
      // Passes red, green, blue and alpha straight through. The field cannot stay zero, which
      // would read the first component for all four.
      view_desc.Shader4ComponentMapping = D3D12_DEFAULT_SHADER_4_COMPONENT_MAPPING;
      view_desc.Texture2D.MipLevels = 1;
      device.Device()->CreateShaderResourceView(resource.Get(), &view_desc, view);
      auto tracked = std::make_shared<TrackedResource>(std::move(resource), D3D12_RESOURCE_STATE_COMMON, &device);
      return std::make_unique<D3D12Texture>(std::move(tracked), desc.width, desc.height, view, &heap);
    } catch (...) {
      // Until the texture object exists the descriptor belongs to this function, so a failure
      // gives it back to the heap; the outer handler then turns a standard exception into null.
      heap.Free(view);
      throw;
    }
  } catch (const std::exception&) {
    return nullptr;
  }
}

bool D3D12Sharing::RefersToImportedFence(HANDLE handle) const {
  // Without the comparison a handle counts as new: reopening the same fence
  // costs an open, never a wrong wait.
  if (!imported_fence_ || imported_handle_ == nullptr || compare_handles_ == nullptr) return false;
  // Two handles with different values can name the same kernel object, so comparing the values
  // with == would miss a match.
  return compare_handles_(handle, imported_handle_) != FALSE;
}

bool D3D12Sharing::ImportSharedFence(NativeSharedHandle handle, std::uint64_t value) {
  if (handle == nullptr) return false;
  NativeD3D12Device& device = backend_.DeviceObject();
  const HANDLE shared = static_cast<HANDLE>(handle);
  if (!RefersToImportedFence(shared)) {
    ComPtr<ID3D12Fence> fence;
    if (FAILED(device.Device()->OpenSharedHandle(shared, IID_PPV_ARGS(&fence)))) return false;
    // The caller may close its handle after this call, and the system may then reuse that value
    // for another object. An own duplicate keeps later comparisons meaningful.
    HANDLE duplicate = nullptr;
    const HANDLE process = GetCurrentProcess();
    if (!DuplicateHandle(process, shared, process, &duplicate, 0, FALSE, DUPLICATE_SAME_ACCESS)) return false;
    // The old handle goes only after both the open and the duplication have worked, so a failure
    // in either leaves the earlier import whole.
    CloseFenceHandle();
    imported_handle_ = duplicate;
    imported_fence_ = std::move(fence);
  }
  imported_value_ = value;
  // The wait happens on the GPU queue: the call returns without blocking, and work submitted
  // afterwards is held until the fence reaches the value.
  return SUCCEEDED(device.Queue()->Wait(imported_fence_.Get(), value));
}

std::unique_ptr<NativeBackendSharedSurface> D3D12Sharing::CreateSharedSurface(const NativeBackendTextureDesc& desc) {
  try {
    NativeD3D12Device& device = backend_.DeviceObject();
    ID3D12Device* d3d = device.Device();

    D3D12_HEAP_PROPERTIES heap{};
    heap.Type = D3D12_HEAP_TYPE_DEFAULT;
    D3D12_RESOURCE_DESC resource_desc{};
    resource_desc.Dimension = D3D12_RESOURCE_DIMENSION_TEXTURE2D;
    resource_desc.Width = desc.width;
    resource_desc.Height = desc.height;
    resource_desc.DepthOrArraySize = 1;
    resource_desc.MipLevels = 1;
    resource_desc.Format = static_cast<DXGI_FORMAT>(desc.format);
    resource_desc.SampleDesc.Count = 1;
    resource_desc.Layout = D3D12_TEXTURE_LAYOUT_UNKNOWN;
    resource_desc.Flags = D3D12_RESOURCE_FLAG_ALLOW_RENDER_TARGET;
    ComPtr<ID3D12Resource> texture;
    // The shared flag is required here, and likewise on the fence below, for CreateSharedHandle to
    // accept the object.
    if (FAILED(d3d->CreateCommittedResource(&heap, D3D12_HEAP_FLAG_SHARED, &resource_desc, D3D12_RESOURCE_STATE_COMMON,
                                            nullptr, IID_PPV_ARGS(&texture)))) {
      return nullptr;
    }
    HandleGuard texture_handle;
    if (FAILED(d3d->CreateSharedHandle(texture.Get(), nullptr, GENERIC_ALL, nullptr, texture_handle.Receive()))) {
      return nullptr;
    }
    ComPtr<ID3D12Fence> fence;
    if (FAILED(d3d->CreateFence(0, D3D12_FENCE_FLAG_SHARED, IID_PPV_ARGS(&fence)))) return nullptr;
    HandleGuard fence_handle;
    if (FAILED(d3d->CreateSharedHandle(fence.Get(), nullptr, GENERIC_ALL, nullptr, fence_handle.Receive()))) {
      return nullptr;
    }
    auto tracked = std::make_shared<TrackedResource>(std::move(texture), D3D12_RESOURCE_STATE_COMMON, &device);
    // The guards still own the handles during this call, so they are closed if the allocation
    // throws.
    auto surface = std::make_unique<D3D12SharedSurface>(std::move(tracked), std::move(fence), texture_handle.Get(),
                                                        fence_handle.Get(), desc.width, desc.height, desc.format);
    // Now the surface owns both handles; without these releases they would be closed twice.
    texture_handle.Release();
    fence_handle.Release();
    return surface;
  } catch (const std::exception&) {
    return nullptr;
  }
}

std::uint64_t D3D12Sharing::SignalSharedSurface(NativeBackendSharedSurface& surface) {
  auto* shared = dynamic_cast<D3D12SharedSurface*>(&surface);
  if (shared == nullptr) throw std::runtime_error("D3D12 shared surface signal failed");
  // The fence is created at 0, so the first signal returns 1. The new value is stored only after
  // the queue accepts it, and a failed signal leaves the number to be used again.
  const std::uint64_t next = shared->FenceValue() + 1;
  if (FAILED(backend_.DeviceObject().Queue()->Signal(shared->Fence(), next))) {
    throw std::runtime_error("D3D12 shared surface signal failed");
  }
  shared->SetFenceValue(next);
  return next;
}

ID3D12Resource* D3D12Sharing::RenderTargetResource(NativeBackendRenderTarget& target) {
  return AsD3D12RenderTarget(target).Resource();
}

ID3D12Resource* D3D12Sharing::TextureResource(NativeBackendTexture& texture) {
  return AsD3D12Texture(texture).Resource();
}

void D3D12Sharing::RecordRaw(NativeBackendRecorder& recorder, std::span<const NativeD3D12RawUse> uses,
                             const std::function<void(NativeD3D12RawPass&)>& pass) {
  backend_.RethrowStoredFailure();
  if (!backend_.FrameOpen()) throw std::runtime_error("a raw pass needs an open frame; call BeginFrame first");

  std::vector<std::pair<const TrackedResource*, std::uint32_t>> transitions;
  transitions.reserve(uses.size());
  // Every use is checked before the first transition is recorded, so a malformed one throws with
  // no barrier added.
  for (const NativeD3D12RawUse& use : uses) {
    // The two tests are equal when both pointers are set or both are null, and either case is
    // refused.
    if ((use.texture != nullptr) == (use.target != nullptr)) {
      throw std::runtime_error("a raw pass use names exactly one of texture or target");
    }
    const TrackedResource& tracked =
        use.texture != nullptr ? AsD3D12Texture(*use.texture).Tracked() : AsD3D12RenderTarget(*use.target).Tracked();
    transitions.emplace_back(&tracked, use.state);
  }

  // The caller may hold a wrapper, so the search compares the identity of the underlying recorder
  // with each device recorder.
  const NativeBackendRecorder* underlying = &recorder.Underlying();
  D3D12RecorderBase* device_recorder = nullptr;
  for (std::uint32_t i = 0; i < backend_.DeviceRecorderCount() && device_recorder == nullptr; ++i) {
    D3D12RecorderBase& candidate = backend_.DeviceRecorder(i);
    // The cast makes both sides pointers to the same base type, so equal addresses mean the same
    // object.
    if (static_cast<const NativeBackendRecorder*>(&candidate) == underlying) device_recorder = &candidate;
  }
  if (device_recorder == nullptr) {
    recorder.RestoreAfterRawPass();
    throw std::runtime_error("a raw pass was given a recorder this D3D12 backend does not own");
  }

  // Done before the callback, so its first command already finds the resources in the states it
  // asked for.
  for (const auto& [tracked, state] : transitions) device_recorder->RequireState(*tracked, state);

  RawPass raw(backend_, *device_recorder);
  try {
    pass(raw);
  } catch (...) {
    RestoreQuietly(recorder);
    throw;
  }
  recorder.RestoreAfterRawPass();
}

std::string D3D12Sharing::SharedFenceWaitText() const {
  // Empty without an imported fence or with a last value of 0. Otherwise the fence is read at the
  // time of the call, so a wait for 7 may report 5 reached.
  if (!imported_fence_ || imported_value_ == 0) return {};
  return fmt::format(", awaiting shared fence {} which has reached {}", imported_value_,
                     imported_fence_->GetCompletedValue());
}

void D3D12Sharing::CloseFenceHandle() {
  if (imported_handle_ == nullptr) return;
  CloseHandle(imported_handle_);
  // Clearing the field makes a second call harmless, as when teardown is followed by the
  // destructor. The fence object itself is kept, but with no handle to compare the next import
  // opens its fence anew.
  imported_handle_ = nullptr;
}

}  // namespace qel::native
