#pragma once

namespace kuv {
class Runtime;
}

namespace qel {

// The 1 ms guest tick that keeps the kernel's time-stamp bundle current.
void StartKernelTickTimer(kuv::Runtime* runtime);
void StopKernelTickTimer();

}  // namespace qel
