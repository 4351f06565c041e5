#pragma once

// The scene sources a pass reads: the publication the thread's render
// helper loaded while the sources are owned natively, else the live
// sources the guest-thread overrides keep.

#include <cstdint>
#include <memory>

#include "native_graphics/scene/native_scene_sources.h"

namespace qel::native {

struct Bridge;

// Bridge mutex held. Never empty.
std::shared_ptr<const NativeSceneSources::Publication> NativeSceneSourcesForPass(Bridge& bridge);

// Reads answered from a thread's published copy so far.
std::uint64_t NativePublishedSourceReadsForTest();

}  // namespace qel::native
