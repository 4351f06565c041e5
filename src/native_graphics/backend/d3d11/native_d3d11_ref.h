#pragma once

// The counted reference every Direct3D 11 object of the back end is held by.

#include <wrl/client.h>

namespace qel::native {

template <typename T>
using D3D11Ref = Microsoft::WRL::ComPtr<T>;

// Takes over a reference the caller already owns (from a Get* call or a
// Detach). MinGW's ComPtr::Attach adds a reference of its own, so it leaks
// what it is given.
template <typename T>
D3D11Ref<T> AdoptD3D11Ref(T* owned) {
  D3D11Ref<T> ref;
  *ref.GetAddressOf() = owned;
  return ref;
}

}  // namespace qel::native
