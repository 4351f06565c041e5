#pragma once

// An input layout that owns its semantic names: the elements point into a
// list of strings whose addresses stay put while elements are appended.

#include <list>
#include <span>
#include <string>
#include <vector>

#include "native_graphics/backend/native_render_backend.h"

namespace qel::native {

class NativeOwnedInputLayout final {
 public:
  NativeOwnedInputLayout() = default;
  NativeOwnedInputLayout(const NativeOwnedInputLayout& other);
  NativeOwnedInputLayout& operator=(const NativeOwnedInputLayout& other);
  NativeOwnedInputLayout(NativeOwnedInputLayout&&) noexcept = default;
  NativeOwnedInputLayout& operator=(NativeOwnedInputLayout&&) noexcept = default;

  // Copies the element's name into the list.
  void Append(const NativeBackendInputElement& element);

  std::span<const NativeBackendInputElement> elements() const { return elements_; }
  std::size_t size() const { return elements_.size(); }
  const NativeBackendInputElement& operator[](std::size_t index) const { return elements_[index]; }

 private:
  std::list<std::string> names_;
  std::vector<NativeBackendInputElement> elements_;
};

}  // namespace qel::native
