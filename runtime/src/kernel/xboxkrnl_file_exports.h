#pragma once

// The kernel's file and memory-fill exports: read-only files of the game
// folder, read synchronously, and RtlFillMemoryUlong.

namespace kuv::runtime {
class ExportResolver;
}

namespace kuv::kernel::xboxkrnl {

void RegisterFileExports(runtime::ExportResolver& resolver);

}  // namespace kuv::kernel::xboxkrnl
