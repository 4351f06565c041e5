#pragma once

// The demo title's own mesh as the mesh routine draws it: a vertex and an
// index model buffer made from the mesh record at start (the
// guest's constructors, so the buffers are the model buffers of a real
// title), bound through the device's setters with the record's declaration
// before the indexed draw. Once a run, between frames, the title copies
// the mesh's vertices in another colour into the vertex buffer through the
// buffers' copy routine.

#include <cstdint>

namespace qel::demo {

inline constexpr std::uint32_t kMeshDrawVertexBufferAddress = 0x82081000;
inline constexpr std::uint32_t kMeshDrawIndexBufferAddress = 0x82081080;
inline constexpr std::uint32_t kMeshDrawBufferObjectsSize = 0x100;
// The record the buffers were made from (0: none yet).
inline constexpr std::uint32_t kMeshDrawBuiltRecordAddress = 0x82081100;
inline constexpr std::uint32_t kMeshDrawStateSize = 0x10;

}  // namespace qel::demo
