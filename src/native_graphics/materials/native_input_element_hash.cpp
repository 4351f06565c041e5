/*
 * Folds the input elements into one running 64-bit hash, so their order counts as well as their
 * fields.
 */
#include "native_graphics/materials/native_input_element_hash.h"

#include "native_graphics/backend/native_fnv.h"

namespace qel::native {

std::uint64_t HashNativeInputElements(std::span<const NativeBackendInputElement> elements) {
  std::uint64_t h = kFnv1a64OffsetBasis;
  for (const NativeBackendInputElement& element : elements) {
    // Hashes the characters, not the pointer, so equal names stored at different addresses give
    // equal keys. A null name adds nothing, like an empty one.
    for (const char* c = element.semantic_name; c != nullptr && *c != '\0'; ++c) {
      h = Fnv1a64Word(h, static_cast<std::uint8_t>(*c));
    }
    h = Fnv1a64Word(h, element.semantic_index);
    h = Fnv1a64Word(h, element.format);
    h = Fnv1a64Word(h, element.input_slot);
    h = Fnv1a64Word(h, element.aligned_byte_offset);
    h = Fnv1a64Word(h, element.input_slot_class & 0xFFu);
    h = Fnv1a64Word(h, element.instance_step_rate);
  }
  return h;
}

}  // namespace qel::native
