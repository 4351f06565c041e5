#pragma once

// The development probes of the in-scene indexed draws: a sampled trace of
// the draw state for selected output frames and a colour probe that reads
// the scene after each submitted draw and, at its first non-finite or
// strongly negative colour, reports the draw that made it. Both only log.
// After every submitted draw, probes on or off, the scene record is marked
// incomplete.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>

namespace qel::native {

struct Bridge;
struct NativeIndexedCall;

// The scene's colour surface as the colour probe reads it.
class NativeColourProbeSurface {
 public:
  virtual ~NativeColourProbeSurface() = default;
  virtual std::array<float, 4> ReadPixel(std::uint32_t x, std::uint32_t y) = 0;
  // The first pixel of the region with a non-finite channel (or, with
  // `negative`, one at most -1.0), if any.
  virtual std::optional<std::pair<std::uint32_t, std::uint32_t>> FindInvalid(std::uint32_t x, std::uint32_t y,
                                                                             std::uint32_t width,
                                                                             std::uint32_t height, bool negative) = 0;
};
// The surface of the active scene owner's record, or null when the scene
// has no Direct3D 11 surface. Bridge mutex held.
using NativeColourProbeSource = std::unique_ptr<NativeColourProbeSurface> (*)(Bridge&, std::uint32_t owner);
void SetIndexedColourProbeSource(NativeColourProbeSource source);
#if defined(_WIN32)
// The Direct3D 11 scene's surface, when the record has one.
std::unique_ptr<NativeColourProbeSurface> D3D11SceneColourProbeSurface(Bridge& bridge, std::uint32_t owner);
#endif

// Whether the capture sampling selects `candidate` (start frame and
// interval as the options give them).
bool IndexedCaptureCandidateSelected(std::uint64_t candidate, std::int32_t start_frame, std::int32_t interval);

// The probes of one in-scene draw after its recording; never throws for a
// probe's failure. Bridge gate and mutex held.
void RunIndexedDrawProbes(Bridge& bridge, NativeIndexedCall& call);

void ResetIndexedDrawProbesForTest();

}  // namespace qel::native
