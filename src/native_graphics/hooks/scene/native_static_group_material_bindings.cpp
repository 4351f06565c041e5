/*
 * Follows guest pointers from a material to its shader pair, then to the two stage shaders and the
 * binding-list record, and copies the result into host structures. At and Word keep each computed
 * address inside the 32-bit guest space, List bounds a list before it is read, and Stage turns a
 * shader's default block into a binding. The list record is checked against the vertex shader
 * before its lists are used.
 */
#include "native_graphics/hooks/scene/native_static_group_material_bindings.h"

#include <stdexcept>

#include "kuv/byte_order.h"
#include "native_graphics/bridge/guest_reader.h"
#include "native_graphics/hooks/draw/native_shader_defaults.h"

namespace qel::native {
namespace {

constexpr std::uint64_t kAddressEnd = 0x100000000ull;

[[noreturn]] void Overflow() { throw std::runtime_error("guest shader reference overflow"); }
[[noreturn]] void NoLists() { throw std::runtime_error("native static group material has no binding lists"); }

// The sum is done in 64 bits so it can't wrap. A 4-byte read at 0xFFFFFFFC ends exactly at 2^32
// and passes; one at 0xFFFFFFFD throws.
std::uint32_t At(std::uint32_t address, std::uint64_t offset, std::uint64_t length) {
  if (std::uint64_t{address} + offset + length > kAddressEnd) Overflow();
  return static_cast<std::uint32_t>(address + offset);
}

std::uint32_t Word(const GuestReader& reader, std::uint32_t address, std::uint64_t offset) {
  return kuv::LoadBE32(reader.Bytes(At(address, offset, 4), 4));
}

// Null for an empty list: its address is not read.
const std::uint8_t* List(const GuestReader& reader, std::uint32_t address, std::uint32_t count, std::uint32_t size) {
  // Tested ahead of the read, so a corrupt count fails here and not as a huge read.
  if (count > kNativeStaticGroupBindingLimit) throw std::runtime_error("native static group binding list too long");
  if (count == 0) return nullptr;
  const std::uint64_t length = std::uint64_t{count} * size;
  return reader.Bytes(At(address, 0, length), length);
}

NativeStaticStageShaderBinding Stage(const GuestReader& reader, std::uint32_t shader, bool pixel) {
  NativeShaderDefaults defaults;
  ReadNativeShaderDefaults(reader, shader, pixel, defaults, true);
  NativeStaticStageShaderBinding stage;
  stage.shader = shader;
  stage.apply = defaults.present;
  stage.clear_mask = defaults.value;
  stage.set_second_mask_bit = defaults.nonzero;
  for (const NativeShaderDefaultEntry& entry : defaults.entries) {
    stage.patches.push_back({entry.offset, entry.mask, entry.value});
  }
  return stage;
}

}  // namespace

NativeStaticGroupMaterialBindings ReadNativeStaticGroupMaterialBindings(const GuestReader& reader,
                                                                        std::uint32_t material) {
  const std::uint32_t pair = Word(reader, material, kNativeMaterialShaderPairWord);
  // Two loads per stage: the pair's word at 0 names an object whose word at 0 is the vertex
  // shader, while the pair's word at +4 names one whose word at +4 is the pixel shader.
  const std::uint32_t vertex = Word(reader, Word(reader, pair, 0), 0);
  const std::uint32_t pixel = Word(reader, Word(reader, pair, 4), 4);
  const std::uint32_t lists = Word(reader, pair, kNativeShaderPairBindingListsWord);
  if (lists == 0) NoLists();
  const std::uint8_t* header =
      reader.Bytes(At(lists, 0, kNativeStaticGroupBindingListsSize), kNativeStaticGroupBindingListsSize);
  // Lists made for another shader are not this pair's.
  if (kuv::LoadBE32(header) != vertex) NoLists();

  NativeStaticGroupMaterialBindings bindings;
  bindings.shader_identity = vertex;
  bindings.stages = {Stage(reader, vertex, false), Stage(reader, pixel, true)};
  // Header words: identity at 0, constants address at 4, their count at 8, textures address at 12,
  // their count at 16.
  const std::uint32_t constant_count = kuv::LoadBE32(header + 8);
  const std::uint8_t* constants =
      List(reader, kuv::LoadBE32(header + 4), constant_count, kNativeStaticGroupConstantBindingSize);
  const std::uint32_t texture_count = kuv::LoadBE32(header + 16);
  const std::uint8_t* textures =
      List(reader, kuv::LoadBE32(header + 12), texture_count, kNativeStaticGroupTextureBindingSize);
  for (std::uint32_t i = 0; i < constant_count; ++i) {
    // Byte 0 of the first word is the kind; bytes 1 to 3 are skipped. For an empty list the base
    // pointer is null, but then the loop body does not run.
    const std::uint8_t* at = constants + kNativeStaticGroupConstantBindingSize * i;
    bindings.constants.push_back({at[0], kuv::LoadBE32(at + 4), kuv::LoadBE32(at + 8), kuv::LoadBE32(at + 12)});
  }
  for (std::uint32_t i = 0; i < texture_count; ++i) {
    const std::uint8_t* at = textures + kNativeStaticGroupTextureBindingSize * i;
    NativeStaticGroupTextureBinding binding{};
    for (std::uint32_t w = 0; w < binding.size(); ++w) binding[w] = kuv::LoadBE32(at + 4 * w);
    bindings.textures.push_back(binding);
  }
  return bindings;
}

}  // namespace qel::native
