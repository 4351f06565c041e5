#pragma once

// The clip-space positions a vertex shader makes for a few triangles,
// captured by stream output from a geometry shader made of the vertex
// shader's own bytecode. Diagnostics; the immediate context's thread.

#include <d3d11.h>

#include <array>
#include <cstdint>
#include <functional>
#include <vector>

#include "native_graphics/shaders/native_compiled_shader.h"

namespace qel::native {

class NativeIndexedMesh;

inline constexpr std::uint32_t kMaxClipCaptureIndices = 96;

// `draw` validates the range again and draws its `count` indices as a point
// list on the context: the stream then holds one position an index, in
// index order, as a triangle list's would (some devices, Wine's among them,
// write nothing for triangles through a vertex shader's stream). The mesh
// passes its own range check and draw. Throws with the refusal's text; no
// stream-output target or geometry shader stays bound on any path.
std::vector<std::array<float, 4>> CaptureNativeClipPositions(ID3D11DeviceContext& context,
                                                             const NativeCompiledShader& shader, std::uint32_t count,
                                                             const std::function<void()>& draw);

// The mesh's triangles first..first+count (base vertex `base`) through the
// bound vertex shader `shader`: the range is validated as triangles, then
// captured as above with the mesh's own context draw.
std::vector<std::array<float, 4>> CaptureClipPositions(const NativeIndexedMesh& mesh, ID3D11DeviceContext& context,
                                                       const NativeCompiledShader& shader, std::uint32_t first,
                                                       std::uint32_t count, std::int32_t base);

}  // namespace qel::native
