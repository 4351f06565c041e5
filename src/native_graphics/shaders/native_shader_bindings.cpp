/*
 * Turns the reflection of one shader stage into a fixed set of slots and CPU constant images, then
 * tracks what is bound to them. Construction runs Build once, which fills the name maps, slot
 * maps, tables and views that the later methods rely on. Binding calls resolve a name or handle to
 * a slot, mark it and store the object with its native pointer; a changed object also raises the
 * generation, which makes the cached lists stale. To shed old bindings, a caller resets the marks,
 * binds what it needs and then drops the unmarked slots.
 */
#include "native_graphics/shaders/native_shader_bindings.h"

#include <atomic>
#include <cstring>
#include <stdexcept>

namespace qel::native {

#ifdef _WIN32
// Stays outside the unnamed namespace below: its definition is in another translation unit and
// needs external linkage.
void CreateBindingDeviceBuffer(ID3D11Device* device, ShaderBindings::ConstantBuffer& buffer);
#endif

namespace {

std::atomic<std::uint64_t> g_binding_version{0};

[[noreturn]] void Fail(const std::string& message) { throw std::runtime_error(message); }

// Merges neighbouring slots so that a run can be bound with one call. The input must be ascending
// and free of duplicates, which the map keys guarantee: 0, 1, 2, 5 become {0, 3} and {5, 1}.
std::vector<ShaderBindings::Range> CutIntoRuns(const std::vector<std::uint32_t>& slots) {
  std::vector<ShaderBindings::Range> runs;
  for (const std::uint32_t slot : slots) {
    if (!runs.empty() && runs.back().first + runs.back().count == slot) {
      ++runs.back().count;
    } else {
      runs.push_back({slot, 1});
    }
  }
  return runs;
}

template <typename Map>
std::vector<std::uint32_t> SlotsOf(const Map& map) {
  std::vector<std::uint32_t> slots;
  slots.reserve(map.size());
  for (const auto& [slot, bound] : map) slots.push_back(slot);
  return slots;
}

}  // namespace

// fetch_add returns the old value, hence the + 1. Relaxed order still gives concurrent callers
// distinct numbers, but it publishes no other memory between threads.
std::uint64_t NextShaderBindingVersion() { return g_binding_version.fetch_add(1, std::memory_order_relaxed) + 1; }

ShaderBindings::ShaderBindings(std::uint8_t stage, std::string entry_name,
                               std::unique_ptr<NativeShaderReflection> reflection)
    : stage_(stage), entry_name_(std::move(entry_name)), reflection_(std::move(reflection)) {
  if (!reflection_) Fail("cannot reflect shader");
  Build(nullptr);
}

ShaderBindings::~ShaderBindings() = default;

// The buffer and the set take the same new number, so Version() equals the version of the buffer
// stamped last. The dirty flag is separate: it asks for a device upload and is cleared by one.
void ShaderBindings::Stamp(ConstantBuffer& buffer) {
  const std::uint64_t version = NextShaderBindingVersion();
  buffer.version = version;
  buffer.dirty = true;
  version_ = version;
}

// Runs once, from a constructor; a throw here abandons the whole object. A null device gives a set
// with CPU images only.
void ShaderBindings::Build(void* device) {
  (void)device;
  // Only the address of this allocation matters. Handles share ownership of it, so the address
  // cannot be reused by another set while an old handle still exists.
  owner_ = std::make_shared<const std::uint8_t>(0);
  ReflectedShaderCounts counts;
  if (!reflection_->Describe(counts)) Fail("cannot reflect shader");

  for (std::uint32_t index = 0; index < counts.bound_resources; ++index) {
    ReflectedResource resource;
    if (!reflection_->Resource(index, resource)) Fail("cannot reflect resource");
    if (resource.bind_count != 1) Fail("resource arrays require an explicit binding adapter");
    if (resource.type == kReflectedTexture) {
      // Names and slots are kept apart, so two names on one bind point share a single slot entry.
      // emplace keeps the first entry when a key repeats.
      texture_names_.emplace(resource.name, resource.bind_point);
      texture_slots_.emplace(resource.bind_point, nullptr);
      continue;
    }
    if (resource.type == kReflectedSampler) {
      sampler_names_.emplace(resource.name, resource.bind_point);
      sampler_slots_.emplace(resource.bind_point, nullptr);
      continue;
    }
    if (resource.type != kReflectedConstantBuffer) Fail("unsupported native shader resource type");

    ReflectedBuffer desc;
    if (!reflection_->Buffer(resource.name, desc)) Fail("cannot reflect constant buffer");
    ConstantBuffer buffer;
    buffer.slot = resource.bind_point;
    // Rounds up to whole 16-byte registers: 20 becomes 35 and then 32. The sum is 64-bit, so a
    // size near the 32-bit limit does not wrap to a tiny image.
    const std::uint64_t rounded = (static_cast<std::uint64_t>(desc.size) + 15u) & ~std::uint64_t{15};
    buffer.image.assign(rounded, 0);
    Stamp(buffer);
#ifdef _WIN32
    if (device) CreateBindingDeviceBuffer(static_cast<ID3D11Device*>(device), buffer);
#endif
    for (std::uint32_t v = 0; v < desc.variables; ++v) {
      ReflectedVariable variable;
      if (!reflection_->Variable(resource.name, v, variable)) Fail("cannot reflect constant");
      ReflectedConstantType type;
      if (!reflection_->VariableType(resource.name, v, type)) Fail("cannot reflect constant type");
      const std::uint64_t image_size = buffer.image.size();
      // Written as a subtraction so that offset plus size cannot overflow. It guards the memcpy
      // below and later writes that trust the stored offset and size.
      if (variable.start_offset > image_size || variable.size > image_size - variable.start_offset) {
        Fail("invalid reflected constant extent");
      }
      // Constants without a default keep the zeros from assign.
      if (variable.default_value && variable.size) {
        std::memcpy(buffer.image.data() + variable.start_offset, variable.default_value, variable.size);
      }
      Constant constant;
      // The buffer is pushed only after this loop, so the current count is the index it will get.
      constant.buffer = buffers_.size();
      constant.offset = variable.start_offset;
      constant.size = variable.size;
      constant.klass = type.klass;
      constant.type = type.type;
      constant.rows = type.rows;
      constant.columns = type.columns;
      constant.elements = type.elements;
      constant.members = type.members;
      constant.type_offset = type.offset;
      constant.type_name = type.name;
      constant.used = (variable.flags & kVariableUsed) != 0;
      // Constant names share one map across the buffers, so the same name in two buffers fails as
      // well.
      if (!constants_.emplace(variable.name, constant).second) Fail("ambiguous shader constant name");
    }
    buffers_.push_back(std::move(buffer));
  }

  views_.reserve(buffers_.size());
  // Views point into the elements of buffers_, including their version fields, so they are made
  // after the last push_back; growth of the vector would move the records and leave those pointers
  // dangling.
  for (ConstantBuffer& buffer : buffers_) {
    views_.push_back({buffer.slot, buffer.image.data(), buffer.image.size(), &buffer.version});
  }
  // The tables filled below, the marks and the native pointers are fixed arrays indexed by slot,
  // so the limits must be checked before the first write to them.
  for (const auto& [slot, bound] : texture_slots_) {
    if (slot >= kBindingTextureSlots) Fail("native binding slot exceeds stage limit");
  }
  for (const auto& [slot, bound] : sampler_slots_) {
    if (slot >= kBindingSamplerSlots) Fail("native binding slot exceeds stage limit");
  }
  texture_ranges_ = CutIntoRuns(SlotsOf(texture_slots_));
  sampler_ranges_ = CutIntoRuns(SlotsOf(sampler_slots_));
  // std::map nodes do not move, so these addresses remain valid for the life of the set. Entries
  // for slots the shader does not declare stay null.
  for (auto& [slot, bound] : texture_slots_) texture_table_[slot] = &bound;
  for (auto& [slot, bound] : sampler_slots_) sampler_table_[slot] = &bound;
}

// --- textures and samplers ---

ShaderBindings::ResourceHandle ShaderBindings::ConstantCursor(const std::string& name) const {
  // A name may fill both slots, one of them or neither. An unknown name is no error here: the
  // handle has empty slots, and binding through it returns false.
  ResourceHandle handle{owner_, std::nullopt, std::nullopt};
  if (const auto found = texture_names_.find(name); found != texture_names_.end()) handle.texture_slot = found->second;
  if (const auto found = sampler_names_.find(name); found != sampler_names_.end()) handle.sampler_slot = found->second;
  return handle;
}

// The slot must be one the shader declares, because the table entry is dereferenced unchecked. The
// callers take it from the name map or from a handle whose owner they have compared.
bool ShaderBindings::StoreTexture(std::uint32_t slot, std::shared_ptr<NativeBackendTexture> texture) {
  // Marked even when the texture is unchanged; otherwise DropUnmarkedBindings would remove a
  // binding that was just confirmed.
  marks_[slot] = 1;
  std::shared_ptr<NativeBackendTexture>& bound = *texture_table_[slot];
  if (bound == texture) return true;
  // Read the pointer before the move below empties it.
  native_views_[slot] = NativeBindingTextureView(texture.get());
  bound = std::move(texture);
  ++generation_;
  return true;
}

bool ShaderBindings::StoreSampler(std::uint32_t slot, NativeBackendSampler* sampler) {
  // Sampler marks and native pointers follow the 128 texture entries, so sampler slot 2 uses index
  // 130.
  marks_[kBindingTextureSlots + slot] = 1;
  NativeBackendSampler*& bound = *sampler_table_[slot];
  if (bound == sampler) return true;
  bound = sampler;
  native_views_[kBindingTextureSlots + slot] = NativeBindingSamplerState(sampler);
  ++generation_;
  return true;
}

bool ShaderBindings::BindTexture(const ResourceHandle& handle, std::shared_ptr<NativeBackendTexture> texture) {
  // Slot numbers mean nothing in another set, so a handle from elsewhere throws, whereas a name
  // that had no texture merely returns false.
  if (handle.owner != owner_) Fail("foreign native texture binding");
  if (!handle.texture_slot) return false;
  return StoreTexture(*handle.texture_slot, std::move(texture));
}

bool ShaderBindings::BindSampler(const ResourceHandle& handle, NativeBackendSampler* sampler) {
  if (handle.owner != owner_) Fail("foreign native sampler binding");
  if (!handle.sampler_slot) return false;
  return StoreSampler(*handle.sampler_slot, sampler);
}

bool ShaderBindings::FindTexture(const std::string& name, std::shared_ptr<NativeBackendTexture> texture) {
  const auto found = texture_names_.find(name);
  if (found == texture_names_.end()) return false;
  return StoreTexture(found->second, std::move(texture));
}

bool ShaderBindings::FindSampler(const std::string& name, NativeBackendSampler* sampler) {
  const auto found = sampler_names_.find(name);
  if (found == sampler_names_.end()) return false;
  return StoreSampler(found->second, sampler);
}

void ShaderBindings::BindNamedTexture(const std::string& name, std::shared_ptr<NativeBackendTexture> texture) {
  if (!FindTexture(name, std::move(texture))) Fail("unknown texture: " + name);
}

void ShaderBindings::BindNamedSampler(const std::string& name, NativeBackendSampler* sampler) {
  if (!FindSampler(name, sampler)) Fail("unknown sampler: " + name);
}

void ShaderBindings::ResetTextureMarks() { marks_.fill(0); }

// Meant to follow ResetTextureMarks and a round of binding: bound slots not stored since that
// reset are emptied. The generation rises once per dropped slot, so it stays put when nothing is
// dropped.
void ShaderBindings::DropUnmarkedBindings() {
  for (auto& [slot, bound] : texture_slots_) {
    if (!bound || marks_[slot]) continue;
    bound.reset();
    native_views_[slot] = nullptr;
    ++generation_;
  }
  for (auto& [slot, bound] : sampler_slots_) {
    if (!bound || marks_[kBindingTextureSlots + slot]) continue;
    bound = nullptr;
    native_views_[kBindingTextureSlots + slot] = nullptr;
    ++generation_;
  }
}

// Raises the generation even if the slots were already empty, and leaves the marks as they are.
void ShaderBindings::ClearTextures() {
  for (auto& [slot, bound] : texture_slots_) {
    bound.reset();
    native_views_[slot] = nullptr;
  }
  ++generation_;
}

void ShaderBindings::ClearSamplers() {
  for (auto& [slot, bound] : sampler_slots_) {
    bound = nullptr;
    native_views_[kBindingTextureSlots + slot] = nullptr;
  }
  ++generation_;
}

// Skips slots the shader does not declare and returns how many really changed. Unlike StoreSampler
// it sets no marks, so a later DropUnmarkedBindings can remove these samplers. Several changes
// raise the generation once.
std::uint32_t ShaderBindings::ApplySamplerTable(const std::map<std::uint32_t, NativeBackendSampler*>& table) {
  std::uint32_t changed = 0;
  for (const auto& [slot, sampler] : table) {
    const auto found = sampler_slots_.find(slot);
    if (found == sampler_slots_.end() || found->second == sampler) continue;
    found->second = sampler;
    native_views_[kBindingTextureSlots + slot] = NativeBindingSamplerState(sampler);
    ++changed;
  }
  if (changed) ++generation_;
  return changed;
}

NativeBackendTexture* ShaderBindings::BoundTexture(const std::string& name) const {
  const auto found = texture_names_.find(name);
  if (found == texture_names_.end()) return nullptr;
  return texture_slots_.at(found->second).get();
}

NativeBackendSampler* ShaderBindings::BoundSampler(const std::string& name) const {
  const auto found = sampler_names_.find(name);
  if (found == sampler_names_.end()) return nullptr;
  return sampler_slots_.at(found->second);
}

std::shared_ptr<NativeBackendTexture> ShaderBindings::TextureAt(std::uint32_t slot) const {
  const auto found = texture_slots_.find(slot);
  if (found == texture_slots_.end()) throw std::out_of_range("no texture at slot " + std::to_string(slot));
  return found->second;
}

// A set without texture or sampler slots counts as complete.
bool ShaderBindings::IsComplete() const {
  for (const auto& [slot, bound] : texture_slots_) {
    if (!bound) return false;
  }
  for (const auto& [slot, bound] : sampler_slots_) {
    if (!bound) return false;
  }
  return true;
}

bool ShaderBindings::HoldsTexture(const NativeBackendTexture* texture) const {
  for (const auto& [slot, bound] : texture_slots_) {
    // The second test keeps a null argument from matching an empty slot.
    if (bound.get() == texture && bound) return true;
  }
  return false;
}

// Refills both lists together when the generation has moved; it starts at 1 against 0 here, so the
// first call fills them. The entries are raw pointers that own nothing, and the returned reference
// shows new contents after a later refill.
const std::vector<ShaderBindings::TextureEntry>& ShaderBindings::TextureList() {
  if (list_generation_ != generation_) {
    texture_list_.clear();
    sampler_list_.clear();
    for (const auto& [slot, bound] : texture_slots_) texture_list_.emplace_back(slot, bound.get());
    for (const auto& [slot, bound] : sampler_slots_) sampler_list_.emplace_back(slot, bound);
    list_generation_ = generation_;
  }
  return texture_list_;
}

const std::vector<ShaderBindings::SamplerEntry>& ShaderBindings::SamplerList() {
  // Called for its side effect: it refreshes sampler_list_ too.
  TextureList();
  return sampler_list_;
}

const void* ShaderBindings::BytecodeIdentity() const {
#ifdef _WIN32
  if (shader_.bytecode) return shader_.bytecode.Get();
#endif
  return reflection_.get();
}

#ifndef _WIN32
void* NativeBindingTextureView(NativeBackendTexture*) { return nullptr; }
void* NativeBindingSamplerState(NativeBackendSampler*) { return nullptr; }
#endif

}  // namespace qel::native
