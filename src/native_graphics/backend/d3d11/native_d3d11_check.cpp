/*
 * Lets every non-negative HRESULT through, S_FALSE included, and throws for the rest, for example
 * "D3D11 buffer creation failed: 0x80070057".
 */
#include "native_graphics/backend/d3d11/native_d3d11_check.h"

#include <fmt/format.h>

#include <stdexcept>

namespace qel::native {

void CheckD3D11Result(HRESULT result, const char* operation) {
  if (result >= 0) return;
  throw std::runtime_error(
      fmt::format("D3D11 {} failed: 0x{:08x}", operation, static_cast<unsigned long>(static_cast<unsigned>(result))));
}

}  // namespace qel::native
