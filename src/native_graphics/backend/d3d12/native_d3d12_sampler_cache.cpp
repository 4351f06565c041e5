/*
 * Hands out fixed-width tables from one sampler heap: the LRU picks the place for a list of
 * descriptions, and the code here writes the descriptors. Acquire and Prewarm key the list by its
 * raw bytes and write a table only when the LRU gives them a fresh claim. Places are descriptor
 * indices, which become CPU or GPU addresses through the heap starts and increment read at
 * construction.
 */
#include "native_graphics/backend/d3d12/native_d3d12_sampler_cache.h"

#include "native_graphics/backend/d3d12/native_d3d12_check.h"

#include <cstring>
#include <string>
#include <string_view>

namespace qel::native {

namespace {

// The view borrows the caller's array. Lists match only byte for byte and in order, so the same
// samplers in another order make another key.
std::string_view KeyOf(const D3D12_SAMPLER_DESC* descriptions, std::uint32_t count) {
  if (count == 0) return {};
  return {reinterpret_cast<const char*>(descriptions), static_cast<std::size_t>(count) * sizeof(D3D12_SAMPLER_DESC)};
}

D3D12_SAMPLER_DESC FillerSampler() {
  D3D12_SAMPLER_DESC desc{};
  desc.Filter = D3D12_FILTER_MIN_MAG_MIP_POINT;
  desc.AddressU = D3D12_TEXTURE_ADDRESS_MODE_CLAMP;
  desc.AddressV = D3D12_TEXTURE_ADDRESS_MODE_CLAMP;
  desc.AddressW = D3D12_TEXTURE_ADDRESS_MODE_CLAMP;
  desc.MipLODBias = 0.0f;
  desc.MaxAnisotropy = 1;
  desc.ComparisonFunc = D3D12_COMPARISON_FUNC_ALWAYS;
  desc.MinLOD = 0.0f;
  desc.MaxLOD = 0.0f;
  return desc;
}

}  // namespace

NativeD3D12SamplerCache::NativeD3D12SamplerCache(ID3D12Device* device, std::uint32_t width,
                                                 std::uint32_t table_count)
    : lru_(width, table_count), device_(device) {
  // lru_ is initialised before this body, so a shape it rejects throws before any heap is made.
  D3D12_DESCRIPTOR_HEAP_DESC desc{};
  desc.Type = D3D12_DESCRIPTOR_HEAP_TYPE_SAMPLER;
  desc.NumDescriptors = width * table_count;
  desc.Flags = D3D12_DESCRIPTOR_HEAP_FLAG_SHADER_VISIBLE;
  desc.NodeMask = 0;
  CheckD3D12Result(device->CreateDescriptorHeap(&desc, IID_PPV_ARGS(&heap_)), "sampler heap creation");
  increment_ = device->GetDescriptorHandleIncrementSize(D3D12_DESCRIPTOR_HEAP_TYPE_SAMPLER);
  cpu_start_ = heap_->GetCPUDescriptorHandleForHeapStart().ptr;
  gpu_start_ = heap_->GetGPUDescriptorHandleForHeapStart().ptr;
}

void NativeD3D12SamplerCache::WriteTable(const D3D12_SAMPLER_DESC* descriptions, std::uint32_t count,
                                         std::uint32_t base) {
  const D3D12_SAMPLER_DESC filler = FillerSampler();
  for (std::uint32_t i = 0; i < lru_.Width(); ++i) {
    D3D12_CPU_DESCRIPTOR_HANDLE place{};
    // Widened to 64 bits before multiplying. With base 16, i 3 and an increment of 32 the
    // descriptor lies 19 * 32 = 608 bytes past the start.
    place.ptr = static_cast<SIZE_T>(cpu_start_ + static_cast<std::uint64_t>(base + i) * increment_);
    device_->CreateSampler(i < count ? &descriptions[i] : &filler, place);
  }
}

std::uint64_t NativeD3D12SamplerCache::Acquire(const D3D12_SAMPLER_DESC* descriptions, std::uint32_t count,
                                               std::uint64_t use_fence, std::uint64_t completed_fence) {
  std::lock_guard lock(mutex_);
  const NativeSamplerTableClaim claim = lru_.Acquire(KeyOf(descriptions, count), count, use_fence, completed_fence);
  // On a hit the descriptors stay untouched, as submitted work may still be reading them.
  if (!claim.hit) WriteTable(descriptions, count, claim.base);
  return gpu_start_ + static_cast<std::uint64_t>(claim.base) * increment_;
}

bool NativeD3D12SamplerCache::Prewarm(const D3D12_SAMPLER_DESC* descriptions, std::uint32_t count) {
  std::lock_guard lock(mutex_);
  std::uint32_t base = 0;
  if (!lru_.ClaimForPrewarm(KeyOf(descriptions, count), count, &base)) return false;
  WriteTable(descriptions, count, base);
  return true;
}

std::vector<std::vector<D3D12_SAMPLER_DESC>> NativeD3D12SamplerCache::Tables() const {
  std::lock_guard lock(mutex_);
  std::vector<std::vector<D3D12_SAMPLER_DESC>> tables;
  for (const std::string& key : lru_.Keys()) {
    // The key's length gives the count back: 104 bytes at 52 per description make a list of two,
    // and an empty key an empty list.
    std::vector<D3D12_SAMPLER_DESC>& list = tables.emplace_back(key.size() / sizeof(D3D12_SAMPLER_DESC));
    if (!key.empty()) std::memcpy(list.data(), key.data(), key.size());
  }
  return tables;
}

NativeSamplerCacheCounters NativeD3D12SamplerCache::Counters() const {
  std::lock_guard lock(mutex_);
  return lru_.Counters();
}

}  // namespace qel::native
