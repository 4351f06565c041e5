#pragma once

namespace kuv {
class Runtime;
}
namespace kuv::system {
class KernelState;
}

namespace kuv::kernel {

// The default kernel initialiser: registers the module "xboxkrnl.exe"
// with the kernel state and its exports with the kernel state's resolver.
void InitializeKernel(Runtime* runtime, system::KernelState* kernel_state);

}  // namespace kuv::kernel
