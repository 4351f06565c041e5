/*
 * Carries a guest material activation over to the native shaders: uploads constants, binds
 * textures and samplers, and binds both stages to the context. ObserveActivation holds the
 * bridge's gate and mutex throughout and first tries ReplayRepeat, which redoes the last recorded
 * observation if what it relied on still matches. Otherwise the full path resolves the shader
 * pair, uploads and binds, and RecordRepeat notes what the next replay must compare. These steps
 * share one static state, in which an active vertex shader of 0 means that no pair is bound.
 * Failures in uploading and binding are counted and logged rather than thrown to the caller.
 */
#include "native_graphics/hooks/draw/native_activation_observation.h"

#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <exception>
#include <optional>
#include <tuple>
#include <stdexcept>

#include <spdlog/spdlog.h>

#include "kuv/byte_order.h"
#include "kuv/logging.h"
#include "native_graphics/bridge/guest_read_window.h"
#include "native_graphics/bridge/guest_reader.h"
#include "kuv/memory/memory.h"
#include "native_graphics/bridge/hook_timing/hook_timing.h"
#include "native_graphics/hooks/draw/instance_parameters_override.h"
#include "native_graphics/hooks/draw/native_material_operations.h"
#include "native_graphics/hooks/draw/native_palette_motion_trace.h"
#include "native_graphics/materials/native_render_state_ownership.h"
#include "native_graphics/native_bridge.h"
#include "native_graphics/native_scene_backend.h"
#include "native_graphics/options/native_render_size_choice.h"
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
[[maybe_unused]] constexpr int kPhaseBind = 48;  // Windows only
constexpr int kPhaseSamplerWords = 63;

// Largest capacity accepted from a guest vector, in 16-byte registers: 4096 * 16 = 65,536 bytes.
constexpr std::uint32_t kGlobalCapacityLimit = 4096;

[[noreturn]] void Fail(const std::string& text) { throw std::runtime_error(text); }

std::uint32_t Checked(std::uint32_t address) {
  // Rejects 0xFFFFFFFC and above, so that address + 4 still fits in 32 bits.
  if (address > 0xFFFFFFFBu) Fail("invalid guest shader address");
  return address;
}

template <typename Source>
std::uint32_t Word(const Source& source, std::uint32_t address) {
  return kuv::LoadBE32(source.Bytes(Checked(address), 4));
}

// Keeps the guest's 16 bytes in the shader's canvas slot and returns them
// with x scaled by width / 1280 and y by height / 720 (guest byte order).
std::array<std::uint8_t, 16> CanvasConstant(RegisteredShader& shader, const std::string& name,
                                            const std::uint8_t* bytes, std::pair<std::int32_t, std::int32_t> size) {
  // Every name but this one goes to slot 0. The slot also picks the presence bit: slot 1 sets bit
  // value 2.
  const std::uint32_t slot = name == "_g_DX2DOffset" ? 1 : 0;
  std::memcpy(shader.canvas_constants[slot].data(), bytes, 16);
  shader.canvas_presence |= 1u << slot;
  // At 1920 x 1080 both factors are 1.5. A zero or negative size gives a factor that the test
  // below rejects.
  const float fx = static_cast<float>(size.first) / 1280.0f;
  const float fy = static_cast<float>(size.second) / 720.0f;
  if (!std::isfinite(fx) || !std::isfinite(fy) || !(fx > 0.0f) || !(fy > 0.0f)) {
    Fail("invalid native canvas constant");
  }
  std::array<std::uint8_t, 16> scaled;
  std::memcpy(scaled.data(), bytes, 16);
  // Only the floats at byte 0 (x) and byte 4 (y) are scaled; the remaining eight bytes pass
  // through unchanged.
  for (const auto& [offset, factor] : {std::pair{0, fx}, std::pair{4, fy}}) {
    // A factor of exactly 1 leaves the guest's bits as they are, with no trip through float
    // arithmetic.
    if (factor == 1.0f) continue;
    const float value = std::bit_cast<float>(kuv::LoadBE32(scaled.data() + offset)) * factor;
    kuv::StoreBE32(scaled.data() + offset, std::bit_cast<std::uint32_t>(value));
  }
  return scaled;
}

// A group's descriptor table, read with one check; words outside it go
// through the reader.
struct DescriptorTable {
  // Null when the group has no table to read in bulk; WordAt then sends each word through the
  // reader.
  const std::uint8_t* bytes = nullptr;
  std::uint32_t base = 0;
  std::uint32_t length = 0;

  std::uint32_t WordAt(const GuestReader& reader, std::uint32_t address) const {
    // The sums are made in 64 bits so that a table ending at the top of guest memory does not wrap
    // and appear to hold the word.
    if (bytes != nullptr && address >= base && std::uint64_t{address} + 4 <= std::uint64_t{base} + length) {
      return kuv::LoadBE32(bytes + (address - base));
    }
    return Word(reader, address);
  }
};

// One trace per read path, each run once per process.
NativePaletteMotionTrace& PaletteTrace(bool bulk) {
  static NativePaletteMotionTrace traces[2];
  return traces[bulk ? 1 : 0];
}

std::pair<std::int32_t, std::int32_t> RenderSize(NativeActivationObservationState& state) {
  // Asked for once and then kept in the state, so canvas constants are scaled alike from one
  // activation to the next.
  if (!state.render_size) state.render_size = NativeRenderDimensions();
  return *state.render_size;
}

// Uploads one stage's parameters, following a cached plan that says which parameters the shader
// uses. Mode 0 parameters hold their data pointer at offset 4; mode 1 parameters point to a vector
// that holds the data pointer. The same guest bytes go to `bindings` and, where given, to `other`.
void UploadParameters(const GuestReader& reader, const std::shared_ptr<const NativeMaterialParameters::Groups>& groups,
                      RegisteredShader& registered, std::uint32_t stage, ShaderBindings& bindings,
                      ShaderBindings* other, NativeActivationObservationState& state) {
  NativeShaderBridgeStatistics& stats = state.statistics;
  for (std::uint32_t mode = 0; mode < 2; ++mode) {
    // Stage 0 uses groups 0 and 1, stage 1 uses groups 2 and 3: stage 1 with mode 0 gives group 2.
    const std::uint32_t group = stage == 0 ? mode : 2 + mode;
    const std::vector<NativeMaterialParameters::Parameter>& parameters = groups->parameters[group];
    const NativeParameterUploadPlan& plan =
        registered.upload_cache.Plan(groups, group, bindings, other, registered.source_hash);
    // Parameters without a binding are counted here on each upload, since they have no step in the
    // plan.
    stats.optimized_out += plan.unbound;
    if (plan.steps.empty()) continue;
    DescriptorTable table;
    const bool bulk = groups->table_address[group] != 0 && groups->table_bytes[group] != 0;
    if (bulk) {
      table.base = groups->table_address[group];
      table.length = groups->table_bytes[group];
      // One range check covers the whole table, which replaces a check per descriptor word in the
      // loop below.
      if (std::uint64_t{table.base} + table.length > 0x100000000ull) Fail("invalid guest read window");
      table.bytes = reader.Bytes(table.base, table.length);
    }
    const std::int32_t trace_frames = FLAGS_qel_native_instance_motion_trace_storage_();
    for (const NativeParameterUploadStep& step : plan.steps) {
      const NativeMaterialParameters::Parameter& parameter = parameters[step.index];
      const std::uint64_t size = step.read_bytes;
      std::uint32_t data = 0;
      if (mode == 1) {
        const std::uint32_t owned = table.WordAt(reader, parameter.address);
        // The vector's first word is its data pointer and the word at offset 8 its capacity in
        // registers. With capacity 4 a read of up to 64 bytes is allowed.
        const std::uint32_t capacity = Word(reader, Checked(owned) + 8);
        if (capacity > kGlobalCapacityLimit || 16ull * capacity < size) {
          Fail("native global constant exceeds owned vector: " + parameter.name);
        }
        data = Word(reader, owned);
      } else {
        if (parameter.address >= 0xFFFFFFFCu) Fail("guest shader reference overflow");
        data = table.WordAt(reader, parameter.address + 4);
      }
      // The data may end exactly at 2^32: at 0xFFFFFFF0 a size of 16 passes and 32 fails. A null
      // pointer is an error, not an empty parameter.
      if (data == 0 || size > 0x100000000ull - data) Fail("invalid guest shader address");
      const std::uint8_t* bytes = reader.Bytes(data, size);
      if (stage == 0 && trace_frames > 0 && parameter.name == "g_mWorldArray" && !PaletteTrace(bulk).Done()) {
        PaletteTrace(bulk).Sample(static_cast<std::uint32_t>(trace_frames), BridgeInstance().frames_begun,
                                  {parameter.address, data, parameter.register_count, parameter.start_register,
                                   mode == 1},
                                  {bytes, static_cast<std::size_t>(size)});
      }
      // Declared outside the if because `bytes` may point into it until the uploads below are
      // done.
      std::array<std::uint8_t, 16> canvas;
      if (step.canvas != 0 && size == 16 && RenderSize(state).first > 0) {
        canvas = CanvasConstant(registered, parameter.name, bytes, RenderSize(state));
        bytes = canvas.data();
      }
      // The two targets may take different lengths of the same source, so each is bound with its
      // own size; either may be absent.
      for (const auto& [binding, binding_size, target] :
           {std::tuple{step.main, step.main_bytes, &bindings}, std::tuple{step.paired, step.paired_bytes, other}}) {
        if (binding == nullptr || target == nullptr) continue;
        if (target->BindGuestConstantRegisters(binding->handle, std::span(bytes, binding_size))) {
          ++stats.uploads;
        } else {
          ++stats.optimized_out;
        }
      }
    }
  }
}

// Binds the textures and samplers of the pixel stage from the material's two lists. An exception
// skips the closing DropUnmarkedBindings; the caller then clears the textures and samplers
// altogether.
void UploadTextures(Bridge& bridge, const GuestReader& reader, const GuestReadWindow<GuestReader>* device_window,
                    std::uint32_t device, const NativeMaterialParameters::Groups& groups, ShaderBindings& pixel,
                    NativeActivationObservationState& state) {
  NativeShaderBridgeStatistics& stats = state.statistics;
  NativeResourceRegistries& registries = ResourcesLocked(bridge).registries;
  // Paired with DropUnmarkedBindings at the end, so that slots this material does not bind do not
  // keep an earlier material's texture.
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
      // List 0 stores the handle at offset 4 and the sampler slot at offset 8. List 1 stores a
      // node pointer first and the slot at offset 4; its handle is read from the node at offset
      // 28.
      if (list == 0) {
        handle = Word(reader, parameter.address + 4);
        slot = Word(reader, parameter.address + 8);
      } else {
        const std::uint32_t node = Word(reader, parameter.address);
        if (node < 40) Fail("invalid native global texture node");
        // From 0xFFFFFFE4 up, adding 28 passes the end of the address space: 0xFFFFFFE4 + 0x1C =
        // 2^32.
        if (node >= 0xFFFFFFE4u) Fail("guest shader reference overflow");
        slot = Word(reader, parameter.address + 4);
        handle = Word(reader, node + 28);
      }
      std::shared_ptr<NativeBackendTexture> texture;
      // An unknown handle or an entry marked invalid leaves `texture` null, and the null is still
      // bound.
      if (const auto found = registries.textures.find(handle); found != registries.textures.end() && found->second.valid) {
        texture = found->second.texture;
      }
      if (!pixel.BindTexture(cursor, texture)) {
        // A refused texture is normal if the shader does not use it. If a sampler can be bound at
        // the same cursor all the same, the shader samples something without a texture, which is
        // an error.
        if (pixel.BindSampler(cursor, nullptr)) Fail("native combined sampler has no texture binding: " + parameter.name);
        continue;
      }
      HookTiming timing(kPhaseSamplerWords);
      if (slot > 15) Fail("invalid guest pixel sampler slot");
      // Each sampler slot has 24 bytes from device + 1024 on: slot 3 starts at device + 1096.
      // Slots 0 to 15 fill the 384 bytes of the device window.
      const std::uint32_t fetch = device + 1024 + 24 * slot;
      if (std::uint64_t{device} + 1024 + 24ull * slot + 24 > 0x100000000ull) Fail("guest shader reference overflow");
      const std::uint8_t* words =
          device_window != nullptr ? device_window->Bytes(fetch, 24) : reader.Bytes(fetch, 24);
      // Words 0, 3, 4 and 5 form the key; the two words between do not affect the sampler.
      // RecordRepeat watches the same four offsets.
      GuestSamplerKey key{kuv::LoadBE32(words), kuv::LoadBE32(words + 12), kuv::LoadBE32(words + 16),
                          kuv::LoadBE32(words + 20)};
      ApplyGuestSamplerOverrides(key, static_cast<std::uint32_t>(FLAGS_qel_native_anisotropic_filtering_storage_()));
      const std::size_t cached = state.samplers.size();
      NativeBackendSampler* sampler = state.samplers.SamplerForKey(EnsureSceneBackendLocked(bridge), key);
      // The cache grew, so this key is new: each sampler state is logged when it is created, not
      // when it is reused.
      if (state.samplers.size() != cached) {
        const NativeSamplerDesc desc = TranslateGuestSampler(key);
        kuv::GetLogger("core")->info(
            "Native sampler: cached={}, address={}/{}/{}, filter={}/{}/{}, lod={}..{}, bias={}, anisotropy={}",
            state.samplers.size(), desc.address_u, desc.address_v, desc.address_w, desc.min_filter, desc.mag_filter,
            desc.mip_filter, desc.min_lod, desc.max_lod, desc.mip_lod_bias, desc.max_anisotropy);
      }
      if (!pixel.BindSampler(cursor, sampler)) Fail("unknown sampler: " + parameter.name);
      ++stats.sampler_bindings;
      // Handle 0 means that the guest has no texture there and counts as bound. Only a non-zero
      // handle without a native texture is missing.
      if (handle == 0 || texture) {
        ++stats.texture_bindings;
        continue;
      }
      // Each missing texture is counted, but only the first ten are logged. A rise in this count
      // also keeps RecordRepeat from recording the activation.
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
  // The lookup creates an empty entry at once. If a check below throws, the entry stays null and
  // the next call builds the plan again.
  auto& cached = state.vertex_plans[{shader, groups.get()}];
  if (cached) return cached;
  if (!vertex.reversed_bindings) Fail("vertex parameter has no reversed binding plan");
  auto plan = std::make_shared<NativeVertexParameterPlan>();
  for (std::uint32_t group = 0; group < 2; ++group) {
    for (const NativeMaterialParameters::Parameter& parameter : groups->parameters[group]) {
      if (parameter.register_count == 0) continue;
      // Registers must stay within 256: start 250 allows a count of 6 but not 7. Testing the start
      // first keeps the subtraction from going below zero.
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

void UploadNativeParametersLocked(const GuestReader& reader,
                                  const std::shared_ptr<const NativeMaterialParameters::Groups>& groups,
                                  RegisteredShader& registered, std::uint32_t stage,
                                  ShaderBindings& bindings, ShaderBindings* paired,
                                  NativeActivationObservationState& state) {
  UploadParameters(reader, groups, registered, stage, bindings, paired, state);
}

void ResetNativePaletteTracesForTest() {
  PaletteTrace(false) = {};
  PaletteTrace(true) = {};
}

// One state for the whole process, returned without taking a lock: the caller must hold the bridge
// mutex while using it.
NativeActivationObservationState& ActivationObservationLocked() {
  static NativeActivationObservationState state;
  return state;
}

namespace {

void LogStatistics(const NativeActivationObservationState& state, std::uint32_t vertex_shader,
                   std::uint32_t pixel_shader, bool resolved) {
  const NativeShaderBridgeStatistics& stats = state.statistics;
  // CountActivation has already raised the counter, so this logs activations 1 to 5 and then every
  // 10,000th.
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

// Called once per activation, by the replay or by the full path, so replayed activations count as
// repeats too. It also leaves the current triple in state.previous, which the replay's error path
// reads back.
void CountActivation(NativeActivationObservationState& state, const std::array<std::uint32_t, 3>& triple) {
  NativeShaderBridgeStatistics& stats = state.statistics;
  ++stats.activation;
  // Word by word: the array compare is a memcmp call here.
  if (triple[0] == state.previous[0] && triple[1] == state.previous[1] && triple[2] == state.previous[2]) {
    ++stats.repeats_of_previous;
  }
  state.previous = triple;
  if (stats.activation % 250000 == 0) {
    kuv::GetLogger("core")->info(
        "Native activation repeats: activations={}, repeats_of_previous={} ({:.1f}% identical instance and shader pair "
        "as the immediately preceding activation)",
        stats.activation, stats.repeats_of_previous,
        static_cast<double>(stats.repeats_of_previous) * 100.0 / static_cast<double>(stats.activation));
  }
}

#ifdef _WIN32
void BindStages(Bridge& bridge, RegisteredShader& vs, RegisteredShader& ps) {
  ID3D11DeviceContext* context = bridge.d3d11_context.get();
  // Without a D3D11 context the uploads stay in the bindings and nothing is bound.
  if (context == nullptr) return;
  HookTiming timing(kPhaseBind);
  vs.bindings->BindToContext(context);
  ps.bindings->BindToContext(context);
}
#else
void BindStages(Bridge&, RegisteredShader&, RegisteredShader&) {}
#endif

// The heap that holds every range of a repeat, or null.
struct RepeatHeap {
  const kuv::memory::BaseHeap* heap = nullptr;
  std::uint64_t epoch = 0;
};

RepeatHeap RepeatHeapOf(const GuestReader& reader, std::uint32_t material) {
  // An empty result makes RecordRepeat record nothing: without heap reads there is no epoch to
  // tell whether a host pointer still holds.
  if (!GuestHeapReadsEnabled()) return {};
  const kuv::memory::BaseHeap* heap = reader.memory().LookupHeap(material);
  return heap != nullptr ? RepeatHeap{heap, heap->mapping_epoch()} : RepeatHeap{};
}

// Records what the observation just done read, when all of it lies in the
// heap and nothing failed; otherwise the next observation takes the full
// path again.
class RepeatRecorder final {
 public:
  RepeatRecorder(const GuestReader& reader, const RepeatHeap& heap, NativeObservationRepeat& repeat)
      : reader_(reader), heap_(heap), repeat_(repeat) {}

  const std::uint8_t* Range(std::uint64_t address, std::uint64_t length) {
    // A failure sticks: later calls return null at once, so callers need not test each result and
    // ask ok() at the end. Addresses are 64-bit so that callers can add offsets without wrapping.
    if (!ok_ || address == 0 || length == 0 || address + length > 0x100000000ull ||
        PageTableRangeHeap(reader_.memory(), static_cast<std::uint32_t>(address), length, kPageEntryReadableMask) !=
            heap_.heap) {
      ok_ = false;
      return nullptr;
    }
    return reader_.Bytes(static_cast<std::uint32_t>(address), length);
  }
  std::uint32_t Word(std::uint64_t address) {
    const std::uint8_t* host = Range(address, 4);
    // The 0 returned after a failure may be used as an address by the caller; Range then refuses
    // again, and the recording is discarded.
    if (host == nullptr) return 0;
    const std::uint32_t value = kuv::LoadBE32(host);
    // Kept as host pointer and value, so that a replay can compare it without translating the
    // address again.
    repeat_.words.push_back({host, value});
    return value;
  }
  void Refuse() { ok_ = false; }
  // Needs a non-null heap, which RecordRepeat has tested. Comparing the epoch last catches a
  // mapping change during the observation or the recording.
  bool ok() const { return ok_ && heap_.heap->mapping_epoch() == heap_.epoch; }

 private:
  const GuestReader& reader_;
  RepeatHeap heap_;
  NativeObservationRepeat& repeat_;
  bool ok_ = true;
};

// Whole 16-byte registers compared eight bytes at a time (a memcmp call
// would cost more than the registers).
bool SameRegisters(const std::uint8_t* a, const std::uint8_t* b, std::uint64_t length) {
  std::uint64_t differ = 0;
  // The length must be a multiple of 8; callers pass 16 bytes per register. Differences are
  // gathered without an early exit.
  for (std::uint64_t at = 0; at < length; at += 8) {
    std::uint64_t x;
    std::uint64_t y;
    std::memcpy(&x, a + at, 8);
    std::memcpy(&y, b + at, 8);
    differ |= x ^ y;
  }
  return differ == 0;
}

// Whole four-component registers that follow the previous upload both in
// the guest and in the same constant buffer join it: one copy instead of two.
void AddRepeatUpload(NativeObservationRepeat& repeat, const NativeObservationRepeat::Upload& upload) {
  const auto whole = [](const ShaderBindings::GuestConstantCopy& copy) {
    return copy.components == 4 && copy.size == 16 * copy.registers;
  };
  // Only the last upload is a candidate, so joining depends on the order of the steps. A null
  // pointer from a failed Range never joins.
  if (!repeat.uploads.empty() && upload.bytes != nullptr) {
    NativeObservationRepeat::Upload& last = repeat.uploads.back();
    // An upload at offset 32 with size 64 is joined by one at offset 96 whose guest bytes also
    // start 64 bytes later.
    if (last.target == upload.target && last.copy.buffer == upload.copy.buffer && whole(last.copy) &&
        whole(upload.copy) && last.copy.offset + last.copy.size == upload.copy.offset &&
        last.bytes != nullptr && last.bytes + last.copy.size == upload.bytes) {
      last.copy.size += upload.copy.size;
      // The register count must grow with the size, because the saved copy and the comparison are
      // sized as 16 * registers.
      last.copy.registers += upload.copy.registers;
      return;
    }
  }
  repeat.uploads.push_back(upload);
}

void RecordRepeat(const GuestReader& reader, const RepeatHeap& heap, NativeActivationObservationState& state,
                  std::uint32_t material, std::uint32_t device, const std::array<std::uint32_t, 3>& triple,
                  RegisteredShader& vs, RegisteredShader& ps,
                  const std::shared_ptr<const NativeMaterialParameters::Groups>& groups,
                  const NativeShaderBridgeStatistics& before) {
  NativeObservationRepeat& repeat = state.repeat;
  // Emptied first, so that each early return leaves no valid repeat.
  repeat = {};
  const NativeShaderBridgeStatistics& after = state.statistics;
  // Refuses activations that had an error or a missing texture. It also refuses those with global
  // parameters or textures, whose values lie behind one more pointer than the loops below follow.
  if (heap.heap == nullptr || after.parameter_errors != before.parameter_errors ||
      after.texture_missing != before.texture_missing ||
      after.texture_binding_errors != before.texture_binding_errors || !groups->parameters[1].empty() ||
      !groups->parameters[3].empty() || !groups->textures[1].empty()) {
    return;
  }
  RepeatRecorder record(reader, heap, repeat);
  record.Range(material, 112);
  // Records the pointers from the material to its shader objects: the word at material + 108 leads
  // to a pair that holds the vertex object, then the pixel object. A material switched to other
  // shaders then fails the replay's word comparison.
  const std::uint32_t pair = record.Word(std::uint64_t{material} + 108);
  const std::uint32_t vertex_object = record.Word(pair);
  record.Word(vertex_object);
  const std::uint32_t pixel_object = record.Word(std::uint64_t{pair} + 4);
  record.Word(std::uint64_t{pixel_object} + 4);
  ShaderBindings* other = vs.same_layout ? nullptr : vs.reversed_bindings.get();
  for (const auto& [registered, group, main, second] :
       {std::tuple{&vs, 0u, vs.bindings.get(), other},
        std::tuple{&ps, 2u, ps.bindings.get(), static_cast<ShaderBindings*>(nullptr)}}) {
    // The plans the upload just used.
    const NativeParameterUploadPlan& plan =
        registered->upload_cache.Plan(groups, group, *main, second, registered->source_hash);
    for (const NativeParameterUploadStep& step : plan.steps) {
      // Canvas constants are scaled on the way: the full path keeps them.
      if (step.canvas != 0) record.Refuse();
      const NativeMaterialParameters::Parameter& parameter = groups->parameters[group][step.index];
      const std::uint32_t data = record.Word(std::uint64_t{parameter.address} + 4);
      // Constant data is only checked for range, not recorded as words: it may change between
      // activations, and the replay compares and copies it afresh.
      const std::uint8_t* bytes = record.Range(data, step.read_bytes);
      for (const auto& [binding, binding_size, target] :
           {std::tuple{step.main, step.main_bytes, main}, std::tuple{step.paired, step.paired_bytes, second}}) {
        if (binding == nullptr || target == nullptr) continue;
        // The copy is resolved against the constant buffer now, so that a replay needs no lookup
        // by binding.
        AddRepeatUpload(repeat, {target, target->PrepareGuestConstantCopy(binding->handle, binding_size), bytes});
      }
    }
  }
  NativeResourceRegistries& registries = ResourcesLocked(BridgeInstance()).registries;
  for (const NativeMaterialParameters::Texture& parameter : groups->textures[0]) {
    const std::uint32_t handle = record.Word(std::uint64_t{parameter.address} + 4);
    const std::uint32_t slot = record.Word(std::uint64_t{parameter.address} + 8);
    // UploadTextures skips textures the shader does not use before it tests their slot, so a slot
    // above 15 can still arrive here.
    if (slot > 15) record.Refuse();
    const std::uint64_t fetch = std::uint64_t{device} + 1024 + 24ull * slot;
    for (const std::uint64_t word : {0ull, 12ull, 16ull, 20ull}) record.Word(fetch + word);
    const void* texture = nullptr;
    if (handle != 0) {
      const auto found = registries.textures.find(handle);
      if (found == registries.textures.end() || !found->second.valid || !found->second.texture) {
        record.Refuse();
      } else {
        texture = found->second.texture.get();
      }
    }
    // The raw pointer serves for comparison only. Handle 0 is kept with a null texture, and the
    // replay passes over it.
    repeat.textures.push_back({handle, texture});
  }
  if (!record.ok()) {
    repeat = {};
    return;
  }
  std::size_t saved = 0;
  // Offsets are given out after joining is finished: uploads of 4 and 2 registers get offsets 0
  // and 64 in a buffer of 96 bytes.
  for (NativeObservationRepeat::Upload& upload : repeat.uploads) {
    upload.saved = saved;
    saved += 16 * upload.copy.registers;
  }
  // The zeros are placeholders; a replay compares them only after `copied` says that real bytes
  // were saved.
  repeat.saved_bytes.assign(saved, 0);
  repeat.material = material;
  repeat.device = device;
  repeat.vertex_shader = triple[1];
  repeat.pixel_shader = triple[2];
  repeat.heap = heap.heap;
  repeat.epoch = heap.epoch;
  repeat.shader_generation = registries.shader_generation;
  repeat.vertex_entry = &vs;
  repeat.pixel_entry = &ps;
  repeat.vertex_owner = vs.bindings->Owner();
  repeat.reversed_owner = vs.reversed_bindings ? vs.reversed_bindings->Owner() : nullptr;
  repeat.pixel_owner = ps.bindings->Owner();
  repeat.groups = groups;
  // Relies on ObserveActivation having stored the plan in the state before it calls this.
  repeat.plan = state.vertex_plan;
  repeat.pixel_generation = ps.bindings->Generation();
  repeat.anisotropy = FLAGS_qel_native_anisotropic_filtering_storage_();
  // The counters' growth over this one activation, added again by each replay so that the
  // statistics read as if the full path had run.
  repeat.uploads_added = after.uploads - before.uploads;
  repeat.optimized_out_added = after.optimized_out - before.optimized_out;
  repeat.texture_bindings_added = after.texture_bindings - before.texture_bindings;
  repeat.sampler_bindings_added = after.sampler_bindings - before.sampler_bindings;
  // Set last, so that an exception on the way cannot leave a half-filled repeat that passes for
  // usable.
  repeat.valid = true;
}

// The repeat when nothing it read has changed; false sends the observation
// down the full path.
bool ReplayRepeat(Bridge& bridge, const GuestReader& reader, NativeActivationObservationState& state,
                  std::uint32_t material, std::uint32_t device) {
  NativeObservationRepeat& repeat = state.repeat;
  if (!repeat.valid || repeat.material != material || repeat.device != device || !GuestHeapReadsEnabled() ||
      repeat.anisotropy != FLAGS_qel_native_anisotropic_filtering_storage_()) {
    return false;
  }
  const kuv::memory::BaseHeap* heap = reader.memory().LookupHeap(material);
  // Must come before the words are compared, because they are read through stored host pointers
  // that hold only while the mapping is unchanged. A valid repeat has a non-null heap, so a
  // matching one can be asked for its epoch.
  if (heap != repeat.heap || heap->mapping_epoch() != repeat.epoch) return false;
  for (const NativeObservationRepeat::Word& word : repeat.words) {
    if (kuv::LoadBE32(word.host) != word.value) return false;
  }
  BridgeResources& resources = ResourcesLocked(bridge);
  // Checked before the two entry pointers below are followed: they point into the shader registry
  // and are relied on only within one generation.
  if (resources.registries.shader_generation != repeat.shader_generation) return false;
  RegisteredShader* vs = repeat.vertex_entry;
  RegisteredShader* ps = repeat.pixel_entry;
  const ShaderBindings* reversed = vs->reversed_bindings.get();
  // The entries can stay in place while their bindings are replaced, so the owners are compared
  // too. The pixel generation also covers changes to the pixel bindings since the recording.
  if (!vs->bindings || vs->bindings->Owner() != repeat.vertex_owner || !ps->bindings ||
      ps->bindings->Owner() != repeat.pixel_owner || ps->bindings->Generation() != repeat.pixel_generation ||
      (reversed != nullptr) != (repeat.reversed_owner != nullptr) ||
      (reversed != nullptr && reversed->Owner() != repeat.reversed_owner)) {
    return false;
  }
  // Parameters that were retired or published again fail here. The repeat shares ownership of its
  // groups, so a new object cannot turn up at the old address and look equal.
  if (const auto found = resources.material_parameters.find(material);
      found == resources.material_parameters.end() || found->second != repeat.groups) {
    return false;
  }
  for (const NativeObservationRepeat::Texture& texture : repeat.textures) {
    if (texture.handle == 0) continue;
    const auto found = resources.registries.textures.find(texture.handle);
    if (found == resources.registries.textures.end() || !found->second.valid ||
        found->second.texture.get() != texture.texture) {
      return false;
    }
  }

  NativeShaderBridgeStatistics& stats = state.statistics;
  // Counted only once the replay is certain to go ahead; each false return above leaves the
  // counting to the full path.
  CountActivation(state, {material, repeat.vertex_shader, repeat.pixel_shader});
  try {
    for (NativeObservationRepeat::Upload& upload : repeat.uploads) {
      const std::uint64_t length = 16 * upload.copy.registers;
      std::uint8_t* saved = repeat.saved_bytes.data() + upload.saved;
      // A reference on purpose: after the copy below, the same name yields the buffer's new
      // version, which is then remembered.
      const std::uint64_t& version = upload.target->ConstantBuffers()[upload.copy.buffer].version;
      // Skips the copy if the buffer has not changed since this upload's own last copy and the
      // guest's registers still equal the saved ones. The first replay always copies.
      if (upload.copied && version == upload.version && SameRegisters(upload.bytes, saved, length)) continue;
      upload.target->CopyGuestConstants(upload.copy, upload.bytes);
      std::memcpy(saved, upload.bytes, length);
      upload.copied = true;
      upload.version = version;
    }
    BindStages(bridge, *vs, *ps);
  } catch (const std::exception& error) {
    // The replay failed midway, so the repeat is dropped and no pair counts as bound. It still
    // returns true, because the activation is already counted and the full path would count it
    // again.
    repeat = {};
    state.active_vertex_shader = 0;
    state.vertex_plan.reset();
    if (++stats.parameter_errors <= 10) {
      kuv::GetLogger("core")->error("Native parameter bridge: {} (instance={:#x})", error.what(), material);
    }
    // The repeat has just been emptied, so the shader addresses come from the triple that
    // CountActivation stored.
    LogStatistics(state, state.previous[1], state.previous[2], true);
    return true;
  }
  stats.uploads += repeat.uploads_added;
  stats.optimized_out += repeat.optimized_out_added;
  stats.texture_bindings += repeat.texture_bindings_added;
  stats.sampler_bindings += repeat.sampler_bindings_added;
  // Usually already the current plan: no count to touch then.
  if (state.vertex_plan != repeat.plan) state.vertex_plan = repeat.plan;
  state.active_vertex_shader = repeat.vertex_shader;
  state.active_pixel_shader = repeat.pixel_shader;
  state.active_device = repeat.device;
  LogStatistics(state, repeat.vertex_shader, repeat.pixel_shader, true);
  return true;
}

}  // namespace

// Says whether the last successful observation bound exactly this pair. Vertex shader 0 never
// matches, since 0 marks the state as unbound. Unless `own_binding` is set, the device's published
// pair must also name the same vertex shader; its pixel shader is not compared.
bool NativeShaderPairBoundLocked(std::uint32_t device, std::uint32_t vertex_shader, std::uint32_t pixel_shader,
                                 bool own_binding) {
  const NativeActivationObservationState& state = ActivationObservationLocked();
  if (state.active_vertex_shader == 0 || state.active_vertex_shader != vertex_shader ||
      state.active_pixel_shader != pixel_shader) {
    return false;
  }
  if (own_binding) return true;
  // A device no shader setter reached has no binding to compare: the guest's.
  const NativePublishedShaderPairs& pairs = BridgeInstance().render_state->shader_pairs;
  const auto found = pairs.find(device);
  return found != pairs.end() && found->second.vertex_present != 0 && found->second.vertex_shader == vertex_shader;
}

void ObserveActivation(const GuestReader& reader, std::uint32_t material, std::uint32_t device) {
  Bridge& bridge = BridgeInstance();
  {
    HookTiming timing(kPhaseLock);
    LockBridgeGateAndMutexTimed(bridge);
  }
  struct Unlock {
    Bridge& bridge;
    // Runs on each way out, exceptions included, and releases the mutex before the gate.
    ~Unlock() {
      bridge.mutex.unlock();
      bridge.gate.unlock();
    }
  } unlock{bridge};
  NativeActivationObservationState& state = ActivationObservationLocked();
  if (ReplayRepeat(bridge, reader, state, material, device)) return;
  // The old repeat did not match; dropping it now means that a failure below cannot leave it in
  // place for a later activation.
  state.repeat = {};

  // Taken before the full path reads the material, so that a mapping change during the observation
  // shows as a different epoch when the recording ends.
  const RepeatHeap heap = RepeatHeapOf(reader, material);
  // These reads lie before the try, so an exception from them reaches the caller; the locks are
  // still released.
  const GuestReadWindow<GuestReader> material_window(reader, material, 112);
  std::optional<GuestReadWindow<GuestReader>> device_window;
  // 384 bytes hold 16 sampler slots of 24 bytes. With a null or wrapping device there is no
  // window, and UploadTextures checks each slot's range itself.
  if (device != 0 && std::uint64_t{device} + 1024 + 384 <= 0x100000000ull) {
    device_window.emplace(reader, device + 1024, 384);
  }
  const NativeMaterialShaderPair shaders = ReadNativeMaterialShaderPair(material_window, material);
  const std::uint32_t vertex_shader = shaders.vertex;
  const std::uint32_t pixel_shader = shaders.pixel;

  NativeShaderBridgeStatistics& stats = state.statistics;
  // Snapshot from which RecordRepeat works out what this activation added and whether it met an
  // error.
  const NativeShaderBridgeStatistics before = stats;
  HookTiming resolve_timing(kPhaseResolve);
  const std::array<std::uint32_t, 3> triple{material, vertex_shader, pixel_shader};
  CountActivation(state, triple);
  NativeResourceRegistries& registries = ResourcesLocked(bridge).registries;
  const auto vertex = registries.shaders.find(vertex_shader);
  const auto pixel = registries.shaders.find(pixel_shader);
  // Unbound until the work below succeeds: an unresolved shader or an exception then leaves no
  // pair reported as active.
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
      // A pair is checked once; last_linked avoids the set lookup when the same pair comes again.
      // A pair that fails is not inserted, so its next activation is checked and fails again.
      if (shader_pair != state.last_linked && !state.linked_pairs.contains(shader_pair)) {
        CheckShaderStageLinkage(vs.bindings->StageView(), ps.bindings->StageView());
        if (vs.reversed_bindings) CheckShaderStageLinkage(vs.reversed_bindings->StageView(), ps.bindings->StageView());
        state.linked_pairs.insert(shader_pair);
      }
      state.last_linked = shader_pair;
      // Built before any upload, so that an invalid register range stops the activation with the
      // constant buffers untouched.
      std::shared_ptr<const NativeVertexParameterPlan> plan = VertexPlan(state, vertex_shader, vs, groups);
      AuditSharedConstants(state.audit, FLAGS_qel_native_shared_constant_audit_storage_(), reader,
                           {vertex_shader, vs.bindings.get()}, {pixel_shader, ps.bindings.get()}, vs.source_hash,
                           *groups);
      // When both vertex layouts are the same, the second set of bindings needs no upload of its
      // own.
      ShaderBindings* other = vs.same_layout ? nullptr : vs.reversed_bindings.get();
      {
        HookTiming timing(kPhaseParamsVs);
        UploadParameters(reader, groups, vs, 0, *vs.bindings, other, state);
      }
      {
        HookTiming timing(kPhaseParamsPs);
        UploadParameters(reader, groups, ps, 1, *ps.bindings, nullptr, state);
      }
      // A texture failure is contained here: textures and samplers are cleared, and the pair is
      // still bound with its constants. The raised error count keeps this activation from being
      // recorded.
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
      BindStages(bridge, vs, ps);
      // Stored only after binding succeeded, and before RecordRepeat, which copies the plan from
      // the state.
      state.vertex_plan = std::move(plan);
      state.active_vertex_shader = vertex_shader;
      state.active_pixel_shader = pixel_shader;
      state.active_material = material;
      state.active_device = device;
      try {
        RecordRepeat(reader, heap, state, material, device, triple, vs, ps, groups, before);
      } catch (const std::exception&) {
        // Only memory exhaustion gets here; the next observation is full.
        state.repeat = {};
      }
    } catch (const std::exception& error) {
      // Ends the activation with the vertex shader still 0 if the failure came before binding
      // finished. Errors are all counted, and the first ten are logged.
      if (++stats.parameter_errors <= 10) {
        kuv::GetLogger("core")->error("Native parameter bridge: {} (instance={:#x})", error.what(), material);
      }
    }
  }
  LogStatistics(state, vertex_shader, pixel_shader, resolved);
}

}  // namespace qel::native
