#include "native_graphics/renderer_startup.h"

#include <spdlog/spdlog.h>

#include "kuv/logging.h"

namespace qel::native {

void InitializeGuestShaderBridge(const std::filesystem::path& game_folder) {
  if (!game_folder.empty()) kuv::GetLogger("core")->debug("Shader bridge: game folder {}", game_folder.string());
}

}  // namespace qel::native
