#include "native_graphics/bridge/native_shared_vector.h"

namespace qel::native {

// The one instance whose element type is all standard types (the scene
// tree and group-order tables); the others are instantiated by the owners
// of their element records.
template class NativeSharedVector<std::pair<std::uint32_t, std::shared_ptr<const std::vector<std::uint32_t>>>, 64>;

}  // namespace qel::native
