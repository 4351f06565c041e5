#pragma once

// The program's post sink: each planned post pass recorded as one
// full-target quad into the bridge's scene recorder (the guest technique's
// shaders, the pass's constants, textures and samplers), resolved and
// published for the passes after it; a tone pass whose previous result is
// intact may be held instead. Runs inside the caller's hold of the bridge
// gate and mutex; takes no lock.

#include <cstdint>
#include <vector>

#include "native_graphics/post/native_post_plan.h"

namespace qel::native {

struct Bridge;
class GuestReader;
class ShaderBindings;
struct NativeResourceRegistries;

// Draws that did not define their whole target (the full-frame post reports
// them); written under the bridge locks.
std::uint64_t& NativePostUninitializedDrawsLocked();

// Whether the vertex shader's post-quad stream was made (its one-time
// check passed). Bridge mutex held.
bool HasPostQuadStreamLocked(const ShaderBindings& vertex);
// Tests only: marks the shader's check as done, or forgets it.
void NotePostQuadStreamCheckedForTest(const ShaderBindings& vertex, bool checked);

// The target is registered with the planned texture and extent, and the
// texture map holds its resolved sampled copy.
bool TargetHoldsResolvedTexture(const NativeResourceRegistries& registries, std::uint32_t target_address,
                                std::uint32_t target_texture, std::int32_t width, std::int32_t height);

// Whether the pass's pixel set counts as complete for the full-target test:
// every texture and sampler bound, but a DownsampleTone pass's own history
// (its target's previous content) before the target ever held a result.
// That read gives zero and the pass still defines its whole target; counted
// incomplete, the target would stay unwritten, so never resolved, and the
// history never come.
bool PostPassBindingsComplete(const NativePostPass& pass, const ShaderBindings& pixel);

class BridgePostSink final : public NativePostSink {
 public:
  BridgePostSink(Bridge& bridge, const GuestReader& reader, std::uint32_t owner, std::uint32_t device,
                 float pixel_centre_offset)
      : bridge_(bridge), reader_(reader), owner_(owner), device_(device), pixel_centre_offset_(pixel_centre_offset) {}

  void Draw(const NativePostPass& pass) override;
  bool HoldHistory(const NativePostPass& pass) override;
  // What Draw would refuse in the pass's shaders (not registered natively,
  // or a vertex shader that cannot draw post quads), without touching the
  // targets: a post refuses its frame before it resolves the scene.
  void CheckShaders(const NativePostPass& pass);

 private:
  Bridge& bridge_;
  const GuestReader& reader_;
  std::uint32_t owner_ = 0;
  std::uint32_t device_ = 0;
  float pixel_centre_offset_ = 0.0f;
  // The constants in the guest's byte order, one buffer for all passes.
  std::vector<std::uint8_t> constant_bytes_;
};

}  // namespace qel::native
