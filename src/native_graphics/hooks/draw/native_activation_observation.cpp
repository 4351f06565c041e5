#include "native_graphics/hooks/draw/native_activation_observation.h"

#include <exception>
#include <optional>
#include <stdexcept>

#include <spdlog/spdlog.h>

#include "kuv/byte_order.h"
#include "kuv/logging.h"
#include "native_graphics/bridge/guest_read_window.h"
#include "native_graphics/bridge/guest_reader.h"
#include "native_graphics/bridge/hook_timing/hook_timing.h"
#include "native_graphics/native_bridge.h"
#include "native_graphics/native_scene_backend.h"
#include "native_graphics/options/native_renderer_options.h"
#include "native_graphics/resources/native_bridge_resources.h"
#include "native_graphics/resources/native_sampler_translation.h"

#ifdef _WIN32
#include <d3d11.h>
#endif

namespace qel::native {
namespace {

constexpr int kPhaseLock = 43;
constexpr int kPhaseResolve = 44;
constexpr int kPhaseParamsVs = 45;
constexpr int kPhaseParamsPs = 46;
constexpr int kPhaseTextures = 47;
constexpr int kPhaseBind = 48;
constexpr int kPhaseSamplerWords = 63;

constexpr std::uint32_t kGlobalCapacityLimit = 4096;

[[noreturn]] void Fail(const std::string& text) { throw std::runtime_error(text); }

std::uint32_t Checked(std::uint32_t address) {
  if (address > 0xFFFFFFFBu) Fail("invalid guest shader address");
  return address;
}

template <typename Source>
std::uint32_t Word(const Source& source, std::uint32_t address) {
  return kuv::LoadBE32(source.Bytes(Checked(address), 4));
}

struct Binding {
  const ShaderBindings::ConstantHandle* handle = nullptr;
  std::uint64_t size = 0;
};

void UploadParameters(const GuestReader& reader, const std::shared_ptr<const NativeMaterialParameters::Groups>& groups,
                      std::uint32_t shader, std::uint32_t stage, ShaderBindings& bindings, ShaderBindings* other,
                      NativeActivationObservationState& state) {
  NativeShaderBridgeStatistics& stats = state.statistics;
  for (std::uint32_t mode = 0; mode < 2; ++mode) {
    const std::uint32_t group = stage == 0 ? mode : 2 + mode;
    const std::vector<NativeMaterialParameters::Parameter>& parameters = groups->parameters[group];
    auto& plan = state.plans[{shader, groups.get(), other != nullptr, group}];
    if (plan.groups.lock() != groups) {
      plan = {};
      plan.groups = groups;
      for (std::size_t j = 0; j < parameters.size(); ++j) {
        ShaderBindings::ConstantHandle main = bindings.UploadGuestFloats(parameters[j].name);
        ShaderBindings::ConstantHandle second;
        if (other != nullptr) second = other->UploadGuestFloats(parameters[j].name);
        if (main.registers == 0 && second.registers == 0) {
          ++plan.skipped;
          continue;
        }
        plan.entries.push_back({j, {std::move(main), std::move(second)}});
      }
    }
    stats.optimized_out += plan.skipped;
    for (const auto& [index, handles] : plan.entries) {
      const NativeMaterialParameters::Parameter& parameter = parameters[index];
      const auto size_of = [&](const ShaderBindings::ConstantHandle& handle) -> std::uint64_t {
        if (handle.registers == 0) return 0;
        return mode == 0 ? 16ull * parameter.register_count : 16ull * handle.registers;
      };
      const Binding main{&handles.first, size_of(handles.first)};
      const Binding second{&handles.second, size_of(handles.second)};
      const std::uint64_t size = std::max(main.size, second.size);
      std::uint32_t data = 0;
      if (mode == 1) {
        const std::uint32_t owned = Word(reader, parameter.address);
        const std::uint32_t capacity = Word(reader, Checked(owned) + 8);
        if (capacity > kGlobalCapacityLimit || 16ull * capacity < size) {
          Fail("native global constant exceeds owned vector: " + parameter.name);
        }
        data = Word(reader, owned);
      } else {
        if (parameter.address >= 0xFFFFFFFCu) Fail("guest shader reference overflow");
        data = Word(reader, parameter.address + 4);
      }
      if (data == 0 || size > 0x100000000ull - data) Fail("invalid guest shader address");
      const std::uint8_t* bytes = reader.Bytes(data, size);
      for (const auto& [binding, target] : {std::pair{main, &bindings}, std::pair{second, other}}) {
        if (target == nullptr) continue;
        if (binding.size == 0) {
          ++stats.optimized_out;
          continue;
        }
        target->BindGuestConstantRegisters(*binding.handle, std::span(bytes, binding.size));
        ++stats.uploads;
      }
    }
  }
}

void UploadTextures(Bridge& bridge, const GuestReader& reader, const GuestReadWindow<GuestReader>* device_window,
                    std::uint32_t device, const NativeMaterialParameters::Groups& groups, ShaderBindings& pixel,
                    NativeActivationObservationState& state) {
  NativeShaderBridgeStatistics& stats = state.statistics;
  NativeResourceRegistries& registries = ResourcesLocked(bridge).registries;
  pixel.ResetTextureMarks();
  for (std::uint32_t list = 0; list < 2; ++list) {
    for (const NativeMaterialParameters::Texture& parameter : groups.textures[list]) {
      ShaderBindings::ResourceHandle cursor = pixel.ConstantCursor(parameter.name);
      if (cursor.texture_slot && !cursor.sampler_slot) {
        // Sources without legacy samplers declare the texture's sampler
        // apart, under the texture's name and "_sampler".
        cursor.sampler_slot = pixel.ConstantCursor(parameter.name + "_sampler").sampler_slot;
      }
      std::uint32_t handle = 0;
      std::uint32_t slot = 0;
      if (list == 0) {
        handle = Word(reader, parameter.address + 4);
        slot = Word(reader, parameter.address + 8);
      } else {
        const std::uint32_t node = Word(reader, parameter.address);
        if (node < 40) Fail("invalid native global texture node");
        if (node >= 0xFFFFFFE4u) Fail("guest shader reference overflow");
        slot = Word(reader, parameter.address + 4);
        handle = Word(reader, node + 28);
      }
      std::shared_ptr<NativeBackendTexture> texture;
      if (const auto found = registries.textures.find(handle); found != registries.textures.end() && found->second.valid) {
        texture = found->second.texture;
      }
      if (!pixel.BindTexture(cursor, texture)) {
        if (pixel.BindSampler(cursor, nullptr)) Fail("native combined sampler has no texture binding: " + parameter.name);
        continue;
      }
      HookTiming timing(kPhaseSamplerWords);
      if (slot > 15) Fail("invalid guest pixel sampler slot");
      const std::uint32_t fetch = device + 1024 + 24 * slot;
      if (std::uint64_t{device} + 1024 + 24ull * slot + 24 > 0x100000000ull) Fail("guest shader reference overflow");
      const std::uint8_t* words =
          device_window != nullptr ? device_window->Bytes(fetch, 24) : reader.Bytes(fetch, 24);
      GuestSamplerKey key{kuv::LoadBE32(words), kuv::LoadBE32(words + 12), kuv::LoadBE32(words + 16),
                          kuv::LoadBE32(words + 20)};
      ApplyGuestSamplerOverrides(key, static_cast<std::uint32_t>(FLAGS_qel_native_anisotropic_filtering_storage_()));
      const std::size_t cached = state.samplers.size();
      NativeBackendSampler* sampler = state.samplers.SamplerForKey(EnsureSceneBackendLocked(bridge), key);
      if (state.samplers.size() != cached) {
        const NativeSamplerDesc desc = TranslateGuestSampler(key);
        kuv::GetLogger("core")->info(
            "Native sampler: cached={}, address={}/{}/{}, filter={}/{}/{}, lod={}..{}, bias={}, anisotropy={}",
            state.samplers.size(), desc.address_u, desc.address_v, desc.address_w, desc.min_filter, desc.mag_filter,
            desc.mip_filter, desc.min_lod, desc.max_lod, desc.mip_lod_bias, desc.max_anisotropy);
      }
      if (!pixel.BindSampler(cursor, sampler)) Fail("unknown sampler: " + parameter.name);
      ++stats.sampler_bindings;
      if (handle == 0 || texture) {
        ++stats.texture_bindings;
        continue;
      }
      if (++stats.texture_missing > 10) continue;
      kuv::GetLogger("core")->info("Native texture bridge: pending resource name={}, handle={:#x}", parameter.name,
                                   handle);
      if (const auto pending = registries.texture_allocations.find(handle);
          pending != registries.texture_allocations.end()) {
        const NativeTextureAllocation& a = pending->second;
        kuv::GetLogger("core")->info(
            "Native texture bridge: pending allocation {}x{}x{}, levels={}, usage={:#x}, format={:#x}, pool={}, "
            "type={}, caller={:#x}",
            a.width, a.height, a.depth, a.levels, a.usage, a.format, a.pool, a.type, a.caller);
      }
    }
  }
  pixel.DropUnmarkedBindings();
}

std::shared_ptr<const NativeVertexParameterPlan> VertexPlan(
    NativeActivationObservationState& state, std::uint32_t shader, RegisteredShader& vertex,
    const std::shared_ptr<const NativeMaterialParameters::Groups>& groups) {
  auto& cached = state.vertex_plans[{shader, groups.get()}];
  if (cached) return cached;
  if (!vertex.reversed_bindings) Fail("vertex parameter has no reversed binding plan");
  auto plan = std::make_shared<NativeVertexParameterPlan>();
  for (std::uint32_t group = 0; group < 2; ++group) {
    for (const NativeMaterialParameters::Parameter& parameter : groups->parameters[group]) {
      if (parameter.register_count == 0) continue;
      if (parameter.start_register > 256 || parameter.register_count > 256 - parameter.start_register) {
        Fail("invalid vertex parameter register range");
      }
      plan->entries.push_back({parameter.name, parameter.start_register, parameter.register_count,
                               vertex.bindings->UploadGuestFloats(parameter.name),
                               vertex.reversed_bindings->UploadGuestFloats(parameter.name)});
    }
  }
  cached = plan;
  return cached;
}

}  // namespace

NativeActivationObservationState& ActivationObservationLocked() {
  static NativeActivationObservationState state;
  return state;
}

void ObserveActivation(const GuestReader& reader, std::uint32_t material, std::uint32_t device) {
  const GuestReadWindow<GuestReader> material_window(reader, material, 112);
  std::optional<GuestReadWindow<GuestReader>> device_window;
  if (device != 0 && std::uint64_t{device} + 1024 + 384 <= 0x100000000ull) {
    device_window.emplace(reader, device + 1024, 384);
  }
  const std::uint32_t pair = Word(material_window, material + 108);
  const std::uint32_t vertex_object = Word(reader, pair);
  const std::uint32_t vertex_shader = Word(reader, vertex_object);
  const std::uint32_t pixel_object = Word(reader, Checked(pair) + 4);
  const std::uint32_t pixel_shader = Word(reader, Checked(pixel_object) + 4);

  Bridge& bridge = BridgeInstance();
  {
    HookTiming timing(kPhaseLock);
    LockBridgeGateAndMutexTimed(bridge);
  }
  struct Unlock {
    Bridge& bridge;
    ~Unlock() {
      bridge.mutex.unlock();
      bridge.gate.unlock();
    }
  } unlock{bridge};

  NativeActivationObservationState& state = ActivationObservationLocked();
  NativeShaderBridgeStatistics& stats = state.statistics;
  HookTiming resolve_timing(kPhaseResolve);
  ++stats.activation;
  const std::array<std::uint32_t, 3> triple{material, vertex_shader, pixel_shader};
  if (triple == state.previous) ++stats.repeats_of_previous;
  state.previous = triple;
  if (stats.activation % 250000 == 0) {
    kuv::GetLogger("core")->info(
        "Native activation repeats: activations={}, repeats_of_previous={} ({:.1f}% identical instance and shader pair "
        "as the immediately preceding activation)",
        stats.activation, stats.repeats_of_previous,
        static_cast<double>(stats.repeats_of_previous) * 100.0 / static_cast<double>(stats.activation));
  }
  NativeResourceRegistries& registries = ResourcesLocked(bridge).registries;
  const auto vertex = registries.shaders.find(vertex_shader);
  const auto pixel = registries.shaders.find(pixel_shader);
  state.active_vertex_shader = 0;
  state.vertex_plan.reset();
  const bool resolved = vertex != registries.shaders.end() && pixel != registries.shaders.end() &&
                        vertex->second.bindings && pixel->second.bindings;
  resolve_timing.Finish();
  if (!resolved) {
    ++stats.misses;
  } else {
    try {
      const auto found = ResourcesLocked(bridge).material_parameters.find(material);
      if (found == ResourcesLocked(bridge).material_parameters.end() || !found->second) {
        Fail("unpublished native material parameters");
      }
      const std::shared_ptr<const NativeMaterialParameters::Groups> groups = found->second;
      RegisteredShader& vs = vertex->second;
      RegisteredShader& ps = pixel->second;
      const std::pair<std::uint32_t, std::uint32_t> shader_pair{vertex_shader, pixel_shader};
      if (shader_pair != state.last_linked && !state.linked_pairs.contains(shader_pair)) {
        CheckShaderStageLinkage(vs.bindings->StageView(), ps.bindings->StageView());
        if (vs.reversed_bindings) CheckShaderStageLinkage(vs.reversed_bindings->StageView(), ps.bindings->StageView());
        state.linked_pairs.insert(shader_pair);
      }
      state.last_linked = shader_pair;
      std::shared_ptr<const NativeVertexParameterPlan> plan = VertexPlan(state, vertex_shader, vs, groups);
      ShaderBindings* other = vs.same_layout ? nullptr : vs.reversed_bindings.get();
      {
        HookTiming timing(kPhaseParamsVs);
        UploadParameters(reader, groups, vertex_shader, 0, *vs.bindings, other, state);
      }
      {
        HookTiming timing(kPhaseParamsPs);
        UploadParameters(reader, groups, pixel_shader, 1, *ps.bindings, nullptr, state);
      }
      try {
        HookTiming timing(kPhaseTextures);
        UploadTextures(bridge, reader, device_window ? &*device_window : nullptr, device, *groups, *ps.bindings,
                       state);
      } catch (const std::exception& error) {
        if (++stats.texture_binding_errors <= 10) {
          kuv::GetLogger("core")->error("Native texture binding: {} (instance={:#x})", error.what(), material);
        }
        ps.bindings->ClearTextures();
        ps.bindings->ClearSamplers();
      }
      {
        HookTiming timing(kPhaseBind);
#ifdef _WIN32
        if (ID3D11DeviceContext* context = bridge.d3d11_context.get()) {
          vs.bindings->BindToContext(context);
          ps.bindings->BindToContext(context);
        }
#endif
      }
      state.vertex_plan = std::move(plan);
      state.active_vertex_shader = vertex_shader;
    } catch (const std::exception& error) {
      if (++stats.parameter_errors <= 10) {
        kuv::GetLogger("core")->error("Native parameter bridge: {} (instance={:#x})", error.what(), material);
      }
    }
  }
  if (stats.activation < 6 || stats.activation % 10000 == 0) {
    kuv::GetLogger("core")->info(
        "Native shader bridge: activation={}, VS={:#x}, PS={:#x}, resolved={}, misses={}, uploads={}, "
        "optimized_out={}, parameter_errors={}, texture_bindings={}, texture_missing={}, texture_binding_errors={}, "
        "sampler_bindings={}, sampler_states={}",
        stats.activation, vertex_shader, pixel_shader, resolved, stats.misses, stats.uploads, stats.optimized_out,
        stats.parameter_errors, stats.texture_bindings, stats.texture_missing, stats.texture_binding_errors,
        stats.sampler_bindings, state.samplers.size());
  }
}

}  // namespace qel::native
