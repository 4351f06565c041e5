#pragma once

// One place turns a failed Direct3D 11 call into the renderer's error text.

#include <windows.h>

namespace qel::native {

// Throws std::runtime_error "D3D11 <operation> failed: 0x%08lx" when the
// result is negative.
void CheckD3D11Result(HRESULT result, const char* operation);

}  // namespace qel::native
