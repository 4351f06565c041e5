#pragma once

// Draws a finished frame image into a window target through a back end:
// placement (stretched or letterboxed), filter, and the guest's display
// gamma applied to source pixels before any scaling.

#include <memory>

#include "native_graphics/backend/native_render_backend.h"
#include "native_graphics/presentation/native_display_layout.h"

namespace qel::native {

class NativeBackendCompositor final {
 public:
  // Compiles the shaders and creates the pipeline and sampler; throws the
  // compiler's message (or "backend compositor shader compilation failed")
  // and whatever the back end throws.
  explicit NativeBackendCompositor(NativeRenderBackend& backend);

  // Records one composition into the recorder's open frame; `automatic` is
  // the host's filter choice. "invalid backend compositor source/target" for
  // an empty source or target, or a source that is the target's own texture.
  void Draw(NativeBackendRecorder& recorder, NativeBackendTexture& source, NativeBackendRenderTarget& target,
            bool letterbox, const NativeDisplayGamma* gamma, bool automatic);

 private:
  // Owned by the back end's caches.
  NativeBackendPipeline* pipeline_ = nullptr;
  NativeBackendSampler* sampler_ = nullptr;
  // The gamma table as a texture as well: not every shader compiler can
  // read a constant array at a computed index.
  std::unique_ptr<NativeBackendTexture> gamma_table_;
};

// The compositor's HLSL (entries VS and PS), for tests of the compiler.
const char* NativeBackendCompositorSource();

}  // namespace qel::native
