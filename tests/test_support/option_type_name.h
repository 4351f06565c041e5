#pragma once

#include <cstdint>
#include <string>

#include "kuv/cvar.h"

namespace qel::test {

// The type column of the golden option listings.
inline std::string OptionTypeName(std::uint32_t type) {
  switch (type) {
    case kuv::cvar::kTypeBool:
      return "bool";
    case kuv::cvar::kTypeInt32:
      return "int32";
    case kuv::cvar::kTypeDouble:
      return "double";
    case kuv::cvar::kTypeString:
      return "string";
    default:
      return "type " + std::to_string(type);
  }
}

}  // namespace qel::test
