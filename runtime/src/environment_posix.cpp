/*
 * Looks an environment variable up and returns a copy, or nothing when it is unset.
 */
#include <cstdlib>

#include "cvar_internal.h"

namespace kuv::cvar::detail {

std::optional<std::string> GetEnvironmentUtf8(const std::string& variable) {
  const char* value = std::getenv(variable.c_str());
  if (!value) return std::nullopt;
  return std::string(value);
}

}  // namespace kuv::cvar::detail
