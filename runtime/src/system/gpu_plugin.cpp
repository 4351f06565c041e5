/*
 * Logs the requested plugin and back end as an error and returns null, which callers must handle.
 */
#include "kuv/system/gpu_plugin.h"

#include <spdlog/logger.h>

#include "kuv/logging.h"

namespace kuv::system {

std::unique_ptr<IGraphicsSystem> LoadGpuPlugin(std::string_view name, std::string_view backend) {
  GetLogger("core")->error("GPU plugin '{}' ({}) cannot be loaded: this runtime has no GPU plugins", name, backend);
  return nullptr;
}

}  // namespace kuv::system
