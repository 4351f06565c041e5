/*
 * These tests compile small HLSL shaders at run time and check that their bindings fit the root
 * signature, then check the root signature itself. CheckShaderAgainstRootSignature either returns
 * masks of the slots in use or throws, and CheckError turns the throw into a string that can be
 * compared. Array bindings are produced by patching compiled bytecode. The remaining tests
 * serialize the layout, read it back parameter by parameter, create it on a device and provoke a
 * serialization error.
 */
#include "native_graphics/backend/d3d12/native_d3d12_root_signature.h"

#include <d3dcompiler.h>
#include <dxgi1_4.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

namespace qel::native {
namespace {

using Microsoft::WRL::ComPtr;

// Reports a compile error as a test failure and returns an empty vector. The fatal ASSERT macros
// cannot be used in a function that returns a value, so a caller that must stop checks for empty
// code itself.
std::vector<std::uint8_t> Compile(const std::string& source, const char* target) {
  ComPtr<ID3DBlob> code;
  ComPtr<ID3DBlob> errors;
  const HRESULT result =
      D3DCompile(source.data(), source.size(), "test", nullptr, nullptr, "main", target, 0, 0, &code, &errors);
  if (FAILED(result)) {
    // The error blob can be null even on failure, so it is tested before its text is read. The
    // length is passed explicitly rather than relying on a terminator.
    std::string text = errors ? std::string(static_cast<const char*>(errors->GetBufferPointer()),
                                            errors->GetBufferSize())
                              : std::string("no compiler text");
    ADD_FAILURE() << "compile failed: " << text;
    return {};
  }
  const auto* bytes = static_cast<const std::uint8_t*>(code->GetBufferPointer());
  return {bytes, bytes + code->GetBufferSize()};
}

// Copies through memcpy because an offset in the bytecode need not be aligned for a 32-bit read.
// There is no bounds check: four bytes must exist from the given offset.
std::uint32_t ReadU32(const std::vector<std::uint8_t>& bytes, std::size_t at) {
  std::uint32_t value = 0;
  std::memcpy(&value, bytes.data() + at, sizeof(value));
  return value;
}

// Wine's compiler cannot declare resource arrays, so the array cases take a
// single resource and widen its binding record in the RDEF chunk to what
// "Texture2D t[count]" would record.
std::vector<std::uint8_t> WithBindCount(std::vector<std::uint8_t> code, D3D_SHADER_INPUT_TYPE type,
                                        std::uint32_t bind_point, std::uint32_t count) {
  constexpr std::size_t kChunkCountAt = 28;
  constexpr std::size_t kBindingRecordBytes = 32;  // shader model 5.0 layout
  const std::uint32_t chunks = ReadU32(code, kChunkCountAt);
  for (std::uint32_t chunk = 0; chunk < chunks; ++chunk) {
    // The table of chunk offsets follows the 4-byte count, so entry 0 is at 28 + 4 = 32 and entry
    // 1 at 36. Each entry is counted from the start of the container.
    const std::size_t at = ReadU32(code, kChunkCountAt + 4 + 4 * chunk);
    if (std::memcmp(code.data() + at, "RDEF", 4) != 0) continue;
    // Skips the chunk's 4-byte tag and 4-byte size. The offsets stored inside RDEF are relative to
    // this point, not to the container.
    const std::size_t data = at + 8;
    const std::uint32_t bindings = ReadU32(code, data + 8);
    const std::size_t first = data + ReadU32(code, data + 12);
    for (std::uint32_t i = 0; i < bindings; ++i) {
      const std::size_t record = first + i * kBindingRecordBytes;
      // Type and slot must both match, since a texture at t0 and a sampler at s0 share the slot
      // number.
      if (ReadU32(code, record + 4) == static_cast<std::uint32_t>(type) && ReadU32(code, record + 20) == bind_point) {
        // Overwrites the bind count, which directly follows the bind point at 20. The code was
        // taken by value, so the caller's shader stays as compiled and can be widened again with
        // another count.
        std::memcpy(code.data() + record + 24, &count, sizeof(count));
        return code;
      }
    }
  }
  ADD_FAILURE() << "no binding record of type " << type << " at slot " << bind_point;
  return code;
}

// A check that passes gives "no error", which differs from each expected message, so a missing
// refusal fails with a readable comparison. Exceptions not derived from runtime_error pass through
// to the test framework.
std::string CheckError(const std::vector<std::uint8_t>& code, std::uint8_t stage, const char* label) {
  try {
    CheckShaderAgainstRootSignature(code, stage, label);
  } catch (const std::runtime_error& error) {
    return error.what();
  }
  return "no error";
}

constexpr const char* kVertexB0B1 = R"(
cbuffer A : register(b0) { float4 a; };
cbuffer B : register(b1) { float4 b; };
float4 main(float4 p : POSITION) : SV_Position { return p * a + b; }
)";

// Uses each pixel slot of the layout: b0, t0 to t7 and s0 to s7. All of them feed the returned
// colour, so the compiler cannot drop a binding as unused.
constexpr const char* kPixelFull = R"(
cbuffer A : register(b0) { float4 a; };
Texture2D t0 : register(t0); Texture2D t1 : register(t1); Texture2D t2 : register(t2); Texture2D t3 : register(t3);
Texture2D t4 : register(t4); Texture2D t5 : register(t5); Texture2D t6 : register(t6); Texture2D t7 : register(t7);
SamplerState s0 : register(s0); SamplerState s1 : register(s1); SamplerState s2 : register(s2);
SamplerState s3 : register(s3); SamplerState s4 : register(s4); SamplerState s5 : register(s5);
SamplerState s6 : register(s6); SamplerState s7 : register(s7);
float4 main(float2 uv : TEXCOORD0) : SV_Target {
  return a + t0.Sample(s0, uv) + t1.Sample(s1, uv) + t2.Sample(s2, uv) + t3.Sample(s3, uv)
       + t4.Sample(s4, uv) + t5.Sample(s5, uv) + t6.Sample(s6, uv) + t7.Sample(s7, uv);
}
)";

TEST(NativeRootSignatureTest, AcceptedShadersReportTheSlotsTheyBind) {
  struct Case {
    const char* source;
    const char* target;
    // Stage 0 is vertex and 1 is pixel, matching the compile target beside it.
    std::uint8_t stage;
    // One mask each for constant buffers, textures and samplers, with bit n standing for slot n.
    // Using b0 and b1 gives 1 + 2 = 3; using t0 to t7 gives 0xFF.
    NativeShaderSlotUse expected;
  };
  const Case cases[] = {
      {kVertexB0B1, "vs_5_0", 0, {3, 0, 0}},
      {kPixelFull, "ps_5_0", 1, {1, 0xFF, 0xFF}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source);
    const std::vector<std::uint8_t> code = Compile(c.source, c.target);
    ASSERT_FALSE(code.empty());
    const NativeShaderSlotUse use = CheckShaderAgainstRootSignature(code, c.stage, "shader");
    EXPECT_EQ(use.constant_buffers, c.expected.constant_buffers);
    EXPECT_EQ(use.textures, c.expected.textures);
    EXPECT_EQ(use.samplers, c.expected.samplers);
  }
}

TEST(NativeRootSignatureTest, SlotsOutsideTheLayoutAreRefused) {
  struct Case {
    const char* source;
    const char* target;
    std::uint8_t stage;
    const char* label;
    std::string expected;
  };
  // Each shader breaks one limit and keeps its other bindings legal, so the message can only come
  // from that limit. The texture at t9, for example, is paired with a sampler at s0. The limits
  // differ by stage: b1 is accepted for a vertex shader but refused for a pixel shader, and t0 is
  // refused for a vertex shader.
  const Case cases[] = {
      {R"(cbuffer A : register(b0) { float4 a; }; cbuffer B : register(b1) { float4 b; };
          cbuffer C : register(b2) { float4 c; };
          float4 main(float4 p : POSITION) : SV_Position { return p * a + b + c; })",
       "vs_5_0", 0, "vertex shader 7",
       "vertex shader 7 binds constant buffer slot 2 but the root signature declares 2 vertex constant buffer slots"},
      {R"(cbuffer B : register(b1) { float4 b; }; float4 main() : SV_Target { return b; })", "ps_5_0", 1,
       "pixel shader 3", "pixel shader 3 binds constant buffer slot 1 but the root signature declares 1 pixel "
                         "constant buffer slots"},
      {R"(Texture2D t : register(t9); SamplerState s : register(s0);
          float4 main(float2 uv : TEXCOORD0) : SV_Target { return t.Sample(s, uv); })",
       "ps_5_0", 1, "pixel shader 42",
       "pixel shader 42 binds texture slot 9 but the root signature declares 8 pixel texture slots"},
      {R"(Texture2D t : register(t0); SamplerState s : register(s8);
          float4 main(float2 uv : TEXCOORD0) : SV_Target { return t.Sample(s, uv); })",
       "ps_5_0", 1, "pixel shader 5",
       "pixel shader 5 binds sampler slot 8 but the root signature declares 8 pixel sampler slots"},
      {R"(Texture2D t : register(t0);
          float4 main(float4 p : POSITION) : SV_Position { return p + t.Load(int3(0, 0, 0)); })",
       "vs_5_0", 0, "vertex shader 1",
       "vertex shader 1 binds texture slot 0 but the root signature declares 0 vertex texture slots"},
      {R"(RWTexture2D<float4> u : register(u1);
          float4 main(float4 p : SV_Position) : SV_Target { u[uint2(0, 0)] = p; return p; })",
       "ps_5_0", 1, "pixel shader 11",
       "pixel shader 11 binds resource type 4 at slot 1, which this root signature does not declare"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const std::vector<std::uint8_t> code = Compile(c.source, c.target);
    ASSERT_FALSE(code.empty());
    EXPECT_EQ(CheckError(code, c.stage, c.label), c.expected);
  }
}

// Slot 6 leaves room for exactly two elements in a table of eight, so counts of 2 and 3 fall on
// either side of the limit.
constexpr const char* kPixelTextureAtT6 = R"(
Texture2D t : register(t6); SamplerState s : register(s0);
float4 main(float2 uv : TEXCOORD0) : SV_Target { return t.Sample(s, uv); }
)";

TEST(NativeRootSignatureTest, ArraysAreCheckedOverTheirWholeRange) {
  const std::vector<std::uint8_t> single = Compile(kPixelTextureAtT6, "ps_5_0");
  ASSERT_FALSE(single.empty());
  // The unpatched shader must pass first, with bit 6 alone set (0x40); otherwise the results after
  // patching would prove nothing.
  ASSERT_EQ(CheckShaderAgainstRootSignature(single, 1, "pixel shader 9").textures, 0x40u);

  // Two elements from t6 end at t7, the table's last entry.
  const NativeShaderSlotUse fits =
      CheckShaderAgainstRootSignature(WithBindCount(single, D3D_SIT_TEXTURE, 6, 2), 1, "pixel shader 9");
  // Slots 6 and 7 give 0x40 + 0x80 = 0xC0. The sampler mask below stays at s0, since only the
  // texture record was widened.
  EXPECT_EQ(fits.textures, 0xC0u);
  EXPECT_EQ(fits.samplers, 0x01u);

  struct Case {
    // The last slot is 6 + count - 1, so a count of 3 ends at 8. For 0xFFFFFFFF it is 4294967300,
    // which does not fit in 32 bits: a wrapped sum would be 4 and look like a legal slot. A count
    // of 0 marks an unbounded array and has its own message.
    std::uint32_t count;
    std::string expected;
  };
  const Case cases[] = {
      // Eight elements from t6 read t6..t13: the table holds t0..t7 only.
      {8, "pixel shader 9 binds texture slots 6 to 13 but the root signature declares 8 pixel texture slots"},
      {3, "pixel shader 9 binds texture slots 6 to 8 but the root signature declares 8 pixel texture slots"},
      {0xFFFFFFFFu, "pixel shader 9 binds texture slots 6 to 4294967300 but the root signature declares 8 pixel "
                    "texture slots"},
      {0, "pixel shader 9 binds an unbounded texture array from slot 6 but the root signature declares 8 pixel "
          "texture slots"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CheckError(WithBindCount(single, D3D_SIT_TEXTURE, 6, c.count), 1, "pixel shader 9"), c.expected);
  }
}

TEST(NativeRootSignatureTest, BytecodeThatIsNotAShaderFailsReflection) {
  const std::vector<std::uint8_t> junk(64, 0x5A);
  // A search limited to position 0 acts as a "starts with" test, leaving the digits of the error
  // code open.
  EXPECT_EQ(CheckError(junk, 1, "pixel shader 0").rfind("D3D12 shader reflection failed: 0x", 0), 0u);
}

TEST(NativeRootSignatureTest, StagesOtherThanVertexAndPixelAreRefused) {
  // The bytecode is a valid vertex shader, so the refusal comes from the stage number and not from
  // reflection.
  const std::vector<std::uint8_t> code = Compile(kVertexB0B1, "vs_5_0");
  EXPECT_EQ(CheckError(code, 2, "compute shader 1"),
            "compute shader 1 is for stage 2, which this root signature does not declare");
}

TEST(NativeRootSignatureTest, SerializesVersionOneAndCreatesOnADevice) {
  const std::vector<std::uint8_t> bytes = SerializeNativeRootSignature();
  ASSERT_FALSE(bytes.empty());
  // Serializing twice must give identical bytes.
  EXPECT_EQ(bytes, SerializeNativeRootSignature());

  ComPtr<ID3D12VersionedRootSignatureDeserializer> deserializer;
  ASSERT_HRESULT_SUCCEEDED(
      D3D12CreateVersionedRootSignatureDeserializer(bytes.data(), bytes.size(), IID_PPV_ARGS(&deserializer)));
  // The description points into memory owned by the deserializer, which therefore has to outlive
  // every use of desc below.
  const D3D12_VERSIONED_ROOT_SIGNATURE_DESC* versioned = nullptr;
  ASSERT_HRESULT_SUCCEEDED(deserializer->GetRootSignatureDescAtVersion(D3D_ROOT_SIGNATURE_VERSION_1_0, &versioned));
  const D3D12_ROOT_SIGNATURE_DESC& desc = versioned->Desc_1_0;
  // 0x1D is 0x1 + 0x4 + 0x8 + 0x10: input assembler allowed, with hull, domain and geometry shader
  // access denied.
  EXPECT_EQ(static_cast<unsigned>(desc.Flags), 0x1Du);
  EXPECT_EQ(desc.NumStaticSamplers, 0u);
  // Fatal on purpose, because the loop below indexes five parameters without checking again.
  ASSERT_EQ(desc.NumParameters, 5u);
  struct Expected {
    D3D12_ROOT_PARAMETER_TYPE type;
    UINT shader_register;
    D3D12_SHADER_VISIBILITY visibility;
  };
  // Position matters, because command lists address root parameters by index. Register b0 appears
  // twice, at index 0 and 2, and only the visibility tells vertex from pixel. For the two tables
  // the register column is not compared; their base register is checked against 0 instead.
  const Expected expected[] = {
      {D3D12_ROOT_PARAMETER_TYPE_CBV, 0, D3D12_SHADER_VISIBILITY_VERTEX},
      {D3D12_ROOT_PARAMETER_TYPE_CBV, 1, D3D12_SHADER_VISIBILITY_VERTEX},
      {D3D12_ROOT_PARAMETER_TYPE_CBV, 0, D3D12_SHADER_VISIBILITY_PIXEL},
      {D3D12_ROOT_PARAMETER_TYPE_DESCRIPTOR_TABLE, 0, D3D12_SHADER_VISIBILITY_PIXEL},
      {D3D12_ROOT_PARAMETER_TYPE_DESCRIPTOR_TABLE, 0, D3D12_SHADER_VISIBILITY_PIXEL},
  };
  for (UINT i = 0; i < 5; ++i) {
    const D3D12_ROOT_PARAMETER& parameter = desc.pParameters[i];
    EXPECT_EQ(parameter.ParameterType, expected[i].type) << i;
    EXPECT_EQ(parameter.ShaderVisibility, expected[i].visibility) << i;
    // Descriptor and DescriptorTable share a union, so the type decides which of them may be read.
    if (parameter.ParameterType == D3D12_ROOT_PARAMETER_TYPE_CBV) {
      EXPECT_EQ(parameter.Descriptor.ShaderRegister, expected[i].shader_register) << i;
    } else {
      ASSERT_EQ(parameter.DescriptorTable.NumDescriptorRanges, 1u);
      const D3D12_DESCRIPTOR_RANGE& range = parameter.DescriptorTable.pDescriptorRanges[0];
      // Index 3 holds the textures and index 4 the samplers; they need separate tables because
      // D3D12 does not let one table hold both kinds.
      EXPECT_EQ(range.RangeType, i == 3 ? D3D12_DESCRIPTOR_RANGE_TYPE_SRV : D3D12_DESCRIPTOR_RANGE_TYPE_SAMPLER);
      EXPECT_EQ(range.NumDescriptors, 8u);
      EXPECT_EQ(range.BaseShaderRegister, 0u);
    }
  }

  ComPtr<ID3D12Device> device;
  // A null adapter selects the default one, so this part needs a machine where D3D12 can create a
  // device at feature level 11_0.
  ASSERT_HRESULT_SUCCEEDED(D3D12CreateDevice(nullptr, D3D_FEATURE_LEVEL_11_0, IID_PPV_ARGS(&device)));
  EXPECT_NE(CreateNativeRootSignature(device.Get()), nullptr);
}

TEST(NativeRootSignatureTest, SerializationFailureCarriesTheErrorText) {
  // A descriptor table may not mix samplers with views.
  const D3D12_DESCRIPTOR_RANGE ranges[] = {
      {D3D12_DESCRIPTOR_RANGE_TYPE_SRV, 1, 0, 0, D3D12_DESCRIPTOR_RANGE_OFFSET_APPEND},
      {D3D12_DESCRIPTOR_RANGE_TYPE_SAMPLER, 1, 0, 0, D3D12_DESCRIPTOR_RANGE_OFFSET_APPEND},
  };
  D3D12_ROOT_PARAMETER parameter = {};
  parameter.ParameterType = D3D12_ROOT_PARAMETER_TYPE_DESCRIPTOR_TABLE;
  parameter.DescriptorTable.NumDescriptorRanges = 2;
  // Only pointers are stored here and in desc, so ranges and parameter must stay alive until the
  // serialize call is done.
  parameter.DescriptorTable.pDescriptorRanges = ranges;
  D3D12_ROOT_SIGNATURE_DESC desc = {};
  desc.NumParameters = 1;
  desc.pParameters = &parameter;
  try {
    SerializeNativeRootSignatureDesc(desc);
    // Reached only if nothing was thrown; FAIL records the failure and leaves the test.
    FAIL() << "mixed table was serialized";
  } catch (const std::runtime_error& error) {
    const std::string text = error.what();
    const std::string prefix = "D3D12 root signature serialization failed: ";
    ASSERT_EQ(text.rfind(prefix, 0), 0u) << text;
    // Being longer than the prefix shows that some detail follows it, without tying the test to
    // the runtime's exact wording.
    EXPECT_GT(text.size(), prefix.size()) << text;
  }
}

}  // namespace
}  // namespace qel::native
