/*
 * Maps guest sampler keys to back-end samplers, trying a two-entry memo before the map. A failed
 * translation or creation throws before the map or memo changes, so a later call tries again.
 */
#include "native_graphics/resources/native_sampler_cache.h"

#include <stdexcept>
#include <utility>

#include "native_graphics/backend/native_reuse_switch.h"

namespace qel::native {

NativeBackendSampler* NativeSamplerCache::SamplerForKey(NativeRenderBackend& backend, const GuestSamplerKey& key) {
  if (!NativeReuseSwitchedOff()) {
    if (memo_[0].sampler && memo_[0].key == key) return memo_[0].sampler;
    if (memo_[1].sampler && memo_[1].key == key) {
      std::swap(memo_[0], memo_[1]);
      return memo_[0].sampler;
    }
  }
  ++map_lookups_;
  auto found = samplers_.find(key);
  if (found == samplers_.end()) {
    NativeBackendSampler* created = backend.CreateSampler(TranslateGuestSampler(key));
    if (!created) throw std::runtime_error("native sampler creation failed");
    found = samplers_.emplace(key, created).first;
  }
  // The older entry moves first: A, B followed by C becomes C, A.
  memo_[1] = memo_[0];
  memo_[0] = {key, found->second};
  return found->second;
}

}  // namespace qel::native
