/*
 * Translates DXGI format numbers into the surface format codes and usage bits of a FidelityFX
 * resource description. Both functions are stateless switches over the raw number, and
 * MakeNativeFfxResource passes them the same texture format, one for the code and one for the
 * usage. A format missing from a switch yields 0 there, so a new texture format needs a case in
 * the first one and, if it is a depth target, in the second as well.
 */
#include "native_graphics/upscaler/native_ffx_descriptors.h"

#ifdef _WIN32
#include <dxgiformat.h>
#endif

namespace qel::native {
namespace {

// DXGI format values, spelled out so that the table builds everywhere.
enum Dxgi : std::uint32_t {
  R32G32B32A32_TYPELESS = 1, R32G32B32A32_FLOAT = 2, R32G32B32A32_UINT = 3, R16G16B16A16_TYPELESS = 9,
  R16G16B16A16_FLOAT = 10, R32G32_TYPELESS = 15, R32G32_FLOAT = 16, R32G8X24_TYPELESS = 19,
  D32_FLOAT_S8X24_UINT = 20, R32_FLOAT_X8X24_TYPELESS = 21, X32_TYPELESS_G8X24_UINT = 22,
  R10G10B10A2_TYPELESS = 23, R10G10B10A2_UNORM = 24, R11G11B10_FLOAT = 26, R8G8B8A8_TYPELESS = 27,
  R8G8B8A8_UNORM = 28, R8G8B8A8_UNORM_SRGB = 29, R8G8B8A8_SNORM = 31, R16G16_TYPELESS = 33, R16G16_FLOAT = 34,
  R16G16_UINT = 36, R32_TYPELESS = 39, D32_FLOAT = 40, R32_FLOAT = 41, R32_UINT = 42, R24G8_TYPELESS = 44,
  D24_UNORM_S8_UINT = 45, R24_UNORM_X8_TYPELESS = 46, X24_TYPELESS_G8_UINT = 47, R8G8_TYPELESS = 48,
  R8G8_UNORM = 49, R8G8_UINT = 50, R16_TYPELESS = 53, R16_FLOAT = 54, D16_UNORM = 55, R16_UNORM = 56,
  R16_UINT = 57, R16_SNORM = 58, R8_TYPELESS = 60, R8_UNORM = 61, R8_UINT = 62, A8_UNORM = 65,
  R9G9B9E5_SHAREDEXP = 67, B8G8R8A8_UNORM = 87, B8G8R8A8_TYPELESS = 90, B8G8R8A8_UNORM_SRGB = 91,
};

#ifdef _WIN32
// On Windows the SDK header checks the hand-written numbers at compile time, and a mismatch stops
// the build. Other platforms take the numbers as they stand.
constexpr bool Same(std::uint32_t ours, DXGI_FORMAT theirs) { return ours == static_cast<std::uint32_t>(theirs); }
// The asserts cover a selection of the values, so a new enumerator is checked against the SDK only
// once it is named in one of them.
static_assert(Same(R32G32B32A32_UINT, DXGI_FORMAT_R32G32B32A32_UINT) && Same(R16G16B16A16_FLOAT, DXGI_FORMAT_R16G16B16A16_FLOAT));
static_assert(Same(D32_FLOAT_S8X24_UINT, DXGI_FORMAT_D32_FLOAT_S8X24_UINT) && Same(R11G11B10_FLOAT, DXGI_FORMAT_R11G11B10_FLOAT));
static_assert(Same(R8G8B8A8_SNORM, DXGI_FORMAT_R8G8B8A8_SNORM) && Same(R16G16_UINT, DXGI_FORMAT_R16G16_UINT));
static_assert(Same(D24_UNORM_S8_UINT, DXGI_FORMAT_D24_UNORM_S8_UINT) && Same(X24_TYPELESS_G8_UINT, DXGI_FORMAT_X24_TYPELESS_G8_UINT));
static_assert(Same(D16_UNORM, DXGI_FORMAT_D16_UNORM) && Same(R16_SNORM, DXGI_FORMAT_R16_SNORM) && Same(A8_UNORM, DXGI_FORMAT_A8_UNORM));
static_assert(Same(R9G9B9E5_SHAREDEXP, DXGI_FORMAT_R9G9B9E5_SHAREDEXP) && Same(B8G8R8A8_UNORM, DXGI_FORMAT_B8G8R8A8_UNORM));
static_assert(Same(B8G8R8A8_TYPELESS, DXGI_FORMAT_B8G8R8A8_TYPELESS) && Same(B8G8R8A8_UNORM_SRGB, DXGI_FORMAT_B8G8R8A8_UNORM_SRGB));
#endif

}  // namespace

// The result follows a numbering of its own and must not be mixed up with DXGI's:
// R16G16B16A16_FLOAT is 10 going in and 4 coming out. Several DXGI formats can share one code, so
// the mapping cannot be reversed.
std::uint32_t NativeFfxSurfaceFormat(std::uint32_t dxgi_format) {
  switch (dxgi_format) {
    case R32G32B32A32_TYPELESS: return 1;
    case R32G32B32A32_UINT: return 2;
    case R32G32B32A32_FLOAT: return 3;
    case R16G16B16A16_FLOAT: return 4;
    case R32G32_FLOAT: return 6;
    // The two X formats view the stencil plane of a depth-stencil texture, which holds 8-bit
    // integers, hence the code of R8_UINT.
    case X32_TYPELESS_G8X24_UINT: case X24_TYPELESS_G8_UINT: case R8_UINT: return 7;
    // The whole 24-bit depth family is described as one 32-bit integer channel.
    case R32_UINT: case R24G8_TYPELESS: case D24_UNORM_S8_UINT: case R24_UNORM_X8_TYPELESS: return 8;
    case R8G8B8A8_TYPELESS: return 9;
    case R8G8B8A8_UNORM: return 10;
    case R8G8B8A8_SNORM: return 11;
    case R8G8B8A8_UNORM_SRGB: return 12;
    case B8G8R8A8_TYPELESS: return 13;
    case B8G8R8A8_UNORM: return 14;
    case B8G8R8A8_UNORM_SRGB: return 15;
    case R11G11B10_FLOAT: return 16;
    case R10G10B10A2_UNORM: return 17;
    case R16G16_FLOAT: return 18;
    case R16G16_UINT: return 19;
    case R16_FLOAT: return 21;
    case R16_UINT: return 22;
    case R16_UNORM: case D16_UNORM: return 23;
    case R16_SNORM: return 24;
    case R8_UNORM: case A8_UNORM: return 25;
    case R8G8_UNORM: return 26;
    case R8G8_UINT: return 27;
    // Depth held as a 32-bit float reads like R32_FLOAT, with or without stencil beside it.
    // R32_TYPELESS is kept apart and returns 37.
    case R32G8X24_TYPELESS: case D32_FLOAT_S8X24_UINT: case R32_FLOAT_X8X24_TYPELESS: case D32_FLOAT:
    case R32_FLOAT: return 28;
    case R9G9B9E5_SHAREDEXP: return 29;
    case R16G16B16A16_TYPELESS: return 30;
    case R32G32_TYPELESS: return 31;
    case R10G10B10A2_TYPELESS: return 32;
    case R16G16_TYPELESS: return 33;
    case R16_TYPELESS: return 34;
    case R8_TYPELESS: return 35;
    case R8G8_TYPELESS: return 36;
    case R32_TYPELESS: return 37;
    default: return 0;
  }
}

// The result is a bit set: 36 is the depth bit 4 plus 32 for stencil. The choice goes by format
// alone, so R32_TYPELESS gives 0 even on a texture that is used for depth.
std::uint32_t NativeFfxFormatUsage(std::uint32_t dxgi_format) {
  switch (dxgi_format) {
    case D32_FLOAT_S8X24_UINT: case D24_UNORM_S8_UINT: return 36;  // depth and stencil target
    case D32_FLOAT: case D16_UNORM: return 4;                       // depth target
    default: return 0;                                              // read-only
  }
}

}  // namespace qel::native
