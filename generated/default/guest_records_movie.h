#pragma once

// The demo title's movie player: every 600 frames, from frame 610 on, it
// plays a 30-frame 1280 x 720 movie over the output. Its decoder writes
// each frame into linear 8-bit Y, U and V planes (two buffers of three),
// locking each plane's texture through the device's lock routine; the
// output post then draws the frame as one fan quad through the immediate
// draw with the middleware's movie shaders. Shared with the tests.

#include <cstdint>

namespace qel::demo {

inline constexpr std::uint32_t kGuestTextureLock = 0x8213B5A0;
inline constexpr std::uint32_t kGuestMovieDecode = 0x8242AF30;
inline constexpr std::uint32_t kGuestMovieDeviceMemoryAllocate = 0x8212F420;
inline constexpr std::uint32_t kMovieDeviceMemoryAttributes = 0x87800000;
// The blend control's and the write enables' setters.
inline constexpr std::uint32_t kGuestMovieBlendSetter = 0x82134F58;
inline constexpr std::uint32_t kGuestMovieWriteEnableSetter = 0x82135B08;
// A lock of a level or texture without rows.
inline constexpr std::uint32_t kMovieLockFailed = 0x80004005;

// Which output posts show a movie frame.
inline constexpr std::uint32_t kMovieFirstFrame = 610;
inline constexpr std::uint32_t kMovieEvery = 600;
inline constexpr std::uint32_t kMovieFrames = 30;
inline constexpr bool MovieFrame(std::uint32_t frame) {
  return frame >= kMovieFirstFrame && (frame - kMovieFirstFrame) % kMovieEvery < kMovieFrames;
}

inline constexpr std::uint32_t kMovieWidth = 1280;
inline constexpr std::uint32_t kMovieHeight = 720;
// The allocation format of a linear 8-bit texture.
inline constexpr std::uint32_t kMoviePlaneFormat = 0x28000002;
// Rows of a linear texture start on 256-byte boundaries.
inline constexpr std::uint32_t kMoviePitchAlignment = 256;
inline constexpr std::uint32_t MoviePlanePitch(std::uint32_t width) {
  return (width + kMoviePitchAlignment - 1) / kMoviePitchAlignment * kMoviePitchAlignment;
}

// The decoder: plane textures at +20 + 8 * plane + 4 * buffer, the current
// buffer at +52, the frame's width and height at +56 and +60, the frames
// decoded at +64.
inline constexpr std::uint32_t kDemoMovieOwnerAddress = 0x82092000;
inline constexpr std::uint32_t kDemoMovieOwnerSize = 0x48;
inline constexpr std::uint32_t kMovieOwnerTexturesOffset = 20;
inline constexpr std::uint32_t kMovieOwnerBufferOffset = 52;
inline constexpr std::uint32_t kMovieOwnerWidthOffset = 56;
inline constexpr std::uint32_t kMovieOwnerHeightOffset = 60;
inline constexpr std::uint32_t kMovieOwnerDecodedOffset = 64;
inline constexpr std::uint32_t MovieOwnerTexture(std::uint32_t plane, std::uint32_t buffer) {
  return kDemoMovieOwnerAddress + kMovieOwnerTexturesOffset + 8 * plane + 4 * buffer;
}

// The decoder's locked-rectangle record: pitch, then the first row.
inline constexpr std::uint32_t kDemoMovieLockAddress = 0x82092080;

// Element list (position and texture coordinate, two floats each, then the
// end element) and the word that keeps its declaration.
inline constexpr std::uint32_t kDemoMovieDeclarationListAddress = 0x820920C0;
inline constexpr std::uint32_t kDemoMovieDeclarationWordAddress = 0x820920F0;
// The movie register block c0..c9 (transform rows, projection rows, params,
// shadow offset), the colour factor (pixel c0) and the quad's four vertices.
inline constexpr std::uint32_t kDemoMovieVertexRegistersAddress = 0x82092100;
inline constexpr std::uint32_t kMovieVertexRegisters = 10;
inline constexpr std::uint32_t kDemoMoviePixelRegistersAddress = 0x820921C0;
inline constexpr std::uint32_t kDemoMovieVerticesAddress = 0x820921E0;
inline constexpr std::uint32_t kMovieVertexCount = 4;
inline constexpr std::uint32_t kMovieVertexStride = 16;
inline constexpr std::uint32_t kMovieTriangleFan = 5;
// The movie's viewport (the canvas, depth 0 to 1) and the scene's, kept
// while the movie draws; six words each.
inline constexpr std::uint32_t kDemoMovieViewportAddress = 0x82092240;
inline constexpr std::uint32_t kDemoMovieSavedViewportAddress = 0x82092260;

// Plane textures, 0x40 bytes each: state word 0, width at +4, height at +8,
// pitch at +12, the texels at +16, the fetch header at +28. The pool's
// count of records made follows them.
inline constexpr std::uint32_t kDemoMoviePlaneTexturesAddress = 0x82092300;
inline constexpr std::uint32_t kMoviePlaneTextureSize = 0x40;
inline constexpr std::uint32_t kMoviePlaneTextureCount = 6;
inline constexpr std::uint32_t kMoviePlaneWidthOffset = 4;
inline constexpr std::uint32_t kMoviePlaneHeightOffset = 8;
inline constexpr std::uint32_t kMoviePlanePitchOffset = 12;
inline constexpr std::uint32_t kMoviePlaneTexelsOffset = 16;
inline constexpr std::uint32_t kDemoMoviePlanesMadeAddress = 0x82092480;
inline constexpr std::uint32_t kDemoMovieRecordsEnd = 0x82092484;

// The middleware's handles of the movie's vertex and pixel shaders.
inline constexpr std::uint32_t kMovieVertexShaderHandleIndex = 4;
inline constexpr std::uint32_t kMoviePixelShaderHandleIndex = 5;
// Return addresses of the output post's movie calls.
inline constexpr std::uint32_t kDemoMovieCallsReturn = 0x821A8A10;

// The decoded picture: the luma rises in eight steps across, the blue
// difference in four steps down, the red difference in eight steps across.
inline constexpr std::uint8_t MovieLuma(std::uint32_t x) { return static_cast<std::uint8_t>(32 + 24 * (x / 160)); }
inline constexpr std::uint8_t MovieBlue(std::uint32_t chroma_y) {
  return static_cast<std::uint8_t>(64 + 32 * (chroma_y / 90));
}
inline constexpr std::uint8_t MovieRed(std::uint32_t chroma_x) {
  return static_cast<std::uint8_t>(96 + 16 * (chroma_x / 80));
}

}  // namespace qel::demo
