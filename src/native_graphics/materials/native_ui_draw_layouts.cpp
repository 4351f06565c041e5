/*
 * Resolves the named constants, textures and samplers of the XUI, movie and font shaders into
 * handles, and refuses a constant whose register count does not match the bytes the draw writes.
 * Each builder takes the same path: empty the slot, gather handles into a local layout, check the
 * sizes with Require, then move the local into the slot. A throw before that move therefore leaves
 * the slot empty, neither half filled nor holding handles of the previous shader.
 */
#include "native_graphics/materials/native_ui_draw_layouts.h"

#include <initializer_list>
#include <stdexcept>
#include <utility>

namespace qel::native {
namespace {

// A constant the shader lacks, or one the binding set cannot hand out as
// guest floats, is a handle of 0 rows: the size check refuses it.
NativeFloatConstantHandle Float(const ShaderBindings& set, const char* name) {
  // Only std::runtime_error becomes the fallback handle; an exception of another type leaves the
  // builder with its slot already emptied.
  try {
    return set.UploadGuestFloats(name);
  } catch (const std::runtime_error&) {
    NativeFloatConstantHandle handle;
    handle.owner = set.Owner();
    handle.name = name;
    return handle;
  }
}

// One register is four floats, 16 bytes, so a handle of 4 registers passes for 64, while one of 3
// gives 48 and throws. The comparison is exact: a larger constant is refused as well. The list
// holds pointers, so the handles must outlive the call, as the builders' locals do.
void Require(std::initializer_list<std::pair<const NativeFloatConstantHandle*, std::uint64_t>> sizes,
             const char* failure) {
  for (const auto& [handle, bytes] : sizes) {
    if (handle->registers * 16 != bytes) throw std::runtime_error(failure);
  }
}

}  // namespace

void BuildNativeXuiVertexLayout(std::optional<NativeXuiVertexLayout>& layout, const ShaderBindings& vertex) {
  layout.reset();
  NativeXuiVertexLayout l;
  l.transform_rows = Float(vertex, "TransformRows");
  l.projection_rows = Float(vertex, "ProjectionRows");
  l.params = Float(vertex, "Params");
  l.texture_offset = Float(vertex, "TextureOffset");
  l.texture_rows = Float(vertex, "TextureRows");
  l.arithmetic_bias = Float(vertex, "ArithmeticBias");
  Require({{&l.transform_rows, 64},
           {&l.projection_rows, 64},
           {&l.params, 16},
           {&l.texture_offset, 16},
           {&l.texture_rows, 32},
           {&l.arithmetic_bias, 16}},
          "invalid native XUI vertex layout");
  layout = std::move(l);
}

void BuildNativeXuiPixelLayout(std::optional<NativeXuiPixelLayout>& layout, const ShaderBindings& pixel,
                               std::uint32_t mode) {
  layout.reset();
  NativeXuiPixelLayout l;
  l.mode = mode;
  l.color_factor = Float(pixel, "ColorFactor");
  l.brush_color = Float(pixel, "BrushColor");
  l.brush_texture = pixel.ConstantCursor("BrushTexture");
  l.brush_sampler = pixel.ConstantCursor("BrushSampler");
  Require({{&l.color_factor, 16}}, "invalid native XUI pixel layout");
  // In other modes brush_color may be the handle without registers and the layout is still
  // accepted, so the mode has to be consulted before that handle is used.
  if (mode == 1) Require({{&l.brush_color, 16}}, "invalid native XUI pixel layout");
  layout = std::move(l);
}

void BuildNativeMovieLayouts(std::optional<NativeMovieLayouts>& layouts, const ShaderBindings& vertex,
                             const ShaderBindings& pixel) {
  layouts.reset();
  NativeMovieLayouts l;
  l.transform_rows = Float(vertex, "TransformRows");
  l.projection_rows = Float(vertex, "ProjectionRows");
  l.params = Float(vertex, "Params");
  l.shadow_offset = Float(vertex, "ShadowOffset");
  l.color_factor = Float(pixel, "ColorFactor");
  // These lookups do not go through Float, so an exception from one leaves unchanged, before any
  // size has been checked.
  l.y_plane = pixel.ConstantCursor("YPlane");
  l.u_plane = pixel.ConstantCursor("UPlane");
  l.v_plane = pixel.ConstantCursor("VPlane");
  l.y_sampler = pixel.ConstantCursor("YSampler");
  l.u_sampler = pixel.ConstantCursor("USampler");
  l.v_sampler = pixel.ConstantCursor("VSampler");
  Require({{&l.transform_rows, 64}, {&l.projection_rows, 64}, {&l.params, 16}, {&l.shadow_offset, 16}},
          "invalid native movie vertex layout");
  Require({{&l.color_factor, 16}}, "invalid native movie pixel layout");
  layouts = std::move(l);
}

void BuildNativeFontLayouts(std::optional<NativeFontLayouts>& layouts, const ShaderBindings& vertex,
                            const ShaderBindings& pixel) {
  layouts.reset();
  NativeFontLayouts l;
  l.vertex_color = Float(vertex, "VertexColor");
  l.tex_scale = Float(vertex, "TexScale");
  l.offset = Float(vertex, "Offset");
  l.scale = Float(vertex, "Scale");
  l.channel_selector = Float(pixel, "ChannelSelector");
  l.mask = Float(pixel, "Mask");
  l.font_texture = pixel.ConstantCursor("FontTexture");
  l.font_sampler = pixel.ConstantCursor("FontSampler");
  // Each font constant is exactly one register; one of several rows under the same name fails here
  // although its lookup succeeded.
  Require({{&l.vertex_color, 16}, {&l.tex_scale, 16}, {&l.offset, 16}, {&l.scale, 16}},
          "invalid native font vertex layout");
  Require({{&l.channel_selector, 16}, {&l.mask, 16}}, "invalid native font pixel layout");
  layouts = std::move(l);
}

}  // namespace qel::native
