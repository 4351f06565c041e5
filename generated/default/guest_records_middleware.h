#pragma once

// The HUD middleware's shaders: the code it carries for its XUI and movie
// shaders (at the middleware's own data addresses), the shader objects its
// creation routines make from them and the words that receive the handles.

#include <array>
#include <cstdint>

namespace qel::demo {

inline constexpr std::uint32_t kGuestMiddlewareVertexShaderCreate = 0x8241E180;
inline constexpr std::uint32_t kGuestMiddlewarePixelShaderCreate = 0x8241E1D0;

// Embedded shader code: a stage magic, the code's length and two code words.
inline constexpr std::uint32_t kMiddlewareVertexCodeMagic = 0x102A1101;
inline constexpr std::uint32_t kMiddlewarePixelCodeMagic = 0x102A1100;
inline constexpr std::uint32_t kMiddlewareCodeSize = 16;

struct MiddlewareShaderCode {
  std::uint32_t address;
  bool pixel;
};
// XUI: one vertex shader, three pixel shaders; movie: one pair; the
// title's font: one pair (the HUD's records).
inline constexpr std::array<MiddlewareShaderCode, 8> kDemoMiddlewareShaderCode = {{
    {0x820608B0, false},
    {0x82060EC8, true},
    {0x82060DB0, true},
    {0x82061848, true},
    {0x82060B70, false},
    {0x82064428, true},
    {0x8208BD00, false},
    {0x8208BD10, true},
}};

// Shader objects, 1 KiB each as the device's state flush reads a shader:
// magic, the code, the stage and the code's first word in the first 16
// bytes; the rest (the flush's program words at +0x368..+0x388, the pixel
// program offset at +0x40, the variant entries the flush stamps from +40)
// starts zero. The first KiB holds the count of objects made.
inline constexpr std::uint32_t kDemoMiddlewareObjectsAddress = 0x8208C000;
inline constexpr std::uint32_t kDemoMiddlewareObjectCapacity = 8;
inline constexpr std::uint32_t kMiddlewareObjectSize = 0x400;
inline constexpr std::uint32_t kDemoMiddlewareObjectsSize = kMiddlewareObjectSize * (kDemoMiddlewareObjectCapacity + 1);
inline constexpr std::uint32_t kMiddlewareObjectMagic = 0x4D575348;  // "MWSH"
inline constexpr std::uint32_t kDemoMiddlewareHandlesAddress = 0x82066100;
// A failed creation's status.
inline constexpr std::uint32_t kMiddlewareCreateFailed = 0x80004005;
// The middleware's initialisation, where it creates its shaders.
inline constexpr std::uint32_t kDemoMiddlewareInitReturn = 0x8241F010;

}  // namespace qel::demo
