#pragma once

// Back-end objects that do nothing, for benchmarks of the scene material
// paths: an opaque pipeline, a 64 x 64 texture and a sampler.

#include <cstdint>

#include "native_graphics/backend/native_render_backend.h"

namespace qel::bench {

class BenchPipeline final : public native::NativeBackendPipeline {
 public:
  bool UsesBlendFactor() const override { return false; }
};
class BenchTexture final : public native::NativeBackendTexture {
 public:
  std::uint32_t Width() const override { return 64; }
  std::uint32_t Height() const override { return 64; }
};
class BenchSampler final : public native::NativeBackendSampler {};

}  // namespace qel::bench
