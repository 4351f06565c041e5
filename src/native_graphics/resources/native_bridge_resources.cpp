#include "native_graphics/resources/native_bridge_resources.h"

namespace qel::native {

std::shared_ptr<BridgeResources> MakeBridgeResources() { return std::make_shared<BridgeResources>(); }

}  // namespace qel::native
