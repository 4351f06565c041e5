#pragma once

// The XUI brush fills of the guest's interface (the utility draw with the
// XUI shader pair): a triangle list of two-float positions drawn with the
// native XUI effect, whose constants are the guest's own registers, the
// brush texture and sampler of slot 0, recorded into the scene recorder or
// drawn on the Direct3D 11 context.

#include <cstdint>
#include <functional>
#include <memory>

#include "native_graphics/shaders/native_effect.h"

namespace qel::native {

class NativeUtilityDrawCall;
class ShaderBindings;

// The path as the utility draw offers it the draw. Claims on an XUI kind;
// every refusal throws. Under the bridge gate and mutex.
void DrawNativeXuiBrush(NativeUtilityDrawCall& call);

// How the utility draw's own effects become binding sets, and the check
// that a vertex entry feeds a pixel entry. The platform's by default;
// tests put fakes in (empty members restore the platform's).
struct NativeUtilityEffectCompiler {
  std::function<std::unique_ptr<ShaderBindings>(const Effect& effect, const GuestShaderEntry& entry, bool reversed)>
      compile;
  std::function<void(const ShaderBindings& vertex, const ShaderBindings& pixel)> check_linkage;
};
void SetNativeUtilityEffectCompilerForTest(NativeUtilityEffectCompiler compiler);

// Under the bridge mutex.
struct NativeXuiBrushCounters {
  std::uint64_t submitted = 0;
  std::uint64_t compilations = 0;
  std::uint64_t reversed_compilations = 0;
};
const NativeXuiBrushCounters& XuiBrushCountersLockedForTest();
// Drops the programs and counters (tests).
void ResetXuiBrushForTest();

}  // namespace qel::native
