/*
 * Shadows the state set through the tap and turns each draw on the capturing thread into a
 * self-contained entry, while passing every call on to the target. Setters update the tracked
 * state first and then forward. A draw copies that state into a new entry through RecordDraw,
 * which resolves pipeline, resources and geometry at that moment. Begin opens a capture on the
 * calling thread and Take closes it and hands the entries over. Tracked objects are held as plain
 * pointers, so they must still be alive when a draw reads them.
 */
#include "native_graphics/backend/native_draw_list_recorder.h"

#include <fmt/format.h>

#include <cstring>
#include <utility>

#include "native_graphics/backend/native_fnv.h"

namespace qel::native {
namespace {

// Odd, so multiplying modulo 2^64 maps different running hashes to different results.
constexpr std::uint64_t kStageSlotMultiplier = 0x1EFAC7090AEF4A21ull;
// Sixteen 4-byte floats, the size of Entry::world; the copy in FillPipeline relies on the two
// agreeing.
constexpr std::uint64_t kWorldBytes = 64;

std::uintptr_t Address(const void* object) { return reinterpret_cast<std::uintptr_t>(object); }

// The slot must be below 32 for the shift to be defined; callers stay below kSlotCount.
bool HasBit(std::uint32_t mask, std::uint32_t slot) { return ((mask >> slot) & 1u) != 0; }

}  // namespace

// The result depends on the order of the list, so lists to be compared must be built in the same
// order, as FillResources does by stage and then slot. An empty list gives the FNV offset basis,
// not 0.
std::uint64_t NativeDrawListConstantHash(std::span<const NativeDrawListRecorder::ConstantUse> constants) {
  std::uint64_t hash = kFnv1a64OffsetBasis;
  for (const NativeDrawListRecorder::ConstantUse& constant : constants) {
    // Multiplying between stage and slot keeps the two apart: stage 0 slot 1 does not fold to the
    // same value as stage 1 slot 0.
    hash = (hash ^ constant.stage) * kStageSlotMultiplier;
    hash = (hash ^ constant.slot) * kStageSlotMultiplier;
    hash = Fnv1a64Append(hash, constant.hash);
  }
  return hash;
}

// Each thread takes one number on its first call and keeps it. The counter starts at 1 because 0
// is the initial owner, which therefore matches no thread before the first Begin. Relaxed order is
// enough, since only the uniqueness of the number matters.
std::uint32_t NativeDrawListRecorder::CallingThreadId() {
  static std::atomic<std::uint32_t> next_id{1};
  thread_local const std::uint32_t id = next_id.fetch_add(1, std::memory_order_relaxed);
  return id;
}

// Bindings made before this call are forgotten, so entries show only what is set again afterwards
// or brought back by PopState.
void NativeDrawListRecorder::Begin(std::string label) {
  owner_thread_.store(CallingThreadId(), std::memory_order_release);
  label_ = std::move(label);
  records_.clear();
  state_ = State{};
  // Raised last: a thread that sees the flag set through Capturing also sees the owner stored
  // above.
  capturing_.exchange(true, std::memory_order_acq_rel);
}

void NativeDrawListRecorder::ResetState() {
  state_ = State{};
  state_stack_.clear();
}

// Only the flag and the owner are atomic, not the records, so this must not overlap a draw on the
// owner thread. The tracked state stays as it is until the next Begin or ResetState.
std::vector<NativeDrawListRecorder::Entry> NativeDrawListRecorder::Take() {
  capturing_.exchange(false, std::memory_order_acq_rel);
  return std::exchange(records_, {});
}

// Draws from any other thread are still forwarded, but leave no entry.
bool NativeDrawListRecorder::RecordsHere() const { return Capturing() && CallingThreadId() == OwnerThread(); }

void NativeDrawListRecorder::SetPipeline(NativeBackendPipeline& pipeline) {
  // Only the pointer is kept; the pipeline's keys, masks and patch fields are read at each draw,
  // so changes made in between show up in the next entry.
  state_.pipeline = &pipeline;
  NativeForwardingRecorderTap::SetPipeline(pipeline);
}

void NativeDrawListRecorder::SetVertexBuffer(std::uint32_t slot, NativeBackendBuffer& buffer, std::uint32_t stride,
                                             std::uint32_t offset) {
  if (slot < kStreamCount) {
    // A buffer is named by its address, for example "b:1f00+64/32" for offset 64 and stride 32.
    // Slots out of range are forwarded untracked.
    state_.stream_texts[slot] = fmt::format("b:{:x}+{}/{}", Address(&buffer), offset, stride);
    // Drops bytes of an earlier transient upload, which FillGeometry would otherwise list beside
    // this buffer.
    state_.stream_bytes[slot].clear();
  }
  NativeForwardingRecorderTap::SetVertexBuffer(slot, buffer, stride, offset);
}

void NativeDrawListRecorder::SetIndexBuffer(NativeBackendBuffer& buffer, bool indices32, std::uint32_t offset) {
  // The index width is written as a word: "i:1f00+0/true" for 32-bit indices.
  state_.index_text = fmt::format("i:{:x}+{}/{}", Address(&buffer), offset, indices32);
  NativeForwardingRecorderTap::SetIndexBuffer(buffer, indices32, offset);
}

// Names the stream by its content rather than an address, so equal uploads in two captures give
// equal texts. Hashing reads the whole upload, hence the early return outside a capture. An upload
// of 4096 bytes is still kept with capture bytes on; one of 4097 leaves only its text.
void NativeDrawListRecorder::TrackTransientVertices(std::uint32_t slot, NativeByteSpan bytes, std::uint32_t stride) {
  if (slot >= kStreamCount || !Capturing()) return;
  state_.stream_texts[slot] = fmt::format("t:{:016x}:{}/{}", Fnv1a64(bytes), bytes.size(), stride);
  std::vector<std::uint8_t>& kept = state_.stream_bytes[slot];
  if (capture_bytes_ && bytes.size() <= kMaxCapturedVertexBytes) {
    kept.assign(bytes.begin(), bytes.end());
  } else {
    // Without this the bytes of the previous upload would stay beside the new text.
    kept.clear();
  }
}

void NativeDrawListRecorder::SetTransientVertices(std::uint32_t slot, NativeByteSpan bytes, std::uint32_t stride) {
  TrackTransientVertices(slot, bytes, stride);
  NativeForwardingRecorderTap::SetTransientVertices(slot, bytes, stride);
}

// Tracked before forwarding: the target may take the vector's storage.
void NativeDrawListRecorder::SetTransientVerticesVector(std::uint32_t slot, std::vector<std::uint8_t>& bytes,
                                                        std::uint32_t stride) {
  TrackTransientVertices(slot, bytes, stride);
  NativeForwardingRecorderTap::SetTransientVerticesVector(slot, bytes, stride);
}

void NativeDrawListRecorder::SetTopology(NativeBackendTopology topology) {
  state_.topology = static_cast<std::uint32_t>(topology);
  NativeForwardingRecorderTap::SetTopology(topology);
}

void NativeDrawListRecorder::SetBlendFactor(float red, float green, float blue, float alpha) {
  state_.blend_factor = {red, green, blue, alpha};
  state_.blend_factor_set = true;
  NativeForwardingRecorderTap::SetBlendFactor(red, green, blue, alpha);
}

// The bytes are copied whatever the capture-bytes setting, because FillPipeline takes the world
// matrix from them. An empty span still marks the slot as set.
void NativeDrawListRecorder::SetConstants(NativeShaderStage stage, std::uint32_t slot, NativeByteSpan bytes) {
  const auto stage_index = static_cast<std::uint32_t>(stage);
  if (Capturing() && stage_index < kStageCount && slot < kSlotCount) {
    ConstantSlot& constant = state_.constants[stage_index][slot];
    constant.set = true;
    constant.hash = Fnv1a64(bytes);
    constant.bytes.assign(bytes.begin(), bytes.end());
  }
  NativeForwardingRecorderTap::SetConstants(stage, slot, bytes);
}

void NativeDrawListRecorder::SetTextures(NativeShaderStage stage, std::uint32_t slot, NativeBackendTexture* texture) {
  const auto stage_index = static_cast<std::uint32_t>(stage);
  // Null empties the slot, and later entries then leave it out.
  if (stage_index < kStageCount && slot < kSlotCount) state_.textures[stage_index][slot] = texture;
  NativeForwardingRecorderTap::SetTextures(stage, slot, texture);
}

void NativeDrawListRecorder::SetSamplers(NativeShaderStage stage, std::uint32_t slot, NativeBackendSampler* sampler) {
  const auto stage_index = static_cast<std::uint32_t>(stage);
  if (stage_index < kStageCount && slot < kSlotCount) state_.samplers[stage_index][slot] = sampler;
  NativeForwardingRecorderTap::SetSamplers(stage, slot, sampler);
}

void NativeDrawListRecorder::SetRenderTargets(std::span<NativeBackendRenderTarget* const> colors,
                                              NativeBackendRenderTarget* depth) {
  state_.color_targets.assign(colors.begin(), colors.end());
  state_.depth_target = depth;
  NativeForwardingRecorderTap::SetRenderTargets(colors, depth);
}

void NativeDrawListRecorder::SetViewport(const NativeBackendViewport& viewport) {
  state_.viewport = {viewport.x, viewport.y, viewport.width, viewport.height, viewport.min_depth, viewport.max_depth};
  NativeForwardingRecorderTap::SetViewport(viewport);
}

void NativeDrawListRecorder::SetScissor(const NativeBackendScissor& scissor, bool enabled) {
  // A disabled scissor is stored as zeros, so two draws do not differ by a rectangle that has no
  // effect.
  state_.scissor = enabled ? std::array<std::int32_t, 4>{scissor.left, scissor.top, scissor.right, scissor.bottom}
                           : std::array<std::int32_t, 4>{};
  state_.scissor_enabled = enabled;
  NativeForwardingRecorderTap::SetScissor(scissor, enabled);
}

void NativeDrawListRecorder::Draw(std::uint32_t vertex_count, std::uint32_t first_vertex) {
  RecordDraw(kDraw, vertex_count, first_vertex, 0, 1, 0);
  NativeForwardingRecorderTap::Draw(vertex_count, first_vertex);
}

void NativeDrawListRecorder::DrawIndexed(std::uint32_t index_count, std::uint32_t first_index,
                                         std::int32_t base_vertex) {
  RecordDraw(kIndexed, index_count, first_index, base_vertex, 1, 0);
  NativeForwardingRecorderTap::DrawIndexed(index_count, first_index, base_vertex);
}

void NativeDrawListRecorder::DrawIndexedInstanced(std::uint32_t index_count, std::uint32_t instance_count,
                                                  std::uint32_t first_index, std::int32_t base_vertex,
                                                  std::uint32_t first_instance) {
  RecordDraw(kInstanced, index_count, first_index, base_vertex, instance_count, first_instance);
  NativeForwardingRecorderTap::DrawIndexedInstanced(index_count, instance_count, first_index, base_vertex,
                                                    first_instance);
}

void NativeDrawListRecorder::PushState() {
  // A full copy, including texts and constant bytes. Begin keeps this stack, so a pop inside a
  // capture can bring back bindings pushed before it and stays paired with the target's own pop.
  state_stack_.push_back(state_);
  NativeForwardingRecorderTap::PushState();
}

// An empty stack here is not an error: the target reports its own.
void NativeDrawListRecorder::PopState() {
  if (!state_stack_.empty()) {
    state_ = std::move(state_stack_.back());
    state_stack_.pop_back();
  }
  NativeForwardingRecorderTap::PopState();
}

// Called before the draw is forwarded. The entry copies values and texts, so later setters cannot
// change it, but its targets, textures and samplers remain unowned pointers.
void NativeDrawListRecorder::RecordDraw(std::uint32_t kind, std::uint32_t count, std::uint32_t first, std::int32_t base,
                                        std::uint32_t instances, std::uint32_t first_instance) {
  if (!RecordsHere()) return;
  Entry entry;
  entry.i = static_cast<std::uint32_t>(records_.size());
  entry.label = label_;
  entry.topology = state_.topology;
  // Must be set before FillGeometry, which uses it to decide whether the index buffer belongs to
  // the draw.
  entry.kind = kind;
  entry.count = count;
  entry.first = first;
  entry.instances = instances;
  entry.first_instance = first_instance;
  entry.base = base;
  FillPipeline(entry);
  FillResources(entry);
  FillGeometry(entry);
  entry.targets = state_.color_targets;
  entry.depth = state_.depth_target;
  entry.viewport = state_.viewport;
  entry.blend = state_.blend_factor;
  entry.has_blend = state_.blend_factor_set;
  entry.scissor = state_.scissor;
  entry.has_scissor = state_.scissor_enabled;
  records_.push_back(std::move(entry));
}

void NativeDrawListRecorder::FillPipeline(Entry& entry) const {
  const NativeBackendPipeline* pipeline = state_.pipeline;
  if (pipeline == nullptr) return;
  // A pipeline without a description is identified by its address, which distinguishes it only
  // while the object lives.
  entry.pipeline = pipeline->description_hash != 0 ? pipeline->description_hash : Address(pipeline);
  entry.vs = pipeline->vertex_shader_key;
  entry.ps = pipeline->pixel_shader_key;
  entry.layout = pipeline->input_layout_key;
  if (pipeline->description_hash != 0) {
    entry.state = pipeline->render_state;
    entry.has_state = true;
    entry.format = {pipeline->render_target_count, pipeline->first_render_target_format, pipeline->depth_format,
                    pipeline->sample_count, pipeline->topology};
  }
  // The world matrix is looked for only when the pipeline has an instanced variant, in the
  // vertex-stage constants at its patch slot. With a patch offset of 128 the slot must hold at
  // least 192 bytes; otherwise has_world stays false.
  if (pipeline->instanced_variant != nullptr && pipeline->patch_slot < kSlotCount) {
    const ConstantSlot& constants = state_.constants[0][pipeline->patch_slot];
    // 64-bit sum: a patch offset near 2^32 must not wrap past the check.
    if (constants.set && constants.bytes.size() >= std::uint64_t{pipeline->patch_offset} + kWorldBytes) {
      std::memcpy(entry.world.data(), constants.bytes.data() + pipeline->patch_offset, kWorldBytes);
      entry.has_world = true;
    }
  }
  // Tells a reader of the entry whether its resource lists were narrowed to the slots the shaders
  // use.
  entry.reflected = pipeline->slot_masks_valid;
}

// With valid slot masks only slots the shaders use are listed; without them, everything bound. For
// example, pixel textures in slots 0, 1 and 2 with mask 0x5 give entries for 0 and 2. The masks
// cover no vertex textures or samplers and no compute stage, so those are left out of a narrowed
// list.
void NativeDrawListRecorder::FillResources(Entry& entry) const {
  const NativeBackendPipeline* pipeline = state_.pipeline;
  const bool reflected = pipeline != nullptr && pipeline->slot_masks_valid;
  for (std::uint32_t stage = 0; stage < kStageCount; ++stage) {
    for (std::uint32_t slot = 0; slot < kSlotCount; ++slot) {
      NativeBackendTexture* texture = state_.textures[stage][slot];
      if (texture != nullptr && (!reflected || (stage == 1 && HasBit(pipeline->pixel_texture_mask, slot)))) {
        entry.textures.push_back({stage, slot, texture, texture->Width(), texture->Height()});
      }
      NativeBackendSampler* sampler = state_.samplers[stage][slot];
      if (sampler != nullptr && (!reflected || (stage == 1 && HasBit(pipeline->pixel_sampler_mask, slot)))) {
        entry.samplers.push_back({stage, slot, sampler});
      }
      const ConstantSlot& constant = state_.constants[stage][slot];
      const bool used = !reflected || (stage == 0 && HasBit(pipeline->vertex_constant_mask, slot)) ||
                        (stage == 1 && HasBit(pipeline->pixel_constant_mask, slot));
      if (constant.set && used) {
        ConstantUse use{stage, slot, static_cast<std::uint32_t>(constant.bytes.size()), constant.hash, {}};
        // Size and hash are listed regardless; the bytes are added only on request to keep entries
        // small.
        if (capture_bytes_) use.data = constant.bytes;
        entry.constants.push_back(std::move(use));
      }
    }
  }
  // Taken over the finished list, so a leftover constant in a slot the shaders do not use leaves
  // the hash unchanged when masks are valid.
  entry.constant_hash = NativeDrawListConstantHash(entry.constants);
}

// Joins the bound streams in slot order, then the index buffer, with single spaces: "0=b:1f00+0/32
// i:2a00+0/false".
void NativeDrawListRecorder::FillGeometry(Entry& entry) const {
  std::string& geometry = entry.geometry;
  for (std::uint32_t slot = 0; slot < kStreamCount; ++slot) {
    const std::string& text = state_.stream_texts[slot];
    if (text.empty()) continue;
    if (!geometry.empty()) geometry += ' ';
    geometry += fmt::format("{}={}", slot, text);
    if (!state_.stream_bytes[slot].empty()) entry.vertices.push_back({slot, state_.stream_bytes[slot]});
  }
  // An index buffer left bound from earlier plays no part in a plain draw, so it is not listed
  // there.
  if (entry.kind != kDraw && !state_.index_text.empty()) {
    if (!geometry.empty()) geometry += ' ';
    geometry += state_.index_text;
  }
}

}  // namespace qel::native
