#pragma once

// The accounting of the guest's physical writes for the draw paths that
// resolve published geometry (native_model_buffers.cpp).

namespace qel::native {

// AccountNativeWriteBatchLocked on the process's model buffer services.
// Bridge mutex held.
bool AccountProcessNativeWriteBatchLocked();

}  // namespace qel::native
