#pragma once

// The counted reference every Direct3D 11 object of the back end is held by.

#include <wrl/client.h>

namespace qel::native {

template <typename T>
using D3D11Ref = Microsoft::WRL::ComPtr<T>;

}  // namespace qel::native
