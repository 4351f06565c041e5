/*
 * Runs a frame from attaching the command lists to submitting them, and settles resource states on
 * the way. Opening a frame gives each recorder its list and then records the pending uploads on
 * the first one; closing it records state fix-ups into the preamble lists, detaches the recorders
 * and submits. With a parallel recorder, Submit goes through its Flush, and OnFlush does the
 * closing and, if asked, reopens. A stored failure is rethrown at the next BeginFrame or Submit.
 * Submissions also pace the saving of the pipeline manifest.
 */
#include "native_graphics/backend/d3d12/native_d3d12_frame_cycle.h"

#include "native_graphics/backend/d3d12/native_d3d12_backend.h"
#include "native_graphics/backend/d3d12/native_d3d12_shared_descriptor_heap.h"

#include <cstring>
#include <stdexcept>
#include <utility>

namespace qel::native {

using Microsoft::WRL::ComPtr;

namespace {

// Covers all subresources at once, which fits the tracking: one state word per resource, none per
// mip or slice.
D3D12_RESOURCE_BARRIER TransitionBarrier(ID3D12Resource* resource, std::uint32_t before, std::uint32_t after) {
  D3D12_RESOURCE_BARRIER barrier{};
  barrier.Type = D3D12_RESOURCE_BARRIER_TYPE_TRANSITION;
  barrier.Flags = D3D12_RESOURCE_BARRIER_FLAG_NONE;
  barrier.Transition.pResource = resource;
  barrier.Transition.Subresource = D3D12_RESOURCE_BARRIER_ALL_SUBRESOURCES;
  barrier.Transition.StateBefore = static_cast<D3D12_RESOURCE_STATES>(before);
  barrier.Transition.StateAfter = static_cast<D3D12_RESOURCE_STATES>(after);
  return barrier;
}

}  // namespace

TrackedResource::TrackedResource(ComPtr<ID3D12Resource> resource_in, std::uint32_t initial_state,
                                 NativeD3D12Device* device_in)
    : resource(std::move(resource_in)), state(std::make_shared<std::uint32_t>(initial_state)), device(device_in) {}

TrackedResource::~TrackedResource() {
  // A moved-from object keeps its device pointer but has an empty resource, so the second test
  // stops it from deferring a null release.
  if (device != nullptr && resource) device->DeferRelease(std::move(resource));
}

D3D12RecorderBase::D3D12RecorderBase(NativeD3D12Device& device, ID3D12RootSignature* root_signature,
                                     std::uint32_t index)
    : device_(device), root_signature_(root_signature), index_(index) {}

D3D12RecorderBase::~D3D12RecorderBase() = default;

void D3D12RecorderBase::RequireState(ID3D12Resource* resource, const std::shared_ptr<std::uint32_t>& committed,
                                     std::uint32_t state) {
  bool first_use = false;
  // The tracker decides between a barrier now and a fix-up later. On first use the earlier state
  // is left to the fix-up, and a reference is taken so that the resource outlives the recording.
  auto barrier = tracking_.Require(committed, resource, state, list_ != nullptr, &first_use);
  if (first_use) frame_references_.emplace_back(resource);
  if (barrier) {
    const D3D12_RESOURCE_BARRIER record =
        TransitionBarrier(static_cast<ID3D12Resource*>(barrier->resource), barrier->before, barrier->after);
    list_->ResourceBarrier(1, &record);
  }
}

D3D12_CPU_DESCRIPTOR_HANDLE D3D12RecorderBase::NullTextureDescriptor() const {
  return null_texture_heap_ != nullptr ? null_texture_heap_->Reserved() : D3D12_CPU_DESCRIPTOR_HANDLE{};
}

ID3D12GraphicsCommandList* D3D12RecorderBase::OpenCommandList() const {
  if (list_ == nullptr) throw std::runtime_error("the D3D12 recorder is not inside a frame");
  return list_;
}

void D3D12RecorderBase::BindHeapsAndRootSignature() {
  ID3D12GraphicsCommandList* list = OpenCommandList();
  ID3D12DescriptorHeap* heaps[] = {device_.ViewHeap(), device_.SamplerCache().Heap()};
  list->SetDescriptorHeaps(2, heaps);
  list->SetGraphicsRootSignature(root_signature_);
}

// The list must be stored first, because binding goes through OpenCommandList, which throws on
// null. Setting a root signature makes earlier root arguments stale, so the bound state is reset
// to have them set again.
void D3D12RecorderBase::AttachCommandList(ID3D12GraphicsCommandList* list) {
  list_ = list;
  BindHeapsAndRootSignature();
  ResetBoundState();
  tracking_.Clear();
  frame_references_.clear();
}

void D3D12RecorderBase::RecordFixups(ID3D12GraphicsCommandList* preamble) {
  // Commit runs even when it yields no fix-ups, since it also publishes this recorder's final
  // states.
  const std::vector<NativeStateTransition> fixups = tracking_.Commit();
  if (fixups.empty()) return;
  std::vector<D3D12_RESOURCE_BARRIER> barriers;
  barriers.reserve(fixups.size());
  for (const NativeStateTransition& fixup : fixups) {
    barriers.push_back(TransitionBarrier(static_cast<ID3D12Resource*>(fixup.resource), fixup.before, fixup.after));
  }
  preamble->ResourceBarrier(static_cast<UINT>(barriers.size()), barriers.data());
}

void D3D12RecorderBase::DetachCommandList() {
  list_ = nullptr;
  tracking_.Clear();
  // The device's submission holds the lists; resources released since are
  // deferred past this frame, so the references may go now.
  frame_references_.clear();
}

// ---- the back end's frame cycle ----

void D3D12Backend::RethrowStoredFailure() const {
  std::exception_ptr failure;
  {
    std::lock_guard lock(failure_mutex_);
    failure = failure_;
  }
  // The stored pointer is copied, not cleared, so each later BeginFrame or Submit throws the same
  // failure again.
  if (failure) std::rethrow_exception(failure);
}

void D3D12Backend::StoreFailure(std::exception_ptr failure) {
  std::lock_guard lock(failure_mutex_);
  // The first failure wins; later ones are often just its consequences.
  if (!failure_) failure_ = std::move(failure);
}

void D3D12Backend::BeginFrame() {
  RethrowStoredFailure();
  BeginFrameBody();
  if (parallel_) parallel_->BeginFrame();
}

// Shared by BeginFrame and a reopening flush. The flush path skips the parallel recorder's
// BeginFrame, so that recorder is not reset in the middle of a frame.
void D3D12Backend::BeginFrameBody() {
  if (frame_open_) throw std::runtime_error("a D3D12 frame is already open");
  device_->BeginFrame();
  for (std::uint32_t i = 0; i < recorders_.size(); ++i) recorders_[i]->AttachCommandList(device_->CommandList(i));
  // Must be set before the uploads, because their failure path calls SubmitBody, which throws when
  // no frame is open.
  frame_open_ = true;
  ApplyPendingUploads();
}

// Each pending upload is recorded exactly once. When one fails, the uploads
// recorded before it are submitted (closing the frame again) and the failed
// one and those after it stay pending for the next BeginFrame.
void D3D12Backend::ApplyPendingUploads() {
  D3D12RecorderBase& recorder = *recorders_.front();
  std::size_t done = 0;
  try {
    for (; done < pending_buffers_.size(); ++done) {
      PendingBufferUpload& upload = pending_buffers_[done];
      // The owning object is gone, so the upload is skipped and later dropped with the finished
      // ones.
      if (upload.liveness.expired()) continue;
      RecordD3D12BufferBytes(recorder, upload.resource.Get(), upload.state, 0, upload.bytes);
    }
  } catch (...) {
    // `done` is the index of the failed upload: if number 2 of 5 throws, 0 and 1 are erased and
    // three stay pending. Textures are untouched at this point.
    pending_buffers_.erase(pending_buffers_.begin(), pending_buffers_.begin() + static_cast<std::ptrdiff_t>(done));
    SubmitBody();
    throw;
  }
  pending_buffers_.clear();
  done = 0;
  try {
    for (; done < pending_textures_.size(); ++done) {
      PendingTextureUpload& upload = pending_textures_[done];
      if (upload.liveness.expired()) continue;
      RecordD3D12TextureBytes(recorder, upload.resource.Get(), upload.state, upload.bytes);
    }
  } catch (...) {
    // The buffer list is already empty here, so a retry in the next frame does not record those
    // uploads twice.
    pending_textures_.erase(pending_textures_.begin(), pending_textures_.begin() + static_cast<std::ptrdiff_t>(done));
    SubmitBody();
    throw;
  }
  pending_textures_.clear();
}

void D3D12Backend::Submit() {
  RethrowStoredFailure();
  if (parallel_) {
    parallel_->Flush(false);
    return;
  }
  SubmitBody();
}

void D3D12Backend::SubmitBody() {
  if (!frame_open_) throw std::runtime_error("Submit with no frame open");
  D3D12RecorderBase& first = *recorders_.front();
  // State 0 is D3D12_RESOURCE_STATE_PRESENT, which a back buffer needs before it is presented.
  // This has to precede RecordFixups, or a back buffer first used here would miss its fix-up.
  for (D3D12RenderTarget* back_buffer : swap_chain_->BackBufferTargets()) first.RequireState(back_buffer->Tracked(), 0);
  // Goes in index order and before detaching, which clears the tracking that the fix-ups are made
  // from.
  for (std::uint32_t i = 0; i < recorders_.size(); ++i) recorders_[i]->RecordFixups(device_->PreambleList(i));
  for (auto& recorder : recorders_) recorder->DetachCommandList();
  // The lists are detached: whatever the device does, this frame is over.
  frame_open_ = false;
  device_->Submit();
  PacePipelineSnapshots();
}

void D3D12Backend::OnFlush(bool reopen) {
  SubmitBody();
  if (reopen) BeginFrameBody();
}

void D3D12Backend::PacePipelineSnapshots() {
  ++submits_;
  const std::uint64_t since = submits_ - submits_at_snapshot_;
  const std::uint64_t built = pipeline_cache_->BuiltOnDemandCount();
  // Newly built pipelines are saved after 240 submissions, otherwise the check waits for 1800.
  // With 12 built at the last snapshot and 13 now, submission 240 triggers it; with 12 still,
  // submission 1800 does.
  if (since >= 1800 || (since >= 240 && built != built_on_demand_at_snapshot_)) {
    // Both marks move even if PersistPipelines finds nothing to write, so the next attempt waits a
    // full interval again.
    submits_at_snapshot_ = submits_;
    built_on_demand_at_snapshot_ = built;
    PersistPipelines(true);
  }
}

void D3D12Backend::PersistPipelines(bool snapshot) {
  NativeD3D12SamplerCache& samplers = device_->SamplerCache();
  const std::uint64_t tables = samplers.Counters().tables_in_use;
  // Sampler tables count as changed when their number differs from the last save, so a new table
  // alone is enough to write the manifest.
  if (!pipeline_cache_->IsDirty() && tables == sampler_tables_at_persist_) return;
  sampler_tables_at_persist_ = tables;
  std::vector<NativeSamplerTableRecords> records;
  for (const auto& table : samplers.Tables()) {
    NativeSamplerTableRecords list;
    for (const D3D12_SAMPLER_DESC& desc : table) {
      NativeSamplerRecord record{};
      // Stores the descriptor as raw bytes, so a record must be at least as large as
      // D3D12_SAMPLER_DESC; the zeroed record keeps any bytes beyond it defined.
      std::memcpy(record.data(), &desc, sizeof(desc));
      list.push_back(record);
    }
    records.push_back(std::move(list));
  }
  if (snapshot) {
    pipeline_cache_->StartManifestSnapshot(std::move(records));
  } else {
    pipeline_cache_->SaveManifest(std::move(records));
  }
}

}  // namespace qel::native
