#pragma once

// How the objects of a models frame change their materials' constants:
// overrides merged by name, per-object lists in the guest's bucket order
// (the constant state runs on from one object to the next), the pass
// constants an object overrides, the bone palette written into
// "g_mWorldArray", and when two material keys are equal so a material
// built for one frame serves the next. Pure.

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "native_graphics/bridge/native_render_entry.h"

namespace qel::native {

struct NativeSceneMaterialProgram;

// One shader constant of a material or the pass; the bytes are 32-bit
// words in guest byte order. Register class 1 is four-word floats.
struct NativeNamedConstant {
  std::uint8_t stage = 0;
  std::string name;
  std::vector<std::uint8_t> bytes;
  std::uint8_t registerClass = 0;
  bool operator==(const NativeNamedConstant&) const = default;
};

struct NativeModelObjectConstants {
  // Null for an entry reached while no override was in force.
  std::unordered_map<const NativeRenderEntry*, NativeRenderObjectConstantsPtr> map;
  std::vector<NativeRenderObjectConstant> running;
};

struct NativeMaterialKey {
  std::uint32_t flags = 0;
  const void* context = nullptr;
  std::shared_ptr<const NativeSceneMaterialProgram> program;
  std::vector<NativeNamedConstant> constants;
  // Constants the pass rewrites every frame compare by shape only.
  bool operator==(const NativeMaterialKey& other) const;
};

// A later override of a name wins; new names keep their first order.
void MergeNativeObjectConstants(std::vector<NativeRenderObjectConstant>& list,
                                const NativeRenderObjectConstantsPtr& overrides);
std::vector<NativeRenderObjectConstant> MergedNativeObjectConstants(const NativeRenderObjectConstantsPtr& base,
                                                                    const NativeRenderObjectConstantsPtr& overrides);

NativeModelObjectConstants BuildNativeModelObjectConstants(std::span<const NativeRenderEntry* const> gathered,
                                                           std::span<const NativeRenderObjectConstant> baseConstants);

std::vector<NativeNamedConstant> SelectNativeObjectOverrides(std::span<const NativeNamedConstant> constants,
                                                             const NativeRenderObjectConstantsPtr& overrides);
// Throws "native full-frame model object slot outside the pass constants".
std::vector<NativeNamedConstant> SelectNativeObjectSlotOverrides(std::span<const NativeNamedConstant> constants,
                                                                 std::span<const std::uint32_t> slots,
                                                                 const NativeRenderObjectConstantsPtr& overrides);

bool FillNativeWorldArrayConstant(NativeNamedConstant& constant, std::span<const std::uint32_t> words);
bool FillNativeWorldArrayConstants(std::span<NativeNamedConstant> constants, std::span<const std::uint32_t> words);

}  // namespace qel::native
