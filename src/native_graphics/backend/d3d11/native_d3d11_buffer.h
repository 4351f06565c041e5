/*
 * Pairs a Direct3D buffer reference with the size and usage it was created with, so that users of
 * the buffer need not query its description.
 */
#pragma once

// A buffer of the Direct3D 11 back end.

#include <d3d11.h>

#include <cstdint>
#include <utility>

#include "native_graphics/backend/d3d11/native_d3d11_ref.h"
#include "native_graphics/backend/native_render_backend.h"

namespace qel::native {

class D3D11Buffer final : public NativeBackendBuffer {
 public:
  // Stores size and dynamic as given; they must match the buffer's real description, as nothing
  // here compares them.
  D3D11Buffer(D3D11Ref<ID3D11Buffer> buffer, std::uint64_t size, bool dynamic)
      : buffer(std::move(buffer)), size(size), dynamic(dynamic) {}
  std::uint64_t Size() const override { return size; }

  D3D11Ref<ID3D11Buffer> buffer;
  std::uint64_t size = 0;
  bool dynamic = false;
};

}  // namespace qel::native
