#pragma once

// A query of the Direct3D 11 back end.

#include <d3d11.h>

#include <utility>

#include "native_graphics/backend/d3d11/native_d3d11_ref.h"
#include "native_graphics/backend/native_render_backend.h"

namespace qel::native {

class D3D11Query final : public NativeBackendQuery {
 public:
  explicit D3D11Query(D3D11Ref<ID3D11Query> query) : query(std::move(query)) {}
  D3D11Ref<ID3D11Query> query;
};

}  // namespace qel::native
