#include "native_graphics/presentation/native_fidelityfx.h"

namespace qel::native {

std::string NativeFidelityFxApi::Describe() const {
  return "not available (amd_fidelityfx_dx12.dll is not loaded by this build)";
}

NativeFidelityFxApi& NativeFidelityFx() {
  static NativeFidelityFxApi api;
  return api;
}

}  // namespace qel::native
