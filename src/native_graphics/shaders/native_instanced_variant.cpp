/*
 * Adds an instanced variant to an already compiled vertex shader. The plain shader's reflection
 * tells where the world matrix lies and how it is packed; the effect is then preprocessed,
 * rewritten by BuildInstancedSource and compiled with the companion entry. The two reflections are
 * compared before anything is stored, because the variant has to fit the outputs and constant
 * buffers of the plain shader. Refusals and exceptions both end in Refuse, with the shader not yet
 * written.
 */
#include "native_graphics/shaders/native_instanced_variant.h"

#include <cstring>
#include <exception>
#include <optional>
#include <variant>

#include "native_graphics/shaders/native_effect_bytecode.h"
#include "native_graphics/shaders/native_effect_compiler.h"
#include "native_graphics/shaders/native_effect_includes.h"
#include "native_graphics/shaders/native_instanced_source.h"
#include "native_graphics/shaders/native_preprocess_memo.h"
#include "native_graphics/shaders/native_shader_compiler_seam.h"

namespace qel::native {
namespace {

// Where the plain shader reads the world: the constant buffer slot, the byte offset in that
// buffer, and whether the matrix is packed by columns, which decides the transposed form of the
// rewrite.
struct WorldBinding {
  UINT slot = 0;
  UINT offset = 0;
  bool columns = false;
};

std::optional<WorldBinding> FindWorld(ID3D11ShaderReflection& reflection) {
  ID3D11ShaderReflectionVariable* variable = reflection.GetVariableByName("g_mWorld");
  D3D11_SHADER_VARIABLE_DESC desc{};
  // D3D11 reflection can hand back a non-null object for a name it does not know, whose GetDesc
  // then fails, so both are tested.
  if (!variable || FAILED(variable->GetDesc(&desc))) return std::nullopt;
  // A float4x4 takes 16 floats of 4 bytes, hence 64. A world that is declared but not read is
  // refused, as instancing it would change nothing.
  if ((desc.uFlags & D3D_SVF_USED) == 0 || desc.Size != 64) return std::nullopt;
  ID3D11ShaderReflectionType* type = variable->GetType();
  D3D11_SHADER_TYPE_DESC type_desc{};
  if (!type || FAILED(type->GetDesc(&type_desc))) return std::nullopt;
  // Elements is 0 for a variable that is not an array, so an array of matrices is refused here.
  if (type_desc.Type != D3D_SVT_FLOAT || type_desc.Rows != 4 || type_desc.Columns != 4 || type_desc.Elements != 0 ||
      (type_desc.Class != D3D_SVC_MATRIX_ROWS && type_desc.Class != D3D_SVC_MATRIX_COLUMNS)) {
    return std::nullopt;
  }
  ID3D11ShaderReflectionConstantBuffer* buffer = variable->GetBuffer();
  D3D11_SHADER_BUFFER_DESC buffer_desc{};
  if (!buffer || FAILED(buffer->GetDesc(&buffer_desc))) return std::nullopt;
  D3D11_SHADER_INPUT_BIND_DESC bind{};
  // The variable only knows its buffer; the slot comes from the binding of the same name. Slots 0
  // to 13 pass, the range D3D11 gives to constant buffers.
  if (FAILED(reflection.GetResourceBindingDescByName(buffer_desc.Name, &bind)) || bind.BindPoint >= 14) {
    return std::nullopt;
  }
  return WorldBinding{bind.BindPoint, desc.StartOffset, type_desc.Class == D3D_SVC_MATRIX_COLUMNS};
}

// Returns null when the variant fits, else a literal naming the first difference. Inputs are not
// compared, since the variant has four more by design.
const char* CompareLayouts(ID3D11ShaderReflection& plain, ID3D11ShaderReflection& variant) {
  D3D11_SHADER_DESC plain_desc{};
  D3D11_SHADER_DESC variant_desc{};
  plain.GetDesc(&plain_desc);
  variant.GetDesc(&variant_desc);
  if (plain_desc.OutputParameters != variant_desc.OutputParameters) return "output count changed";
  for (UINT i = 0; i < plain_desc.OutputParameters; ++i) {
    D3D11_SIGNATURE_PARAMETER_DESC a{};
    D3D11_SIGNATURE_PARAMETER_DESC b{};
    plain.GetOutputParameterDesc(i, &a);
    variant.GetOutputParameterDesc(i, &b);
    // Both names must be null or both set before strcmp may read them.
    const bool same_name = (a.SemanticName == nullptr) == (b.SemanticName == nullptr) &&
                           (a.SemanticName == nullptr || std::strcmp(a.SemanticName, b.SemanticName) == 0);
    if (!same_name || a.SemanticIndex != b.SemanticIndex || a.Register != b.Register || a.Mask != b.Mask ||
        a.ComponentType != b.ComponentType || a.SystemValueType != b.SystemValueType) {
      return "output signature changed";
    }
  }
  // Only the variant's bindings are walked. A buffer the plain shader read just for the world may
  // drop out of the variant, and that is no difference. Any binding other than a constant buffer,
  // such as a texture or sampler, refuses.
  for (UINT i = 0; i < variant_desc.BoundResources; ++i) {
    D3D11_SHADER_INPUT_BIND_DESC bound{};
    D3D11_SHADER_INPUT_BIND_DESC original{};
    if (FAILED(variant.GetResourceBindingDesc(i, &bound)) || bound.Type != D3D_SIT_CBUFFER ||
        FAILED(plain.GetResourceBindingDescByName(bound.Name, &original)) || original.BindPoint != bound.BindPoint) {
      return "constant resource layout changed";
    }
    ID3D11ShaderReflectionConstantBuffer* buffer = variant.GetConstantBufferByName(bound.Name);
    D3D11_SHADER_BUFFER_DESC buffer_desc{};
    if (!buffer || FAILED(buffer->GetDesc(&buffer_desc))) return "constant resource layout changed";
    for (UINT v = 0; v < buffer_desc.Variables; ++v) {
      D3D11_SHADER_VARIABLE_DESC used{};
      // Unused variables are skipped, among them g_mWorld, whose declaration stays in the source
      // while its uses are gone.
      if (FAILED(buffer->GetVariableByIndex(v)->GetDesc(&used)) || (used.uFlags & D3D_SVF_USED) == 0) continue;
      ID3D11ShaderReflectionVariable* match = plain.GetVariableByName(used.Name);
      D3D11_SHADER_VARIABLE_DESC match_desc{};
      // The caller's buffer contents serve both shaders only if each variable the variant reads
      // has the same offset and size in the plain one.
      if (!match || FAILED(match->GetDesc(&match_desc)) || match_desc.StartOffset != used.StartOffset ||
          match_desc.Size != used.Size) {
        return "constant variable layout changed";
      }
    }
  }
  return nullptr;
}

// Gives false in every case, so a caller can store the reason and leave in one statement. A null
// `error` drops the message.
bool Refuse(std::string* error, std::string message) {
  if (error) *error = std::move(message);
  return false;
}

}  // namespace

bool InstanceGuestEffectSource(NativeCompiledShader& shader, const Effect& effect,
                               const std::filesystem::path& effect_path, bool reversed_depth, std::string* error) {
  try {
    // Stage 0 is the one compiled as vs_3_0 below. A shader that already has a variant is refused
    // too, so a second call does not replace it.
    if (shader.stage != 0 || shader.instanced_bytecode) return Refuse(error, "pixel shader or already compiled");
    const std::optional<WorldBinding> world =
        shader.reflection ? FindWorld(*shader.reflection.Get()) : std::nullopt;
    if (!world) return Refuse(error, "world is absent, unused, or not a float4x4");

    NativePreprocessedText preprocessed;
    {
      // Kept in a local because the request holds only a view of the name.
      const std::string source_name = effect_path.string();
      const std::filesystem::path include_directory = EffectIncludeDirectory(effect_path);
      std::unique_ptr<NativeShaderCompilerSession> session =
          ActiveNativeShaderCompiler().Begin(source_name, include_directory, NativeEffectMacros());
      // The memo uses the session only when it has no current text for this request. The session
      // ends with this block, before the variant is compiled.
      preprocessed = SharedNativePreprocessMemo().Preprocess(
          {.source = effect.hlsl, .source_name = source_name, .include_directory = include_directory,
           .macros = NativeEffectMacros()},
          *session);
    }
    if (!preprocessed) return Refuse(error, "preprocessing failed");
    std::variant<InstancedSource, InstancedRefusal> built =
        BuildInstancedSource(*preprocessed, shader.entry_name, world->columns);
    if (const auto* refusal = std::get_if<InstancedRefusal>(&built)) return Refuse(error, refusal->message);

    Effect variant_effect;
    variant_effect.hlsl = std::move(std::get<InstancedSource>(built).source);
    // Compiled under the same path and depth setting as passed in, with the companion as its
    // entry, so that the comparison below sees only what the rewrite changed.
    NativeCompiledShader variant =
        CompileGuestEffect(nullptr, variant_effect, GuestShaderEntry{0, kInstancedEntry, "vs_3_0"}, effect_path,
                           reversed_depth);
    if (const char* changed = CompareLayouts(*shader.reflection.Get(), *variant.reflection.Get())) {
      return Refuse(error, changed);
    }
    // First write to `shader`. Slot and offset come from the plain shader, since the variant no
    // longer reads the world from a buffer.
    shader.instanced_bytecode = variant.bytecode;
    shader.world_buffer_slot = world->slot;
    shader.world_offset = world->offset;
    return true;
  } catch (const std::exception& failure) {
    // The text is copied into a string before the exception object goes away.
    return Refuse(error, failure.what());
  } catch (...) {
    return Refuse(error, "instanced variant failed");
  }
}

}  // namespace qel::native
