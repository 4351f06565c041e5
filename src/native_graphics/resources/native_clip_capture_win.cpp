/*
 * Reads back the clip positions of a small draw by streaming them from the GPU. The request and
 * the context's bindings are checked first, then a stream-output shader, a GPU buffer, a staging
 * copy and a statistics query are created. The caller's draw runs inside a scope that binds the
 * stream, and the result is copied out once the query confirms every vertex was written. The mesh
 * variant supplies the range check and a point-list draw to the same path.
 */
#include "native_graphics/resources/native_clip_capture.h"

#include <windows.h>

#include <cstring>
#include <string>
#include <stdexcept>

#include "native_graphics/backend/d3d11/native_d3d11_ref.h"
#include "native_graphics/resources/native_indexed_mesh.h"

namespace qel::native {
namespace {

// Unbinds the geometry shader and the stream-output target however the
// capture ends.
class StreamOutputBinding {
 public:
  // The slot starts writing at offset 0, so each capture fills its buffer from the beginning.
  StreamOutputBinding(ID3D11DeviceContext& context, ID3D11GeometryShader* shader, ID3D11Buffer* buffer)
      : context_(context) {
    const UINT offset = 0;
    context_.GSSetShader(shader, nullptr, 0);
    context_.SOSetTargets(1, &buffer, &offset);
  }
  ~StreamOutputBinding() {
    // Restores to nothing bound, not to earlier bindings. That is correct because the capture
    // refuses to start when a geometry shader or stream-output target is already bound.
    ID3D11Buffer* none = nullptr;
    const UINT offset = 0;
    context_.SOSetTargets(1, &none, &offset);
    context_.GSSetShader(nullptr, nullptr, 0);
  }
  StreamOutputBinding(const StreamOutputBinding&) = delete;
  StreamOutputBinding& operator=(const StreamOutputBinding&) = delete;

 private:
  ID3D11DeviceContext& context_;
};

}  // namespace

std::vector<std::array<float, 4>> CaptureNativeClipPositions(ID3D11DeviceContext& context,
                                                             const NativeCompiledShader& shader, std::uint32_t count,
                                                             const std::function<void()>& draw) {
  if (count > kMaxClipCaptureIndices || shader.stage != 0 || !shader.bytecode || !shader.reflection) {
    throw std::runtime_error("invalid native clip capture request");
  }
  D3D11Ref<ID3D11VertexShader> bound_vertex;
  D3D11Ref<ID3D11GeometryShader> bound_geometry;
  context.VSGetShader(&bound_vertex, nullptr, nullptr);
  context.GSGetShader(&bound_geometry, nullptr, nullptr);
  // The stream shader is built from this shader's bytecode and fed by the bound vertex shader, so
  // the two must be the same object for the output signatures to match.
  if (!bound_vertex || bound_vertex.Get() != shader.vertex_shader.Get() || bound_geometry) {
    throw std::runtime_error("native clip capture requires the bound VS and no GS");
  }
  std::array<ID3D11Buffer*, 4> targets{};
  context.SOGetTargets(static_cast<UINT>(targets.size()), targets.data());
  bool any_target = false;
  // SOGetTargets adds a reference to each buffer it returns, so the loop visits all four slots and
  // does not stop at the first one found.
  for (ID3D11Buffer* target : targets) {
    if (target != nullptr) {
      any_target = true;
      target->Release();
    }
  }
  if (any_target) throw std::runtime_error("native clip capture requires no SO targets");

  D3D11_SHADER_DESC desc{};
  if (FAILED(shader.reflection->GetDesc(&desc))) throw std::runtime_error("clip capture reflection failed");
  D3D11_SIGNATURE_PARAMETER_DESC position{};
  bool found = false;
  for (UINT at = 0; at < desc.OutputParameters && !found; ++at) {
    D3D11_SIGNATURE_PARAMETER_DESC parameter{};
    if (FAILED(shader.reflection->GetOutputParameterDesc(at, &parameter))) {
      throw std::runtime_error("clip capture signature failed");
    }
    // The position is found by its system value, not by its name or its place in the signature.
    if (parameter.SystemValueType == D3D_NAME_POSITION) {
      position = parameter;
      found = true;
    }
  }
  // Mask 0xF means all four components are present, which the fixed 16-byte stride and the
  // four-float result rely on.
  if (!found || position.Mask != 0xF || position.ComponentType != D3D_REGISTER_COMPONENT_FLOAT32) {
    throw std::runtime_error("clip capture requires float4 SV_POSITION");
  }

  D3D11Ref<ID3D11Device> device;
  context.GetDevice(&device);
  // One entry: stream 0, the position's semantic, components 0 to 3, output slot 0. The name
  // pointer belongs to the reflection object, which must stay alive until the shader is created.
  const D3D11_SO_DECLARATION_ENTRY entry = {0, position.SemanticName, position.SemanticIndex, 0, 4, 0};
  const UINT stride = 16;
  D3D11Ref<ID3D11GeometryShader> stream_shader;
  if (FAILED(device->CreateGeometryShaderWithStreamOutput(shader.bytecode->GetBufferPointer(),
                                                          shader.bytecode->GetBufferSize(), &entry, 1, &stride, 1,
                                                          D3D11_SO_NO_RASTERIZED_STREAM, nullptr, &stream_shader)) ||
      !stream_shader) {
    throw std::runtime_error("clip capture stream shader creation failed");
  }
  // Each vertex takes four floats of 4 bytes. The index limit keeps this small: 96 indices need
  // 1536 bytes.
  const UINT bytes = count * 16;
  D3D11_BUFFER_DESC buffer_desc{};
  buffer_desc.ByteWidth = bytes;
  buffer_desc.Usage = D3D11_USAGE_DEFAULT;
  buffer_desc.BindFlags = D3D11_BIND_STREAM_OUTPUT;
  D3D11Ref<ID3D11Buffer> stream;
  // A count of zero passes the first check and is refused here, before a zero-sized buffer is
  // requested.
  if (bytes == 0 || FAILED(device->CreateBuffer(&buffer_desc, nullptr, &stream)) || !stream) {
    throw std::runtime_error("clip capture stream allocation failed");
  }
  // The description is reused with the same size, since CopyResource needs both buffers to match.
  // The CPU cannot map the default-usage stream buffer, hence the second one.
  buffer_desc.Usage = D3D11_USAGE_STAGING;
  buffer_desc.BindFlags = 0;
  buffer_desc.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
  D3D11Ref<ID3D11Buffer> staging;
  if (FAILED(device->CreateBuffer(&buffer_desc, nullptr, &staging)) || !staging) {
    throw std::runtime_error("clip capture staging allocation failed");
  }
  // What the stream wrote, so that a device whose stream output writes
  // nothing is reported instead of answering zeros.
  const D3D11_QUERY_DESC query_desc = {D3D11_QUERY_SO_STATISTICS_STREAM0, 0};
  D3D11Ref<ID3D11Query> statistics;
  if (FAILED(device->CreateQuery(&query_desc, &statistics)) || !statistics) {
    throw std::runtime_error("clip capture statistics query failed");
  }
  {
    // The inner block ends the binding before the stream is read, and the destructor also runs if
    // the draw throws.
    StreamOutputBinding binding(context, stream_shader.Get(), stream.Get());
    context.Begin(statistics.Get());
    draw();
    context.End(statistics.Get());
  }
  D3D11_QUERY_DATA_SO_STATISTICS written{};
  context.Flush();
  // A diagnostic path: wait for the GPU, at most about five seconds.
  HRESULT state = S_FALSE;
  // S_FALSE means the result is not ready yet. Any other code, including a device error, ends the
  // loop at once, and the check below rejects both an error and a timeout.
  for (int attempt = 0; attempt < 5000 && state == S_FALSE; ++attempt) {
    state = context.GetData(statistics.Get(), &written, sizeof(written), 0);
    if (state == S_FALSE) Sleep(1);
  }
  if (state != S_OK) throw std::runtime_error("clip capture statistics query failed");
  // With a point list each index yields one primitive, so the primitive count can be compared
  // directly with the index count.
  if (written.NumPrimitivesWritten < count) {
    throw std::runtime_error("clip capture stream output incomplete: " + std::to_string(written.NumPrimitivesWritten) +
                             " of " + std::to_string(count) + " vertices written");
  }
  context.CopyResource(staging.Get(), stream.Get());
  D3D11_MAPPED_SUBRESOURCE mapped{};
  // Map without the do-not-wait flag blocks until the copy has finished.
  if (FAILED(context.Map(staging.Get(), 0, D3D11_MAP_READ, 0, &mapped))) {
    throw std::runtime_error("clip capture readback failed");
  }
  std::vector<std::array<float, 4>> positions(count);
  std::memcpy(positions.data(), mapped.pData, bytes);
  context.Unmap(staging.Get(), 0);
  return positions;
}

std::vector<std::array<float, 4>> CaptureClipPositions(const NativeIndexedMesh& mesh, ID3D11DeviceContext& context,
                                                       const NativeCompiledShader& shader, std::uint32_t first,
                                                       std::uint32_t count, std::int32_t base) {
  // Checked here so that a bad range fails before any device object is created, and again in the
  // callback right before the draw.
  mesh.ValidateTriangles(first, count, base);
  return CaptureNativeClipPositions(context, shader, count, [&] {
    mesh.ValidateTriangles(first, count, base);
    mesh.DrawOnContext(context, first, count, base, D3D11_PRIMITIVE_TOPOLOGY_POINTLIST);
  });
}

}  // namespace qel::native
