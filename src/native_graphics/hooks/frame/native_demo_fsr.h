#pragma once

// FSR on the demo title's frame. The frame is a direct one (a clear and no
// post chain), so it is armed when qel_native_fsr asks for it and, with no
// resolve to consume it, disarmed again after it is drawn. The scene resolve
// into a guest HDR texture waits for the render surfaces and guest textures
// of the GPU-resource hooks. Under the bridge mutex.

#include <cstdint>

namespace qel::native {

struct Bridge;

void ArmNativeDemoFsrLocked(Bridge& bridge, std::int64_t frame);
void DisarmNativeDemoFsrLocked();
void ReleaseNativeDemoFsrLocked();

}  // namespace qel::native
