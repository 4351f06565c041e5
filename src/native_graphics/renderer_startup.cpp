#include "native_graphics/renderer_startup.h"

#include "native_graphics/native_bridge.h"
#include "native_graphics/native_bridge_startup.h"

namespace qel::native {

// The preset itself is resolved with the renderer options.

void InitializeGuestShaderBridge(const std::filesystem::path& game_folder) {
  // Before anything starts a thread that uses the bridge.
  InstallNativeBridgeUserRegistry();
  InitializeNativeShaderBridge(BridgeInstance(), game_folder);
}

}  // namespace qel::native
