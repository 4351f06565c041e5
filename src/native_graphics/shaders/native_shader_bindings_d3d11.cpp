// The Direct3D 11 side of binding sets: reflection through
// ID3D11ShaderReflection, device constant buffers and direct application to
// a device context.

#include <cstring>
#include <stdexcept>

#include <spdlog/spdlog.h>

#include "kuv/logging.h"
#include "native_graphics/backend/d3d11/native_d3d11_resources.h"
#include "native_graphics/shaders/native_shader_bindings.h"

namespace qel::native {
namespace {

// Answers reflection queries by copying Direct3D descriptors into plain records. A record is
// written only after the calls succeed, so on false the caller's argument is unchanged. The object
// adds no COM reference, so it must not outlive the interface it was given.
class D3D11ShaderReflection final : public NativeShaderReflection {
 public:
  explicit D3D11ShaderReflection(ID3D11ShaderReflection* reflection) : reflection_(reflection) {}

  bool Describe(ReflectedShaderCounts& counts) const override {
    D3D11_SHADER_DESC desc{};
    if (FAILED(reflection_->GetDesc(&desc))) return false;
    counts = {desc.BoundResources, desc.InputParameters, desc.OutputParameters};
    return true;
  }

  bool Resource(std::uint32_t index, ReflectedResource& resource) const override {
    D3D11_SHADER_INPUT_BIND_DESC desc{};
    // A missing name counts as failure because Build uses names as std::string keys, and
    // constructing a std::string from null is undefined.
    if (FAILED(reflection_->GetResourceBindingDesc(index, &desc)) || !desc.Name) return false;
    resource = {desc.Name, static_cast<std::uint32_t>(desc.Type), desc.BindPoint, desc.BindCount};
    return true;
  }

  bool Buffer(const std::string& name, ReflectedBuffer& buffer) const override {
    D3D11_SHADER_BUFFER_DESC desc{};
    ID3D11ShaderReflectionConstantBuffer* found = reflection_->GetConstantBufferByName(name.c_str());
    // A null object and a failing GetDesc are treated alike, as a buffer that cannot be reflected.
    if (!found || FAILED(found->GetDesc(&desc))) return false;
    buffer = {desc.Size, desc.Variables};
    return true;
  }

  bool Variable(const std::string& buffer, std::uint32_t index, ReflectedVariable& variable) const override {
    ID3D11ShaderReflectionVariable* found = VariableOf(buffer, index);
    D3D11_SHADER_VARIABLE_DESC desc{};
    if (!found || FAILED(found->GetDesc(&desc)) || !desc.Name) return false;
    variable = {desc.Name, desc.StartOffset, desc.Size, desc.uFlags, desc.DefaultValue};
    return true;
  }

  bool VariableType(const std::string& buffer, std::uint32_t index, ReflectedConstantType& type) const override {
    ID3D11ShaderReflectionVariable* found = VariableOf(buffer, index);
    ID3D11ShaderReflectionType* reflected = found ? found->GetType() : nullptr;
    D3D11_SHADER_TYPE_DESC desc{};
    if (!reflected || FAILED(reflected->GetDesc(&desc))) return false;
    // The type name travels as a pointer that Build stores in Constant::type_name, so it relies on
    // the reflection object staying alive; the set ensures this by holding the shader.
    type = {static_cast<std::uint32_t>(desc.Class), static_cast<std::uint32_t>(desc.Type), desc.Rows, desc.Columns,
            desc.Elements, desc.Members, desc.Offset, desc.Name};
    return true;
  }

  bool Input(std::uint32_t index, ReflectedParameter& parameter) const override {
    D3D11_SIGNATURE_PARAMETER_DESC desc{};
    if (FAILED(reflection_->GetInputParameterDesc(index, &desc))) return false;
    parameter = Parameter(desc);
    return true;
  }

  bool Output(std::uint32_t index, ReflectedParameter& parameter) const override {
    D3D11_SIGNATURE_PARAMETER_DESC desc{};
    if (FAILED(reflection_->GetOutputParameterDesc(index, &desc))) return false;
    parameter = Parameter(desc);
    return true;
  }

 private:
  // Looks the buffer up by name on each call and passes the index on unchecked. Callers must
  // therefore test for null and also for a failing GetDesc.
  ID3D11ShaderReflectionVariable* VariableOf(const std::string& buffer, std::uint32_t index) const {
    ID3D11ShaderReflectionConstantBuffer* found = reflection_->GetConstantBufferByName(buffer.c_str());
    return found ? found->GetVariableByIndex(index) : nullptr;
  }

  static ReflectedParameter Parameter(const D3D11_SIGNATURE_PARAMETER_DESC& desc) {
    // A null semantic name becomes empty text, so users of the record need no null test for it.
    return {desc.SemanticName ? desc.SemanticName : "",
            desc.SemanticIndex,
            desc.Register,
            static_cast<std::uint32_t>(desc.SystemValueType),
            static_cast<std::uint32_t>(desc.ComponentType),
            desc.Mask,
            desc.ReadWriteMask};
  }

  ID3D11ShaderReflection* reflection_;
};

}  // namespace

// An empty image gets no device buffer, since Direct3D 11 rejects a zero width. The width must
// also be a multiple of 16, which the rounding in Build provides.
void CreateBindingDeviceBuffer(ID3D11Device* device, ShaderBindings::ConstantBuffer& buffer) {
  if (buffer.image.empty()) return;
  D3D11_BUFFER_DESC desc{};
  desc.ByteWidth = static_cast<UINT>(buffer.image.size());
  // Dynamic usage with CPU write access is what permits the discarding Map in
  // UploadConstantBuffers.
  desc.Usage = D3D11_USAGE_DYNAMIC;
  desc.BindFlags = D3D11_BIND_CONSTANT_BUFFER;
  desc.CPUAccessFlags = D3D11_CPU_ACCESS_WRITE;
  // Created without initial data; the record is still dirty from its stamp, so the first upload
  // supplies the defaults.
  if (FAILED(device->CreateBuffer(&desc, nullptr, &buffer.device_buffer))) {
    throw std::runtime_error("cannot create constant buffer");
  }
}

// Null in gives null out, which the set's constructor turns into an exception.
std::unique_ptr<NativeShaderReflection> MakeD3D11ShaderReflection(ID3D11ShaderReflection* reflection) {
  if (!reflection) return nullptr;
  return std::make_unique<D3D11ShaderReflection>(reflection);
}

// The later initialisers read shader_, not the moved-from parameter. This works because shader_ is
// declared before stage_, entry_name_ and reflection_, and members are initialised in declaration
// order.
ShaderBindings::ShaderBindings(ID3D11Device* device, NativeCompiledShader shader)
    : shader_(std::move(shader)),
      stage_(shader_.stage),
      entry_name_(shader_.entry_name),
      reflection_(MakeD3D11ShaderReflection(shader_.reflection.Get())) {
  if (!reflection_) throw std::runtime_error("cannot reflect shader");
  Build(device);
}

std::unique_ptr<ShaderBindings> ReflectNativeShaderBindings(ID3D11Device* device, NativeCompiledShader shader) {
  return std::make_unique<ShaderBindings>(device, std::move(shader));
}

void CheckShaderStageLinkage(const NativeCompiledShader& vertex, const NativeCompiledShader& pixel) {
  // The stage descriptions passed below borrow raw pointers, so both reflection wrappers are kept
  // in locals until the check returns.
  const std::unique_ptr<NativeShaderReflection> vertex_reflection = MakeD3D11ShaderReflection(vertex.reflection.Get());
  const std::unique_ptr<NativeShaderReflection> pixel_reflection = MakeD3D11ShaderReflection(pixel.reflection.Get());
  CheckShaderStageLinkage({vertex.stage, &vertex.entry_name, vertex_reflection.get()},
                          {pixel.stage, &pixel.entry_name, pixel_reflection.get()});
}

// The results are stored as void pointers and cast straight back in BindToContext, so they must
// point to exactly ID3D11ShaderResourceView and ID3D11SamplerState.
void* NativeBindingTextureView(NativeBackendTexture* texture) { return NativeD3D11ShaderResourceView(texture); }
void* NativeBindingSamplerState(NativeBackendSampler* sampler) { return NativeD3D11Sampler(sampler); }

// Compares the underlying texture resource, not its view, and looks at texture slots only;
// constant buffers are not searched. Null never matches, even when a bound texture has no Direct3D
// resource.
bool ShaderBindings::HoldsD3D11Resource(ID3D11Resource* resource) const {
  if (!resource) return false;
  for (const auto& [slot, bound] : texture_slots_) {
    if (bound && NativeD3D11Texture(bound.get()) == resource) return true;
  }
  return false;
}

// Uploads only dirty images but binds every buffer slot on each call, because the context may hold
// another set's buffers. A record without a device buffer binds null and so clears its slot.
void ShaderBindings::UploadConstantBuffers(ID3D11DeviceContext* context) {
  for (ConstantBuffer& buffer : buffers_) {
    ID3D11Buffer* device_buffer = buffer.device_buffer.Get();
    if (buffer.dirty && device_buffer) {
      D3D11_MAPPED_SUBRESOURCE mapped{};
      // Discarding leaves the mapped memory undefined, so the full image is copied even if a
      // single constant changed.
      if (SUCCEEDED(context->Map(device_buffer, 0, D3D11_MAP_WRITE_DISCARD, 0, &mapped))) {
        std::memcpy(mapped.pData, buffer.image.data(), buffer.image.size());
        context->Unmap(device_buffer, 0);
        buffer.dirty = false;
      } else if (!map_failure_logged_) {
        // Stays dirty: the next bind tries again instead of drawing with stale constants.
        map_failure_logged_ = true;
        kuv::GetLogger("core")->warn("Native shader bindings: cannot map constant buffer at slot {} of {}",
                                     buffer.slot, entry_name_);
      }
    }
    // Stage 1 goes to the pixel shader; any other value goes to the vertex shader. The same split
    // is used for the shader, views and samplers below.
    if (stage_ == 1) {
      context->PSSetConstantBuffers(buffer.slot, 1, &device_buffer);
    } else {
      context->VSSetConstantBuffers(buffer.slot, 1, &device_buffer);
    }
  }
}

// Refreshes the constants alone and leaves the shader, views and samplers on the context
// untouched. A set built from a bare reflection has no shader object and throws here.
void ShaderBindings::BindConstantBuffersToContext(ID3D11DeviceContext* context) {
  if (!shader_.vertex_shader && !shader_.pixel_shader) {
    throw std::runtime_error("CPU shader bindings require a backend recorder");
  }
  UploadConstantBuffers(context);
}

void ShaderBindings::BindToContext(ID3D11DeviceContext* context) {
  if (!shader_.vertex_shader && !shader_.pixel_shader) {
    throw std::runtime_error("CPU shader bindings require a backend recorder");
  }
  if (stage_ == 1) {
    context->PSSetShader(shader_.pixel_shader.Get(), nullptr, 0);
  } else {
    context->VSSetShader(shader_.vertex_shader.Get(), nullptr, 0);
  }
  UploadConstantBuffers(context);
  // One call covers each run and slots between runs are left alone. With runs {0, 3} and {5, 1},
  // slots 3 and 4 keep whatever the context had.
  for (const Range& range : texture_ranges_) {
    std::array<ID3D11ShaderResourceView*, kBindingTextureSlots> views{};
    for (std::uint32_t i = 0; i < range.count; ++i) {
      // An unbound slot holds null here, which clears that slot on the context rather than leaving
      // an earlier texture visible to the shader.
      views[i] = static_cast<ID3D11ShaderResourceView*>(native_views_[range.first + i]);
    }
    if (stage_ == 1) {
      context->PSSetShaderResources(range.first, range.count, views.data());
    } else {
      context->VSSetShaderResources(range.first, range.count, views.data());
    }
  }
  for (const Range& range : sampler_ranges_) {
    std::array<ID3D11SamplerState*, kBindingSamplerSlots> states{};
    for (std::uint32_t i = 0; i < range.count; ++i) {
      // Sampler states sit after the texture views: a run starting at slot 2 reads from index 130
      // but is bound at slot 2.
      states[i] = static_cast<ID3D11SamplerState*>(native_views_[kBindingTextureSlots + range.first + i]);
    }
    if (stage_ == 1) {
      context->PSSetSamplers(range.first, range.count, states.data());
    } else {
      context->VSSetSamplers(range.first, range.count, states.data());
    }
  }
}

}  // namespace qel::native
