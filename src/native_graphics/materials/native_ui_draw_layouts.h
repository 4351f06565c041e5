#pragma once

// The constant layouts of the utility draw's own font, XUI brush and movie
// shaders: a handle per named constant, texture and sampler, each constant
// checked against the size the draw writes. A layout holds its binding
// set's owner token, so it stays valid while held. Guest thread of the
// utility draw; the draw keeps each in a slot it rebuilds with its shader.

#include <cstdint>
#include <optional>

#include "native_graphics/shaders/native_shader_bindings.h"

namespace qel::native {

using NativeFloatConstantHandle = ShaderBindings::ConstantHandle;
using NativeResourceHandle = ShaderBindings::ResourceHandle;

struct NativeXuiVertexLayout {
  NativeFloatConstantHandle transform_rows, projection_rows, params, texture_offset, texture_rows, arithmetic_bias;
};

// Mode 1: a pixel shader that reads the brush colour.
struct NativeXuiPixelLayout {
  std::uint32_t mode = 0;
  NativeFloatConstantHandle color_factor, brush_color;
  NativeResourceHandle brush_texture, brush_sampler;
};

struct NativeMovieLayouts {
  NativeFloatConstantHandle transform_rows, projection_rows, params, shadow_offset;
  NativeFloatConstantHandle color_factor;
  NativeResourceHandle y_plane, u_plane, v_plane, y_sampler, u_sampler, v_sampler;
};

struct NativeFontLayouts {
  NativeFloatConstantHandle vertex_color, tex_scale, offset, scale;
  NativeFloatConstantHandle channel_selector, mask;
  NativeResourceHandle font_texture, font_sampler;
};

// Each empties its slot first and fills it only on success. A constant
// missing or of another size throws "invalid native XUI vertex layout",
// "invalid native XUI pixel layout", "invalid native movie vertex layout",
// "invalid native movie pixel layout", "invalid native font vertex layout"
// or "invalid native font pixel layout" (vertex handles checked first).
// Resource handles are not checked.
void BuildNativeXuiVertexLayout(std::optional<NativeXuiVertexLayout>& layout, const ShaderBindings& vertex);
void BuildNativeXuiPixelLayout(std::optional<NativeXuiPixelLayout>& layout, const ShaderBindings& pixel,
                               std::uint32_t mode);
void BuildNativeMovieLayouts(std::optional<NativeMovieLayouts>& layouts, const ShaderBindings& vertex,
                             const ShaderBindings& pixel);
void BuildNativeFontLayouts(std::optional<NativeFontLayouts>& layouts, const ShaderBindings& vertex,
                            const ShaderBindings& pixel);

}  // namespace qel::native
