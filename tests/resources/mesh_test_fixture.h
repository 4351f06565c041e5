#pragma once

// Small builders shared by the buffer, mesh and cache tests.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "guest_records.h"
#include "native_graphics/resources/native_indexed_mesh.h"
#include "test_support/recording_mesh_backend.h"

namespace qel::native::test {

using testing::FloatInput;
using testing::MeshTestBackend;
using testing::MeshTestRecorder;
using testing::MeshTestShader;

// The message of the std::runtime_error that `action` throws, or "" when it
// returns.
inline std::string ErrorOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const std::runtime_error& error) {
    return error.what();
  }
  return "";
}

inline std::vector<std::uint8_t> Indices16(std::initializer_list<std::uint16_t> values) {
  demo::BigEndianWriter out;
  for (std::uint16_t value : values) out.U16(value);
  return out.Take();
}

// `count` coloured vertices, vertex i at (i, 2i, 3i) with colour 0xFF000000 | i.
inline std::vector<std::uint8_t> ColoredVertices(std::uint32_t count) {
  demo::BigEndianWriter out;
  for (std::uint32_t i = 0; i < count; ++i) {
    const float f = static_cast<float>(i);
    demo::WriteGuestColoredVertex(out, f, 2 * f, 3 * f, 0xFF000000u | i);
  }
  return out.Take();
}

inline float FloatAt(const std::vector<std::uint8_t>& bytes, std::size_t offset) {
  float value;
  std::memcpy(&value, bytes.data() + offset, 4);
  return value;
}

inline std::uint32_t WordAt(const std::vector<std::uint8_t>& bytes, std::size_t offset) {
  std::uint32_t value;
  std::memcpy(&value, bytes.data() + offset, 4);
  return value;
}

// A coloured-vertex mesh (POSITION float3, COLOR packed; shader inputs
// POSITION0 and COLOR0) on a recording back end.
struct ColoredMesh {
  explicit ColoredMesh(std::vector<std::uint8_t> guest_indices, std::uint32_t vertex_count = 4, bool dynamic = false)
      : indices(std::move(guest_indices)), vertices(ColoredVertices(vertex_count)) {
    mesh = std::make_unique<NativeIndexedMesh>(backend, shader.View(), declaration, demo::kGuestMeshVertexStride,
                                               vertices, indices, 2, dynamic, nullptr, nullptr, nullptr, 0, nullptr);
  }
  MeshTestBackend backend;
  MeshTestShader shader{{FloatInput("POSITION"), FloatInput("COLOR")}};
  std::vector<std::uint8_t> declaration = demo::GuestColoredVertexDeclaration();
  std::vector<std::uint8_t> indices;
  std::vector<std::uint8_t> vertices;
  std::unique_ptr<NativeIndexedMesh> mesh;
};

}  // namespace qel::native::test
