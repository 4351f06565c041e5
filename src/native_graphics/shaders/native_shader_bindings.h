#pragma once

// The binding set of one compiled shader stage: CPU images of its constant
// buffers with change detection and versions, its texture and sampler slots
// with a binding generation, and the guest-register side of its constants.
// The owner serialises access to a set; only the version counter is shared.

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "native_graphics/backend/native_render_backend.h"
#include "native_graphics/shaders/native_shader_reflection.h"

#ifdef _WIN32
#include "native_graphics/shaders/native_compiled_shader.h"
#endif

namespace qel::native {

inline constexpr std::uint32_t kBindingTextureSlots = 128;
inline constexpr std::uint32_t kBindingSamplerSlots = 16;
inline constexpr std::uint32_t kBindingMarks = kBindingTextureSlots + kBindingSamplerSlots;

class ShaderBindings {
 public:
  struct ConstantBuffer {
    std::uint32_t slot = 0;
    std::vector<std::uint8_t> image;
#ifdef _WIN32
    Microsoft::WRL::ComPtr<ID3D11Buffer> device_buffer;
#endif
    bool dirty = true;
    std::uint64_t version = 0;
  };

  struct ConstantBufferView {
    std::uint32_t slot = 0;
    const std::uint8_t* bytes = nullptr;
    std::uint64_t size = 0;
    const std::uint64_t* version = nullptr;
  };

  struct Constant {
    std::uint64_t buffer = 0;
    std::uint32_t offset = 0;
    std::uint32_t size = 0;
    std::uint32_t klass = 0;
    std::uint32_t type = 0;
    std::uint32_t rows = 0;
    std::uint32_t columns = 0;
    std::uint32_t elements = 0;
    std::uint32_t members = 0;
    std::uint32_t type_offset = 0;
    const char* type_name = nullptr;
    bool used = false;
  };

  using OwnerToken = std::shared_ptr<const std::uint8_t>;

  struct ResourceHandle {
    OwnerToken owner;
    std::optional<std::uint32_t> texture_slot;
    std::optional<std::uint32_t> sampler_slot;
  };

  struct ConstantHandle {
    OwnerToken owner;
    Constant constant;
    std::string name;
    std::uint64_t registers = 0;
    std::uint64_t components = 0;
  };

  struct Range {
    std::uint32_t first = 0;
    std::uint32_t count = 0;
    bool operator==(const Range&) const = default;
  };

  using TextureEntry = std::pair<std::uint32_t, NativeBackendTexture*>;
  using SamplerEntry = std::pair<std::uint32_t, NativeBackendSampler*>;

  // A CPU set over a reflection: no device buffers, recorded through a back
  // end. Throws with the reflection's fault; nothing of the set survives.
  ShaderBindings(std::uint8_t stage, std::string entry_name, std::unique_ptr<NativeShaderReflection> reflection);
#ifdef _WIN32
  // Takes the shader over; with a device every constant buffer also gets a
  // dynamic device buffer and the set can be applied to a context.
  ShaderBindings(ID3D11Device* device, NativeCompiledShader shader);
#endif
  ~ShaderBindings();

  ShaderBindings(const ShaderBindings&) = delete;
  ShaderBindings& operator=(const ShaderBindings&) = delete;

  std::uint8_t Stage() const { return stage_; }
  const std::string& EntryName() const { return entry_name_; }
  const NativeShaderReflection& Reflection() const { return *reflection_; }
  NativeShaderStageView StageView() const { return {stage_, &entry_name_, reflection_.get()}; }

  // The identity of the compiled code the set was built from: the bytecode
  // blob on Windows, the reflection elsewhere.
  const void* BytecodeIdentity() const;

  std::uint64_t Version() const { return version_; }
  std::uint64_t Generation() const { return generation_; }
  // The set's identity token, which its handles hold.
  const OwnerToken& Owner() const { return owner_; }
  const std::vector<ConstantBuffer>& ConstantBuffers() const { return buffers_; }
  // The record itself, for back ends that swap or inspect its device buffer.
  ConstantBuffer& ConstantBufferRecord(std::size_t index) { return buffers_.at(index); }
  const std::vector<ConstantBufferView>& ConstantBufferViews() const { return views_; }
  const std::map<std::string, Constant>& Constants() const { return constants_; }
  const std::map<std::string, std::uint32_t>& TextureNames() const { return texture_names_; }
  const std::map<std::string, std::uint32_t>& SamplerNames() const { return sampler_names_; }
  const std::vector<Range>& TextureRanges() const { return texture_ranges_; }
  const std::vector<Range>& SamplerRanges() const { return sampler_ranges_; }
  bool Marked(std::uint32_t mark) const { return marks_.at(mark) != 0; }
  // The borrowed Direct3D 11 view (0-127) or sampler state (128-143).
  void* NativeView(std::uint32_t mark) const { return native_views_.at(mark); }

  // Textures and samplers.
  ResourceHandle ConstantCursor(const std::string& name) const;
  bool BindTexture(const ResourceHandle& handle, std::shared_ptr<NativeBackendTexture> texture);
  bool BindSampler(const ResourceHandle& handle, NativeBackendSampler* sampler);
  bool FindTexture(const std::string& name, std::shared_ptr<NativeBackendTexture> texture);
  bool FindSampler(const std::string& name, NativeBackendSampler* sampler);
  void BindNamedTexture(const std::string& name, std::shared_ptr<NativeBackendTexture> texture);
  void BindNamedSampler(const std::string& name, NativeBackendSampler* sampler);
  void ResetTextureMarks();
  void DropUnmarkedBindings();
  void ClearTextures();
  void ClearSamplers();
  std::uint32_t ApplySamplerTable(const std::map<std::uint32_t, NativeBackendSampler*>& table);
  NativeBackendTexture* BoundTexture(const std::string& name) const;
  NativeBackendSampler* BoundSampler(const std::string& name) const;
  std::shared_ptr<NativeBackendTexture> TextureAt(std::uint32_t slot) const;
  bool IsComplete() const;
  bool HoldsTexture(const NativeBackendTexture* texture) const;
  const std::vector<TextureEntry>& TextureList();
  const std::vector<SamplerEntry>& SamplerList();

  // Guest constants: float registers of four big-endian words.
  std::uint64_t FindConstant(const std::string& name) const;
  ConstantHandle UploadGuestFloats(const std::string& name) const;
  bool BindGuestConstantRegisters(const ConstantHandle& handle, std::span<const std::uint8_t> registers);
  // A register copy checked once against this set: where it goes and its
  // shape. Copying it again needs no check but the set being the same one.
  struct GuestConstantCopy {
    std::uint64_t buffer = 0;
    std::uint64_t offset = 0;
    std::uint64_t size = 0;
    std::uint64_t registers = 0;
    std::uint64_t components = 0;
  };
  // Throws what BindGuestConstantRegisters throws for `bytes` bytes; none
  // when the handle has no registers (registers stays 0).
  GuestConstantCopy PrepareGuestConstantCopy(const ConstantHandle& handle, std::uint64_t bytes) const;
  // `registers` holds 16 x copy.registers bytes; true when the image changed.
  bool CopyGuestConstants(const GuestConstantCopy& copy, const std::uint8_t* registers);
  bool UploadGuestConstants(const std::string& name, std::span<const std::uint8_t> registers);
  bool ApplyConstantPatch(const ConstantHandle& handle, std::uint64_t first_register,
                          std::span<const std::uint8_t> registers);
  bool ApplyConstantPatchByName(const std::string& name, std::uint64_t first_register,
                                std::span<const std::uint8_t> registers);
  std::tuple<std::uint32_t, std::uint32_t, std::uint32_t> ConstantRange(const ConstantHandle& handle) const;
  std::uint64_t WriteConstantBytes(const std::string& name, std::span<const std::uint8_t> bytes);
  bool IsConstantUsed(const std::string& name) const;
  void MirrorConstants(const ShaderBindings& source);
  bool SameConstantLayout(const ShaderBindings& other) const;
  std::vector<float> ReadDiagnosticFloatVector(const std::string& name) const;
  std::vector<float> ReadDiagnosticFloatArray(const std::string& name) const;
  std::optional<std::array<float, 16>> ReadDiagnosticFloat4x4(const std::string& name) const;

#ifdef _WIN32
  const NativeCompiledShader& Shader() const { return shader_; }
  bool HoldsD3D11Resource(ID3D11Resource* resource) const;
  // Sets the shader, uploads dirty constant buffers and binds buffers,
  // views and sampler states. A failed map keeps the buffer dirty, so the
  // next bind uploads it, and is logged once per set.
  void BindToContext(ID3D11DeviceContext* context);
  void BindConstantBuffersToContext(ID3D11DeviceContext* context);
#endif

 private:
  void Build(void* device);
  void Stamp(ConstantBuffer& buffer);
  bool StoreTexture(std::uint32_t slot, std::shared_ptr<NativeBackendTexture> texture);
  bool StoreSampler(std::uint32_t slot, NativeBackendSampler* sampler);
  const Constant* FindRecord(const std::string& name) const;
#ifdef _WIN32
  void UploadConstantBuffers(ID3D11DeviceContext* context);
#endif

  std::uint64_t version_ = 0;
  OwnerToken owner_;
#ifdef _WIN32
  NativeCompiledShader shader_;
#endif
  std::uint8_t stage_ = 0;
  std::string entry_name_;
  std::unique_ptr<NativeShaderReflection> reflection_;
  std::vector<ConstantBuffer> buffers_;
  std::vector<ConstantBufferView> views_;
  std::map<std::string, Constant> constants_;
  std::map<std::string, std::uint32_t> texture_names_;
  std::map<std::string, std::uint32_t> sampler_names_;
  std::map<std::uint32_t, std::shared_ptr<NativeBackendTexture>> texture_slots_;
  std::map<std::uint32_t, NativeBackendSampler*> sampler_slots_;
  std::array<std::shared_ptr<NativeBackendTexture>*, kBindingTextureSlots> texture_table_{};
  std::array<NativeBackendSampler**, kBindingSamplerSlots> sampler_table_{};
  std::uint64_t generation_ = 1;
  std::vector<TextureEntry> texture_list_;
  std::vector<SamplerEntry> sampler_list_;
  std::uint64_t list_generation_ = 0;
  std::vector<std::uint64_t> mirror_versions_;
  std::array<std::uint8_t, kBindingMarks> marks_{};
  std::vector<Range> texture_ranges_;
  std::vector<Range> sampler_ranges_;
  std::array<void*, kBindingMarks> native_views_{};
  bool map_failure_logged_ = false;
};

// The process-wide version counter's next value (the first is 1).
std::uint64_t NextShaderBindingVersion();

// Borrowed Direct3D 11 objects behind back-end objects; null for null, for
// another back end's objects and outside Windows.
void* NativeBindingTextureView(NativeBackendTexture* texture);
void* NativeBindingSamplerState(NativeBackendSampler* sampler);

#ifdef _WIN32
// The reflection interface over a compiled stage's ID3D11ShaderReflection
// (borrowed; the shader keeps it alive).
std::unique_ptr<NativeShaderReflection> MakeD3D11ShaderReflection(ID3D11ShaderReflection* reflection);

std::unique_ptr<ShaderBindings> ReflectNativeShaderBindings(ID3D11Device* device, NativeCompiledShader shader);

void CheckShaderStageLinkage(const NativeCompiledShader& vertex, const NativeCompiledShader& pixel);
#endif

}  // namespace qel::native
