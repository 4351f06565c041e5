// The shader asset readers over any bytes: the SGSL decoder, and the effect
// parser over what it gives (and over the bytes as they are, the way an
// uncompressed file reaches it). Each answers an effect or a refusal.

#include <cstddef>
#include <cstdint>
#include <exception>
#include <span>
#include <vector>

#include "fuzz_support.h"
#include "native_graphics/shaders/native_effect_container.h"
#include "native_graphics/shaders/native_shader_asset.h"

namespace {

void Parse(std::span<const std::uint8_t> bytes) {
  try {
    const qel::native::Effect effect = qel::native::ParseShaderEffect(bytes);
    if (effect.hlsl.size() > bytes.size()) qel::fuzz::Finding("an effect longer than its container");
  } catch (const std::exception& error) {
    if (*error.what() == '\0') qel::fuzz::Finding("a refusal without a reason");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> file(data, size);
  Parse(file);
  try {
    const std::vector<std::uint8_t> decoded = qel::native::DecodeShaderAsset(file);
    Parse(decoded);
  } catch (const std::exception& error) {
    if (*error.what() == '\0') qel::fuzz::Finding("a refusal without a reason");
  }
  return 0;
}
