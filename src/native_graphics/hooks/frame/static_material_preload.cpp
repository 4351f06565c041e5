/*
 * Keeps each scene group's material published as a program plus its constant values, both read
 * from guest memory, and redoes only as much as changed. Each step, workers first compare every
 * group with its entry from the last full build; then one thread visits the groups in order and
 * leaves the material, republishes new constants, or builds it again. A full build records the
 * guest bytes it read, and those bytes are what the next step's precheck compares. Entries,
 * counters and log sets change only in the serial part. A group whose build throws is withdrawn
 * and tried again next step.
 */
#include "native_graphics/hooks/frame/static_material_preload.h"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <exception>
#include <stdexcept>

#include "kuv/byte_order.h"
#include "kuv/logging.h"
#include "native_graphics/bridge/guest_page_cache.h"
#include "native_graphics/bridge/guest_reader.h"
#include "native_graphics/bridge/hook_timing/hook_timing.h"
#include "native_graphics/hooks/draw/native_material_constants.h"
#include "native_graphics/hooks/draw/native_material_textures.h"
#include "native_graphics/hooks/frame/native_preload_slices.h"
#include "native_graphics/hooks/frame/scene_tick_cadence.h"
#include "native_graphics/hooks/frame/native_step_render_tick.h"

namespace qel::native {
namespace {

// The logger may be null, so each use tests it first.
spdlog::logger* CoreLogger() { return kuv::GetLoggerRaw(kuv::RegisterLogCategory("core")); }

constexpr int kPhasePreloadPrecheck = 126;

// Guards guest pointer arithmetic against wrapping: base 0xFFFFFFF0 with offset 0x0F gives
// 0xFFFFFFFF, with offset 0x10 it throws instead of reading near address 0.
std::uint32_t At(std::uint32_t base, std::uint32_t offset) {
  if (std::uint64_t{base} + offset > 0xFFFFFFFFu) throw std::runtime_error("guest shader reference overflow");
  return base + offset;
}

// Gives one slot for each layout entry in the same order, which lets ConstantsOf match values back
// to the layout by position.
std::vector<NativeMaterialConstantSlot> SlotsOf(const StaticMaterialLayout& layout) {
  std::vector<NativeMaterialConstantSlot> slots;
  slots.reserve(layout.size());
  for (const StaticMaterialLayoutEntry& entry : layout) {
    slots.push_back({entry.list, entry.index, entry.extent, static_cast<std::uint8_t>(entry.dynamic ? 1 : 0),
                     static_cast<std::uint8_t>(entry.world ? 1 : 0)});
  }
  return slots;
}

std::vector<StaticMaterialConstant> ConstantsOf(const std::vector<NativeMaterialConstantValue>& values,
                                                const StaticMaterialLayout& layout) {
  std::vector<StaticMaterialConstant> constants;
  constants.reserve(values.size());
  for (std::size_t i = 0; i < values.size(); ++i) {
    // Values carry no list of their own, so it is taken from the layout entry at the same index; a
    // value beyond the layout gets list 0.
    constants.push_back({values[i].name, i < layout.size() ? layout[i].list : 0, values[i].bytes});
  }
  return constants;
}

// The inverse of ConstantsOf: the pixel and global flags are recovered from the kind stored there,
// so published constants can be compared with freshly read ones.
std::vector<NativeMaterialConstantValue> ValuesOf(const std::vector<StaticMaterialConstant>& constants) {
  std::vector<NativeMaterialConstantValue> values;
  values.reserve(constants.size());
  for (const StaticMaterialConstant& constant : constants) {
    values.push_back({static_cast<std::uint8_t>(NativeSlotClassIsPixel(constant.kind) ? 1 : 0), constant.name,
                      constant.bytes, static_cast<std::uint8_t>(NativeSlotClassIsGlobal(constant.kind) ? 1 : 0)});
  }
  return values;
}

// The layout of published groups: the constants the shaders declare.
StaticMaterialLayout GroupLayout(const NativeMaterialParameters::Groups& groups, const StaticMaterialShader& vertex,
                                 const StaticMaterialShader& pixel) {
  const auto lookup = [](const StaticMaterialBindingsPtr& bindings) {
    return [&bindings](const std::string& name) { return bindings->FindConstant(name); };
  };
  StaticMaterialLayout layout;
  for (const NativeMaterialConstantSlot& slot : BuildNativeMaterialConstantLayout(
           groups, lookup(vertex.bindings), lookup(vertex.variant_bindings), lookup(pixel.bindings))) {
    layout.push_back({slot.slot_class, slot.index, slot.size, slot.per_frame != 0, slot.world != 0});
  }
  return layout;
}

// A sampler override as the program compares it.
void AppendSamplerWords(std::vector<std::uint32_t>& words, const NativeMaterialSamplerOverride& entry) {
  // Each override adds eight words, so whole lists compare as plain vectors. The level range
  // counts as 0 when no texture is bound, which keeps a leftover range from looking like a change,
  // and the bias is compared by its bits.
  words.insert(words.end(), {entry.slot, entry.texture_bound ? entry.texture_level_range : 0u, entry.texture_bound,
                             entry.texture_word, std::bit_cast<std::uint32_t>(entry.lod_bias), entry.mip_filter,
                             entry.min_filter, entry.mag_filter});
}

// The verdict a worker leaves for the serial pass. Not attempted means no verdict, and the check
// is made again there. Attempted but not unchanged means a full build. When the constants were
// computed, an empty optional means that none differs.
struct PrecheckSlot {
  bool attempted = false;
  bool unchanged = false;
  bool constants_computed = false;
  std::optional<std::vector<StaticMaterialConstant>> constants;
};

// Whether the group's published material still stands for its state.
bool EntryStillPublished(const StaticMaterialPreloadServices& services, const StaticSceneGroup& group,
                         const StaticMaterialPreloadEntry& entry) {
  // The identity comes first, because an address may now belong to another group.
  if (entry.identity != group.identity) return false;
  const std::optional<std::uint32_t> material = services.FindGroupMaterial(group.address);
  if (!material || *material != entry.material) return false;
  // Compared by pointer: a material that was withdrawn or replaced since the entry was written
  // fails even if its values are equal.
  if (!entry.published || services.FindPublishedMaterial(group.address, group.identity) != entry.published) {
    return false;
  }
  return services.CanActivate(*entry.published, entry.parameters);
}

// Compares the bytes captured by the last full build with guest memory now. An entry with no
// ranges proves nothing and counts as changed, as does one whose capture was disabled.
bool WatchedBytesUnchanged(GuestPageCache& cache, const StaticMaterialPreloadEntry& entry) {
  if (entry.watched_ranges.empty() || entry.force_rebuild) return false;
  std::uint64_t offset = 0;
  for (const GuestReadCapture::Span& span : entry.watched_ranges) {
    // Saved bytes lie end to end in span order: spans of 8 and 4 bytes start at offsets 0 and 8.
    // The offset cannot pass the total, so the subtraction does not wrap.
    if (span.length > entry.watched_bytes.size() - offset) return false;
    try {
      if (std::memcmp(cache.Resolve(span.address, span.length, false), entry.watched_bytes.data() + offset,
                      span.length) != 0) {
        return false;
      }
    } catch (const std::runtime_error&) {
      return false;
    }
    offset += span.length;
  }
  return true;
}

// The first watched address whose bytes differ now, if any.
std::optional<std::uint32_t> FirstChangedAddress(GuestPageCache& cache, const StaticMaterialPreloadEntry& entry) {
  std::uint64_t offset = 0;
  for (const GuestReadCapture::Span& span : entry.watched_ranges) {
    if (span.length > entry.watched_bytes.size() - offset) return span.address;
    try {
      const std::uint8_t* now = cache.Resolve(span.address, span.length, false);
      for (std::uint32_t i = 0; i < span.length; ++i) {
        if (now[i] != entry.watched_bytes[offset + i]) return span.address + i;
      }
    } catch (const std::runtime_error&) {
      return span.address;
    }
    offset += span.length;
  }
  return std::nullopt;
}

// The guest's constants now, when any differs from the published ones.
std::optional<std::vector<StaticMaterialConstant>> RefreshedConstants(GuestPageCache& cache,
                                                                      const StaticMaterialPreloadEntry& entry) {
  if (!entry.parameters->groups) throw std::runtime_error("unpublished native material parameters");
  std::optional<std::vector<NativeMaterialConstantValue>> changed;
  BuildStaticSceneMaterialConstants(changed, cache, entry.parameters->groups->parameters, SlotsOf(entry.layout),
                                    ValuesOf(entry.published->constants));
  if (!changed) return std::nullopt;
  return ConstantsOf(*changed, entry.layout);
}

void CheckSlot(const StaticMaterialPreloadServices& services, GuestPageCache& cache, const StaticSceneGroup& group,
               const StaticMaterialPreloadEntry* entry, PrecheckSlot& slot) {
  // Leaves the slot unattempted, and Visit sends such a group straight to a full build.
  if (entry && !entry->parameters) return;
  // The publication test comes before the byte comparison, which has to read every watched range.
  if (entry && EntryStillPublished(services, group, *entry) && WatchedBytesUnchanged(cache, *entry)) {
    slot.unchanged = true;
    try {
      slot.constants = RefreshedConstants(cache, *entry);
      slot.constants_computed = true;
    } catch (const std::exception&) {
    }
  }
  // Reached for a missing entry too, which leaves unchanged false and so asks for a full build.
  slot.attempted = true;
}

// Looks at no more than the first 64 bytes, sixteen big-endian floats, the size of a 4x4 matrix.
// Only NaN is refused; infinities pass, and a tail shorter than four bytes is ignored.
bool AllNumbers(const std::vector<std::uint8_t>& bytes) {
  for (std::size_t at = 0; at + 4 <= bytes.size() && at < 64; at += 4) {
    const std::uint32_t word = kuv::LoadBE32(bytes.data() + at);
    float value;
    std::memcpy(&value, &word, 4);
    if (std::isnan(value)) return false;
  }
  return true;
}

// Textures are compared by object and order, so a texture recreated at the same guest address
// counts as different, while two empty places match.
bool SameObjects(const std::vector<std::shared_ptr<const void>>& a, const std::vector<std::shared_ptr<const void>>& b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](const auto& x, const auto& y) { return x.get() == y.get(); });
}

class MaterialPreload {
 public:
  MaterialPreload(StaticMaterialPreloadState& state, StaticMaterialPreloadServices& services,
                  const StaticMaterialPreloadCall& call)
      : state_(state), services_(services), call_(call), cache_(*call.reader, nullptr) {}

  void Run() {
    const std::vector<StaticSceneGroup>& groups = services_.Groups();
    // Sized before the workers start, so each slice writes only to its own indices and the vector
    // does not move under them.
    std::vector<PrecheckSlot> slots(groups.size());
    if (!groups.empty()) {
      HookTiming phase(kPhasePreloadPrecheck);
      NativeWorkerPool& workers = call_.workers ? *call_.workers : NativePreloadWorkers();
      RunNativeSlices(workers, groups.size(), [&](std::uint64_t begin, std::uint64_t end) {
        // Each slice has its own page cache, so the workers do not share one with each other or
        // with the serial pass.
        GuestPageCache cache(*call_.reader, nullptr);
        for (std::uint64_t i = begin; i < end; ++i) {
          try {
            CheckSlot(services_, cache, groups[i], Find(groups[i].address), slots[i]);
          } catch (...) {
            // Resets a half-filled slot to unattempted, so the group is checked again in Visit and
            // no exception leaves the worker.
            slots[i] = PrecheckSlot{};
          }
        }
      });
    }
    // Publishing and changes to the state happen only from here on, one group at a time. The
    // exception handler is inside the loop, so one bad group does not stop the rest.
    for (std::size_t i = 0; i < groups.size(); ++i) {
      try {
        Visit(groups[i], slots[i]);
      } catch (const std::exception& error) {
        Defer(groups[i].address, error.what());
      }
    }
    if (!groups.empty() && SceneTickReachedMultiple(call_.scene_tick, call_.scene_ticks_advanced, 120)) {
      if (spdlog::logger* core = CoreLogger()) {
        const StaticMaterialPreloadCounters& c = state_.counters;
        core->info(
            "Native scene material preload: groups={} ready={} loaded={} reused={} constants={} unchanged={} "
            "deferred={} (owned inputs; pass state still explicit)",
            groups.size(), services_.PublishedMaterialCount(), c.loaded, c.reused, c.constants, c.unchanged,
            c.deferred);
      }
    }
  }

 private:
  // Also called from the workers, which is sound only because nothing adds or erases entries
  // during the precheck.
  StaticMaterialPreloadEntry* Find(std::uint32_t group) {
    const auto found = state_.entries.find(group);
    return found == state_.entries.end() ? nullptr : &found->second;
  }

  // Settles one group by the cheapest means its slot allows. Whatever cannot be confirmed falls
  // through to FullBuild, and an exception from there reaches Run, which defers the group.
  void Visit(const StaticSceneGroup& group, PrecheckSlot slot) {
    if (!slot.attempted) {
      StaticMaterialPreloadEntry* entry = Find(group.address);
      if (!entry || !entry->parameters) {
        FullBuild(group);
        return;
      }
      // Makes up for a worker that gave no verdict, this time with the serial pass's own cache.
      CheckSlot(services_, cache_, group, entry, slot);
      if (!slot.unchanged) {
        FullBuild(group);
        return;
      }
    }
    if (!slot.unchanged) {
      FullBuild(group);
      return;
    }
    StaticMaterialPreloadEntry* entry = Find(group.address);
    if (!slot.constants_computed || !entry) {
      // "prechecked material constant refresh failed": absorbed, rebuilt.
      FullBuild(group);
      return;
    }
    if (slot.constants) {
      // A failed refresh is not yet a reason to withdraw the material, since a full build may
      // still succeed.
      try {
        Refresh(group, *entry, std::move(*slot.constants));
      } catch (const std::exception&) {
        FullBuild(group);
      }
      return;
    }
    if (!entry->published) {
      FullBuild(group);
      return;
    }
    // Nothing is published here: the program bytes and the constants are both as they were.
    ++state_.counters.unchanged;
  }

  // Republishes with the same program and new constants. The watched ranges and bytes stay as they
  // are, because the precheck has just found them equal to guest memory.
  void Refresh(const StaticSceneGroup& group, StaticMaterialPreloadEntry& entry,
               std::vector<StaticMaterialConstant> constants) {
    const std::vector<StaticMaterialConstant>& published = entry.published->constants;
    for (std::size_t i = 0; i < constants.size(); ++i) {
      // Old and new values are matched by position; one beyond the published list counts as
      // changed. This loop only feeds the log, which names each constant once up to the limit.
      if (i < published.size() && constants[i].bytes == published[i].bytes) continue;
      if (state_.refreshed_names.size() >= kStaticMaterialLoggedNames) break;
      if (!state_.refreshed_names.insert(constants[i].name).second) continue;
      if (spdlog::logger* core = CoreLogger()) {
        core->info("Native scene material constant refreshed without a program change: {}", constants[i].name);
      }
    }
    // A new object is made instead of editing the published one, so anyone still holding the old
    // material keeps consistent values.
    auto material = std::make_shared<StaticGroupMaterial>();
    material->program = entry.published->program;
    material->constants = std::move(constants);
    services_.PublishMaterial(group.address, group.identity, std::move(material));
    // Read back from the services, because the next EntryStillPublished compares with exactly this
    // pointer.
    entry.published = services_.FindPublishedMaterial(group.address, group.identity);
    ++state_.counters.constants;
  }

  // Reads the whole material from guest memory, keeps the old program if nothing in it differs,
  // publishes, and only then rewrites the entry. Any missing piece throws before publication.
  void FullBuild(const StaticSceneGroup& group) {
    GuestReadCapture capture;
    // Reads through this reader are recorded in the capture and watched from then on; reads made
    // directly on cache_ are not. Which of the two a read uses therefore decides whether a change
    // there forces a rebuild.
    const CapturingGuestReader reader{&cache_, &capture};
    const std::optional<std::uint32_t> material = services_.FindGroupMaterial(group.address);
    if (!material) throw std::runtime_error("material awaits group descriptor");
    const std::uint32_t m = *material;
    const StaticGroupMaterialPtr existing = services_.FindPublishedMaterial(group.address, group.identity);

    StaticMaterialDescription description;
    // The word at material offset 108 points to a pair of pointers. The vertex handle is the first
    // word behind the first pointer, the pixel handle the second word behind the second. Every hop
    // goes through the capture, so redirecting any of them is noticed.
    const std::uint32_t pair = reader.ReadU32(At(m, 108));
    description.vertex_shader = reader.ReadU32(reader.ReadU32(pair));
    description.pixel_shader = reader.ReadU32(At(reader.ReadU32(At(pair, 4)), 4));
    const StaticMaterialShader* vertex = services_.FindShader(description.vertex_shader);
    const StaticMaterialShader* pixel = services_.FindShader(description.pixel_shader);
    if (!vertex || !pixel || !vertex->bindings || !pixel->bindings) {
      throw std::out_of_range("invalid unordered_map<K, T> key");
    }
    if (!vertex->variant_bindings) throw std::runtime_error("native material has no vertex variants");
    const StaticMaterialParametersPtr parameters = services_.FindParameters(m);
    if (!parameters || !parameters->groups) throw std::runtime_error("unpublished native material parameters");
    const NativeMaterialParameters::Groups& groups = *parameters->groups;

    StaticMaterialLayout layout = GroupLayout(groups, *vertex, *pixel);
    for (std::uint32_t list = 0; list < 2; ++list) {
      for (const NativeMaterialParameters::Parameter& parameter : groups.parameters[list]) {
        // A parameter with no registers takes no range, so its start is not checked either.
        if (parameter.register_count == 0) continue;
        // The sum is taken in 64 bits so it cannot wrap; a range that ends exactly at the limit is
        // accepted.
        if (parameter.start_register > kStaticMaterialVertexRegisters ||
            std::uint64_t{parameter.start_register} + parameter.register_count > kStaticMaterialVertexRegisters) {
          throw std::runtime_error("invalid published vertex register range");
        }
        description.vertex_ranges.push_back({parameter.name, parameter.start_register, parameter.register_count});
      }
    }
    // Lets the texture reader ask whether the pixel shader resolves a given name.
    const auto binds = [&](const std::string& name) { return pixel->bindings->ResolvesTexture(name); };
    for (const NativeMaterialTextureEntry& entry : ReadNativeMaterialTextureEntries(reader, groups, binds)) {
      // The tag is the level range without its two low bits, 0x1C giving 7, and is 0 when no
      // texture is bound.
      description.textures.push_back({entry.name, entry.slot, entry.texture, entry.sampler_words,
                                      entry.global ? 1u : 0u, entry.texture_bound ? entry.level_range >> 2 : 0u});
    }
    const std::uint32_t states = reader.ReadU32(At(m, 96));
    const std::uint32_t state_count = reader.ReadU32(At(m, 104));
    // Checked before the loop, so a corrupt count cannot start a long run of guest reads.
    if (state_count > kStaticMaterialStateLimit)
      throw std::runtime_error("native scene material state count is invalid");
    for (std::uint32_t i = 0; i < state_count; ++i) {
      // Each state is a pair of words, 8 bytes apart: state 3 is read at offsets 24 and 28 from
      // the start of the array.
      const std::uint32_t at = At(states, 8 * i);
      description.states.push_back({reader.ReadU32(at), reader.ReadU32(At(at, 4))});
    }
    std::vector<std::uint32_t> samplers;
    for (const NativeMaterialSamplerOverride& entry : ReadNativeMaterialSamplers(reader, groups)) {
      AppendSamplerWords(samplers, entry);
    }
    // Values are read past the capture: a change of them alone is a
    // constant refresh, not a rebuild.
    std::vector<StaticMaterialConstant> constants =
        ConstantsOf(BuildNativeMaterialConstants(cache_, groups, SlotsOf(layout)), layout);
    std::vector<std::shared_ptr<const void>> resources;
    for (const StaticMaterialDescription::TextureRecord& record : description.textures) {
      if (record.texture == 0) {
        // An empty place is kept for a record without a texture, so resources and records stay
        // aligned by index.
        resources.emplace_back();
        continue;
      }
      std::shared_ptr<const void> resource = services_.FindReadyTexture(record.texture);
      // Defers the whole group rather than publishing it with a texture missing; the next step
      // tries again.
      if (!resource) throw std::runtime_error("native material texture is not ready");
      resources.push_back(std::move(resource));
    }

    const void* backend = services_.CurrentBackend();
    const StaticMaterialProgram* old = existing ? existing->program.get() : nullptr;
    // Made before the description is moved into a new program, and needed in either case for the
    // comparison below.
    NativeStaticMaterialLayout key = StaticMaterialKeyOf(description);
    // The old program is kept only if the key, textures, samplers, back end and all three bindings
    // match. The textures, back end and bindings are compared as objects, since the same guest
    // handle may stand for something rebuilt.
    const bool keep = old && NativeStaticMaterialLayoutEqual(old->key, key) && SameObjects(old->textures, resources) &&
                      old->samplers == samplers && old->backend == backend &&
                      old->vertex_bindings == vertex->bindings && old->variant_bindings == vertex->variant_bindings &&
                      old->pixel_bindings == pixel->bindings;
    StaticMaterialProgramPtr program = keep ? existing->program : nullptr;
    if (!program) {
      auto made = std::make_shared<StaticMaterialProgram>();
      made->backend = backend;
      made->description = std::move(description);
      made->key = std::move(key);
      // Copied rather than moved, because the layout is still needed for the world matrix check
      // and for the entry.
      made->layout = layout;
      made->samplers = std::move(samplers);
      made->textures = std::move(resources);
      made->vertex_bindings = vertex->bindings;
      made->variant_bindings = vertex->variant_bindings;
      made->pixel_bindings = pixel->bindings;
      program = std::move(made);
    }

    const StaticMaterialPreloadEntry* previous = Find(group.address);
    // The build found the same program although it was asked for. The previous entry must be of
    // the same identity, or its watched bytes would describe another group.
    if (keep && previous && previous->identity == group.identity) {
      if (const std::optional<std::uint32_t> changed = FirstChangedAddress(cache_, *previous)) {
        if (state_.changed_addresses.size() < kStaticMaterialLoggedAddresses &&
            state_.changed_addresses.insert(*changed).second) {
          if (spdlog::logger* core = CoreLogger()) {
            core->info(
                "Native scene material program bytes changed without a program change: group={:#x} "
                "material={:#x} address={:#x}",
                group.address, m, *changed);
          }
        }
        // Changes the constants just read, so it has to run before they are moved into the
        // published material.
        KeepPublishedWorld(*existing, layout, constants);
      }
    }

    auto published = std::make_shared<StaticGroupMaterial>();
    published->program = program;
    published->constants = std::move(constants);
    services_.PublishMaterial(group.address, group.identity, std::move(published));
    // Counts a kept program as reused and a new one as loaded; constant refreshes have their own
    // counter.
    ++(keep ? state_.counters.reused : state_.counters.loaded);

    // Written after publishing, so a build that throws does not leave an entry describing a
    // material that was not published.
    StaticMaterialPreloadEntry& entry = state_.entries[group.address];
    entry.identity = group.identity;
    entry.material = m;
    entry.parameters = parameters;
    entry.published = services_.FindPublishedMaterial(group.address, group.identity);
    // Ranges and bytes come from one capture and must be replaced together, since the bytes are
    // located only by adding up the span lengths.
    entry.watched_ranges = std::move(capture.spans);
    entry.watched_bytes = std::move(capture.bytes);
    // A disabled capture cannot vouch for what was read, so the group is built in full again next
    // step.
    entry.force_rebuild = capture.disabled;
    entry.layout = std::move(layout);
  }

  // A world matrix the guest moved while nothing else changed keeps its
  // published value, as long as that value is a real matrix.
  static void KeepPublishedWorld(const StaticGroupMaterial& existing, const StaticMaterialLayout& layout,
                                 std::vector<StaticMaterialConstant>& constants) {
    // The three lists are walked with one index, so they must be equally long.
    if (existing.constants.size() != constants.size() || constants.size() != layout.size()) return;
    for (std::size_t i = 0; i < constants.size(); ++i) {
      const StaticMaterialConstant& old = existing.constants[i];
      // Name, kind and size must also agree, so a matrix is not carried over to a different
      // constant at the same position. An old value with a NaN gives way to the new one.
      if (!layout[i].world || old.name != constants[i].name || old.kind != constants[i].kind ||
          old.bytes.size() != constants[i].bytes.size() || !AllNumbers(old.bytes)) {
        continue;
      }
      constants[i].bytes = old.bytes;
    }
  }

  // Takes the material away and drops the entry, so the next step finds none and makes a full
  // build. The counter moves on each deferral, while a given text is logged once and only until
  // the limit of remembered texts is reached.
  void Defer(std::uint32_t group, const char* what) {
    services_.WithdrawMaterial(group);
    state_.entries.erase(group);
    ++state_.counters.deferred;
    if (state_.deferral_texts.size() >= kStaticPreloadDeferralTexts) return;
    if (!state_.deferral_texts.insert(what).second) return;
    if (spdlog::logger* core = CoreLogger()) core->info("Native scene material preload deferred: {}", what);
  }

  StaticMaterialPreloadState& state_;
  StaticMaterialPreloadServices& services_;
  // Kept by reference, so the call must outlive this object; PreloadStaticSceneMaterialsLocked
  // runs it within a single expression.
  const StaticMaterialPreloadCall& call_;
  GuestPageCache cache_;
};

}  // namespace

// Turns the description into the form in which programs are compared, keeping ranges, textures and
// states in their given order. Whatever is left out here cannot by itself cause a new program.
NativeStaticMaterialLayout StaticMaterialKeyOf(const StaticMaterialDescription& description) {
  NativeStaticMaterialLayout key;
  key.first_shader = description.vertex_shader;
  key.second_shader = description.pixel_shader;
  for (const StaticMaterialDescription::VertexRange& range : description.vertex_ranges) {
    key.constants.push_back({range.name, range.first, range.count});
  }
  for (const StaticMaterialDescription::TextureRecord& record : description.textures) {
    NativeStaticMaterialLayout::Binding binding{record.name, record.slot, record.texture};
    // Stored big-endian, so 0x01020304 becomes the bytes 01 02 03 04 on any host.
    for (std::size_t i = 0; i < record.words.size(); ++i) kuv::StoreBE32(binding.words + 4 * i, record.words[i]);
    // A texture's tag counts only where there is a texture.
    if (record.texture != 0) binding.value = record.tag;
    binding.last = static_cast<std::uint8_t>(record.stage);
    key.bindings.push_back(std::move(binding));
  }
  for (const std::array<std::uint32_t, 2>& state : description.states) {
    // Packs a pair into one word with the first half on top: {0x12, 0x34} becomes
    // 0x0000001200000034.
    key.words.push_back(std::uint64_t{state[0]} << 32 | state[1]);
  }
  return key;
}

void PreloadStaticSceneMaterialsLocked(StaticMaterialPreloadState& state, StaticMaterialPreloadServices& services,
                                       const StaticMaterialPreloadCall& call) {
  // The model passes' failed builds are remembered per tick: this step's.
  const NativeStepRenderTickScope tick(call.scene_tick);
  services.SetPreloadReader(call.reader);
  // Takes the reader away again on every way out, exceptions included, so the services do not keep
  // a pointer that belongs to this call.
  struct Clear {
    StaticMaterialPreloadServices& services;
    ~Clear() { services.SetPreloadReader(nullptr); }
  } clear{services};
  MaterialPreload(state, services, call).Run();
}

// Drops only the bookkeeping of groups no longer listed; published materials are not withdrawn
// here. A group that is listed again later starts without an entry and is built in full.
void PruneStaticMaterialPreloads(StaticMaterialPreloadState& state, const std::vector<StaticSceneGroup>& groups) {
  std::erase_if(state.entries, [&](const auto& entry) { return !StaticSceneGroupListed(groups, entry.first); });
}

}  // namespace qel::native
