#pragma once

// The names and register ranges of a guest material's shader parameters and
// the names of its textures, by the material record's guest address, read
// once when the guest publishes the material (guest_material_parameters.h).
// Read and written under the bridge lock.

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace qel::native {

struct NativeMaterialParameters {
  struct Parameter {
    std::string name;
    std::uint32_t address = 0;  // of its table entry
    std::uint32_t register_count = 0;
    std::uint32_t start_register = 0;
  };
  struct Texture {
    std::string name;
    std::uint32_t address = 0;  // of its table entry
  };
  struct Groups {
    // Group g = 2 * block + list.
    std::array<std::vector<Parameter>, 4> parameters;
    std::array<std::vector<Texture>, 2> textures;
    std::array<std::uint32_t, 4> table_address{};
    std::array<std::uint32_t, 4> table_bytes{};
  };
};

using NativeMaterialParameterRegistry =
    std::map<std::uint32_t, std::shared_ptr<const NativeMaterialParameters::Groups>>;

inline constexpr std::uint32_t kGuestMaterialRecordSize = 112;

// Drops the owners of the `count` 112-byte records from `start`; an owner
// inside a record is not a record and stays.
void RetireNativeMaterials(NativeMaterialParameterRegistry& registry, std::uint32_t start, std::uint32_t count);

}  // namespace qel::native
