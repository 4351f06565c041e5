#pragma once

// What the material preload published a model-pass group material with:
// its program, the parameter lists its constant layout reads and one slot
// record per constant value, so the scene queue can re-read the world slot
// from the guest at pass time.

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "native_graphics/materials/native_material_constant_slot.h"
#include "native_graphics/resources/native_material_parameters.h"

namespace qel::native {

struct NativeSceneMaterialProgram;

struct NativePublishedMaterialLoad {
  std::shared_ptr<const NativeSceneMaterialProgram> program;
  std::shared_ptr<const NativeMaterialParameters::Groups> parameters;
  std::vector<NativeMaterialConstantSlot> slots;
};

// By group key; bridge mutex.
using NativePublishedMaterialLoads = std::map<std::uint32_t, NativePublishedMaterialLoad>;

}  // namespace qel::native
