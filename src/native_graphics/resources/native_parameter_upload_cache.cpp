/*
 * Builds parameter bindings and upload plans on first use and keeps them, per role, under the
 * identity of their groups object. Plan draws on Bindings, and both reach their storage through
 * Lookup. Plan steps point into the stored binding vectors, so a vector must not change once
 * built; the built flags see to that. Keys are weak pointers, so an entry does not keep its groups
 * alive and is erased by a later prune.
 */
#include "native_graphics/resources/native_parameter_upload_cache.h"

#include <algorithm>
#include <stdexcept>

namespace qel::native {
namespace {

bool SameOwner(const std::weak_ptr<const NativeMaterialParameters::Groups>& a,
               const std::shared_ptr<const NativeMaterialParameters::Groups>& b) {
  // Compares ownership, not addresses, so a new object allocated where a released one stood is not
  // taken for it.
  return !a.owner_before(b) && !b.owner_before(a);
}

bool IsCanvasBinding(std::uint32_t group, const ShaderBindings& set, std::uint64_t family, const std::string& name) {
  if (group > 1 || family != kNativeCanvasShaderFamily) return false;
  const std::string& entry = set.EntryName();
  return (entry == "VS_2D" || entry == "VS_2DTex") && (name == "_g_DX2DOffset" || name == "_g_DX2DScale");
}

}  // namespace

void NativeParameterUploadCache::PruneRole(Role& role) {
  std::erase_if(role.values, [](const auto& entry) { return entry.first.expired(); });
  // `last_value` points into the map, so it must be cleared once its entry has been erased above.
  if (role.last.expired()) {
    role.last.reset();
    role.last_value = nullptr;
  }
}

NativeParameterUploadValue& NativeParameterUploadCache::Lookup(const std::shared_ptr<const Groups>& groups,
                                                               std::uint8_t role_index) {
  if (!groups) throw std::invalid_argument("native parameter upload without parameter groups");
  Role& role = roles_.at(role_index);
  // Repeated lookups of the same groups skip the map search.
  if (role.last_value != nullptr && SameOwner(role.last, groups)) return *role.last_value;
  auto found = role.values.find(groups);
  if (found == role.values.end()) {
    PruneRole(role);
    found = role.values.emplace(groups, NativeParameterUploadValue{}).first;
  }
  role.last = groups;
  // Map nodes do not move on insertion, so this pointer and the returned reference outlast later
  // inserts.
  role.last_value = &found->second;
  return found->second;
}

void NativeParameterUploadCache::PruneExpired() {
  for (Role& role : roles_) PruneRole(role);
}

const std::vector<NativeParameterBinding>& NativeParameterUploadCache::Bindings(
    const std::shared_ptr<const Groups>& groups, std::uint32_t group, std::uint8_t role, const ShaderBindings& set,
    std::uint64_t family) {
  NativeParameterUploadValue& value = Lookup(groups, role);
  std::vector<NativeParameterBinding>& bindings = value.bindings.at(group);
  // Once built, the stored vector is returned and `set` and `family` are not consulted. The at()
  // above has already range-checked `group`.
  if (value.bindings_built[group]) return bindings;
  for (const NativeMaterialParameters::Parameter& parameter : groups->parameters[group]) {
    bindings.push_back({set.UploadGuestFloats(parameter.name), IsCanvasBinding(group, set, family, parameter.name)});
  }
  value.bindings_built[group] = true;
  return bindings;
}

const NativeParameterUploadPlan& NativeParameterUploadCache::Plan(const std::shared_ptr<const Groups>& groups,
                                                                  std::uint32_t group, const ShaderBindings& main,
                                                                  const ShaderBindings* paired,
                                                                  std::uint64_t family) {
  // Both plan variants live in the role 0 value, even though paired bindings live in role 1. A
  // paired plan for group 2 is plans[1][2].
  NativeParameterUploadPlan& plan = Lookup(groups, 0).plans[paired != nullptr ? 1 : 0].at(group);
  if (plan.built) return plan;
  const std::vector<NativeParameterBinding>& mains = Bindings(groups, group, 0, main, family);
  const std::vector<NativeParameterBinding>* pairs =
      paired != nullptr ? &Bindings(groups, group, 1, *paired, family) : nullptr;
  // Groups 0 and 2 are sized by the guest's register count, the others by the native constant's. A
  // register is 16 bytes, so 4 registers give 64.
  const bool local = group == 0 || group == 2;
  const auto bytes_of = [&](const NativeParameterBinding& binding, std::size_t index) -> std::uint64_t {
    return local ? 16ull * groups->parameters[group][index].register_count : 16ull * binding.handle.registers;
  };
  // Discards steps left by a build that threw midway, since `built` is set only at the end.
  plan = {};
  for (std::size_t i = 0; i < mains.size(); ++i) {
    NativeParameterUploadStep step;
    step.index = i;
    if (mains[i].handle.registers == 0) {
      // Counted per binding set, so a parameter missing from both sets adds 2.
      ++plan.unbound;
    } else {
      step.main = &mains[i];
      step.main_bytes = bytes_of(mains[i], i);
    }
    if (pairs != nullptr) {
      // Both vectors were built from the same parameter list, so index i names the same parameter
      // in each.
      if ((*pairs)[i].handle.registers == 0) {
        ++plan.unbound;
      } else {
        step.paired = &(*pairs)[i];
        step.paired_bytes = bytes_of((*pairs)[i], i);
      }
    }
    // Unbound parameters get no step, so a step's position in the plan can differ from its
    // `index`.
    if (step.main == nullptr && step.paired == nullptr) continue;
    step.read_bytes = std::max(step.main_bytes, step.paired_bytes);
    step.canvas = mains[i].canvas ? 1 : 0;
    plan.steps.push_back(step);
  }
  plan.built = true;
  return plan;
}

}  // namespace qel::native
