#pragma once

// The indexed draw probes' direct-path halves, which replay the draw on the
// Direct3D 11 context: the clip probe (a few vertices of each new shader
// pair and raster state through stream output, before the draw) and the
// colour probe's report of the draw behind an invalid colour (its clip
// positions, textures, blend state, constants and vertex attributes). Both
// only log. Bridge gate and mutex held.

namespace qel::native {

struct Bridge;
struct NativeIndexedCall;

// With a capture prefix set, once per {vertex shader, pixel shader, raster,
// depth} key and for at most 24 keys; a failure is logged, the draw goes on.
void IndexedClipProbeStage(Bridge& bridge, NativeIndexedCall& call);

// The report after the colour probe's frame and origin lines; throws for
// the colour probe's handler.
void IndexedInvalidColourDumpStage(Bridge& bridge, const NativeIndexedCall& call);

void ResetIndexedClipProbeForTest();

}  // namespace qel::native
