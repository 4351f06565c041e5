#pragma once

// The exports of "xam.xex": the controller reads and vibration, answered by
// the runtime's input system.

#include "kuv/kernel/xam_module.h"

namespace kuv::runtime {
class ExportResolver;
}

namespace kuv::kernel::xam {

void RegisterXamExports(runtime::ExportResolver& resolver);

}  // namespace kuv::kernel::xam
