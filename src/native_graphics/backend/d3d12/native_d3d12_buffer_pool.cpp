/*
 * Places buffers inside larger Direct3D heaps instead of giving each its own. A ledger decides
 * which range of which heap a buffer gets, and a map holds the heaps; both live in a State guarded
 * by one mutex. Allocate takes a range, creates the resource there and attaches an Allocation
 * object to it. When the resource dies, that object returns the range, and since it shares
 * ownership of the State, this works even after the pool itself is gone.
 */
#include "native_graphics/backend/d3d12/native_d3d12_buffer_pool.h"

#include <atomic>
#include <utility>

namespace qel::native {

namespace {

// D3D12_HEAP_FLAG_CREATE_NOT_ZEROED; MinGW-w64's headers predate the name.
constexpr D3D12_HEAP_FLAGS kHeapFlagCreateNotZeroed = static_cast<D3D12_HEAP_FLAGS>(0x1000);

// Private data of a pooled resource: gives the range back when Direct3D drops
// the last reference, on whatever thread that happens.
class Allocation final : public IUnknown {
 public:
  Allocation(std::shared_ptr<NativeD3D12BufferPool::State> state, const NativeBufferPoolRun& run)
      : state_(std::move(state)), run_(run) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (out == nullptr) return E_POINTER;
    if (IsEqualIID(iid, __uuidof(IUnknown))) {
      *out = static_cast<IUnknown*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }

  ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }

  ULONG STDMETHODCALLTYPE Release() override {
    // Kept in a local because, after the decrement, another thread may release the last reference
    // and delete this object.
    const ULONG remaining = --references_;
    if (remaining == 0) {
      // ReleaseRange locks the pool mutex, which is not recursive, so the last reference must
      // never be dropped by a thread that holds it.
      state_->ReleaseRange(run_.heap_id, run_.offset, run_.size);
      delete this;
    }
    return remaining;
  }

 private:
  // Private, so that only Release can destroy the object.
  ~Allocation() = default;

  std::shared_ptr<NativeD3D12BufferPool::State> state_;
  NativeBufferPoolRun run_;
  std::atomic<ULONG> references_{1};
};

// Returns null when both attempts fail. Heap memory may hold old bytes, as may a reused range, so
// a new buffer's contents are undefined until written.
Microsoft::WRL::ComPtr<ID3D12Heap> CreatePoolHeap(ID3D12Device* device, std::uint64_t size) {
  D3D12_HEAP_DESC desc{};
  desc.SizeInBytes = size;
  desc.Properties.Type = D3D12_HEAP_TYPE_DEFAULT;
  desc.Properties.CPUPageProperty = D3D12_CPU_PAGE_PROPERTY_UNKNOWN;
  desc.Properties.MemoryPoolPreference = D3D12_MEMORY_POOL_UNKNOWN;
  desc.Properties.CreationNodeMask = 0;
  desc.Properties.VisibleNodeMask = 0;
  desc.Alignment = kNativeBufferPoolAlignment;
  desc.Flags = D3D12_HEAP_FLAG_ALLOW_ONLY_BUFFERS | kHeapFlagCreateNotZeroed;
  Microsoft::WRL::ComPtr<ID3D12Heap> heap;
  if (SUCCEEDED(device->CreateHeap(&desc, IID_PPV_ARGS(&heap)))) return heap;
  // Older runtimes refuse the not-zeroed flag.
  desc.Flags = D3D12_HEAP_FLAG_ALLOW_ONLY_BUFFERS;
  if (SUCCEEDED(device->CreateHeap(&desc, IID_PPV_ARGS(&heap)))) return heap;
  return nullptr;
}

// Direct3D requires these fixed values for buffers; only the width varies. Alignment 0 selects the
// default of 64 KiB.
D3D12_RESOURCE_DESC BufferDesc(std::uint64_t width) {
  D3D12_RESOURCE_DESC desc{};
  desc.Dimension = D3D12_RESOURCE_DIMENSION_BUFFER;
  desc.Alignment = 0;
  desc.Width = width;
  desc.Height = 1;
  desc.DepthOrArraySize = 1;
  desc.MipLevels = 1;
  desc.Format = DXGI_FORMAT_UNKNOWN;
  desc.SampleDesc.Count = 1;
  desc.SampleDesc.Quality = 0;
  desc.Layout = D3D12_TEXTURE_LAYOUT_ROW_MAJOR;
  desc.Flags = D3D12_RESOURCE_FLAG_NONE;
  return desc;
}

}  // namespace

NativeD3D12BufferPool::State::State(ID3D12Device* device_in, std::uint64_t heap_bytes,
                                    std::uint64_t largest_buffer_bytes)
    : device(device_in), ledger(heap_bytes, largest_buffer_bytes) {}

// The caller must hold the mutex. The heap is created before the ledger hears of it, so a failure
// leaves the ledger, the map and heap_id unchanged.
bool NativeD3D12BufferPool::State::CreateHeap(bool pinned, std::uint64_t* heap_id) {
  Microsoft::WRL::ComPtr<ID3D12Heap> heap = CreatePoolHeap(device.Get(), ledger.HeapSize());
  if (!heap) return false;
  *heap_id = ledger.AddHeap(pinned);
  heaps.emplace(*heap_id, std::move(heap));
  return true;
}

void NativeD3D12BufferPool::State::ReleaseRange(std::uint64_t heap_id, std::uint64_t offset, std::uint64_t size) {
  // Declared outside the locked scope so that an emptied heap is released after the mutex is
  // unlocked.
  Microsoft::WRL::ComPtr<ID3D12Heap> emptied;
  {
    std::lock_guard lock(mutex);
    if (ledger.ReleaseRun({heap_id, offset, size})) {
      auto found = heaps.find(heap_id);
      if (found != heaps.end()) {
        emptied = std::move(found->second);
        heaps.erase(found);
      }
    }
  }
}

NativeD3D12BufferPool::NativeD3D12BufferPool(ID3D12Device* device, std::uint64_t heap_bytes,
                                             std::uint64_t largest_buffer_bytes, std::uint32_t pinned_heaps)
    : state_(std::make_shared<State>(device, heap_bytes, largest_buffer_bytes)) {
  std::lock_guard lock(state_->mutex);
  // A pinned heap that cannot be created is not an error; the pool starts with fewer, and Allocate
  // adds unpinned heaps on demand.
  for (std::uint32_t i = 0; i < pinned_heaps; ++i) {
    std::uint64_t heap_id = 0;
    state_->CreateHeap(true, &heap_id);
  }
}

// Returns null, and counts a failure, for a size the ledger rounds to zero, when no heap can be
// had, or when Direct3D refuses the resource. Callers must handle null.
Microsoft::WRL::ComPtr<ID3D12Resource> NativeD3D12BufferPool::Allocate(std::uint64_t size) {
  State& state = *state_;
  const std::uint64_t rounded = state.ledger.RoundedRequest(size);
  NativeBufferPoolRun run;
  Microsoft::WRL::ComPtr<ID3D12Heap> heap;
  {
    std::lock_guard lock(state.mutex);
    if (rounded == 0) {
      state.ledger.CountFailure();
      return nullptr;
    }
    std::optional<NativeBufferPoolRun> taken = state.ledger.TakeFirstFit(rounded);
    // No existing heap has room, so one unpinned heap is added and the range is taken from that
    // heap directly.
    if (!taken) {
      std::uint64_t heap_id = 0;
      if (state.CreateHeap(false, &heap_id)) taken = state.ledger.TakeFromHeap(heap_id, rounded);
    }
    if (!taken) {
      state.ledger.CountFailure();
      return nullptr;
    }
    run = *taken;
    // This reference keeps the heap alive once the lock is dropped and the resource is being
    // created.
    heap = state.heaps.at(run.heap_id);
  }

  // Holds the only reference until the resource takes its own; on failure its
  // release returns the range at once. Never released under the mutex.
  // Adopted through the address: MinGW-w64's ComPtr::Attach adds a reference.
  Microsoft::WRL::ComPtr<IUnknown> allocation;
  *allocation.ReleaseAndGetAddressOf() = new Allocation(state_, run);
  const D3D12_RESOURCE_DESC desc = BufferDesc(size);
  Microsoft::WRL::ComPtr<ID3D12Resource> resource;
  HRESULT result = state.device->CreatePlacedResource(heap.Get(), run.offset, &desc, D3D12_RESOURCE_STATE_COMMON,
                                                      nullptr, IID_PPV_ARGS(&resource));
  if (SUCCEEDED(result)) {
    // On success the resource holds a second reference, and the local one ends with this function.
    // From then on, destroying the resource is what returns the range.
    result = resource->SetPrivateDataInterface(kNativeBufferPoolAllocationGuid, allocation.Get());
  }
  {
    std::lock_guard lock(state.mutex);
    if (SUCCEEDED(result)) {
      // Records the requested size, not the rounded size that the range occupies.
      state.ledger.CountSuccess(size);
    } else {
      state.ledger.CountFailure();
    }
  }
  // If attaching failed, the resource goes here, before the local allocation reference returns the
  // range, so no other buffer can be given memory this one still occupies.
  if (FAILED(result)) resource.Reset();
  return resource;
}

NativeD3D12BufferPoolStatistics NativeD3D12BufferPool::Statistics() const {
  std::lock_guard lock(state_->mutex);
  return state_->ledger.Statistics();
}

}  // namespace qel::native
