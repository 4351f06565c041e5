/*
 * Compiles the font, movie and XUI shader sources on a real Direct3D 11 device and checks them in
 * two ways. Reflection confirms the constant offsets and the resource names, and small draws
 * compare pixels with values worked out by hand or on the CPU. A test compiles its entries, fills
 * a Draw with buffers and textures under their shader names, and Run binds them, draws one quad
 * and reads back four pixels. The device and its context are shared by the suite, and Run resets
 * the context's state after the draw.
 */
#include <d3d11.h>
#include <d3d11shader.h>
#include <wrl/client.h>

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "native_graphics/shaders/native_effect_compiler.h"
#include "native_graphics/shaders/native_ui_shader_sources.h"

namespace qel::native {
namespace {

using Microsoft::WRL::ComPtr;
using Float4 = std::array<float, 4>;

// Returns a reference into the effect, which must outlive it. A name that is not there throws, so
// a misspelled entry fails the test at once.
const GuestShaderEntry& EntryNamed(const Effect& effect, const std::string& name) {
  for (const GuestShaderEntry& entry : effect.entries) {
    if (entry.name == name) return entry;
  }
  throw std::runtime_error("no entry " + name);
}

// Compiled by Wine's compiler (the only one here), drawn with one device
// for the whole suite into a float target, so values above 1 survive.
class UiShaderSources : public ::testing::Test {
 protected:
  // Asks for feature level 11_0 and nothing lower, in keeping with the vs_5_0 and ps_5_0 profiles
  // the entries use.
  static void SetUpTestSuite() {
    const D3D_FEATURE_LEVEL level = D3D_FEATURE_LEVEL_11_0;
    if (FAILED(D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, 0, &level, 1, D3D11_SDK_VERSION,
                                 &device_, nullptr, &context_))) {
      // An empty device_ is the sign SetUp looks for, so a failed creation must leave it empty.
      device_.Reset();
    }
  }
  // Releases both objects when the suite ends, before the process reaches static destruction.
  static void TearDownTestSuite() {
    context_.Reset();
    device_.Reset();
  }
  void SetUp() override {
    // Skipping in SetUp keeps the test body from running, so the tests and helpers may use device_
    // without checking it.
    if (!device_) GTEST_SKIP() << "D3D11CreateDevice failed: no hardware Direct3D 11 device";
  }

  // The entry is looked up in the same effect that is compiled, so a wrong name throws before the
  // compiler is called.
  static NativeCompiledShader Compile(const Effect& effect, const std::string& name) {
    return CompileGuestEffect(device_.Get(), effect, EntryNamed(effect, name), "ui_effect.fx", false);
  }

  // One Float4 fills one 16-byte constant register, so the size is a multiple of 16, as Direct3D
  // 11 requires. Row n of the list lies at byte 16 * n, which is how the tests match rows to the
  // offsets checked by reflection.
  static ComPtr<ID3D11Buffer> Constants(const std::vector<Float4>& rows) {
    D3D11_BUFFER_DESC desc{};
    desc.ByteWidth = static_cast<UINT>(rows.size() * sizeof(Float4));
    desc.Usage = D3D11_USAGE_DEFAULT;
    desc.BindFlags = D3D11_BIND_CONSTANT_BUFFER;
    const D3D11_SUBRESOURCE_DATA data{rows.data(), 0, 0};
    ComPtr<ID3D11Buffer> buffer;
    if (FAILED(device_->CreateBuffer(&desc, &data, &buffer))) throw std::runtime_error("constant buffer failed");
    return buffer;
  }

  // A single texel gives the same value at any coordinate, so the tests need not care about uv.
  // The last argument is the row pitch: 16 for four floats, 4 for one. The value is copied on
  // creation, so the caller may pass a local.
  static ComPtr<ID3D11ShaderResourceView> Texel(DXGI_FORMAT format, const void* value, UINT bytes) {
    D3D11_TEXTURE2D_DESC desc{};
    desc.Width = desc.Height = 1;
    desc.MipLevels = desc.ArraySize = 1;
    desc.Format = format;
    desc.SampleDesc = {1, 0};
    desc.Usage = D3D11_USAGE_DEFAULT;
    desc.BindFlags = D3D11_BIND_SHADER_RESOURCE;
    const D3D11_SUBRESOURCE_DATA data{value, bytes, 0};
    ComPtr<ID3D11Texture2D> texture;
    ComPtr<ID3D11ShaderResourceView> view;
    if (FAILED(device_->CreateTexture2D(&desc, &data, &texture)) ||
        FAILED(device_->CreateShaderResourceView(texture.Get(), nullptr, &view))) {
      throw std::runtime_error("texel texture failed");
    }
    // The view holds its own reference to the texture, which stays alive after the local pointer
    // is gone.
    return view;
  }

  // The shader pointers own nothing; both shaders must live until Run returns. The map keys and
  // sampler names are the names in the HLSL source, since Run finds the slots by name.
  struct Draw {
    const NativeCompiledShader* vertex = nullptr;
    const NativeCompiledShader* pixel = nullptr;
    std::map<std::string, ComPtr<ID3D11Buffer>> buffers;
    std::map<std::string, ComPtr<ID3D11ShaderResourceView>> textures;
    std::vector<std::string> samplers;
    // When false, the layout has no TEXCOORD, for vertex shaders that take a position alone. The
    // vertices keep their size either way.
    bool with_uv = true;
    // Two triangles over this x range in clip space, taller than the target.
    float left = -1.0f;
    // With right at 0 the quad covers pixels 0 and 1 and leaves 2 and 3 at the clear value, so a
    // shift to the right becomes visible.
    float right = 1.0f;
  };

  // Draws into a 4x1 float target cleared to zero and returns its pixels.
  static std::array<Float4, 4> Run(const Draw& draw) {
    D3D11_TEXTURE2D_DESC desc{};
    desc.Width = 4;
    desc.Height = 1;
    desc.MipLevels = desc.ArraySize = 1;
    desc.Format = DXGI_FORMAT_R32G32B32A32_FLOAT;
    desc.SampleDesc = {1, 0};
    desc.Usage = D3D11_USAGE_DEFAULT;
    desc.BindFlags = D3D11_BIND_RENDER_TARGET;
    ComPtr<ID3D11Texture2D> target;
    ComPtr<ID3D11RenderTargetView> view;
    if (FAILED(device_->CreateTexture2D(&desc, nullptr, &target)) ||
        FAILED(device_->CreateRenderTargetView(target.Get(), nullptr, &view))) {
      throw std::runtime_error("target failed");
    }
    // Pixels the quad misses read back as four zeros. The tests use this to tell an untouched
    // pixel from a black one with alpha.
    const float clear[4] = {0, 0, 0, 0};
    context_->ClearRenderTargetView(view.Get(), clear);

    std::vector<D3D11_INPUT_ELEMENT_DESC> elements = {
        {"POSITION", 0, DXGI_FORMAT_R32G32_FLOAT, 0, 0, D3D11_INPUT_PER_VERTEX_DATA, 0}};
    // Offset 8 skips the two position floats.
    if (draw.with_uv) elements.push_back({"TEXCOORD", 0, DXGI_FORMAT_R32G32_FLOAT, 0, 8, D3D11_INPUT_PER_VERTEX_DATA, 0});
    ComPtr<ID3D11InputLayout> layout;
    // Direct3D checks the layout against the input signature in the vertex shader's bytecode, so
    // the layout has to be made for the shader of this draw.
    if (FAILED(device_->CreateInputLayout(elements.data(), static_cast<UINT>(elements.size()),
                                          draw.vertex->bytecode->GetBufferPointer(),
                                          draw.vertex->bytecode->GetBufferSize(), &layout))) {
      throw std::runtime_error("input layout failed");
    }
    const float l = draw.left, r = draw.right;
    // Each vertex is x, y, u, v with uv at zero. In this order the strip's first triangle runs
    // clockwise, which the default rasterizer state takes as front-facing. Swapping left and right
    // would get the quad culled.
    const float vertices[] = {l, -3, 0, 0, l, 3, 0, 0, r, -3, 0, 0, r, 3, 0, 0};
    D3D11_BUFFER_DESC vb{};
    vb.ByteWidth = sizeof(vertices);
    vb.Usage = D3D11_USAGE_DEFAULT;
    vb.BindFlags = D3D11_BIND_VERTEX_BUFFER;
    const D3D11_SUBRESOURCE_DATA vb_data{vertices, 0, 0};
    ComPtr<ID3D11Buffer> vertex_buffer;
    if (FAILED(device_->CreateBuffer(&vb, &vb_data, &vertex_buffer))) throw std::runtime_error("vertex buffer failed");

    D3D11_SAMPLER_DESC sampler_desc{};
    // Point filtering returns the texel without blending, so the expected values need no allowance
    // for it.
    sampler_desc.Filter = D3D11_FILTER_MIN_MAG_MIP_POINT;
    sampler_desc.AddressU = sampler_desc.AddressV = sampler_desc.AddressW = D3D11_TEXTURE_ADDRESS_CLAMP;
    sampler_desc.MaxLOD = D3D11_FLOAT32_MAX;
    ComPtr<ID3D11SamplerState> sampler;
    if (FAILED(device_->CreateSamplerState(&sampler_desc, &sampler))) throw std::runtime_error("sampler failed");

    // Four floats per vertex, 16 bytes, also when the layout leaves the uv out.
    const UINT stride = 16, offset = 0;
    context_->IASetInputLayout(layout.Get());
    context_->IASetVertexBuffers(0, 1, vertex_buffer.GetAddressOf(), &stride, &offset);
    context_->IASetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY_TRIANGLESTRIP);
    context_->VSSetShader(draw.vertex->vertex_shader.Get(), nullptr, 0);
    context_->PSSetShader(draw.pixel->pixel_shader.Get(), nullptr, 0);
    // A constant buffer goes to whichever stage declares its name, at the slot reflection reports.
    // The lookup fails for a stage that does not use the buffer, and that stage is then passed
    // over.
    for (const auto& [name, buffer] : draw.buffers) {
      D3D11_SHADER_INPUT_BIND_DESC bind{};
      if (SUCCEEDED(draw.vertex->reflection->GetResourceBindingDescByName(name.c_str(), &bind))) {
        context_->VSSetConstantBuffers(bind.BindPoint, 1, buffer.GetAddressOf());
      }
      if (SUCCEEDED(draw.pixel->reflection->GetResourceBindingDescByName(name.c_str(), &bind))) {
        context_->PSSetConstantBuffers(bind.BindPoint, 1, buffer.GetAddressOf());
      }
    }
    // What an entry does not use is not bound.
    D3D11_SHADER_INPUT_BIND_DESC bind{};
    // Textures and samplers are looked up in the pixel shader alone. A test may therefore name
    // resources that some of its pixel entries do not use.
    for (const auto& [name, texture] : draw.textures) {
      if (SUCCEEDED(draw.pixel->reflection->GetResourceBindingDescByName(name.c_str(), &bind))) {
        context_->PSSetShaderResources(bind.BindPoint, 1, texture.GetAddressOf());
      }
    }
    for (const std::string& name : draw.samplers) {
      if (SUCCEEDED(draw.pixel->reflection->GetResourceBindingDescByName(name.c_str(), &bind))) {
        context_->PSSetSamplers(bind.BindPoint, 1, sampler.GetAddressOf());
      }
    }
    // Clip x from -1 to 1 maps onto four pixels with centres at -0.75, -0.25, 0.25 and 0.75. A
    // quad edge at 0 falls between pixels 1 and 2 and never on a centre.
    const D3D11_VIEWPORT viewport{0, 0, 4, 1, 0, 1};
    context_->RSSetViewports(1, &viewport);
    context_->OMSetRenderTargets(1, view.GetAddressOf(), nullptr);
    context_->Draw(4, 0);
    // Unbinds everything, so a buffer or texture that the next draw forgets cannot be filled in by
    // this one.
    context_->ClearState();

    // The description is reused so that size and format match the target, as CopyResource needs. A
    // staging texture may have no bind flags, and the CPU cannot map the render target itself.
    desc.Usage = D3D11_USAGE_STAGING;
    desc.BindFlags = 0;
    desc.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
    ComPtr<ID3D11Texture2D> staging;
    if (FAILED(device_->CreateTexture2D(&desc, nullptr, &staging))) throw std::runtime_error("staging failed");
    context_->CopyResource(staging.Get(), target.Get());
    D3D11_MAPPED_SUBRESOURCE mapped{};
    // Mapping without the do-not-wait flag blocks until the GPU has finished the draw and the
    // copy.
    if (FAILED(context_->Map(staging.Get(), 0, D3D11_MAP_READ, 0, &mapped))) throw std::runtime_error("map failed");
    std::array<Float4, 4> pixels{};
    // The target has one row, so its 4 * 16 = 64 bytes are contiguous and the row pitch does not
    // matter.
    std::memcpy(pixels.data(), mapped.pData, sizeof(pixels));
    context_->Unmap(staging.Get(), 0);
    return pixels;
  }

  // Static, because gtest makes a new fixture object for every test while the device is to last
  // for the suite.
  static inline ComPtr<ID3D11Device> device_;
  static inline ComPtr<ID3D11DeviceContext> context_;
};

void ExpectNear(const Float4& seen, const Float4& expected, const std::string& where) {
  // The tolerance of 0.001 leaves room for GPU rounding. The coefficient test needs a closer
  // comparison and does its own.
  for (int c = 0; c < 4; ++c) EXPECT_NEAR(seen[c], expected[c], 1e-3) << where << " channel " << c;
}

TEST_F(UiShaderSources, EntriesAndConstantOffsetsByReflection) {
  struct Member {
    const char* buffer;
    const char* name;
    UINT offset;
  };
  struct Case {
    Effect effect;
    const char* vertex;
    const char* pixel;
    std::vector<Member> members;
    std::vector<const char*> resources;
  };
  // Offsets are in bytes, and four rows of a matrix take 64. TexScale at 16 and Offset at 24 share
  // one register as two pairs of floats. The rows the drawing tests pass to Constants follow this
  // layout, so a change here has to be made there too.
  const Case cases[] = {
      {FontShaderSource(),
       "FontVertexShader",
       "FontPixelShader",
       {{"FontVertexData", "VertexColor", 0}, {"FontVertexData", "TexScale", 16}, {"FontVertexData", "Offset", 24},
        {"FontVertexData", "Scale", 32}, {"FontPixelData", "ChannelSelector", 0}, {"FontPixelData", "Mask", 16}},
       {"FontTexture", "FontSampler"}},
      {MovieShaderSource(),
       "VS_Movie",
       "PS_Movie",
       {{"MovieVertexData", "TransformRows", 0}, {"MovieVertexData", "ProjectionRows", 64},
        {"MovieVertexData", "Params", 128}, {"MovieVertexData", "ShadowOffset", 144},
        {"MoviePixelData", "ColorFactor", 0}},
       {"YPlane", "UPlane", "VPlane", "YSampler", "USampler", "VSampler"}},
      {XuiShaderSource(),
       "VS_XuiTexture",
       "PS_XuiAlphaMask",
       {{"XuiVertexData", "TransformRows", 0}, {"XuiVertexData", "ProjectionRows", 64},
        {"XuiVertexData", "Params", 128}, {"XuiVertexData", "TextureOffset", 144},
        {"XuiVertexData", "TextureRows", 160}, {"XuiVertexData", "ArithmeticBias", 192},
        {"XuiPixelData", "BrushColor", 0}, {"XuiPixelData", "ColorFactor", 16}},
       {"BrushTexture", "BrushSampler"}},
  };
  for (const Case& test : cases) {
    // Every entry compiles with the device.
    std::map<std::string, NativeCompiledShader> compiled;
    for (const GuestShaderEntry& entry : test.effect.entries) {
      SCOPED_TRACE(entry.name);
      EXPECT_EQ(entry.profile, entry.stage == 0 ? "vs_5_0" : "ps_5_0");
      NativeCompiledShader shader = Compile(test.effect, entry.name);
      // The stage decides which of the two shader objects must exist: stage 0 needs a vertex
      // shader, any other a pixel shader.
      EXPECT_TRUE(entry.stage == 0 ? shader.vertex_shader != nullptr : shader.pixel_shader != nullptr);
      // Kept by name, because the member and resource checks below reflect on entries compiled
      // here.
      compiled.emplace(entry.name, std::move(shader));
    }
    for (const Member& member : test.members) {
      SCOPED_TRACE(std::string(member.buffer) + "." + member.name);
      // The buffer's name picks the stage: "FontVertexData" is looked up in the vertex entry,
      // "FontPixelData" in the pixel entry. A new buffer needs "Vertex" in its name to be checked
      // on the vertex side.
      const bool vertex = std::string(member.buffer).find("Vertex") != std::string::npos;
      ID3D11ShaderReflection* reflection = compiled.at(vertex ? test.vertex : test.pixel).reflection.Get();
      ID3D11ShaderReflectionConstantBuffer* buffer = reflection->GetConstantBufferByName(member.buffer);
      D3D11_SHADER_VARIABLE_DESC variable{};
      // Reflection answers an unknown name with an object whose GetDesc fails, not with null, so
      // the chained calls are sound and a missing member ends in this assertion.
      ASSERT_TRUE(SUCCEEDED(buffer->GetVariableByName(member.name)->GetDesc(&variable)));
      EXPECT_EQ(variable.StartOffset, member.offset);
    }
    for (const char* name : test.resources) {
      D3D11_SHADER_INPUT_BIND_DESC bind{};
      // Reflection lists what the compiled entry really uses, so the pixel entry named in the case
      // has to read every resource listed for it.
      EXPECT_TRUE(SUCCEEDED(compiled.at(test.pixel).reflection->GetResourceBindingDescByName(name, &bind))) << name;
    }
  }
  D3D11_SHADER_BUFFER_DESC movie{};
  NativeCompiledShader vertex = Compile(MovieShaderSource(), "VS_Movie");
  ASSERT_TRUE(SUCCEEDED(vertex.reflection->GetConstantBufferByName("MovieVertexData")->GetDesc(&movie)));
  // ShadowOffset starts at 144 and takes one register, so the buffer ends at 160 bytes: the ten
  // rows the movie tests fill.
  EXPECT_EQ(movie.Size, 160u);
}

TEST_F(UiShaderSources, FontSplitsTheSelectedChannelAtOneHalf) {
  const Effect font = FontShaderSource();
  const NativeCompiledShader vertex = Compile(font, "FontVertexShader");
  const NativeCompiledShader pixel = Compile(font, "FontPixelShader");
  struct Case {
    float value;
    Float4 expected;
  };
  // One value lies on each side of one half. The alpha of 2 in the first case is above what a
  // normalised target could hold, which is why the target stores floats.
  for (const Case& test : {Case{0.75f, {0.5f, 0.5f, 0.5f, 2.0f}}, Case{0.25f, {0.0f, 0.0f, 0.0f, 0.5f}}}) {
    // The four channels differ, so a shader that read any but the selected green one would give
    // another result.
    const Float4 texel = {0.1f, test.value, 0.2f, 0.3f};
    Draw draw;
    draw.vertex = &vertex;
    draw.pixel = &pixel;
    // Colour 1, uv scale 1, offset 0, scale 1; the green channel, no mask.
    draw.buffers["FontVertexData"] = Constants({{1, 1, 1, 1}, {1, 1, 0, 0}, {1, 1, 0, 0}});
    // The first row is ChannelSelector with its second component set, the second row is Mask.
    draw.buffers["FontPixelData"] = Constants({{0, 1, 0, 0}, {0, 0, 0, 0}});
    draw.textures["FontTexture"] = Texel(DXGI_FORMAT_R32G32B32A32_FLOAT, texel.data(), 16);
    draw.samplers = {"FontSampler"};
    // The quad covers the whole target here, so pixel 1 stands for the rest.
    ExpectNear(Run(draw)[1], test.expected, "value " + std::to_string(test.value));
  }
}

// The black level and the chroma midpoint are subtracted first: 0.0625 - 0.0625 and 0.5 - 0.5 are
// both 0. Any set of coefficients then gives black, so both entries can share one expectation. The
// alpha of 0.75 comes from ColorFactor.
TEST_F(UiShaderSources, MovieBlackForBothCoefficientSetsAndParamsXAddsDepth) {
  const Effect movie = MovieShaderSource();
  const NativeCompiledShader vertex = Compile(movie, "VS_Movie");
  const std::vector<Float4> identity = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};
  for (const char* name : {"PS_Movie", "PS_MovieSD"}) {
    const NativeCompiledShader pixel = Compile(movie, name);
    const float y = 0.0625f, half = 0.5f;
    // Params.x 0 over the left half, then 1 with projection column 3 x = 1:
    // the quad moves right by one clip unit.
    for (const float params_x : {0.0f, 1.0f}) {
      std::vector<Float4> rows = identity;
      rows.insert(rows.end(), identity.begin(), identity.end());
      // Rows 0 to 3 are the transform, so row 4 is the first projection row. Its third column
      // feeds depth into x: depth 0 leaves the quad on -1 to 0, and depth 1 moves it to 0 to 1.
      rows[4][2] = 1.0f;  // ProjectionRows[0].z
      rows.push_back({params_x, 0, 0, 0});
      rows.push_back({0, 0, 0, 0});
      Draw draw;
      draw.vertex = &vertex;
      draw.pixel = &pixel;
      draw.right = 0.0f;
      draw.buffers["MovieVertexData"] = Constants(rows);
      draw.buffers["MoviePixelData"] = Constants({{1, 1, 1, 0.75f}});
      draw.textures["YPlane"] = Texel(DXGI_FORMAT_R32_FLOAT, &y, 4);
      draw.textures["UPlane"] = Texel(DXGI_FORMAT_R32_FLOAT, &half, 4);
      draw.textures["VPlane"] = Texel(DXGI_FORMAT_R32_FLOAT, &half, 4);
      draw.samplers = {"YSampler", "USampler", "VSampler"};
      const std::array<Float4, 4> pixels = Run(draw);
      const std::string where = std::string(name) + " Params.x " + std::to_string(params_x);
      // Black and untouched differ in alpha alone, 0.75 against 0, so alpha is what shows where
      // the quad was drawn.
      const Float4 black = {0, 0, 0, 0.75f};
      const Float4 untouched = {0, 0, 0, 0};
      // Pixels 0 and 3 are the outermost ones, well away from the quad's edge at the centre.
      ExpectNear(pixels[0], params_x == 0 ? black : untouched, where + " left");
      ExpectNear(pixels[3], params_x == 0 ? untouched : black, where + " right");
    }
  }
}

// Takes the pattern as the float's own bits, with no conversion of the value: 0x3F800000 gives
// 1.0. This way no decimal rounding can slip into an expected coefficient.
float Bits(std::uint32_t pattern) { return std::bit_cast<float>(pattern); }

// The coefficients reach the GPU as the title's bit patterns.
TEST_F(UiShaderSources, MovieCoefficientsAreTheTitlesBitPatterns) {
  const Effect movie = MovieShaderSource();
  const NativeCompiledShader vertex = Compile(movie, "VS_Movie");
  struct Case {
    const char* name;
    std::array<std::uint32_t, 4> c;
  };
  // The order follows the sum below: V into red, U into blue, V into green, U into green.
  const Case cases[] = {{"PS_Movie", {0x3FE575A2, 0x400731DB, 0xBF0872F2, 0xBE5A5B23}},
                        {"PS_MovieSD", {0x3FCC4AA0, 0x40010A0C, 0xBF503A5E, 0xBEC960C5}}};
  // All three are exact in binary and leave 0.4375, 0.25 and 0.125 after the offsets are taken
  // away. As these differ, swapped planes or coefficients change the result.
  const float y_sample = 0.5f, u_sample = 0.75f, v_sample = 0.625f;
  for (const Case& test : cases) {
    const NativeCompiledShader pixel = Compile(movie, test.name);
    // Identity matrices with zero Params and ShadowOffset leave the quad where it is, so it covers
    // the whole target.
    std::vector<Float4> rows = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1},
                                {1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1},
                                {0, 0, 0, 0}, {0, 0, 0, 0}};
    Draw draw;
    draw.vertex = &vertex;
    draw.pixel = &pixel;
    draw.buffers["MovieVertexData"] = Constants(rows);
    draw.buffers["MoviePixelData"] = Constants({{1, 1, 1, 1}});
    draw.textures["YPlane"] = Texel(DXGI_FORMAT_R32_FLOAT, &y_sample, 4);
    draw.textures["UPlane"] = Texel(DXGI_FORMAT_R32_FLOAT, &u_sample, 4);
    draw.textures["VPlane"] = Texel(DXGI_FORMAT_R32_FLOAT, &v_sample, 4);
    draw.samplers = {"YSampler", "USampler", "VSampler"};
    const float y = y_sample - 0.0625f, u = u_sample - 0.5f, v = v_sample - 0.5f;
    const float luminance = y * Bits(0x3F950A7F);
    const Float4 expected = {v * Bits(test.c[0]) + luminance, v * Bits(test.c[2]) + u * Bits(test.c[3]) + luminance,
                             u * Bits(test.c[1]) + luminance, 1.0f};
    const Float4 seen = Run(draw)[1];
    // A thousand times closer than ExpectNear, so that a slightly different coefficient shows.
    // Alpha is not compared here.
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(seen[c], expected[c], 1e-6) << test.name << " channel " << c;
  }
}

// The expected colours are products with a ColorFactor of 0.5. The solid brush gives 0.4 * 0.5 =
// 0.2 in red, and the texture 0.5 * 0.5 = 0.25. The alpha mask takes nothing but alpha from the
// texel: 0.5 * 0.5 = 0.25, with the plain factor as its colour.
TEST_F(UiShaderSources, XuiBrushesAndTheArithmeticBias) {
  const Effect xui = XuiShaderSource();
  const NativeCompiledShader vertex = Compile(xui, "VS_XuiTexture");
  const Float4 texel = {0.5f, 0.25f, 1.0f, 0.5f};
  struct Case {
    const char* pixel;
    float bias;
    Float4 left;
    Float4 right;
  };
  const Float4 none = {0, 0, 0, 0};
  const Case cases[] = {
      {"PS_XuiSolid", 0.0f, {0.2f, 0.4f, 0.6f, 0.4f}, none},
      {"PS_XuiTexture", 0.0f, {0.25f, 0.125f, 0.5f, 0.25f}, none},
      {"PS_XuiAlphaMask", 0.0f, {0.5f, 0.5f, 0.5f, 0.25f}, none},
      // The bias moves the quad one clip unit right.
      {"PS_XuiSolid", 1.0f, none, {0.2f, 0.4f, 0.6f, 0.4f}},
  };
  for (const Case& test : cases) {
    const NativeCompiledShader pixel = Compile(xui, test.pixel);
    // Thirteen rows: two matrices, Params, TextureOffset, two TextureRows and the bias. The bias
    // is row 12 and so lies at byte 12 * 16 = 192, the offset the reflection test expects.
    std::vector<Float4> rows = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1},
                                {1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1},
                                {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0},
                                {test.bias, 0, 0, 0}};
    Draw draw;
    draw.vertex = &vertex;
    draw.pixel = &pixel;
    // No uv is supplied, so this vertex shader has to manage with the position alone.
    draw.with_uv = false;
    // The quad covers the left half; a bias of 1 added to x moves it from -1 to 0 onto 0 to 1, and
    // the two outer pixels change places.
    draw.right = 0.0f;
    draw.buffers["XuiVertexData"] = Constants(rows);
    draw.buffers["XuiPixelData"] = Constants({{0.4f, 0.8f, 1.2f, 0.8f}, {0.5f, 0.5f, 0.5f, 0.5f}});
    // Given to the solid brush as well; Run leaves out what an entry does not use.
    draw.textures["BrushTexture"] = Texel(DXGI_FORMAT_R32G32B32A32_FLOAT, texel.data(), 16);
    draw.samplers = {"BrushSampler"};
    const std::array<Float4, 4> pixels = Run(draw);
    ExpectNear(pixels[0], test.left, std::string(test.pixel) + " left");
    ExpectNear(pixels[3], test.right, std::string(test.pixel) + " right");
  }
}

}  // namespace
}  // namespace qel::native
