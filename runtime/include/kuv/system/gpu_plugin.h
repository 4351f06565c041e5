#pragma once

#include <memory>
#include <string_view>

#include "kuv/system/graphics_system.h"

namespace kuv::system {

// Loads the named GPU plug-in for the back end (`backend`, e.g. "any").
// This runtime ships no plug-ins: always none, with an error log line.
std::unique_ptr<IGraphicsSystem> LoadGpuPlugin(std::string_view name, std::string_view backend);

}  // namespace kuv::system
