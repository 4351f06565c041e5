/*
 * Compares the outputs a vertex stage reflects with the inputs a pixel stage reflects, and throws
 * at the first input that has no compatible output. CheckShaderStageLinkage walks the pixel
 * inputs, passes over those IgnoredInput names, and looks up the rest by semantic through
 * SameSemantic. Vertex outputs that the pixel stage does not ask for are not reported.
 */
#include <cctype>
#include <stdexcept>
#include <string>

#include "native_graphics/shaders/native_shader_reflection.h"

namespace qel::native {
namespace {

// HLSL semantics ignore case, so TEXCOORD and texcoord must match. The casts matter: tolower is
// undefined for a negative char.
bool SameSemantic(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

bool IgnoredInput(const ReflectedParameter& input) {
  // No component is read, so it does not matter whether the vertex stage writes it.
  if (input.read_write_mask == 0) return true;
  return input.system_value == kSystemPrimitiveId || input.system_value == kSystemIsFrontFace ||
         input.system_value == kSystemSampleIndex || input.system_value == kSystemCoverage;
}

}  // namespace

void CheckShaderStageLinkage(const NativeShaderStageView& vertex, const NativeShaderStageView& pixel) {
  if (vertex.stage != 0 || pixel.stage != 1 || !vertex.reflection || !pixel.reflection) {
    throw std::runtime_error("invalid native shader stage pair");
  }
  ReflectedShaderCounts vertex_counts;
  ReflectedShaderCounts pixel_counts;
  if (!vertex.reflection->Describe(vertex_counts) || !pixel.reflection->Describe(pixel_counts)) {
    throw std::runtime_error("cannot reflect native shader linkage");
  }
  const std::string vertex_name = vertex.entry_name ? *vertex.entry_name : std::string();
  const std::string pixel_name = pixel.entry_name ? *pixel.entry_name : std::string();
  for (std::uint32_t i = 0; i < pixel_counts.input_parameters; ++i) {
    ReflectedParameter input;
    if (!pixel.reflection->Input(i, input)) throw std::runtime_error("cannot reflect pixel input");
    if (IgnoredInput(input)) continue;
    bool found = false;
    ReflectedParameter output;
    for (std::uint32_t o = 0; o < vertex_counts.output_parameters; ++o) {
      if (!vertex.reflection->Output(o, output)) throw std::runtime_error("cannot reflect vertex output");
      if (output.semantic_index == input.semantic_index && SameSemantic(output.semantic_name, input.semantic_name)) {
        found = true;
        break;
      }
    }
    // A semantic match alone is not enough: register and component type must agree, and each
    // component read must be written. Reading xyz (7) from an output of xy (3) leaves 7 & ~3 = 4,
    // a mismatch.
    const bool compatible = found && output.reg == input.reg && output.component_type == input.component_type &&
                            (input.read_write_mask & ~output.mask) == 0;
    if (!compatible) {
      throw std::runtime_error("native shader varying mismatch: " + vertex_name + " -> " + pixel_name + " at " +
                               input.semantic_name + std::to_string(input.semantic_index));
    }
  }
}

}  // namespace qel::native
