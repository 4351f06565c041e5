/*
 * Builds a host vertex layout from a guest vertex declaration and a shader's input signature, in
 * two passes that share one running host offset. The first pass checks each declaration element
 * against the stride, the bytes already claimed and the semantics already seen, then appends an
 * input element and its conversion record. The second appends a four-component default for each
 * remaining shader input that has no system value. Elements and conversions grow in pairs, so
 * index i means the same attribute in both, and the mismatch text relies on that. Refused input
 * throws std::runtime_error, so a partial layout is never returned.
 */
#include "native_graphics/resources/native_mesh_layout.h"

#include <array>
#include <sstream>
#include <stdexcept>

#include "kuv/byte_order.h"

namespace qel::native {
namespace {

// These equal the DXGI_FORMAT enumerators of the matching names, so the numbers are fixed by
// Direct3D.
constexpr std::uint32_t kFormatR32Float = 41;
constexpr std::uint32_t kFormatR32G32Float = 16;
constexpr std::uint32_t kFormatR32G32B32Float = 6;
constexpr std::uint32_t kFormatR32G32B32A32Float = 2;
constexpr std::uint32_t kFormatR32G32B32A32Uint = 3;
constexpr std::uint32_t kFormatR32G32B32A32Sint = 4;

// Numbered as D3D_REGISTER_COMPONENT_TYPE, the form in which shader reflection reports a
// parameter's type.
constexpr std::uint32_t kComponentUint = 1;
constexpr std::uint32_t kComponentSint = 2;
constexpr std::uint32_t kComponentFloat = 3;

// Indexed by guest usage; 8 and 9 have no name and are refused.
constexpr std::array<const char*, 11> kSemanticNames = {"POSITION", "BLENDWEIGHT", "BLENDINDICES", "NORMAL",
                                                        "PSIZE",    "TEXCOORD",    "TANGENT",      "BINORMAL",
                                                        nullptr,    nullptr,       "COLOR"};

// `covered` is the size in guest bytes, while `components` counts the 32-bit host components
// written. The two sizes can differ: a packed color covers 4 guest bytes but takes 4 * 4 = 16 host
// bytes.
struct GuestType {
  std::uint32_t code;
  std::uint32_t components;
  std::uint32_t covered;
  std::uint32_t format;
};

constexpr std::array<GuestType, 6> kGuestTypes = {{
    {kGuestTypeFloat1, 1, 4, kFormatR32Float},
    {kGuestTypeFloat2, 2, 8, kFormatR32G32Float},
    {kGuestTypeFloat3, 3, 12, kFormatR32G32B32Float},
    {kGuestTypeFloat4, 4, 16, kFormatR32G32B32A32Float},
    {kGuestTypePackedColor, 4, 4, kFormatR32G32B32A32Float},
    {kGuestTypeUByte4, 4, 4, kFormatR32G32B32A32Float},
}};

// Semantic names compare ignoring ASCII case, as Direct3D matches them.
bool SameName(const std::string& a, const char* b) {
  std::size_t i = 0;
  for (; i < a.size() && b[i] != 0; ++i) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  // Both strings must end together, otherwise a prefix such as "TEX" would match "TEXCOORD".
  return i == a.size() && b[i] == 0;
}

bool AcceptedName(const std::string& name) {
  for (const char* accepted : kSemanticNames) {
    if (accepted && SameName(name, accepted)) return true;
  }
  return false;
}

// Matches on name and index only; the parameter's component type and mask play no part.
bool Supplied(const NativeOwnedInputLayout& elements, const NativeShaderInputParameter& parameter) {
  for (const NativeBackendInputElement& element : elements.elements()) {
    if (element.semantic_index == parameter.semantic_index &&
        SameName(parameter.semantic_name, element.semantic_name)) {
      return true;
    }
  }
  return false;
}

std::uint32_t ReadableCount(const NativeShaderInputSignature* signature, const char* message) {
  std::uint32_t count = 0;
  if (!signature || !signature->ReadCount(count)) throw std::runtime_error(message);
  return count;
}

}  // namespace

const char* NativeMeshSemanticName(std::uint32_t usage) {
  // The bounds check gives usages of 11 and above the same null result as the unnamed 8 and 9.
  return usage < kSemanticNames.size() ? kSemanticNames[usage] : nullptr;
}

NativeMeshLayout BuildNativeMeshLayout(const NativeMeshShader& shader, NativeByteSpan declaration,
                                       std::uint32_t guest_stride) {
  NativeMeshLayout layout;
  // One flag per byte of the guest vertex, used to detect attributes that share bytes.
  std::vector<bool> covered(guest_stride, false);
  std::vector<std::uint32_t> seen;  // usage << 8 | usage index
  std::uint32_t host_offset = 0;

  // The condition requires a whole element, so a tail shorter than 12 bytes is not read: 30 bytes
  // yield two elements.
  for (std::size_t at = 0; at + kGuestDeclarationElementSize <= declaration.size();
       at += kGuestDeclarationElementSize) {
    const std::uint8_t* element = declaration.data() + at;
    const std::uint32_t stream = kuv::LoadBE16(element);
    const std::uint32_t offset = kuv::LoadBE16(element + 2);
    const std::uint32_t type_code = kuv::LoadBE32(element + 4);
    const std::uint32_t method = element[8];
    const std::uint32_t usage = element[9];
    const std::uint32_t usage_index = element[10];

    if (stream != 0 || offset % 4 != 0 || method != 0) {
      throw std::runtime_error("unsupported mesh stream/method/alignment");
    }
    const GuestType* type = nullptr;
    for (const GuestType& candidate : kGuestTypes) {
      if (candidate.code == type_code) type = &candidate;
    }
    if (!type) throw std::runtime_error("packed/non-float mesh attributes not implemented");
    // The offset is compared first because the unsigned subtraction would wrap if it were beyond
    // the stride. With stride 16, a three-float attribute at offset 8 has 8 bytes left but covers
    // 12, so it is refused. This check also keeps the `covered` indexes below in range.
    if (offset > guest_stride || guest_stride - offset < type->covered) {
      throw std::runtime_error("mesh attribute exceeds vertex stride");
    }
    for (std::uint32_t b = offset; b < offset + type->covered; ++b) {
      if (covered[b]) throw std::runtime_error("overlapping mesh attributes");
      covered[b] = true;
    }
    // Both parts come from single bytes, so distinct pairs cannot collide: usage 5 with index 1
    // gives 0x501.
    const std::uint32_t pair = usage << 8 | usage_index;
    for (std::uint32_t earlier : seen) {
      if (earlier == pair) throw std::runtime_error("duplicate mesh vertex semantic");
    }
    seen.push_back(pair);

    // The usage is checked before the reflection step looks its name up, so
    // that an unnamed usage never reaches the name table.
    const char* name = NativeMeshSemanticName(usage);
    if (!name) throw std::runtime_error("unsupported mesh vertex semantic");

    std::uint32_t format = type->format;
    bool integer = false;
    // Four-byte attributes follow the shader: a signed or unsigned integer input selects the
    // matching integer format, and other component types select float. If no parameter matches,
    // the float format from the type table stays.
    if (type_code == kGuestTypeUByte4) {
      const std::uint32_t count = ReadableCount(shader.signature, "missing mesh input reflection");
      for (std::uint32_t i = 0; i < count; ++i) {
        NativeShaderInputParameter parameter;
        if (!shader.signature->ReadParameter(i, parameter))
          throw std::runtime_error("cannot reflect packed mesh input");
        if (parameter.semantic_index != usage_index || !SameName(parameter.semantic_name, name)) continue;
        if (parameter.component_type == kComponentSint) {
          format = kFormatR32G32B32A32Sint;
          integer = true;
        } else if (parameter.component_type == kComponentUint) {
          format = kFormatR32G32B32A32Uint;
          integer = true;
        } else {
          format = kFormatR32G32B32A32Float;
          integer = false;
        }
      }
    }

    NativeBackendInputElement input;
    input.semantic_name = name;
    input.semantic_index = usage_index;
    input.format = format;
    input.aligned_byte_offset = host_offset;
    layout.elements.Append(input);
    // Must stay paired with the Append above. The last flag is false here because the data comes
    // from the guest vertex.
    layout.conversions.push_back({offset, host_offset, type->components, type_code, integer, false});
    // Host attributes are packed without gaps at 4 bytes per component: three floats followed by a
    // packed color sit at 0 and 12, and the next attribute starts at 28.
    host_offset += 4 * type->components;
  }

  // Read even when no declared attribute needed reflection, so a shader without a readable
  // signature is refused in every case.
  const std::uint32_t count = ReadableCount(shader.signature, "missing mesh input reflection");
  for (std::uint32_t i = 0; i < count; ++i) {
    NativeShaderInputParameter parameter;
    if (!shader.signature->ReadParameter(i, parameter)) throw std::runtime_error("cannot reflect mesh input");
    // Inputs with a system value are not fed from the vertex buffer, so they need no default.
    if (parameter.system_value != 0 || Supplied(layout.elements, parameter)) continue;
    // Index 15 is the highest that can receive a default.
    if (!AcceptedName(parameter.semantic_name) || parameter.semantic_index >= 16) {
      throw std::runtime_error("unsupported missing vertex semantic");
    }
    std::uint32_t format = 0;
    switch (parameter.component_type) {
      case kComponentFloat:
        format = kFormatR32G32B32A32Float;
        break;
      case kComponentUint:
        format = kFormatR32G32B32A32Uint;
        break;
      case kComponentSint:
        format = kFormatR32G32B32A32Sint;
        break;
      default:
        throw std::runtime_error("unsupported default vertex component type");
    }
    NativeBackendInputElement input;
    // This points into the loop's local parameter. It is valid only because Append copies the name
    // before the parameter is destroyed.
    input.semantic_name = parameter.semantic_name.c_str();
    input.semantic_index = parameter.semantic_index;
    input.format = format;
    input.aligned_byte_offset = host_offset;
    layout.elements.Append(input);
    // Guest offset and type are 0 because no guest bytes back this attribute; the final true marks
    // it as a default.
    layout.conversions.push_back({0, host_offset, 4, 0, parameter.component_type != kComponentFloat, true});
    host_offset += 16;
  }
  layout.host_stride = host_offset;
  return layout;
}

std::string NativeMeshInputLayoutMismatch(const NativeMeshShader& shader, std::uint32_t result,
                                          std::uint32_t guest_stride, const NativeMeshLayout& layout) {
  std::ostringstream text;
  // std::hex stays in force on the stream, so std::dec has to follow each hexadecimal value or
  // later numbers would print in base 16.
  text << "native mesh shader input layout mismatch: entry=" << shader.entry_name << " HRESULT=0x" << std::hex << result
       << std::dec << " guest_stride=" << guest_stride << " supplied=[";
  for (std::size_t i = 0; i < layout.elements.size(); ++i) {
    const NativeBackendInputElement& element = layout.elements[i];
    const NativeVertexConversion& conversion = layout.conversions[i];
    text << element.semantic_name << element.semantic_index << ":format=" << element.format
         << ":guest_offset=" << conversion.guest_offset << ":type=0x" << std::hex << conversion.guest_type << std::dec
         << ' ';
  }
  text << "] required=[";
  std::uint32_t count = 0;
  // This text describes a failure already under way, so an unreadable signature leaves the
  // required list empty instead of throwing, and an unreadable parameter is skipped.
  if (shader.signature && shader.signature->ReadCount(count)) {
    for (std::uint32_t i = 0; i < count; ++i) {
      NativeShaderInputParameter parameter;
      if (!shader.signature->ReadParameter(i, parameter)) continue;
      text << parameter.semantic_name << parameter.semantic_index << ":type=" << parameter.component_type
           << ":mask=" << parameter.mask << ":used=" << parameter.read_write_mask << ' ';
    }
  }
  text << ']';
  return text.str();
}

}  // namespace qel::native
