#include "native_graphics/hooks/draw/native_indexed_geometry.h"

namespace qel::native {

// Page watches exist on Windows only.
std::shared_ptr<NativeIndexedMeshWatch> PlatformIndexedMeshWatch(Bridge&) { return nullptr; }

}  // namespace qel::native
