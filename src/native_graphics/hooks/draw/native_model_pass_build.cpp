// One build of a model-pass program: the guest material's shader pair,
// published parameters, constant layout, vertex ranges, texture records,
// render-state list and sampler overrides read (every structural read
// captured), its textures resolved, and the previous program reused when
// nothing it holds changed.

#include <stdexcept>
#include <string>
#include <utility>

#include "native_graphics/bridge/guest_page_cache.h"
#include "native_graphics/hooks/draw/native_material_constants.h"
#include "native_graphics/hooks/draw/native_material_textures.h"
#include "native_graphics/hooks/draw/native_model_pass_program.h"
#include "native_graphics/hooks/draw/native_scene_shader_reference.h"
#include "native_graphics/native_bridge.h"
#include "native_graphics/resources/native_bridge_resources.h"

namespace qel::native {
namespace {

constexpr std::uint32_t kMaterialLimit = 0xFFFFFF94;  // M + 108 stays in the space
// From this address on, adding 4 to reach a record's second word would wrap past the 32-bit space.
constexpr std::uint32_t kRecordLimit = 0xFFFFFFFC;
constexpr std::uint32_t kStateListOffset = 96;
constexpr std::uint32_t kStateCountOffset = 104;
constexpr std::uint32_t kShaderPairOffset = 108;
// Bounds the guest-supplied count before memory is reserved for it: at most 4096 pairs of 8 bytes,
// 32 KiB of guest memory.
constexpr std::uint32_t kStatePairLimit = 4096;
constexpr std::uint32_t kVertexRegisters = 256;

[[noreturn]] void Fail(const char* text) { throw std::runtime_error(text); }

const RegisteredShader& RegisteredShaderOf(const NativeResourceRegistries& registries, std::uint32_t key) {
  // The returned reference points into the registry, so it holds only while the table keeps this
  // entry.
  const auto found = registries.shaders.find(key);
  // The table's own refusal, in the text the title's runtime gives.
  if (found == registries.shaders.end()) throw std::out_of_range("invalid unordered_map<K, T> key");
  return found->second;
}

NativeConstantSizeLookup SizesOf(const ShaderBindings& bindings) {
  // The lookup captures the bindings by reference and must not outlive them; here it is used only
  // while the layout is built.
  return [&bindings](const std::string& name) { return bindings.FindConstant(name); };
}

bool BindsResource(const ShaderBindings& pixel, const std::string& name) {
  const ShaderBindings::ResourceHandle handle = pixel.ConstantCursor(name);
  // Either slot alone is enough, so a name bound only as a sampler counts as a resource too.
  return handle.texture_slot.has_value() || handle.sampler_slot.has_value();
}

std::vector<NativeMaterialVertexRange> ReadVertexRanges(const NativeMaterialParameters::Groups& groups) {
  std::vector<NativeMaterialVertexRange> ranges;
  for (std::size_t list = 0; list < 2; ++list) {
    for (const NativeMaterialParameters::Parameter& parameter : groups.parameters[list]) {
      // Parameters without registers are dropped before the range test, so their start register is
      // not checked.
      if (parameter.register_count == 0) continue;
      // The subtraction avoids an overflowing sum. Start 250 with 6 registers fits exactly, 7
      // fails, and start 256 leaves room for none. The first test keeps the subtraction from
      // wrapping.
      if (parameter.start_register > kVertexRegisters ||
          parameter.register_count > kVertexRegisters - parameter.start_register) {
        Fail("invalid published vertex register range");
      }
      ranges.push_back({parameter.name, parameter.start_register, parameter.register_count});
    }
  }
  return ranges;
}

std::vector<NativeMaterialStateOverride> ReadStateList(const CapturingGuestReader& reader, std::uint32_t material) {
  const std::uint32_t list = reader.ReadU32(material + kStateListOffset);
  const std::uint32_t count = reader.ReadU32(material + kStateCountOffset);
  // Tested before the reserve, so a corrupt count fails here and not as a huge allocation.
  if (count > kStatePairLimit) Fail("native scene material state count is invalid");
  std::vector<NativeMaterialStateOverride> overrides;
  overrides.reserve(count);
  for (std::uint32_t i = 0; i < count; ++i) {
    // Computed in 64 bits so that a list near the top of memory is caught. A pair at 0xFFFFFFF8
    // ends exactly at 2^32 and is accepted; the next one fails.
    const std::uint64_t pair = std::uint64_t{list} + 8ull * i;
    if (pair + 8 > 0x100000000ull) Fail("guest shader reference overflow");
    const std::uint64_t words = reader.ReadU32Pair(static_cast<std::uint32_t>(pair));
    // The low half of the combined value becomes the override's first field and the high half its
    // second.
    overrides.push_back({static_cast<std::uint32_t>(words), static_cast<std::uint32_t>(words >> 32)});
  }
  return overrides;
}

std::vector<std::shared_ptr<NativeBackendTexture>> ResolveTextures(
    const NativeResourceRegistries& registries, const std::vector<NativeMaterialTextureEntry>& entries) {
  std::vector<std::shared_ptr<NativeBackendTexture>> textures;
  textures.reserve(entries.size());
  for (const NativeMaterialTextureEntry& entry : entries) {
    // Address zero means no texture. An empty pointer is still added, so textures[i] keeps
    // belonging to entries[i]; MakeProgram and the activation check index both lists together.
    if (entry.texture == 0) {
      textures.emplace_back();
      continue;
    }
    const auto found = registries.textures.find(entry.texture);
    // A texture that is unknown, invalid or without a backend object fails the whole build, so a
    // program never holds a half-resolved list.
    if (found == registries.textures.end() || !found->second.valid || !found->second.texture) {
      Fail("native material texture is not ready");
    }
    textures.push_back(found->second.texture);
  }
  return textures;
}

bool SameSampler(const NativeMaterialSamplerOverride& a, const NativeMaterialSamplerOverride& b) {
  if (a.slot != b.slot || a.texture_word != b.texture_word || a.texture_bound != b.texture_bound) return false;
  // The level range matters only when a texture is bound; for an unbound slot a difference in it
  // does not prevent reuse.
  if (a.texture_bound != 0 && a.texture_level_range != b.texture_level_range) return false;
  // Compared by bits, so a NaN bias equals itself and the program can be reused, while 0.0 and
  // -0.0 count as different.
  return std::bit_cast<std::uint32_t>(a.lod_bias) == std::bit_cast<std::uint32_t>(b.lod_bias) &&
         a.mip_filter == b.mip_filter && a.min_filter == b.min_filter && a.mag_filter == b.mag_filter;
}

bool SameTextureEntry(const NativeMaterialTextureEntry& a, const NativeMaterialTextureEntry& b) {
  if (a.name != b.name || a.texture != b.texture || a.slot != b.slot || a.sampler_words != b.sampler_words ||
      a.global != b.global || a.texture_bound != b.texture_bound) {
    return false;
  }
  // Follows the same rule as the samplers: the level range is ignored while no texture is bound.
  return a.texture_bound == 0 || a.level_range == b.level_range;
}

template <typename T, typename Same>
bool SameList(const std::vector<T>& a, const std::vector<T>& b, Same same) {
  // The order counts as well as the content, since elements are compared position by position.
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (!same(a[i], b[i])) return false;
  }
  return true;
}

// What one build read, before it becomes a program.
struct BuildInputs {
  std::uint32_t vertex_key = 0;
  std::uint32_t pixel_key = 0;
  std::vector<NativeMaterialVertexRange> ranges;
  std::vector<NativeMaterialTextureEntry> entries;
  std::vector<NativeMaterialStateOverride> states;
  std::vector<NativeMaterialSamplerOverride> samplers;
  std::vector<std::shared_ptr<NativeBackendTexture>> textures;
  // Borrowed from the shader registry, not owned. They serve only during the build; the finished
  // program keeps shader references made from them.
  const ShaderBindings* vertex = nullptr;
  const ShaderBindings* variant = nullptr;
  const ShaderBindings* pixel = nullptr;
};

bool Reusable(const NativeSceneMaterialProgram& previous, const BuildInputs& in, const Bridge& bridge) {
  // Covers what a program holds, down to the backend and the bytecode identity of all three
  // shaders, because a key alone could name replaced bytecode. Constant values are left out: they
  // belong to the group material, which is made anew on each build.
  return previous.vertex_shader == in.vertex_key && previous.pixel_shader == in.pixel_key &&
         previous.vertex_parameters == in.ranges && SameList(previous.texture_entries, in.entries, SameTextureEntry) &&
         previous.state_overrides == in.states && previous.textures == in.textures &&
         SameList(previous.samplers, in.samplers, SameSampler) && previous.backend == bridge.scene_backend &&
         previous.vertex_main.identity == in.vertex->BytecodeIdentity() &&
         previous.vertex_reversed.identity == in.variant->BytecodeIdentity() &&
         previous.pixel.identity == in.pixel->BytecodeIdentity();
}

std::shared_ptr<const NativeSceneMaterialProgram> MakeProgram(Bridge& bridge, BuildInputs&& in) {
  auto program = std::make_shared<NativeSceneMaterialProgram>();
  program->backend = bridge.scene_backend;
  program->vertex_shader = in.vertex_key;
  program->pixel_shader = in.pixel_key;
  program->vertex_parameters = std::move(in.ranges);
  // The retained store's bind reads its textures by name.
  for (std::size_t i = 0; i < in.entries.size(); ++i) {
    program->resources.push_back({in.entries[i].name, in.textures[i]});
  }
  program->texture_entries = std::move(in.entries);
  program->binds_texture_entries = true;
  program->state_overrides = std::move(in.states);
  program->samplers = std::move(in.samplers);
  program->vertex_main = NativeSceneShaderReferenceOf(*in.vertex);
  program->vertex_reversed = NativeSceneShaderReferenceOf(*in.variant);
  program->pixel = NativeSceneShaderReferenceOf(*in.pixel);
  program->textures = std::move(in.textures);
  return program;
}

}  // namespace

std::shared_ptr<const NativeSceneGroupMaterial> BuildNativeModelPassProgramLocked(Bridge& bridge,
                                                                                 GuestPageCache& cache,
                                                                                 std::uint32_t material,
                                                                                 NativeModelPassProgramEntry& entry) {
  // Builds in three stages: guest and registry reads into local values, a choice between the old
  // program and a new one, then the update of the entry. A failure in the first stage throws and
  // leaves the entry as it was.
  if (material >= kMaterialLimit) Fail("guest shader reference overflow");
  GuestReadCapture capture;
  // Reads made through this reader are noted in the capture, which is stored with the entry at the
  // end.
  const CapturingGuestReader reader{&cache, &capture};
  BuildInputs in;
  // The material points to a pair of objects. The first object holds the vertex key in its first
  // word, the second holds the pixel key in its second word, at offset 4.
  const std::uint32_t pair = reader.ReadU32(material + kShaderPairOffset);
  const std::uint32_t vertex_object = reader.ReadU32(pair);
  in.vertex_key = reader.ReadU32(vertex_object);
  if (pair >= kRecordLimit) Fail("guest shader reference overflow");
  const std::uint32_t pixel_object = reader.ReadU32(pair + 4);
  if (pixel_object >= kRecordLimit) Fail("guest shader reference overflow");
  in.pixel_key = reader.ReadU32(pixel_object + 4);

  const BridgeResources& resources = ResourcesLocked(bridge);
  const RegisteredShader& vertex = RegisteredShaderOf(resources.registries, in.vertex_key);
  const RegisteredShader& pixel = RegisteredShaderOf(resources.registries, in.pixel_key);
  // A registered shader without bindings is reported with the same text as an absent one.
  if (!vertex.bindings || !pixel.bindings) throw std::out_of_range("invalid unordered_map<K, T> key");
  // The program always carries both vertex variants, so a shader without the reversed one cannot
  // be used.
  if (!vertex.reversed_bindings) Fail("native material has no vertex variants");
  in.vertex = vertex.bindings.get();
  in.variant = vertex.reversed_bindings.get();
  in.pixel = pixel.bindings.get();

  const auto published = resources.material_parameters.find(material);
  if (published == resources.material_parameters.end() || !published->second) {
    Fail("unpublished native material parameters");
  }
  // Shares ownership of the published set. The entry keeps this same pointer, and the activation
  // check later compares by pointer to notice a new publication.
  std::shared_ptr<const NativeMaterialParameters::Groups> groups = published->second;

  // One slot layout is made to serve the two vertex variants and the pixel shader, which is why
  // all three size lookups are passed.
  std::vector<NativeMaterialConstantSlot> slots =
      BuildNativeMaterialConstantLayout(*groups, SizesOf(*in.vertex), SizesOf(*in.variant), SizesOf(*in.pixel));
  in.ranges = ReadVertexRanges(*groups);
  in.entries = ReadNativeMaterialTextureEntries(reader, *groups,
                                                [&in](const std::string& name) { return BindsResource(*in.pixel, name); });
  in.states = ReadStateList(reader, material);
  in.samplers = ReadNativeMaterialSamplers(reader, *groups);
  // Read through the page cache and not the capturing reader, so constant values are not part of
  // the captured structural reads.
  std::vector<NativeMaterialConstantValue> values = BuildNativeMaterialConstants(cache, *groups, slots);
  in.textures = ResolveTextures(resources.registries, in.entries);

  std::shared_ptr<const NativeSceneMaterialProgram> program;
  // Reuse keeps the program's pointer stable when only constants changed; otherwise the inputs are
  // moved into a new program and must not be read again.
  if (entry.material && entry.material->program && Reusable(*entry.material->program, in, bridge)) {
    program = entry.material->program;
    ++ModelPassProgramsLocked(bridge).reused_programs;
  } else {
    program = MakeProgram(bridge, std::move(in));
  }
  // A new object is made even when the program is reused, because the values just read belong to
  // this build.
  auto made = std::make_shared<NativeSceneGroupMaterial>();
  made->address = material;
  made->program = std::move(program);
  made->values = std::move(values);

  // The entry is first touched here, after everything that can fail on guest or registry data, so
  // its parameters, slots, material and capture always come from the same build.
  entry.parameters = std::move(groups);
  entry.slots = std::move(slots);
  entry.material = made;
  entry.capture = std::move(capture);
  entry.failure_tick = -1;
  return made;
}

bool ProgramShadersCurrentLocked(Bridge& bridge, const NativeSceneMaterialProgram& program) {
  // A program made without a back end never matches, not even an absent one.
  if (program.backend == nullptr || program.backend != bridge.scene_backend) return false;
  const NativeResourceRegistries& registries = ResourcesLocked(bridge).registries;
  // Looked up again by key, because the program keeps keys and identities and no pointers into the
  // registry.
  const auto vertex = registries.shaders.find(program.vertex_shader);
  const auto pixel = registries.shaders.find(program.pixel_shader);
  if (vertex == registries.shaders.end() || pixel == registries.shaders.end()) return false;
  const RegisteredShader& vs = vertex->second;
  const RegisteredShader& ps = pixel->second;
  if (!vs.bindings || !vs.reversed_bindings || !ps.bindings) return false;
  // The keys may still exist with other bytecode behind them, so each of the three identities is
  // compared with the one stored at build time.
  return vs.bindings->BytecodeIdentity() == program.vertex_main.identity &&
         vs.reversed_bindings->BytecodeIdentity() == program.vertex_reversed.identity &&
         ps.bindings->BytecodeIdentity() == program.pixel.identity;
}

bool ActivateMaterialParametersLocked(Bridge& bridge, const NativeSceneMaterialProgram& program,
                                      std::uint32_t material,
                                      const std::shared_ptr<const NativeMaterialParameters::Groups>& parameters) {
  // Changes nothing itself: it answers whether the program can still be used with these
  // parameters, and the first mismatch returns false. The cheap pointer tests come before the
  // shader and texture lookups.
  if (program.backend == nullptr || program.backend != bridge.scene_backend) return false;
  const BridgeResources& resources = ResourcesLocked(bridge);
  const auto published = resources.material_parameters.find(material);
  // Compared by pointer, so a set published again with equal content still counts as changed.
  if (published == resources.material_parameters.end() || published->second != parameters) return false;
  if (!ProgramShadersCurrentLocked(bridge, program)) return false;
  const NativeResourceRegistries& registries = resources.registries;
  // The loop below indexes both lists with one counter, so unequal lengths are refused first.
  if (program.textures.size() != program.texture_entries.size()) return false;
  for (std::size_t i = 0; i < program.texture_entries.size(); ++i) {
    const std::uint32_t texture = program.texture_entries[i].texture;
    if (texture == 0) {
      // An entry without a guest texture must also have no resolved one, as ResolveTextures leaves
      // it.
      if (program.textures[i]) return false;
      continue;
    }
    const auto found = registries.textures.find(texture);
    // The registry must still hold the very object that was resolved; a texture made anew at the
    // same guest address does not match.
    if (found == registries.textures.end() || !found->second.valid || found->second.texture != program.textures[i]) {
      return false;
    }
  }
  return true;
}

}  // namespace qel::native
