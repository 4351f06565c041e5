/*
 * Brings up the device in dependency order, then runs a cycle of BeginFrame, recording and Submit.
 * One fence value per frame ties everything together: BeginFrame picks it, Submit signals it, and
 * frame slots, rings and deferred releases compare their stored values with the fence to learn
 * what the GPU has finished with. Recorders draw upload memory and view descriptors from their own
 * slices, and a full slice makes them wait for the oldest submitted frame. Deferred objects have a
 * separate lock because they can arrive from any thread.
 */
#include "native_graphics/backend/d3d12/native_d3d12_device.h"

#include "native_graphics/backend/d3d12/native_d3d12_check.h"
#include "native_graphics/backend/native_display_lock.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <stdexcept>
#include <utility>

namespace qel::native {
namespace {

using Microsoft::WRL::ComPtr;

constexpr DWORD kFenceWaitMilliseconds = 10000;

// The debug layer is switched on per process, not per device, so its state sits outside the device
// class behind a mutex.
struct ProcessDebugLayer {
  std::mutex mutex;
  NativeD3D12DebugLayerState state;
};

ProcessDebugLayer& ProcessDebugLayerSingleton() {
  static ProcessDebugLayer instance;
  return instance;
}

// Returns false when the debug interface is not available. GPU-based validation is an extra:
// without ID3D12Debug1 the layer still counts as enabled.
bool EnableDebugLayer() {
  ComPtr<ID3D12Debug> debug;
  if (FAILED(D3D12GetDebugInterface(IID_PPV_ARGS(&debug)))) return false;
  debug->EnableDebugLayer();
  ComPtr<ID3D12Debug1> debug1;
  if (SUCCEEDED(debug.As(&debug1))) debug1->SetEnableGPUBasedValidation(TRUE);
  return true;
}

// Passing -1 makes both lengths include the terminator: "GPU" gives 4 and is cut back to 3 at the
// end. A length of 0 is a failed conversion and 1 an empty text; both return an empty string.
std::string Utf8FromWide(const wchar_t* text) {
  const int length = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  if (length <= 1) return {};
  std::string result(static_cast<std::size_t>(length), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, -1, result.data(), length, nullptr, nullptr);
  result.resize(static_cast<std::size_t>(length - 1));
  return result;
}

// Steady clock, so a difference of two readings cannot go negative when the system time is
// changed.
std::uint64_t NowNanoseconds() {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
          .count());
}

// Valid indices run from 0 to count - 1; the allocation methods call this before they index their
// rings without a bounds check.
void CheckRecorder(std::uint32_t recorder, std::uint32_t count) {
  if (recorder >= count) {
    throw std::out_of_range(fmt::format("D3D12 recorder {} is out of range; the device has {}", recorder, count));
  }
}

}  // namespace

NativeD3D12DebugLayerState NativeD3D12ProcessDebugLayerStateForTest() {
  ProcessDebugLayer& process = ProcessDebugLayerSingleton();
  std::lock_guard lock(process.mutex);
  return process.state;
}

// Runs as the deleter of upload_mapping_. It only ends the mapping; the reference to the buffer
// stays with upload_buffer_.
void NativeD3D12Device::UploadUnmapper::operator()(ID3D12Resource* buffer) const {
  const D3D12_RANGE written = {0, 0};
  buffer->Unmap(0, &written);
}

// Each step uses what earlier ones made, so the order matters. If a step throws, the destructor
// does not run, but the members built so far clean up after themselves; upload_mapping_ is
// declared after upload_buffer_ and therefore unmaps before the buffer is released.
NativeD3D12Device::NativeD3D12Device(const NativeD3D12Options& options)
    : frames_in_flight_(options.frames_in_flight), recorders_(options.recorders) {
  // Every size is checked before the process-wide state or Direct3D is touched.
  shape_ = PlanNativeD3D12Device(options.frames_in_flight, options.recorders, options.upload_bytes,
                                 options.view_descriptors);
  // Has to come before device creation, because Direct3D 12 expects the debug layer to be enabled
  // before a device exists.
  ApplyDebugLayer(options.debug_layer);
  {
    // Held for the factory call only; the scope ends before adapters are enumerated.
    std::lock_guard display(NativeDisplayMutex());
    CheckD3D12Result(CreateDXGIFactory2(debug_layer_ ? DXGI_CREATE_FACTORY_DEBUG : 0, IID_PPV_ARGS(&factory_)),
                     "factory creation");
  }
  ChooseAdapterAndCreateDevice(options.warp);
  if (debug_layer_) CreateInfoQueue();
  CreateQueueAndFence();
  CreateFrameSlotsAndLists();
  CreateUploadBuffer();
  CreateViewHeap(options.sampler_table_width, options.sampler_tables);
}

// Waits for the GPU before anything it may still be using is released. The wait can throw on a
// failed signal or a timeout, and an exception leaving a destructor would end the process, hence
// the catch.
NativeD3D12Device::~NativeD3D12Device() {
  try {
    WaitIdle();
  } catch (...) {
    // Teardown goes on; the GPU's state no longer matters to anyone.
  }
  upload_mapping_.reset();
  fence_event_.reset();
  std::vector<DeferredRelease> remaining;
  {
    // Releasing an object may defer another one, which takes this same mutex. The list is
    // therefore swapped out under the lock and destroyed after it, while the members are still
    // alive.
    std::lock_guard lock(deferred_mutex_);
    remaining.swap(deferred_);
  }
}

// The lock spans the whole decision, so two devices built at once settle the process state one
// after the other.
void NativeD3D12Device::ApplyDebugLayer(bool asked) {
  ProcessDebugLayer& process = ProcessDebugLayerSingleton();
  std::lock_guard lock(process.mutex);
  std::string note = DecideNativeD3D12DebugLayer(process.state, asked, EnableDebugLayer);
  if (!note.empty()) validation_messages_.push_back(std::move(note));
  // Taken from the process state and not from the request, so the factory flag and info queue
  // follow what is really on.
  debug_layer_ = process.state.debug_layer_on;
}

// With warp set, the software adapter is the only candidate and a failure throws. Otherwise the
// first hardware adapter in DXGI order that yields a feature level 11_0 device wins.
void NativeD3D12Device::ChooseAdapterAndCreateDevice(bool warp) {
  if (warp) {
    ComPtr<IDXGIAdapter1> adapter;
    CheckD3D12Result(factory_->EnumWarpAdapter(IID_PPV_ARGS(&adapter)), "WARP adapter enumeration");
    CheckD3D12Result(D3D12CreateDevice(adapter.Get(), D3D_FEATURE_LEVEL_11_0, IID_PPV_ARGS(&device_)),
                     "WARP device creation");
    warp_ = true;
    ReadAdapterFacts(adapter.Get());
    return;
  }
  for (UINT index = 0;; ++index) {
    ComPtr<IDXGIAdapter1> adapter;
    if (factory_->EnumAdapters1(index, &adapter) == DXGI_ERROR_NOT_FOUND) break;
    DXGI_ADAPTER_DESC1 desc = {};
    // Software adapters are passed over, so WARP is used only when asked for.
    if (!adapter || FAILED(adapter->GetDesc1(&desc)) || (desc.Flags & DXGI_ADAPTER_FLAG_SOFTWARE) != 0) continue;
    if (SUCCEEDED(D3D12CreateDevice(adapter.Get(), D3D_FEATURE_LEVEL_11_0, IID_PPV_ARGS(&device_)))) {
      ReadAdapterFacts(adapter.Get());
      return;
    }
  }
  throw std::runtime_error("no D3D12 adapter could create a feature level 11_0 device");
}

// These facts are informational: a failed query leaves the fields at zero or empty and does not
// stop device creation.
void NativeD3D12Device::ReadAdapterFacts(IDXGIAdapter1* adapter) {
  DXGI_ADAPTER_DESC1 desc = {};
  if (SUCCEEDED(adapter->GetDesc1(&desc))) {
    adapter_name_ = Utf8FromWide(desc.Description);
    vendor_id_ = desc.VendorId;
    device_id_ = desc.DeviceId;
    subsystem_id_ = desc.SubSysId;
    revision_ = desc.Revision;
  }
  LARGE_INTEGER version = {};
  if (SUCCEEDED(adapter->CheckInterfaceSupport(__uuidof(IDXGIDevice), &version))) {
    driver_version_ = static_cast<std::uint64_t>(version.QuadPart);
  }
}

// Without an info queue the pointer stays null and ValidationMessages returns just the stored
// notes. The filter works on retrieval, so it also sets the count and indices that
// ValidationMessages loops over.
void NativeD3D12Device::CreateInfoQueue() {
  if (FAILED(device_.As(&info_queue_))) return;
  D3D12_MESSAGE_SEVERITY severities[] = {D3D12_MESSAGE_SEVERITY_CORRUPTION, D3D12_MESSAGE_SEVERITY_ERROR};
  D3D12_INFO_QUEUE_FILTER filter = {};
  filter.AllowList.NumSeverities = 2;
  filter.AllowList.pSeverityList = severities;
  info_queue_->PushRetrievalFilter(&filter);
}

void NativeD3D12Device::CreateQueueAndFence() {
  D3D12_COMMAND_QUEUE_DESC desc = {};
  desc.Type = D3D12_COMMAND_LIST_TYPE_DIRECT;
  desc.Priority = D3D12_COMMAND_QUEUE_PRIORITY_NORMAL;
  desc.Flags = D3D12_COMMAND_QUEUE_FLAG_NONE;
  desc.NodeMask = 0;
  CheckD3D12Result(device_->CreateCommandQueue(&desc, IID_PPV_ARGS(&queue_)), "command queue creation");
  // The fence starts at 0 and the first frame signals 1, which leaves 0 free to mean "never
  // submitted" in a frame slot.
  CheckD3D12Result(device_->CreateFence(0, D3D12_FENCE_FLAG_NONE, IID_PPV_ARGS(&fence_)), "fence creation");
  // Auto-reset and initially unsignaled: a satisfied wait clears the event for the next
  // registration.
  fence_event_.reset(CreateEventW(nullptr, FALSE, FALSE, nullptr));
  if (!fence_event_) throw std::runtime_error("D3D12 fence event creation failed");
}

// Allocators exist per frame slot and recorder, since their memory is in use until the GPU
// finishes that frame. Lists exist per recorder only, because BeginFrame points each at the
// current slot's allocator. Two slots and three recorders give 12 allocators and 6 lists.
void NativeD3D12Device::CreateFrameSlotsAndLists() {
  frame_slots_.resize(frames_in_flight_);
  for (FrameSlot& slot : frame_slots_) {
    slot.preamble_allocators.resize(recorders_);
    slot.command_allocators.resize(recorders_);
    for (auto& allocator : slot.preamble_allocators) {
      CheckD3D12Result(device_->CreateCommandAllocator(D3D12_COMMAND_LIST_TYPE_DIRECT, IID_PPV_ARGS(&allocator)),
                       "preamble allocator creation");
    }
    for (auto& allocator : slot.command_allocators) {
      CheckD3D12Result(device_->CreateCommandAllocator(D3D12_COMMAND_LIST_TYPE_DIRECT, IID_PPV_ARGS(&allocator)),
                       "command allocator creation");
    }
  }
  command_lists_.resize(recorders_);
  preamble_lists_.resize(recorders_);
  for (std::uint32_t i = 0; i < recorders_; ++i) {
    CheckD3D12Result(device_->CreateCommandList(0, D3D12_COMMAND_LIST_TYPE_DIRECT,
                                                frame_slots_[0].command_allocators[i].Get(), nullptr,
                                                IID_PPV_ARGS(&command_lists_[i])),
                     "command list creation");
    CheckD3D12Result(device_->CreateCommandList(0, D3D12_COMMAND_LIST_TYPE_DIRECT,
                                                frame_slots_[0].preamble_allocators[i].Get(), nullptr,
                                                IID_PPV_ARGS(&preamble_lists_[i])),
                     "preamble creation");
    // New lists start out recording, but BeginFrame resets them and Reset needs a closed list.
    // Slot 0's allocators serve only to create them.
    CheckD3D12Result(preamble_lists_[i]->Close(), "preamble close");
    CheckD3D12Result(command_lists_[i]->Close(), "command list close");
  }
}

// One buffer holds all recorders' slices back to back: 4 MiB slices for three recorders make 12
// MiB with bases 0, 4 and 8 MiB.
void NativeD3D12Device::CreateUploadBuffer() {
  const std::uint64_t slice = shape_.upload_slice_bytes;
  for (std::uint32_t i = 0; i < recorders_; ++i) {
    upload_rings_.push_back(std::make_unique<NativeUploadRing>(slice));
    slice_bases_.push_back(i * slice);
  }
  D3D12_HEAP_PROPERTIES heap = {};
  heap.Type = D3D12_HEAP_TYPE_UPLOAD;
  D3D12_RESOURCE_DESC desc = {};
  desc.Dimension = D3D12_RESOURCE_DIMENSION_BUFFER;
  desc.Width = slice * recorders_;
  desc.Height = 1;
  desc.DepthOrArraySize = 1;
  desc.MipLevels = 1;
  desc.Format = DXGI_FORMAT_UNKNOWN;
  desc.SampleDesc.Count = 1;
  desc.Layout = D3D12_TEXTURE_LAYOUT_ROW_MAJOR;
  // GENERIC_READ is the state Direct3D 12 requires for resources created in an upload heap.
  CheckD3D12Result(device_->CreateCommittedResource(&heap, D3D12_HEAP_FLAG_NONE, &desc,
                                                    D3D12_RESOURCE_STATE_GENERIC_READ, nullptr,
                                                    IID_PPV_ARGS(&upload_buffer_)),
                   "upload buffer creation");
  // An empty read range declares that the CPU will not read through this mapping.
  const D3D12_RANGE no_read = {0, 0};
  void* mapped = nullptr;
  CheckD3D12Result(upload_buffer_->Map(0, &no_read, &mapped), "upload buffer map");
  // Set only after Map has succeeded, so the deleter never unmaps a buffer that was not mapped.
  // The mapping then lasts until teardown.
  upload_mapping_.reset(upload_buffer_.Get());
  upload_cpu_ = static_cast<std::uint8_t*>(mapped);
  upload_gpu_ = upload_buffer_->GetGPUVirtualAddress();
}

// Recorder i owns the descriptors from i * per up to (i + 1) * per: with 1000 each, recorder 2
// starts at 2000.
void NativeD3D12Device::CreateViewHeap(std::uint32_t sampler_table_width, std::uint32_t sampler_tables) {
  const std::uint32_t per = shape_.views_per_recorder;
  D3D12_DESCRIPTOR_HEAP_DESC desc = {};
  desc.Type = D3D12_DESCRIPTOR_HEAP_TYPE_CBV_SRV_UAV;
  desc.NumDescriptors = per * recorders_;
  desc.Flags = D3D12_DESCRIPTOR_HEAP_FLAG_SHADER_VISIBLE;
  desc.NodeMask = 0;
  CheckD3D12Result(device_->CreateDescriptorHeap(&desc, IID_PPV_ARGS(&view_heap_)), "view heap creation");
  for (std::uint32_t i = 0; i < recorders_; ++i) {
    descriptor_rings_.push_back(std::make_unique<NativeD3D12DescriptorRing>(
        device_.Get(), view_heap_.Get(), D3D12_DESCRIPTOR_HEAP_TYPE_CBV_SRV_UAV, i * per, per));
  }
  sampler_cache_ = std::make_unique<NativeD3D12SamplerCache>(device_.Get(), sampler_table_width, sampler_tables);
}

std::uint64_t NativeD3D12Device::FenceValue() const {
  std::lock_guard lock(deferred_mutex_);
  return fence_value_;
}

void NativeD3D12Device::SetFenceValue(std::uint64_t value) {
  std::lock_guard lock(deferred_mutex_);
  fence_value_ = value;
}

std::uint64_t NativeD3D12Device::Retiring() const {
  std::lock_guard lock(deferred_mutex_);
  return deferred_.size();
}

// Makes the next slot reusable, frees what the GPU has finished with and opens every list and ring
// under a new fence value. frame_open_ is set last, so a throw on the way leaves the frame marked
// as not open.
void NativeD3D12Device::BeginFrame() {
  if (frame_open_) throw std::runtime_error("D3D12 frame already open");
  // Slots are used in rotation: with 3 in flight and 7 frames submitted, this is slot 1, last used
  // by the fifth frame.
  current_slot_ = static_cast<std::uint32_t>(frames_submitted_ % frames_in_flight_);
  FrameSlot& slot = frame_slots_[current_slot_];
  // Only a real stall is counted and timed; a slot that was never submitted holds 0 and skips the
  // wait.
  if (slot.fence_value != 0 && fence_->GetCompletedValue() < slot.fence_value) {
    const std::uint64_t start = NowNanoseconds();
    WaitForFenceValue(slot.fence_value);
    frame_waits_.fetch_add(1);
    frame_wait_ns_.fetch_add(NowNanoseconds() - start);
  }
  // Read again after the wait, as the GPU may have passed later frames too and more can then be
  // retired.
  const std::uint64_t completed = fence_->GetCompletedValue();
  ReleaseRetired(completed);
  // Read without the lock because only the frame thread writes it. Publishing the new value before
  // recording starts makes objects deferred during this frame wait for this frame.
  const std::uint64_t value = fence_value_ + 1;
  SetFenceValue(value);
  for (std::uint32_t i = 0; i < recorders_; ++i) {
    upload_rings_[i]->Retire(completed);
    descriptor_rings_[i]->Retire(completed);
    // An allocator may be reset only once the GPU has finished its lists, which the wait above
    // ensures. It goes before its list, whose Reset starts recording into it.
    CheckD3D12Result(slot.preamble_allocators[i]->Reset(), "preamble allocator reset");
    CheckD3D12Result(preamble_lists_[i]->Reset(slot.preamble_allocators[i].Get(), nullptr), "preamble reset");
    CheckD3D12Result(slot.command_allocators[i]->Reset(), "command allocator reset");
    CheckD3D12Result(command_lists_[i]->Reset(slot.command_allocators[i].Get(), nullptr), "command list reset");
    upload_rings_[i]->OpenFrame(value);
    descriptor_rings_[i]->OpenFrame(value);
  }
  frame_open_ = true;
}

// Entries above the completed value stay in order at the front and the rest move to `due`: with 6
// completed, values 5, 7, 6 keep 7 and release 5 and 6.
void NativeD3D12Device::ReleaseRetired(std::uint64_t completed) {
  std::vector<DeferredRelease> due;
  {
    std::lock_guard lock(deferred_mutex_);
    auto keep = std::stable_partition(deferred_.begin(), deferred_.end(),
                                      [completed](const DeferredRelease& entry) { return entry.fence_value > completed; });
    due.assign(std::make_move_iterator(keep), std::make_move_iterator(deferred_.end()));
    deferred_.erase(keep, deferred_.end());
  }
  // `due` releases its objects here, outside the lock.
}

// Closes and executes all lists in one call, then signals the frame's value behind them on the
// same queue, so the fence reaches it only after that work is done.
void NativeD3D12Device::Submit() {
  if (!frame_open_) throw std::runtime_error("D3D12 has no open frame");
  std::vector<ID3D12CommandList*> lists;
  lists.reserve(2 * static_cast<std::size_t>(recorders_));
  for (std::uint32_t i = 0; i < recorders_; ++i) {
    CheckD3D12Result(preamble_lists_[i]->Close(), "preamble close");
    CheckD3D12Result(command_lists_[i]->Close(), "command list close");
    // Each preamble runs right before its own recorder's commands: for two recorders the order is
    // preamble 0, commands 0, preamble 1, commands 1.
    lists.push_back(preamble_lists_[i].Get());
    lists.push_back(command_lists_[i].Get());
  }
  queue_->ExecuteCommandLists(static_cast<UINT>(lists.size()), lists.data());
  CheckD3D12Result(queue_->Signal(fence_.Get(), fence_value_), "queue signal");
  // The next BeginFrame that comes round to this slot waits for this value before resetting its
  // allocators.
  frame_slots_[current_slot_].fence_value = fence_value_;
  for (std::uint32_t i = 0; i < recorders_; ++i) {
    upload_rings_[i]->CloseFrame();
    descriptor_rings_[i]->CloseFrame();
  }
  ++frames_submitted_;
  frame_open_ = false;
}

// Signals a fresh value behind everything queued so far and waits for it. This uses up a fence
// value without a frame, so fence values can run ahead of frames_submitted_. Deferred objects stay
// listed until the next BeginFrame or the destructor.
void NativeD3D12Device::WaitIdle() {
  if (!queue_ || !fence_) return;
  const std::uint64_t value = fence_value_ + 1;
  SetFenceValue(value);
  CheckD3D12Result(queue_->Signal(fence_.Get(), value), "queue signal");
  WaitForFenceValue(value);
  RetireRings(fence_->GetCompletedValue());
}

void NativeD3D12Device::RetireRings(std::uint64_t completed) {
  for (auto& ring : upload_rings_) ring->Retire(completed);
  for (auto& ring : descriptor_rings_) ring->Retire(completed);
}

// Returns at once for 0 or a value already reached, without touching the event or its lock.
void NativeD3D12Device::WaitForFenceValue(std::uint64_t value) {
  if (value == 0 || fence_->GetCompletedValue() >= value) return;
  std::lock_guard lock(fence_event_mutex_);
  // Checked again because the fence may have passed the value while another waiter held the lock.
  if (fence_->GetCompletedValue() >= value) return;
  CheckD3D12Result(fence_->SetEventOnCompletion(value, fence_event_.get()), "fence event registration");
  if (WaitForSingleObject(fence_event_.get(), kFenceWaitMilliseconds) == WAIT_OBJECT_0) return;
  throw std::runtime_error(
      DescribeNativeD3D12FenceTimeout(value, fence_->GetCompletedValue(), device_->GetDeviceRemovedReason()));
}

// Retires the rings but leaves deferred objects alone, so a recorder that stalls here releases
// none of them.
bool NativeD3D12Device::WaitForOldestFrame() {
  const std::uint64_t completed = fence_->GetCompletedValue();
  std::uint64_t oldest = 0;
  for (const FrameSlot& slot : frame_slots_) {
    // Unused slots hold 0 and never exceed the completed value. With 4 completed and slots at 6, 5
    // and 4, the result is 5.
    if (slot.fence_value > completed && (oldest == 0 || slot.fence_value < oldest)) oldest = slot.fence_value;
  }
  if (oldest == 0) return false;
  WaitForFenceValue(oldest);
  RetireRings(fence_->GetCompletedValue());
  return true;
}

// Null is ignored. The tag is read under the same lock that guards its update, so an object gets
// either the old or the new frame's value, never a torn one.
void NativeD3D12Device::DeferRelease(ComPtr<IUnknown> object) {
  if (!object) return;
  std::lock_guard lock(deferred_mutex_);
  deferred_.push_back({fence_value_, std::move(object)});
}

// A request that can never fit throws at once. One that is merely blocked by earlier frames waits
// for them, oldest first, and tries again.
NativeD3D12UploadAllocation NativeD3D12Device::AllocateUpload(std::uint32_t recorder, std::uint64_t size,
                                                              std::uint64_t alignment) {
  CheckRecorder(recorder, recorders_);
  NativeUploadRing& ring = *upload_rings_[recorder];
  const std::uint64_t slice = shape_.upload_slice_bytes;
  NativeRingAllocation allocation = ring.Allocate(size, alignment);
  if (allocation.status == NativeRingStatus::TooLarge) {
    throw std::runtime_error(
        fmt::format("D3D12 upload of {} bytes exceeds this recorder's upload ring of {} bytes", size, slice));
  }
  if (allocation.status == NativeRingStatus::Full) {
    // Counts stalled allocations, not the number of frames each one waits for.
    upload_waits_.fetch_add(1);
    while (allocation.status == NativeRingStatus::Full) {
      // No submitted frame is left to wait for, so the space is held by the open frame itself and
      // waiting longer could not free it.
      if (!WaitForOldestFrame()) {
        throw std::runtime_error(fmt::format("D3D12 upload ring of {} bytes cannot satisfy one frame; high water {} bytes",
                                             slice, ring.HighWater()));
      }
      allocation = ring.Allocate(size, alignment);
    }
  }
  // The modulo folds the ring position into the slice: with 4 MiB slices, recorder 2 at position 5
  // MiB gets 8 + 1 = 9 MiB. The same offset serves the CPU and GPU addresses.
  const std::uint64_t offset = slice_bases_[recorder] + allocation.position % slice;
  return {upload_cpu_ + offset, upload_gpu_ + offset, upload_buffer_.Get(), offset};
}

// Waits like AllocateUpload, but a run too large for the slice skips the loop and shares the final
// error with one that is still blocked.
NativeD3D12DescriptorRun NativeD3D12Device::AllocateViewDescriptors(std::uint32_t recorder, std::uint32_t count) {
  CheckRecorder(recorder, recorders_);
  NativeD3D12DescriptorRing& ring = *descriptor_rings_[recorder];
  NativeDescriptorRingAllocation allocation = ring.Allocate(count);
  if (allocation.status == NativeRingStatus::Full) {
    descriptor_waits_.fetch_add(1);
    while (allocation.status == NativeRingStatus::Full && WaitForOldestFrame()) allocation = ring.Allocate(count);
  }
  if (allocation.status != NativeRingStatus::Ok) {
    throw std::runtime_error(fmt::format("D3D12 view descriptor heap slice of {} cannot satisfy a run of {}; high water {}",
                                         shape_.views_per_recorder, count, ring.HighWater()));
  }
  NativeD3D12DescriptorRun run;
  run.cpu.ptr = static_cast<SIZE_T>(allocation.cpu_handle);
  run.gpu.ptr = allocation.gpu_handle;
  return run;
}

// Hands over the notes first and then drains the info queue, so messages are not reported twice.
std::vector<std::string> NativeD3D12Device::ValidationMessages() {
  std::vector<std::string> messages = std::move(validation_messages_);
  // A moved-from vector has no guaranteed content; clearing makes it definitely empty for later
  // notes.
  validation_messages_.clear();
  if (!info_queue_) return messages;
  const UINT64 stored = info_queue_->GetNumStoredMessagesAllowedByRetrievalFilter();
  for (UINT64 index = 0; index < stored; ++index) {
    SIZE_T size = 0;
    // The first call only asks for the size, since a message is a structure followed by its text.
    // The second fills the storage.
    if (FAILED(info_queue_->GetMessage(index, nullptr, &size)) || size == 0) continue;
    std::vector<std::uint8_t> storage(size);
    auto* message = reinterpret_cast<D3D12_MESSAGE*>(storage.data());
    if (FAILED(info_queue_->GetMessage(index, message, &size))) continue;
    std::size_t length = message->DescriptionByteLength;
    // The byte length may count the terminating zero, which should not end up inside the string.
    if (length > 0 && message->pDescription[length - 1] == '\0') --length;
    messages.emplace_back(message->pDescription, length);
  }
  info_queue_->ClearStoredMessages();
  return messages;
}

}  // namespace qel::native
