/*
 * Keeps each element's name pointer aimed at a string owned by the same object, which is why
 * copying appends the elements anew.
 */
#include "native_graphics/resources/native_owned_input_layout.h"

namespace qel::native {

NativeOwnedInputLayout::NativeOwnedInputLayout(const NativeOwnedInputLayout& other) {
  for (const NativeBackendInputElement& element : other.elements_) Append(element);
}

NativeOwnedInputLayout& NativeOwnedInputLayout::operator=(const NativeOwnedInputLayout& other) {
  if (this != &other) {
    // The copy is finished before anything is replaced, so an exception while copying leaves this
    // object unchanged.
    NativeOwnedInputLayout copy(other);
    *this = std::move(copy);
  }
  return *this;
}

void NativeOwnedInputLayout::Append(const NativeBackendInputElement& element) {
  // A null name is stored as an empty string.
  names_.emplace_back(element.semantic_name ? element.semantic_name : "");
  NativeBackendInputElement owned = element;
  owned.semantic_name = names_.back().c_str();
  elements_.push_back(owned);
}

}  // namespace qel::native
