#pragma once

// The guest's shader setters (0x821498C8 vertex, 0x82149608 pixel; r3
// device, r4 shader or 0). With the native path and material activation on
// and no static-group capture running, the setter's device work is done on
// the host, word for word as the guest's; otherwise the translated setter
// runs (a running capture counts boundary reason 10). Either way the
// binding ends in the device's shader pair, where the native draws read it.

#include <cstdint>

#include "native_graphics/hooks/override_boundary.h"

namespace qel::native {

// The setter of the call's r3 and r4 on the host: the replaced shader
// retired, the new one stored, the kind's dirty changes (vertex: bit 7 of
// +0x2A3A cleared, bit 51; pixel: bit 52, then 52 and 49) and the shader's
// default block. The block is parsed whole first. A failure before the
// queue refill (guest code) puts every stored word back and throws; one
// after it also puts them back, is logged, and the translated setter runs
// on the caller's registers, retiring the replaced shader itself.
void RunNativeShaderSetter(OverrideCall& call, bool pixel);

// With the native path on: the pixel or vertex half of the device's shader
// pair set to {shader, published}, under the bridge gate, then the mutex
// (timed). The other half is left as it is.
void RecordDeviceShaderBinding(std::uint32_t device, std::uint32_t shader, bool pixel);

// Both through the one boundary; logs "Native shader setters: installed=N
// of 2". UI thread, start-up.
bool InstallShaderSetterOverrides();

}  // namespace qel::native
