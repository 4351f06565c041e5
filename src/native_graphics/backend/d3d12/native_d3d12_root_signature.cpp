/*
 * Builds the one root signature that vertex and pixel shaders share, and checks compiled shaders
 * against it. The signature goes from a description to serialized bytes to a device object. The
 * check reflects a shader's bindings, compares each with the slot limits of its stage and returns
 * bit masks of the slots in use. Both halves take their texture and sampler limits from the same
 * constants, but the constant buffers are written out one by one, so a change to their number must
 * be made in both places.
 */
#include "native_graphics/backend/d3d12/native_d3d12_root_signature.h"

#include "native_graphics/backend/d3d12/native_d3d12_check.h"

#include <d3d12shader.h>
#include <d3dcompiler.h>
#include <fmt/format.h>

#include <array>
#include <stdexcept>
#include <string>

namespace qel::native {
namespace {

using Microsoft::WRL::ComPtr;

constexpr std::uint8_t kStageVertex = 0;
constexpr std::uint8_t kStagePixel = 1;

// A root CBV is bound by GPU address and needs no descriptor heap entry. Visibility is what lets
// both stages use register 0 without a clash.
D3D12_ROOT_PARAMETER RootConstantBuffer(UINT shader_register, D3D12_SHADER_VISIBILITY visibility) {
  D3D12_ROOT_PARAMETER parameter = {};
  parameter.ParameterType = D3D12_ROOT_PARAMETER_TYPE_CBV;
  parameter.Descriptor.ShaderRegister = shader_register;
  parameter.Descriptor.RegisterSpace = 0;
  parameter.ShaderVisibility = visibility;
  return parameter;
}

D3D12_ROOT_PARAMETER PixelTable(const D3D12_DESCRIPTOR_RANGE* range) {
  D3D12_ROOT_PARAMETER parameter = {};
  parameter.ParameterType = D3D12_ROOT_PARAMETER_TYPE_DESCRIPTOR_TABLE;
  parameter.DescriptorTable.NumDescriptorRanges = 1;
  // Only the pointer is stored, so the range must stay alive until the signature has been
  // serialized.
  parameter.DescriptorTable.pDescriptorRanges = range;
  parameter.ShaderVisibility = D3D12_SHADER_VISIBILITY_PIXEL;
  return parameter;
}

// What CheckRange needs to treat the three binding kinds alike: the word for messages, the slot
// count of the stage, and which mask of the result to fill.
struct SlotKind {
  const char* name;
  std::uint32_t limit;
  std::uint32_t NativeShaderSlotUse::*mask;
};

// Limits of one stage: vertex 2/0/0, pixel 1/8/8.
SlotKind ConstantBufferKind(std::uint8_t stage) {
  return {"constant buffer", stage == kStageVertex ? kNativeRootVertexConstantBuffers : kNativeRootPixelConstantBuffers,
          &NativeShaderSlotUse::constant_buffers};
}
SlotKind TextureKind(std::uint8_t stage) {
  // The vertex stage gets a limit of 0, so a vertex shader that binds any texture is rejected.
  return {"texture", stage == kStagePixel ? kNativeRootPixelTextures : 0u, &NativeShaderSlotUse::textures};
}
SlotKind SamplerKind(std::uint8_t stage) {
  return {"sampler", stage == kStagePixel ? kNativeRootPixelSamplers : 0u, &NativeShaderSlotUse::samplers};
}

// The whole bound range must fit: an array at t6 with eight elements reads
// t6..t13, past the eight-entry table. A count of 0 is an unbounded array.
void CheckRange(const D3D12_SHADER_INPUT_BIND_DESC& bind, const SlotKind& kind, std::uint8_t stage,
                std::string_view label, NativeShaderSlotUse& use) {
  const char* stage_name = stage == kStagePixel ? "pixel" : "vertex";
  // Widened to 64 bits so that adding the count cannot wrap past the limit test.
  const std::uint64_t first = bind.BindPoint;
  // Must come before the range test: a count of 0 would make end equal to first and could pass as
  // an empty range.
  if (bind.BindCount == 0) {
    throw std::runtime_error(fmt::format("{} binds an unbounded {} array from slot {} but the root signature declares "
                                         "{} {} {} slots",
                                         label, kind.name, first, kind.limit, stage_name, kind.name));
  }
  // One past the last slot. For eight elements at t6 this is 14, which exceeds 8, and the message
  // names slots 6 to 13.
  const std::uint64_t end = first + bind.BindCount;
  if (end > kind.limit) {
    if (bind.BindCount == 1) {
      throw std::runtime_error(fmt::format("{} binds {} slot {} but the root signature declares {} {} {} slots", label,
                                           kind.name, first, kind.limit, stage_name, kind.name));
    }
    throw std::runtime_error(fmt::format("{} binds {} slots {} to {} but the root signature declares {} {} {} slots",
                                         label, kind.name, first, end - 1, kind.limit, stage_name, kind.name));
  }
  // Sets one bit per slot, so slots 2 to 4 give 0x1C. The limit test keeps the shift within the
  // mask, and a slot seen twice changes nothing.
  for (std::uint64_t slot = first; slot < end; ++slot) use.*kind.mask |= 1u << slot;
}

}  // namespace

std::vector<std::uint8_t> SerializeNativeRootSignatureDesc(const D3D12_ROOT_SIGNATURE_DESC& desc) {
  ComPtr<ID3DBlob> blob;
  ComPtr<ID3DBlob> error;
  const HRESULT result = D3D12SerializeRootSignature(&desc, D3D_ROOT_SIGNATURE_VERSION_1, &blob, &error);
  if (FAILED(result)) {
    std::string detail = "no detail";
    // The error blob can be absent even on failure, hence the default text. Its length is passed
    // explicitly, so no terminator is relied on.
    if (error) detail.assign(static_cast<const char*>(error->GetBufferPointer()), error->GetBufferSize());
    throw std::runtime_error("D3D12 root signature serialization failed: " + detail);
  }
  const auto* bytes = static_cast<const std::uint8_t*>(blob->GetBufferPointer());
  // Copied out because the blob is released when the function returns.
  return std::vector<std::uint8_t>(bytes, bytes + blob->GetBufferSize());
}

// The array order below fixes the root parameter indices that drawing code must bind: 0 and 1
// vertex constant buffers, 2 pixel constant buffer, 3 texture table, 4 sampler table.
std::vector<std::uint8_t> SerializeNativeRootSignature() {
  D3D12_DESCRIPTOR_RANGE textures = {};
  textures.RangeType = D3D12_DESCRIPTOR_RANGE_TYPE_SRV;
  textures.NumDescriptors = kNativeRootPixelTextures;
  textures.OffsetInDescriptorsFromTableStart = D3D12_DESCRIPTOR_RANGE_OFFSET_APPEND;
  // Samplers need a table of their own, since D3D12 does not allow them to share one with shader
  // resource views. As with the textures, registers start at 0 from the zeroed struct.
  D3D12_DESCRIPTOR_RANGE samplers = {};
  samplers.RangeType = D3D12_DESCRIPTOR_RANGE_TYPE_SAMPLER;
  samplers.NumDescriptors = kNativeRootPixelSamplers;
  samplers.OffsetInDescriptorsFromTableStart = D3D12_DESCRIPTOR_RANGE_OFFSET_APPEND;

  const std::array<D3D12_ROOT_PARAMETER, 5> parameters = {
      RootConstantBuffer(0, D3D12_SHADER_VISIBILITY_VERTEX),
      RootConstantBuffer(1, D3D12_SHADER_VISIBILITY_VERTEX),
      RootConstantBuffer(0, D3D12_SHADER_VISIBILITY_PIXEL),
      PixelTable(&textures),
      PixelTable(&samplers),
  };
  D3D12_ROOT_SIGNATURE_DESC desc = {};
  desc.NumParameters = static_cast<UINT>(parameters.size());
  desc.pParameters = parameters.data();
  // The input layout flag is required for pipelines that read vertex buffers through an input
  // layout. The deny flags match the parameters, none of which is visible to those stages.
  desc.Flags = D3D12_ROOT_SIGNATURE_FLAG_ALLOW_INPUT_ASSEMBLER_INPUT_LAYOUT |
               D3D12_ROOT_SIGNATURE_FLAG_DENY_HULL_SHADER_ROOT_ACCESS |
               D3D12_ROOT_SIGNATURE_FLAG_DENY_DOMAIN_SHADER_ROOT_ACCESS |
               D3D12_ROOT_SIGNATURE_FLAG_DENY_GEOMETRY_SHADER_ROOT_ACCESS;
  return SerializeNativeRootSignatureDesc(desc);
}

ComPtr<ID3D12RootSignature> CreateNativeRootSignature(ID3D12Device* device) {
  const std::vector<std::uint8_t> bytes = SerializeNativeRootSignature();
  ComPtr<ID3D12RootSignature> root_signature;
  CheckD3D12Result(device->CreateRootSignature(0, bytes.data(), bytes.size(), IID_PPV_ARGS(&root_signature)),
                   "root signature creation");
  return root_signature;
}

// Throws at the first binding that does not fit; the label opens the messages about stage and
// slots so that the shader can be found.
NativeShaderSlotUse CheckShaderAgainstRootSignature(std::span<const std::uint8_t> bytecode, std::uint8_t stage,
                                                    std::string_view label) {
  // Rejected up front because CheckRange would call any stage other than pixel "vertex".
  if (stage != kStageVertex && stage != kStagePixel) {
    throw std::runtime_error(fmt::format("{} is for stage {}, which this root signature does not declare", label,
                                         static_cast<unsigned>(stage)));
  }
  ComPtr<ID3D12ShaderReflection> reflection;
  CheckD3D12Result(D3DReflect(bytecode.data(), bytecode.size(), IID_PPV_ARGS(&reflection)), "shader reflection");
  D3D12_SHADER_DESC desc = {};
  CheckD3D12Result(reflection->GetDesc(&desc), "shader description");

  NativeShaderSlotUse use;
  for (UINT i = 0; i < desc.BoundResources; ++i) {
    D3D12_SHADER_INPUT_BIND_DESC bind = {};
    CheckD3D12Result(reflection->GetResourceBindingDesc(i, &bind), "resource binding");
    switch (bind.Type) {
      case D3D_SIT_CBUFFER:
        CheckRange(bind, ConstantBufferKind(stage), stage, label, use);
        break;
      case D3D_SIT_TEXTURE:
        CheckRange(bind, TextureKind(stage), stage, label, use);
        break;
      case D3D_SIT_SAMPLER:
        CheckRange(bind, SamplerKind(stage), stage, label, use);
        break;
      default:
        // Structured buffers and unordered access views, among others, end up here because the
        // signature has no parameter for them.
        throw std::runtime_error(fmt::format("{} binds resource type {} at slot {}, which this root signature does "
                                             "not declare",
                                             label, static_cast<unsigned>(bind.Type), bind.BindPoint));
    }
  }
  return use;
}

}  // namespace qel::native
