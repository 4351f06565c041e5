#pragma once

// The shader bridge's view of each material activation: the host shaders
// registered for the guest pair, the material's float parameters uploaded
// into both stages' constant buffers, its textures and the guest's pixel
// samplers bound, the sets applied to the Direct3D 11 context when there
// is one, and the result published as the current activation for the draws
// that follow.

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "native_graphics/hooks/draw/native_shared_constant_audit.h"
#include "native_graphics/resources/native_material_parameters.h"
#include "native_graphics/resources/native_resource_registries.h"
#include "native_graphics/resources/native_sampler_cache.h"
#include "native_graphics/shaders/native_shader_bindings.h"

namespace qel::native {

class GuestReader;
struct Bridge;

// The active vertex shader's parameters, for the per-instance constants.
struct NativeVertexParameterPlan {
  struct Entry {
    std::string name;
    std::uint32_t register_index = 0;
    std::uint32_t register_count = 0;
    ShaderBindings::ConstantHandle main;
    ShaderBindings::ConstantHandle reversed;
  };
  std::vector<Entry> entries;
};

struct NativeShaderBridgeStatistics {
  std::uint64_t activation = 0;
  std::uint64_t repeats_of_previous = 0;
  std::uint64_t misses = 0;
  std::uint64_t uploads = 0;
  std::uint64_t optimized_out = 0;
  std::uint64_t parameter_errors = 0;
  std::uint64_t texture_bindings = 0;
  std::uint64_t texture_missing = 0;
  std::uint64_t texture_binding_errors = 0;
  std::uint64_t sampler_bindings = 0;
};

// The last observation, replayed while everything it read is unchanged:
// the guest words it followed (the shader chain, the parameters' data
// pointers, the texture handles and slots, the sampler's fetch words), all
// in one heap checked by page table at one mapping epoch; the registry
// entries it found; the pixel set's bindings as it left them. A repeat then
// costs the constant copies and the statistics.
struct NativeObservationRepeat {
  bool valid = false;
  std::uint32_t material = 0;
  std::uint32_t device = 0;
  std::uint32_t vertex_shader = 0;
  std::uint32_t pixel_shader = 0;
  const void* heap = nullptr;
  std::uint64_t epoch = 0;
  struct Word {
    const std::uint8_t* host;
    std::uint32_t value;
  };
  std::vector<Word> words;
  // The registry entries it found: registration and release advance the
  // registry's shader generation, so while that stands the entries live.
  std::uint64_t shader_generation = 0;
  RegisteredShader* vertex_entry = nullptr;
  RegisteredShader* pixel_entry = nullptr;
  // The sets by identity: their tokens cannot be reused while held here.
  ShaderBindings::OwnerToken vertex_owner;
  ShaderBindings::OwnerToken reversed_owner;
  ShaderBindings::OwnerToken pixel_owner;
  std::shared_ptr<const NativeMaterialParameters::Groups> groups;
  std::shared_ptr<const NativeVertexParameterPlan> plan;
  // Checked against its set when recorded; the owner tokens above prove
  // the set unchanged. Once copied by a repeat, the guest bytes copied are
  // kept (at `saved` in `saved_bytes`) with the buffer's version after the
  // copy: while both stand the image still holds them, and the copy is
  // skipped.
  struct Upload {
    ShaderBindings* target;
    ShaderBindings::GuestConstantCopy copy;
    const std::uint8_t* bytes;
    std::size_t saved = 0;
    bool copied = false;
    std::uint64_t version = 0;
  };
  std::vector<Upload> uploads;
  std::vector<std::uint8_t> saved_bytes;
  struct Texture {
    std::uint32_t handle;
    const void* texture;
  };
  std::vector<Texture> textures;
  std::uint64_t pixel_generation = 0;
  std::int64_t anisotropy = 0;
  // What one observation adds to the statistics.
  std::uint64_t uploads_added = 0;
  std::uint64_t optimized_out_added = 0;
  std::uint64_t texture_bindings_added = 0;
  std::uint64_t sampler_bindings_added = 0;
};

// What the observation keeps; guarded by the bridge mutex.
struct NativeActivationObservationState {
  NativeObservationRepeat repeat;
  NativeShaderBridgeStatistics statistics;
  std::array<std::uint32_t, 3> previous{};
  std::set<std::pair<std::uint32_t, std::uint32_t>> linked_pairs;
  std::pair<std::uint32_t, std::uint32_t> last_linked{};
  // The current activation: 0 for none; and its pixel shader, material and
  // device.
  std::uint32_t active_vertex_shader = 0;
  std::uint32_t active_pixel_shader = 0;
  std::uint32_t active_material = 0;
  std::uint32_t active_device = 0;
  std::shared_ptr<const NativeVertexParameterPlan> vertex_plan;
  NativeSamplerCache samplers;
  std::map<std::pair<std::uint32_t, const void*>, std::shared_ptr<const NativeVertexParameterPlan>> vertex_plans;
  NativeSharedConstantAudit audit;
  // The run's render size, read on first use; 0 wide leaves the canvas
  // constants as the guest wrote them.
  std::optional<std::pair<std::int32_t, std::int32_t>> render_size;
};

// One stage's parameter upload as an observation runs it (for the
// benchmarks): into `bindings` and, when given, the reversed-depth set
// whose layout differs. Throws the upload's refusals. Bridge mutex held.
void UploadNativeParametersLocked(const GuestReader& reader,
                                  const std::shared_ptr<const NativeMaterialParameters::Groups>& groups,
                                  RegisteredShader& registered, std::uint32_t stage,
                                  ShaderBindings& bindings, ShaderBindings* paired,
                                  NativeActivationObservationState& state);

// For tests: the palette motion traces of both read paths start again.
void ResetNativePaletteTracesForTest();

// The process-wide state; the bridge mutex guards it.
NativeActivationObservationState& ActivationObservationLocked();

// The published-instance paths' shader check: a current activation bound
// this pair and, unless the group carries its own binding, the device's
// published vertex shader binding is its vertex shader. Bridge mutex held.
bool NativeShaderPairBoundLocked(std::uint32_t device, std::uint32_t vertex_shader, std::uint32_t pixel_shader,
                                 bool own_binding);

// `material` and `device` are the activation's r3 and r4. Takes the bridge
// gate and mutex. Failures of the parameters and textures are counted and
// logged (the first 10) and leave the current activation cleared; guest
// reads of the shader pair throw to the caller.
void ObserveActivation(const GuestReader& reader, std::uint32_t material, std::uint32_t device);

}  // namespace qel::native
