// Buffers, meshes and the immediate mesh cache on the Direct3D 11 back end,
// with a vertex shader compiled and reflected by the effect compiler. One
// device for the suite.

#include <d3d11.h>
#include <gtest/gtest.h>
#include <wrl/client.h>

#include "native_graphics/backend/d3d11/native_d3d11_backend.h"
#include "native_graphics/resources/native_mesh_cache.h"
#include "native_graphics/resources/native_reflected_shader_inputs.h"
#include "native_graphics/shaders/native_effect_compiler.h"
#include "resources/mesh_test_fixture.h"

namespace qel::native::test {
namespace {

// The shader takes three inputs while the guest declaration used here supplies two, position and
// colour. The mesh has to make up TEXCOORD0 before the device will accept its layout, and both the
// 44-byte host stride and the refusal test below rest on that.
constexpr char kVertexSource[] = R"(
struct Input { float3 position : POSITION; float4 color : COLOR; float2 uv : TEXCOORD0; };
struct Output { float4 position : SV_Position; float4 color : COLOR; };
Output VS_Main(Input input) {
  Output output;
  output.position = float4(input.position, 1.0);
  output.color = input.color + float4(input.uv, 0.0, 0.0);
  return output;
}
)";

class NativeMeshD3D11Test : public ::testing::Test {
 protected:
  // The backend comes first because the compile call needs its device. Both objects are static
  // since gtest makes a new fixture object for every test, and this runs before the first of them,
  // so the inputs member can read shader_ while the fixture is being constructed.
  static void SetUpTestSuite() {
    backend_ = CreateNativeD3D11Backend({0, 0});
    Effect effect;
    effect.hlsl = kVertexSource;
    const GuestShaderEntry entry{0, "VS_Main", "vs_3_0"};
    shader_ = std::make_unique<NativeCompiledShader>(
        CompileGuestEffectEntry(NativeD3D11Device(backend_.get()), effect, entry, std::filesystem::path(), false));
  }
  // Releases in the reverse order of set-up, so the shader compiled with this device goes before
  // the backend that supplied the device.
  static void TearDownTestSuite() {
    shader_.reset();
    backend_.reset();
  }

  ID3D11Device& Device() { return *NativeD3D11Device(backend_.get()); }
  // GetImmediateContext hands out an added reference, which the empty ComPtr takes over and later
  // releases. Callers must keep the returned pointer for as long as they use the context.
  Microsoft::WRL::ComPtr<ID3D11DeviceContext> Immediate() {
    Microsoft::WRL::ComPtr<ID3D11DeviceContext> context;
    Device().GetImmediateContext(context.GetAddressOf());
    return context;
  }
  // 16 is the guest stride, 12 bytes of position and 4 of packed colour, and 2 is the index size
  // in bytes.
  std::unique_ptr<NativeIndexedMesh> Mesh(bool dynamic) {
    return std::make_unique<NativeIndexedMesh>(*backend_, View(), declaration, 16, vertices, indices, 2, dynamic,
                                               nullptr, nullptr, nullptr, 0, nullptr);
  }
  NativeMeshShader View() { return NativeMeshShaderOf(*shader_, inputs); }

  static std::unique_ptr<NativeRenderBackend> backend_;
  static std::unique_ptr<NativeCompiledShader> shader_;
  NativeReflectedShaderInputs inputs{shader_->reflection.Get()};
  std::vector<std::uint8_t> declaration = demo::GuestColoredVertexDeclaration();
  std::vector<std::uint8_t> vertices = ColoredVertices(4);
  std::vector<std::uint8_t> indices = demo::GuestQuadIndices16();
};

std::unique_ptr<NativeRenderBackend> NativeMeshD3D11Test::backend_;
std::unique_ptr<NativeCompiledShader> NativeMeshD3D11Test::shader_;

TEST_F(NativeMeshD3D11Test, BuildsBuffersAndTheInputLayoutOnTheDevice) {
  std::uint32_t count = 0;
  ASSERT_TRUE(inputs.ReadCount(count));
  ASSERT_EQ(count, 3u);
  NativeShaderInputParameter parameter;
  ASSERT_TRUE(inputs.ReadParameter(2, parameter));
  EXPECT_EQ(parameter.semantic_name, "TEXCOORD");
  EXPECT_EQ(parameter.component_type, 3u);
  // Valid indices are 0 to 2, so 3 is one past the end and has to give false rather than a
  // parameter.
  EXPECT_FALSE(inputs.ReadParameter(3, parameter));

  auto mesh = Mesh(false);
  EXPECT_NE(mesh->vertex_buffer()->d3d11_buffer(), nullptr);
  EXPECT_NE(mesh->index_buffer()->d3d11_buffer(), nullptr);
  EXPECT_NE(mesh->d3d11_input_layout(), nullptr);
  // Position takes 12 bytes, the colour widened to four floats takes 16, and the default for
  // TEXCOORD0 another 16, which makes 44 from a guest vertex of 16.
  EXPECT_EQ(mesh->host_stride(), 44u);
  const auto context = Immediate();
  mesh->DrawTrianglesOnContext(*context.Get(), 0, 6, 0);
  Microsoft::WRL::ComPtr<ID3D11InputLayout> bound;
  context->IAGetInputLayout(bound.GetAddressOf());
  EXPECT_EQ(bound.Get(), mesh->d3d11_input_layout());
  // Base 1 moves the index 3 at position 5 to vertex 4, one past the last of the four vertices, so
  // the draw is refused. The same six indices passed above with base 0.
  EXPECT_EQ(ErrorOf([&] { mesh->DrawTrianglesOnContext(*context.Get(), 0, 6, 1); }),
            "native mesh index outside vertex buffer: index=3 base=1 vertices=4 at=5");
}

TEST_F(NativeMeshD3D11Test, ALayoutTheShaderRefusesIsExplained) {
  // A signature that hides the shader's TEXCOORD0, so that no default is made for it.
  NativeListedShaderInputs partial({FloatInput("POSITION"), FloatInput("COLOR")});
  NativeMeshShader view = View();
  // The view keeps the compiled bytecode, which still wants TEXCOORD0, and only the signature is
  // swapped. The layout is then built with two elements, and the device refuses it because it
  // checks the elements against the bytecode. The view holds a pointer, so partial has to outlive
  // it.
  view.signature = &partial;
  const std::string error = ErrorOf([&] {
    NativeIndexedMesh(*backend_, view, declaration, 16, vertices, indices, 2, false, nullptr, nullptr, nullptr, 0,
                      nullptr);
  });
  // rfind with position 0 can match only at the start, so this is a prefix test. The digits of the
  // HRESULT are left open.
  EXPECT_EQ(error.rfind("native mesh shader input layout mismatch: entry=VS_Main HRESULT=0x", 0), 0u) << error;
  EXPECT_NE(error.find("required=[POSITION0:type=3"), std::string::npos) << error;
}

TEST_F(NativeMeshD3D11Test, ContextPathsNeedTheOwningImmediateContext) {
  auto immutable = Mesh(false);
  auto dynamic = Mesh(true);
  ColoredMesh elsewhere(Indices16({0, 1, 2}), 4, true);
  Microsoft::WRL::ComPtr<ID3D11DeviceContext> deferred;
  // This context belongs to the right device but is not immediate, while the one from
  // other_backend is immediate but belongs to another device. Together they show that both
  // conditions are checked.
  ASSERT_HRESULT_SUCCEEDED(Device().CreateDeferredContext(0, deferred.GetAddressOf()));
  std::unique_ptr<NativeRenderBackend> other_backend = CreateNativeD3D11Backend({0, 0});
  Microsoft::WRL::ComPtr<ID3D11DeviceContext> other;
  NativeD3D11Device(other_backend.get())->GetImmediateContext(other.GetAddressOf());
  const auto context = Immediate();
  std::vector<std::uint8_t> update = ColoredVertices(4);
  // One flipped bit makes the update differ from the bytes the dynamic mesh was built with. With
  // equal bytes, the check after the accepted update would prove nothing.
  update[0] ^= 0x40;
  struct Case {
    NativeIndexedMesh* mesh;
    ID3D11DeviceContext* context;
    const char* message;
  };
  const Case cases[] = {
      {immutable.get(), context.Get(), "cannot update immutable native mesh"},
      {elsewhere.mesh.get(), context.Get(),
       "this mesh's vertices are not on a D3D11 backend and cannot be updated through a context"},
      {dynamic.get(), deferred.Get(), "native mesh update requires owning immediate context"},
      {dynamic.get(), other.Get(), "native mesh update requires owning immediate context"},
  };
  for (const Case& c : cases) {
    // The bytes are taken before the call and compared after it, because a refused update must
    // leave the mesh's guest bytes as they were.
    const NativeGuestBytes before = c.mesh->vertex_buffer()->guest_bytes();
    EXPECT_EQ(ErrorOf([&] { c.mesh->UpdateVerticesOnContext(*c.context, update); }), c.message);
    EXPECT_EQ(c.mesh->vertex_buffer()->guest_bytes(), before);
  }
  // The same bytes go through with the owning immediate context, so the last two refusals came
  // from the context and not from the update.
  dynamic->UpdateVerticesOnContext(*context.Get(), update);
  EXPECT_TRUE(dynamic->vertex_buffer()->SameBytes(update));

  // A mesh of another back end (the recording one stands for Direct3D 12:
  // neither has Direct3D 11 objects) is refused before the context is touched.
  context->IASetInputLayout(nullptr);
  EXPECT_EQ(ErrorOf([&] { elsewhere.mesh->DrawTrianglesOnContext(*context.Get(), 0, 3, 0); }),
            "this mesh is not on a D3D11 backend and cannot be drawn through a context");
  Microsoft::WRL::ComPtr<ID3D11InputLayout> bound;
  context->IAGetInputLayout(bound.GetAddressOf());
  EXPECT_EQ(bound.Get(), nullptr);
}

// The key stays the same while the vertex bytes change, so the second Acquire finds the entry and
// has to rewrite its buffer instead of building a new mesh. The request sets no recorder, which is
// enough here, while the Direct3D 12 test expects the same step to be refused.
TEST_F(NativeMeshD3D11Test, TheImmediateCacheUpdatesDynamicVerticesInPlace) {
  NativeMeshCache cache(0x400000, 256, true);
  const NativeMeshKey key{{1, 2, 0, 0, 0}};
  NativeMeshRequest request;
  request.declaration = declaration;
  request.guest_stride = 16;
  request.vertices = vertices;
  request.indices = indices;
  request.index_size = 2;
  NativeIndexedMesh* mesh = cache.Acquire(*backend_, View(), key, request);
  // Release returns the count that is left, so this pair reads the reference count and leaves it
  // unchanged. shader_ accounts for one reference, and the second has to come from the cache
  // entry.
  const ULONG held = [&] {
    shader_->bytecode->AddRef();
    return shader_->bytecode->Release();
  }();
  EXPECT_GE(held, 2u);  // the entry holds the bytecode
  std::vector<std::uint8_t> update = ColoredVertices(4);
  update[0] ^= 0x40;
  request.vertices = update;
  EXPECT_EQ(cache.Acquire(*backend_, View(), key, request), mesh);
  EXPECT_EQ(cache.counters().updates, 1u);
  EXPECT_TRUE(mesh->vertex_buffer()->SameBytes(update));
}

}  // namespace
}  // namespace qel::native::test
