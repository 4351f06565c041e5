#include "native_graphics/cache/native_module_version.h"

namespace qel::native {

// Only Windows loads the modules this names.
std::string ModuleVersionText(std::wstring_view) { return {}; }

}  // namespace qel::native
