/*
 * Runs the templated default parser over a GuestReader; parse and read errors pass through to the
 * caller with the result partly filled.
 */
#include "native_graphics/hooks/draw/native_shader_defaults.h"

#include "native_graphics/bridge/guest_reader.h"

namespace qel::native {

void ReadNativeShaderDefaults(const GuestReader& reader, std::uint32_t shader, bool pixel_stage,
                              NativeShaderDefaults& result, bool read_at_once) {
  ReadNativeShaderDefaultsWith(reader, shader, pixel_stage, result, read_at_once);
}

}  // namespace qel::native
