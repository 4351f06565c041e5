#pragma once

// Binding a recorded draw on the scene recorder: the draw hooks describe
// their draw in a request, and BindRecordedDrawLocked makes the recorder's
// bound state match it, setting only what differs from what the bridge
// remembers of the last recorded draw (Bridge::recorded_state). The
// caller then records its vertices and the draw call on the recorder
// returned. Callers hold the bridge mutex.

#include <cstdint>

#include "native_graphics/resources/native_recorded_state_memory.h"

namespace qel::native {

struct Bridge;
class GuestReader;
template <typename Source>
class NativeSceneCpuWindow;

// The scene recorder, bound for `request`: the targets of the current
// guest target (the open full scene's colour and depth targets when no
// guest render target is active), the viewport scaled by the full-frame
// view's sizes inside a native scene, the pipeline (with its "QELINSTANCE"
// twin where it can be instanced), the blend factor resolved for `device`
// (whose window covers its blend-factor words) and the binding sets'
// constants, textures and samplers. Throws what NativeRecordedStateMemory
// throws and what the scene back end throws.
NativeBackendRecorder& BindRecordedDrawLocked(Bridge& bridge, const NativeSceneCpuWindow<GuestReader>& window,
                                              std::uint32_t device, const NativeRecordedDrawRequest& request);

// The same with the device's blend-factor words read through `reader`.
NativeBackendRecorder& BindRecordedDrawLocked(Bridge& bridge, const GuestReader& reader, std::uint32_t device,
                                              const NativeRecordedDrawRequest& request);

// The bridge's recorded-state memory.
NativeRecordedStateMemory& RecordedStateLocked(Bridge& bridge);

// The code of a binding set's compiled shader (empty off Windows and for a
// set built over a bare reflection).
NativeRecordedShaderCode RecordedShaderCodeOf(const ShaderBindings& set);

// The current target as a recorded draw binds it; count 0 when there is
// none.
NativeRecordedTargets RecordedDrawTargetsLocked(Bridge& bridge);

}  // namespace qel::native
