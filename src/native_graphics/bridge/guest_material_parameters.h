#pragma once

// Reads a guest material record's parameter and texture tables into the
// material parameter registry.

#include <cstdint>

#include "native_graphics/resources/native_material_parameters.h"

namespace qel::native {

class GuestReader;

// Reads the 112-byte record at `owner` and assigns its groups to the owner;
// a failure throws and leaves the registry unchanged.
void BuildNativeMaterialParameters(NativeMaterialParameterRegistry& registry, const GuestReader& reader,
                                   std::uint32_t owner);

}  // namespace qel::native
