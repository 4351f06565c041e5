/*
 * Gives mesh tests a back end, a recorder and a vertex shader whose effects can be read back as
 * plain values. MeshTestBackend hands out numbered MeshTestBuffers, and MeshTestRecorder writes
 * those numbers into its lines, so a test can follow a buffer from creation to the draw that uses
 * it. The recorder casts each buffer it is given to MeshTestBuffer without a check, so it must
 * only see buffers of that type.
 */
#pragma once

// A back end whose buffers keep their bytes and whose recorder writes each
// call as a line of text: tests and benchmarks of buffers, meshes and the
// mesh cache check what was created and recorded.

#include <cstdint>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "native_graphics/backend/native_render_backend.h"
#include "native_graphics/resources/native_mesh_shader.h"
#include "test_support/fake_render_backend.h"
#include "test_support/null_recorder.h"

namespace qel::native::testing {

class MeshTestBuffer final : public NativeBackendBuffer {
 public:
  MeshTestBuffer(int buffer_id, const NativeBackendBufferDesc& buffer_desc, NativeByteSpan initial)
      : id(buffer_id), desc(buffer_desc), bytes(initial.begin(), initial.end()) {}
  // Answers the described size, not bytes.size(); the two differ when a buffer is created without
  // initial bytes.
  std::uint64_t Size() const override { return desc.size; }
  const int id;
  const NativeBackendBufferDesc desc;
  std::vector<std::uint8_t> bytes;
};

class MeshTestBackend final : public FakeRenderBackend {
 public:
  explicit MeshTestBackend(std::string name = "fake") : FakeRenderBackend(std::move(name)) {}

  std::unique_ptr<NativeBackendBuffer> CreateBuffer(const NativeBackendBufferDesc& desc,
                                                    NativeByteSpan initial) override {
    // Counts attempts, failed ones too, and doubles as the next id. Ids therefore start at 1, and
    // a failure between two successes leaves them 1 and 3. A failed attempt does not touch
    // last_desc.
    ++buffers_created;
    if (fail_buffers) return nullptr;
    last_desc = desc;
    return std::make_unique<MeshTestBuffer>(buffers_created, desc, initial);
  }

  int buffers_created = 0;
  bool fail_buffers = false;
  NativeBackendBufferDesc last_desc;
};

// The static_cast is unchecked: a buffer of another class here is undefined behaviour.
inline int BufferId(const NativeBackendBuffer& buffer) { return static_cast<const MeshTestBuffer&>(buffer).id; }
inline const std::vector<std::uint8_t>& BufferBytes(const NativeBackendBuffer& buffer) {
  return static_cast<const MeshTestBuffer&>(buffer).bytes;
}

// Calls not overridden here leave no line, so a test that compares the whole of calls sees only
// the kinds listed below.
class MeshTestRecorder final : public NullRecorder {
 public:
  std::vector<std::string> calls;
  std::vector<std::uint8_t> transient;  // the last transient vertices

  void SetPipeline(NativeBackendPipeline&) override { Log("pipeline"); }
  void SetVertexBuffer(std::uint32_t slot, NativeBackendBuffer& buffer, std::uint32_t stride,
                       std::uint32_t offset) override {
    Log("vertices slot=", slot, " buffer=", BufferId(buffer), " stride=", stride, " offset=", offset);
  }
  void SetIndexBuffer(NativeBackendBuffer& buffer, bool indices32, std::uint32_t offset) override {
    Log("indices buffer=", BufferId(buffer), " 32=", indices32, " offset=", offset);
  }
  void SetTransientVertices(std::uint32_t slot, NativeByteSpan bytes, std::uint32_t stride) override {
    // Copied, because the span need not outlive the call; each call replaces the previous bytes.
    transient.assign(bytes.begin(), bytes.end());
    Log("transient slot=", slot, " bytes=", bytes.size(), " stride=", stride);
  }
  // Logs the same line as the span form, so a test cannot tell which one was used. The caller's
  // vector is left as it was.
  void SetTransientVerticesVector(std::uint32_t slot, std::vector<std::uint8_t>& bytes, std::uint32_t stride) override {
    SetTransientVertices(slot, bytes, stride);
  }
  void SetTopology(NativeBackendTopology topology) override { Log("topology ", static_cast<int>(topology)); }
  void Draw(std::uint32_t count, std::uint32_t first) override { Log("draw ", count, " ", first); }
  // A quad of six indices from the start gives "indexed 6 0 0".
  void DrawIndexed(std::uint32_t count, std::uint32_t first, std::int32_t base) override {
    Log("indexed ", count, " ", first, " ", base);
  }
  void DrawIndexedInstanced(std::uint32_t count, std::uint32_t instances, std::uint32_t first, std::int32_t base,
                            std::uint32_t first_instance) override {
    Log("instanced ", count, " x", instances, " ", first, " ", base, " ", first_instance);
  }
  void UpdateBuffer(NativeBackendBuffer& buffer, std::uint32_t offset, NativeByteSpan bytes) override {
    auto& target = static_cast<MeshTestBuffer&>(buffer).bytes;
    target.assign(bytes.begin(), bytes.end());
    Log("update buffer=", BufferId(buffer), " offset=", offset, " bytes=", bytes.size());
  }

 private:
  // Streams the parts with nothing between them, so the spaces must be in the literals. A bool
  // prints as 0 or 1.
  template <typename... Parts>
  void Log(const Parts&... parts) {
    std::ostringstream line;
    (line << ... << parts);
    calls.push_back(line.str());
  }
};

// A vertex shader made by hand: bytecode bytes and a listed input signature.
struct MeshTestShader {
  explicit MeshTestShader(std::vector<NativeShaderInputParameter> parameters = {}) : inputs(std::move(parameters)) {}
  // The view points into this object: bytecode_identity is the address of the bytes and signature
  // that of inputs. The shader must stay alive and in place while a view is in use. Two shaders
  // with equal bytes still have different identities, and clearing reflected gives a view with no
  // signature.
  NativeMeshShader View() const {
    NativeMeshShader view;
    view.vertex = vertex;
    view.entry_name = "VS_Main";
    view.bytecode_identity = bytecode.data();
    view.bytecode = bytecode;
    view.signature = reflected ? &inputs : nullptr;
    return view;
  }
  std::vector<std::uint8_t> bytecode = std::vector<std::uint8_t>(16, 0xAB);
  NativeListedShaderInputs inputs;
  bool vertex = true;
  bool reflected = true;
};

// Parameters made here differ only in name and index.
inline NativeShaderInputParameter FloatInput(std::string name, std::uint32_t index = 0) {
  return {std::move(name), index, 0, 3, 0xF, 0xF};
}

}  // namespace qel::native::testing
