#pragma once

// Back-end samplers by guest sampler key, created once per distinct key for
// the life of the scene back end, with a two-entry memo in front so that
// consecutive draws with one sampler, or alternating between two, skip the
// map. The caller holds the bridge mutex.

#include <array>
#include <cstdint>
#include <map>
#include <memory>

#include "native_graphics/backend/native_render_backend.h"
#include "native_graphics/resources/native_sampler_translation.h"

namespace qel::native {

class NativeSamplerCache {
 public:
  // Translates and creates on a miss (TranslateGuestSampler's refusals pass
  // on); with reuse switched off the memo is skipped but still updated.
  NativeBackendSampler* SamplerForKey(NativeRenderBackend& backend, const GuestSamplerKey& key);

  std::size_t size() const { return samplers_.size(); }
  std::uint64_t map_lookups() const { return map_lookups_; }

 private:
  struct MemoEntry {
    GuestSamplerKey key{};
    NativeBackendSampler* sampler = nullptr;
  };
  // The back end owns what CreateSampler returns.
  std::map<GuestSamplerKey, NativeBackendSampler*> samplers_;
  std::array<MemoEntry, 2> memo_{};
  std::uint64_t map_lookups_ = 0;
};

}  // namespace qel::native
