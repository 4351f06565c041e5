#pragma once

// What a registered shader remembers of the parameter uploads of each
// material's parameter groups: per binding role (0 the shader's main
// binding set, 1 its reversed-depth set, the paired set of an upload), the
// native constant each guest parameter feeds and the upload plans, built
// once per groups object and dropped after it is released. Bridge mutex
// held.

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "native_graphics/resources/native_material_parameters.h"
#include "native_graphics/shaders/native_shader_bindings.h"

namespace qel::native {

// The guest effect that holds the 2D vertex shaders, whose canvas
// constants follow the render size.
inline constexpr std::uint64_t kNativeCanvasShaderFamily = 0xC885203E230FE745ull;

struct NativeParameterBinding {
  // `registers` is 0 when the native shader has no constant of that name.
  ShaderBindings::ConstantHandle handle;
  bool canvas = false;
};

struct NativeParameterUploadStep {
  std::uint64_t index = 0;  // in its group
  const NativeParameterBinding* main = nullptr;
  const NativeParameterBinding* paired = nullptr;
  std::uint64_t main_bytes = 0;
  std::uint64_t paired_bytes = 0;
  std::uint64_t read_bytes = 0;  // the larger of the two
  std::uint8_t canvas = 0;
};

struct NativeParameterUploadPlan {
  std::vector<NativeParameterUploadStep> steps;
  std::uint64_t unbound = 0;
  bool built = false;
};

struct NativeParameterUploadValue {
  std::array<std::vector<NativeParameterBinding>, 4> bindings;
  std::array<bool, 4> bindings_built{};
  // By paired set present, then group index.
  std::array<std::array<NativeParameterUploadPlan, 4>, 2> plans;
};

class NativeParameterUploadCache {
 public:
  using Groups = NativeMaterialParameters::Groups;

  // The value of `groups` for `role`, made when absent (the expired go
  // first). Role 0 or 1.
  NativeParameterUploadValue& Lookup(const std::shared_ptr<const Groups>& groups, std::uint8_t role);
  // Erases every value whose groups object no longer exists.
  void PruneExpired();
  // The group's bindings against `set` (the role's binding set), built on
  // first use; `family` is the shader's family key.
  const std::vector<NativeParameterBinding>& Bindings(const std::shared_ptr<const Groups>& groups,
                                                      std::uint32_t group, std::uint8_t role,
                                                      const ShaderBindings& set, std::uint64_t family);
  // The group's plan over the main and, when given, the paired set, built
  // on first use.
  const NativeParameterUploadPlan& Plan(const std::shared_ptr<const Groups>& groups, std::uint32_t group,
                                        const ShaderBindings& main, const ShaderBindings* paired,
                                        std::uint64_t family);

  std::size_t size(std::uint8_t role) const { return roles_.at(role).values.size(); }

 private:
  struct Role {
    std::map<std::weak_ptr<const Groups>, NativeParameterUploadValue, std::owner_less<>> values;
    std::weak_ptr<const Groups> last;
    NativeParameterUploadValue* last_value = nullptr;
  };
  static void PruneRole(Role& role);
  std::array<Role, 2> roles_;
};

}  // namespace qel::native
