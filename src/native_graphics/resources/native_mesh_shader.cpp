/*
 * Serves an input signature from a plain list; a failed read returns false and leaves the caller's
 * output untouched.
 */
#include "native_graphics/resources/native_mesh_shader.h"

namespace qel::native {

bool NativeListedShaderInputs::ReadCount(std::uint32_t& count) const {
  if (!readable) return false;
  count = static_cast<std::uint32_t>(parameters.size());
  return true;
}

bool NativeListedShaderInputs::ReadParameter(std::uint32_t index, NativeShaderInputParameter& parameter) const {
  // The index is widened to signed 64 bits so that the default `unreadable_index` of -1 matches no
  // index.
  if (!readable || index >= parameters.size() || static_cast<std::int64_t>(index) == unreadable_index) return false;
  parameter = parameters[index];
  return true;
}

}  // namespace qel::native
