#pragma once

// One shader input of a planned or observed post pass: a constant, a
// texture or a sampler override, by the guest parameter name.

#include <cstdint>
#include <string>
#include <vector>

namespace qel::native {

enum class PostBindingKind : std::uint8_t { Constant = 0, Texture = 1, Sampler = 2 };

struct PostBinding {
  std::uint32_t effect = 0;
  std::string name;
  PostBindingKind kind = PostBindingKind::Constant;
  // Constant: floats' bits, whole float4s; Sampler: the LOD bias; Texture: none.
  std::vector<std::uint32_t> values;
  std::uint32_t texture = 0;
  std::uint32_t mip_filter = 0;
  std::uint32_t min_filter = 0;
  std::uint32_t mag_filter = 0;
};

}  // namespace qel::native
