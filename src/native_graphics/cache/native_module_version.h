#pragma once

// Identifies a loaded module by file version and size, e.g.
// "10.0.19041.1|4175744"; the shader compiler's identity in cache keys.

#include <string>
#include <string_view>

namespace qel::native {

// Empty when the module is not loaded in this process or its file name is
// unavailable; "|" and the size when it has no version resource.
std::string ModuleVersionText(std::wstring_view module_name);

}  // namespace qel::native
