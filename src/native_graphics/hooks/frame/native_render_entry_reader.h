#pragma once

// Reads one guest render object into the registry's scratch entry: its
// transform words and previous transform, constants, poses, models with
// validated layouts, the previous-pose state, attachments and spheres.
// Whatever did not change is the previous published entry's own object.

#include <cstdint>

#include "native_graphics/bridge/native_render_registry.h"
#include "native_graphics/hooks/frame/native_model_layout_capture.h"

namespace qel::native {

class GuestPageCache;
class GuestReader;

inline constexpr std::uint32_t kNativeMaxLodRecords = 32;

// `record.class_info` must be set to a row that is not skipped. Clears `ok`
// when a part is not ready or failed softly; throws std::runtime_error for
// invalid guest data (the scratch entry is then partly filled).
void ReadNativeRenderEntry(NativeRenderRegistry& registry, GuestPageCache& cache, std::uint64_t tick,
                           std::uint32_t object, NativeRenderRecord& record, const GuestReader& reader,
                           const NativeModelBufferSource& buffers, bool& ok);

}  // namespace qel::native
