// Capture: state setters update the recorder's copy of the bound state and
// each draw becomes a packet, folded into an instanced draw or appended to
// the previous draw where the state allows.

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string>

#include "native_graphics/backend/draw_packets/native_draw_packet_recorder_impl.h"

namespace qel::native {
namespace {

// Used for error texts only; a value other than 0 or 1 reads as compute, so callers check the
// range first.
const char* StageName(std::uint32_t stage) {
  switch (stage) {
    case 0:
      return "vertex";
    case 1:
      return "pixel";
    default:
      return "compute";
  }
}

std::uint32_t StageIndex(NativeShaderStage stage) { return static_cast<std::uint32_t>(stage); }

// NaN, infinities and negatives other than -0 fail, as on the device.
bool InUnitRange(float value) { return value >= 0.0f && value <= 1.0f; }

// One component out of range is enough to fail: {0, 0.5, 1, 1.5} is refused, {0, 0.5, 1, 1}
// passes.
bool FactorInRange(const std::array<float, 4>& factor) {
  return std::all_of(factor.begin(), factor.end(), InUnitRange);
}

// Texture and sampler slots: the device recorder's refusals first, then the
// packet's own arrays.
void CheckTableSlot(const std::array<std::uint32_t, 3>& limits, NativeShaderStage stage, std::uint32_t slot,
                    const char* what) {
  const std::uint32_t s = StageIndex(stage);
  if (s >= kPacketStages) throw std::out_of_range(std::string(what) + " stage outside a draw packet");
  const std::uint32_t limit = limits[s];
  if (limit == 0) {
    throw std::runtime_error(std::string("this root signature declares no ") + (s == 1 ? "pixel" : "vertex") +
                             "-stage " + what + "s");
  }
  // The second condition separates a root signature limit from the packet's own array size. With
  // limit 8, slot 9 is a runtime_error naming the root signature; with the default limit 16, slot
  // 16 skips this test and ends in the out_of_range below.
  if (slot >= limit && limit < kPacketTextureSlots) {
    throw std::runtime_error(std::string(what) + " slot " + std::to_string(slot) + " is outside the root signature");
  }
  if (slot >= kPacketTextureSlots) throw std::out_of_range(std::string(what) + " slot outside a draw packet");
}

void CheckStreamSlot(std::uint32_t slot) {
  if (slot >= kPacketStreams) throw std::out_of_range("vertex stream slot outside a draw packet");
}

bool SameBytes(const NativeConstantBlock& a, const NativeConstantBlock& b) { return a.bytes == b.bytes; }

// Compares two images while ignoring the kInstanceBlockBytes bytes from offset on. Both must have
// the same size and reach at least to the end of that window, which the callers check beforehand,
// because b carries no length. For 128-byte images and offset 0, only bytes 64 to 127 are
// compared.
bool SameBytesOutside(const std::vector<std::uint8_t>& a, const std::uint8_t* b, std::size_t offset) {
  const std::size_t end = offset + kInstanceBlockBytes;
  return std::equal(a.begin(), a.begin() + static_cast<std::ptrdiff_t>(offset), b) &&
         std::equal(a.begin() + static_cast<std::ptrdiff_t>(end), a.end(), b + end);
}

// The 42 bindings agree: the same block, or two blocks with the same bytes.
// At the object slot of the vertex stage, when given, the 64-byte window is
// left out.
bool ConstantsEqual(const NativeConstantBindings& a, const NativeConstantBindings& b, int object_slot,
                    std::size_t object_offset) {
  for (std::uint32_t stage = 0; stage < kPacketStages; ++stage) {
    for (std::uint32_t slot = 0; slot < kPacketConstantSlots; ++slot) {
      const NativeConstantBlock* x = a[stage][slot];
      const NativeConstantBlock* y = b[stage][slot];
      // Blocks are shared between packets, so most equal bindings are settled by the pointer
      // alone. The bytes are read only when two different blocks might hold the same image.
      if (x == y) continue;
      if (x == nullptr || y == nullptr || x->bytes.size() != y->bytes.size()) return false;
      // An object_slot of -1 matches no slot, so TryAppend gets a full comparison, while TryFold
      // passes the patch slot and lets the object window differ.
      if (stage == 0 && static_cast<int>(slot) == object_slot) {
        if (!SameBytesOutside(x->bytes, y->bytes.data(), object_offset)) return false;
      } else if (!SameBytes(*x, *y)) {
        return false;
      }
    }
  }
  return true;
}

// Gives 0 for a topology not listed, which TryAppend takes as a refusal. Only lists can be joined
// end to end, because their primitives share no vertices across the seam.
std::uint32_t VerticesPerPrimitive(std::uint32_t topology) {
  switch (static_cast<NativeBackendTopology>(topology)) {
    case NativeBackendTopology::TriangleList:
      return 3;
    case NativeBackendTopology::LineList:
      return 2;
    case NativeBackendTopology::PointList:
      return 1;
    default:
      return 0;
  }
}

}  // namespace

// A 0 means the stage takes none of that kind and capture refuses each slot of it. The other
// numbers are counts, not highest slots: 2 vertex constant slots are slots 0 and 1.
NativeDrawPacketLimits NativeD3D12RootSignatureLimits() {
  NativeDrawPacketLimits limits;
  limits.constant_slots = {2, 1, 0};
  limits.texture_slots = {0, 8, 0};
  limits.sampler_slots = {0, 8, 0};
  return limits;
}

// Must run before the slot indexes bindings.constants or the miss counters, since nothing after it
// checks the range. The stage is tested first because it indexes the limits themselves.
void NativeParallelRecorder::Impl::CheckConstantSlot(NativeShaderStage stage, std::uint32_t slot) const {
  const std::uint32_t s = StageIndex(stage);
  if (s >= kPacketStages) throw std::out_of_range("constant stage outside a draw packet");
  const std::uint32_t limit = limits.constant_slots[s];
  if (limit == 0) {
    if (stage == NativeShaderStage::Compute) {
      throw std::runtime_error("this root signature declares no compute stage");
    }
    throw std::runtime_error(std::string("this root signature declares no ") + StageName(s) + "-stage constants");
  }
  if (slot >= limit && limit < kPacketConstantSlots) {
    throw std::runtime_error(std::string(StageName(s)) + " constant slot " + std::to_string(slot) +
                             " is outside the root signature");
  }
  if (slot >= kPacketConstantSlots) throw std::out_of_range("constant slot outside a draw packet");
}

// Everything a device recorder would refuse at the draw is refused here, so
// that a replay on a worker never meets it.
void NativeParallelRecorder::Impl::CheckDrawArguments() const {
  // TryAppend and TryFold dereference the pipeline without a test of their own and rely on this
  // check having passed.
  if (state.pipeline == nullptr) throw std::runtime_error("draw packet has no pipeline");
  if (!state.pipeline->UsesBlendFactor()) return;
  if (!state.blend_factor_set) {
    throw std::runtime_error("this draw blends against a constant blend factor that was never set");
  }
  // SetBlendFactor checks the range only if the pipeline bound at that moment uses the factor. A
  // factor of 2 set under another pipeline is accepted there and caught here, at the first draw
  // that would need it.
  if (!FactorInRange(state.blend_factor)) {
    throw std::runtime_error("a constant blend factor outside [0,1] cannot be bound");
  }
}

void NativeParallelRecorder::Impl::SetPipeline(NativeBackendPipeline& pipeline) {
  // Setting the same pipeline again keeps the current snapshot, so the next draw can still be
  // merged with the previous one.
  if (state.pipeline == &pipeline) return;
  // There is room for one pending patch, and its slot and offset come from the old pipeline. It is
  // written into a block now, before SetConstants starts to judge new images by the new pipeline's
  // window.
  MaterializePatch();
  state.pipeline = &pipeline;
  Dirty();
}

void NativeParallelRecorder::Impl::SetConstantPatching(bool instancing, bool capture) {
  // Steers only how SetConstants stores images and is no part of the recorded state, so a change
  // of it alone does not force a new snapshot.
  patch_capture_allowed = capture;
  if (state.instancing_allowed == instancing) return;
  state.instancing_allowed = instancing;
  Dirty();
}

void NativeParallelRecorder::Impl::SetVertexBuffer(std::uint32_t slot, NativeBackendBuffer& buffer,
                                                   std::uint32_t stride, std::uint32_t offset) {
  CheckStreamSlot(slot);
  // Streams live in the bindings, which each packet copies, and not in the shared state, so no
  // Dirty call is needed. The null last member marks the stream as a buffer; a transient stream
  // has it the other way round.
  bindings.streams[slot] = NativeDrawStream{&buffer, stride, offset, nullptr};
}

void NativeParallelRecorder::Impl::SetTransientVertices(std::uint32_t slot, NativeByteSpan bytes,
                                                        std::uint32_t stride) {
  CheckStreamSlot(slot);
  if (bytes.empty()) throw std::runtime_error("transient vertices need at least one byte");
  // The draw may be replayed long after the caller's bytes are gone, so they are copied. The
  // vector belongs to the pool and must stay untouched until ClearCapture rewinds it, since
  // packets refer to it by pointer.
  std::vector<std::uint8_t>& copy = byte_pool.Next();
  copy.assign(bytes.begin(), bytes.end());
  bindings.streams[slot] = NativeDrawStream{nullptr, stride, 0, &copy};
}

void NativeParallelRecorder::Impl::SetTransientVerticesVector(std::uint32_t slot, std::vector<std::uint8_t>& bytes,
                                                              std::uint32_t stride) {
  CheckStreamSlot(slot);
  if (bytes.empty()) throw std::runtime_error("transient vertices need at least one byte");
  std::vector<std::uint8_t>& taken = byte_pool.Next();
  // Takes over the caller's storage without copying. The slot and the empty check come first, so a
  // refused call leaves the caller's vector as it was.
  taken.swap(bytes);
  bindings.streams[slot] = NativeDrawStream{nullptr, stride, 0, &taken};
}

void NativeParallelRecorder::Impl::SetTopology(std::uint32_t topology) {
  // Relies on PointList being the highest enumerator; a topology added after it would be refused
  // here.
  if (topology > static_cast<std::uint32_t>(NativeBackendTopology::PointList)) {
    throw std::runtime_error("unknown backend topology");
  }
  // The flag is needed because the initial value of topology may equal the one being set, and that
  // first call must still count as setting it.
  if (state.topology_set && state.topology == topology) return;
  state.topology = topology;
  state.topology_set = true;
  Dirty();
}

void NativeParallelRecorder::Impl::SetBlendFactor(const std::array<float, 4>& factor) {
  // Fails early when the bound pipeline would use the factor. Otherwise the value is kept
  // unchecked, as a pipeline that ignores it makes it harmless, and CheckDrawArguments tests it at
  // the draw.
  if (state.pipeline != nullptr && state.pipeline->UsesBlendFactor() && !FactorInRange(factor)) {
    throw std::runtime_error("a constant blend factor outside [0,1] cannot be bound");
  }
  if (state.blend_factor_set && state.blend_factor == factor) return;
  state.blend_factor = factor;
  state.blend_factor_set = true;
  Dirty();
}

// Finds a block for the new image by the cheapest way that applies: hold back a changed object
// window as a patch, keep the bound block if it is identical, store without a lookup while the
// slot keeps missing, or search the intern table. Blocks already bound are never overwritten,
// because queued packets may point to them.
void NativeParallelRecorder::Impl::SetConstants(NativeShaderStage stage, std::uint32_t slot, NativeByteSpan bytes) {
  CheckConstantSlot(stage, slot);
  const std::uint32_t s = StageIndex(stage);
  NativeConstantBlock* bound = bindings.constants[s][slot];
  const NativeBackendPipeline* pipeline = state.pipeline;

  if (stage == NativeShaderStage::Vertex) {
    // Deferring needs a pipeline with an instanced variant, the patch slot, and a bound image of
    // the same size that holds the whole window. The sum is formed in 64 bits, so a large
    // patch_offset cannot wrap and pass the test.
    const bool deferrable = patch_capture_allowed && pipeline != nullptr && state.instancing_allowed &&
                            pipeline->instanced_variant != nullptr && slot == pipeline->patch_slot &&
                            bound != nullptr && bound->bytes.size() == bytes.size() &&
                            bytes.size() >= std::uint64_t{pipeline->patch_offset} + kInstanceBlockBytes;
    // Only the object window may differ from the bound image. The bound block stays as it is and
    // the new window waits in patch: TryFold can take it straight into the instance data, and
    // otherwise MaterializePatch builds a full block. A second call before the draw simply
    // replaces the waiting window.
    if (deferrable && SameBytesOutside(bound->bytes, bytes.data(), pipeline->patch_offset)) {
      patch.pending = true;
      patch.slot = slot;
      patch.offset = pipeline->patch_offset;
      std::memcpy(patch.bytes.data(), bytes.data() + pipeline->patch_offset, kInstanceBlockBytes);
      ++counters.constants_reused;
      return;
    }
    // The full image handled below supersedes a patch for the same slot. Left pending, the old
    // window would be written over the new image at the next draw.
    if (patch.pending && patch.slot == slot) patch.pending = false;
  }

  // Reached after the pending patch was dropped, so the bound block alone now describes the slot
  // and can be kept without hashing.
  if (bound != nullptr && std::equal(bound->bytes.begin(), bound->bytes.end(), bytes.begin(), bytes.end())) {
    ++counters.constant_images_interned;
    counters.constant_interned_bytes += bytes.size();
    return;
  }

  std::uint32_t& streak = miss_streaks[s][slot];
  std::uint32_t& bypass = bypass_counts[s][slot];
  if (streak >= kMissStreakLimit) {
    // Once a slot has missed kMissStreakLimit times in a row, hashing is skipped for
    // kBypassedLookups calls and then tried once. If that number were 3, calls 1 to 3 would store
    // directly and call 4 would look up. A miss there leaves the streak at its limit and starts
    // the next run; a hit sets it to 0. Images stored this way do not enter the table.
    if (++bypass <= kBypassedLookups) {
      StoreConstants(stage, slot, bytes);
      return;
    }
    bypass = 0;
  } else {
    bypass = 0;
  }
  LookUpConstants(stage, slot, bytes);
}

// Linear probing from the hash's low bits; the mask requires a table size that is a power of two.
// It stops at an entry with the same hash or at one from an older generation, which counts as
// free. In a table of 8, hash 15 starts at index 7 and, if hash 7 sits there, goes on at index 0.
// The loop ends only if a free entry exists, which LookUpConstants ensures by growing, and the
// caller must still compare the bytes.
std::size_t NativeParallelRecorder::Impl::ProbeIntern(std::uint64_t hash) const {
  const std::size_t mask = intern_entries.size() - 1;
  std::size_t index = static_cast<std::size_t>(hash) & mask;
  while (intern_entries[index].generation == intern_generation && intern_entries[index].hash != hash) {
    index = (index + 1) & mask;
  }
  return index;
}

// Doubling keeps the size a power of two. Places depend on the mask, so live entries are inserted
// anew, and those of older generations are left behind.
void NativeParallelRecorder::Impl::GrowInternTable() {
  std::vector<NativeInternEntry> grown(intern_entries.size() * 2);
  const std::size_t mask = grown.size() - 1;
  for (const NativeInternEntry& entry : intern_entries) {
    if (entry.generation != intern_generation) continue;
    // Live entries have distinct hashes, so the first free place will do and no comparison is
    // needed.
    std::size_t index = static_cast<std::size_t>(entry.hash) & mask;
    while (grown[index].generation == intern_generation) index = (index + 1) & mask;
    grown[index] = entry;
  }
  intern_entries.swap(grown);
}

bool NativeParallelRecorder::Impl::LookUpConstants(NativeShaderStage stage, std::uint32_t slot, NativeByteSpan bytes) {
  const std::uint32_t s = StageIndex(stage);
  const std::uint64_t hash = HashConstantBytes(bytes);
  std::size_t index = ProbeIntern(hash);
  NativeInternEntry* entry = &intern_entries[index];
  // A current entry here has the same hash, which does not prove the same bytes. If they differ,
  // the code falls through and the new image takes over the entry; the occupied count stays, since
  // no further place is used.
  if (entry->generation == intern_generation) {
    const std::vector<std::uint8_t>& held = entry->block->bytes;
    if (std::equal(held.begin(), held.end(), bytes.begin(), bytes.end())) {
      bindings.constants[s][slot] = entry->block;
      ++counters.constant_images_interned;
      counters.constant_interned_bytes += bytes.size();
      miss_streaks[s][slot] = 0;
      return true;
    }
  } else {
    // The new entry is counted before the test, so the table never gets more than half full and
    // probing always finds a free place. With 8 places the fifth entry gives 8 < 10 and the table
    // grows to 16.
    ++intern_occupied;
    if (intern_entries.size() < 2 * intern_occupied) {
      GrowInternTable();
      // Growing replaced the storage and the mask, so the old index and entry pointer are void and
      // the place has to be searched again.
      index = ProbeIntern(hash);
      entry = &intern_entries[index];
    }
  }
  std::uint32_t& streak = miss_streaks[s][slot];
  // Capped at the limit, so the counter cannot overflow and the slot stays in bypass mode until a
  // lookup hits.
  streak = std::min(streak + 1, kMissStreakLimit);
  // Must run before the entry is written, because the entry takes its block pointer from the
  // binding set here.
  StoreConstants(stage, slot, bytes);
  *entry = NativeInternEntry{hash, bindings.constants[s][slot], intern_generation};
  return false;
}

// Takes a new block instead of changing the bound one, whose old bytes queued packets and saved
// states may still need.
void NativeParallelRecorder::Impl::StoreConstants(NativeShaderStage stage, std::uint32_t slot, NativeByteSpan bytes) {
  NativeConstantBlock& block = block_pool.Next();
  // A pooled block can come back from earlier use, so its upload marks are reset; otherwise the
  // new bytes could be taken for ones already uploaded.
  block.upload_frame = 0;
  block.upload_address = 0;
  block.bytes.assign(bytes.begin(), bytes.end());
  counters.constant_snapshot_bytes += bytes.size();
  bindings.constants[StageIndex(stage)][slot] = &block;
}

void NativeParallelRecorder::Impl::SetTextures(NativeShaderStage stage, std::uint32_t slot,
                                               NativeBackendTexture* texture) {
  CheckTableSlot(limits.texture_slots, stage, slot, "texture");
  const std::uint32_t s = StageIndex(stage);
  // Comparing pointers alone is not enough, since an unset slot is null as well. Binding null to
  // slot 3 with a count of 0 must still raise the count to 4.
  if (slot < state.texture_counts[s] && state.textures[s][slot] == texture) return;
  state.textures[s][slot] = texture;
  // The count only rises here; binding null to the last slot does not lower it. ClearCapture and
  // PopState replace it with the rest of the state.
  state.texture_counts[s] = std::max(state.texture_counts[s], slot + 1);
  Dirty();
}

void NativeParallelRecorder::Impl::SetSamplers(NativeShaderStage stage, std::uint32_t slot,
                                               NativeBackendSampler* sampler) {
  CheckTableSlot(limits.sampler_slots, stage, slot, "sampler");
  const std::uint32_t s = StageIndex(stage);
  // Same rule as for textures: a slot beyond the count is always recorded, even when the sampler
  // is null.
  if (slot < state.sampler_counts[s] && state.samplers[s][slot] == sampler) return;
  state.samplers[s][slot] = sampler;
  state.sampler_counts[s] = std::max(state.sampler_counts[s], slot + 1);
  Dirty();
}

void NativeParallelRecorder::Impl::SetRenderTargets(std::span<NativeBackendRenderTarget* const> colors,
                                                    NativeBackendRenderTarget* depth) {
  if (colors.size() > kNativeMaxRenderTargets) {
    throw std::runtime_error("too many render targets in a draw packet");
  }
  if (colors.size() == state.render_target_count && depth == state.depth_target &&
      std::equal(colors.begin(), colors.end(), state.render_targets.begin())) {
    return;
  }
  // Clears leftovers from a longer list: going from three targets to one, entries 1 and 2 become
  // null instead of keeping targets that are no longer bound.
  state.render_targets.fill(nullptr);
  std::copy(colors.begin(), colors.end(), state.render_targets.begin());
  state.render_target_count = static_cast<std::uint32_t>(colors.size());
  state.depth_target = depth;
  Dirty();
}

void NativeParallelRecorder::Impl::SetViewport(const NativeBackendViewport& viewport) {
  // Compares bits, not values: a viewport holding a NaN equals itself and does not force a new
  // snapshot at each call, while 0 and -0 count as different.
  if (state.viewport_set && std::memcmp(&state.viewport, &viewport, sizeof viewport) == 0) return;
  state.viewport = viewport;
  state.viewport_set = true;
  Dirty();
}

void NativeParallelRecorder::Impl::SetScissor(const NativeBackendScissor& rect, bool enabled) {
  // Kept outside the snapshot and copied into each packet, so a new scissor costs no state copy.
  // In return TryAppend and TryFold have to compare it themselves.
  scissor = NativeDrawScissor{rect, enabled};
}

// Copies the state at most once between two changes, so consecutive draws share one snapshot. That
// is why the merge tests can compare state by pointer. The copy must not be altered afterwards, as
// queued packets refer to it.
void NativeParallelRecorder::Impl::MakeSnapshot() {
  if (snapshot != nullptr) return;
  NativeRecordedState& copy = state_pool.Next();
  copy = state;
  snapshot = &copy;
}

// Turns the waiting window into a full image: a copy of the bound block with kInstanceBlockBytes
// bytes replaced at patch.offset, in a new block because packets may share the old one. With
// offset 64 in a 128-byte block, bytes 0 to 63 come from the bound block and 64 to 127 from the
// patch.
void NativeParallelRecorder::Impl::MaterializePatch() {
  if (!patch.pending) return;
  patch.pending = false;
  const NativeConstantBlock* bound = bindings.constants[0][patch.slot];
  if (bound == nullptr) return;
  NativeConstantBlock& block = block_pool.Next();
  block.upload_frame = 0;
  block.upload_address = 0;
  block.bytes = bound->bytes;
  std::memcpy(block.bytes.data() + patch.offset, patch.bytes.data(), kInstanceBlockBytes);
  counters.constant_snapshot_bytes += block.bytes.size();
  bindings.constants[0][patch.slot] = &block;
}

// An event carries the number of packets queued before it. With 5 packets pending, an event at
// index 5 lies behind the last one, and merging another draw into that packet would move the draw
// ahead of the event.
bool NativeParallelRecorder::Impl::EventAtEnd() const {
  return !events.empty() && events.back().packet_index == pending.size();
}

// Joins a draw from transient vertices to the previous packet by adding its vertices to that
// packet's stream 0 and raising the count. All conditions are tested before anything changes, so a
// refusal leaves packet and bindings untouched.
bool NativeParallelRecorder::Impl::TryAppend(const NativeDrawCall& draw) {
  // A pending patch rules this out because the bound block does not yet hold the new window, so
  // the constant comparison below would judge old bytes. The test for an empty queue must precede
  // the use of pending.back().
  if (draw.start != 0 || !transient_append_allowed || pending.empty() || !open_queries.empty() || patch.pending ||
      EventAtEnd()) {
    return false;
  }
  if (!state.pipeline->append_batching || !state.topology_set) return false;
  const std::uint32_t per_primitive = VerticesPerPrimitive(state.topology);
  if (per_primitive == 0) return false;

  NativeDrawPacket& last = pending.back();
  // The previous packet must be a plain draw from vertex 0: in an instanced or folded one, the
  // added vertices would be repeated for each instance.
  if (last.indexed || last.instance_data != nullptr || last.instances != 1 || last.start != 0 ||
      last.first_instance != 0 || last.state != snapshot || !(last.scissor == scissor)) {
    return false;
  }
  const NativeDrawStream& now = bindings.streams[0];
  const NativeDrawStream& before = last.bindings.streams[0];
  // Both draws need their own transient vector on stream 0. The same vector twice is refused,
  // which also keeps the insert below from reading the vector it is extending.
  if (now.buffer != nullptr || before.buffer != nullptr || now.transient == nullptr || before.transient == nullptr ||
      now.transient == before.transient || now.offset != 0 || before.offset != 0 || now.stride == 0 ||
      now.stride != before.stride) {
    return false;
  }
  // The merged draw reads every other stream of the first one.
  if (!std::equal(bindings.streams.begin() + 1, bindings.streams.end(), last.bindings.streams.begin() + 1)) {
    return false;
  }
  // Only whole primitives can be joined. After a triangle list of 4 vertices, the leftover one
  // would pair with the first two of the next draw and shift all later triangles.
  if (draw.count == 0 || draw.count % per_primitive != 0 || last.count == 0 || last.count % per_primitive != 0) {
    return false;
  }
  const std::uint64_t now_bytes = std::uint64_t{now.stride} * draw.count;
  const std::uint64_t before_bytes = std::uint64_t{before.stride} * last.count;
  // Each vector must hold exactly the vertices drawn. With stride 16 and 6 vertices that is 96
  // bytes; with 100 bytes the next draw's data would not start at vertex 6. The products are
  // 64-bit, so large counts cannot wrap, and kMaxAppendBytes limits the joined size.
  if (now.transient->size() != now_bytes || before.transient->size() != before_bytes ||
      now_bytes + before_bytes > kMaxAppendBytes) {
    return false;
  }
  if (!ConstantsEqual(bindings.constants, last.bindings.constants, -1, 0)) return false;

  // The first append copies the packet's vertices to a fresh vector, because the original may also
  // be bound in the current or a saved state. Later appends find merge_vector in place and only
  // extend it: three draws of 6 vertices bring the count to 6, 12 and 18 with one such copy.
  if (before.transient != merge_vector) {
    std::vector<std::uint8_t>& merged = byte_pool.Next();
    merged.assign(before.transient->begin(), before.transient->end());
    last.bindings.streams[0].transient = &merged;
    merge_vector = &merged;
  }
  merge_vector->insert(merge_vector->end(), now.transient->begin(), now.transient->end());
  last.count += draw.count;
  ++counters.appended_draws;
  return true;
}

// Turns repeated indexed draws that differ only in the object window of one vertex constant block
// into a single instanced packet, with one window per instance in instance_data. CaptureDraw must
// have called MakeSnapshot, as snapshot is dereferenced here.
bool NativeParallelRecorder::Impl::TryFold(const NativeDrawCall& draw) {
  const NativeBackendPipeline* pipeline = state.pipeline;
  if (!open_queries.empty() || !snapshot->instancing_allowed || pipeline->instanced_variant == nullptr ||
      pending.empty() || EventAtEnd()) {
    return false;
  }
  NativeDrawPacket& last = pending.back();
  const bool single = last.instances == 1 && last.instance_data == nullptr;
  // A packet can take another draw either as an untouched single draw or as a group begun here and
  // not yet full. A packet captured with several instances has no instance_data and matches
  // neither.
  const bool group = last.instances >= 2 && last.instances < kMaxFoldedInstances && last.instance_data != nullptr;
  if (!last.indexed || !(single || group) || last.first_instance != 0 || last.count != draw.count ||
      last.start != draw.start || last.base_vertex != draw.base_vertex || last.state != snapshot ||
      !(last.scissor == scissor)) {
    return false;
  }
  // Unlike in TryAppend, all streams must agree, since the instances share the geometry of the
  // first draw.
  if (last.bindings.streams != bindings.streams || last.bindings.index != bindings.index) return false;

  const std::uint32_t slot = pipeline->patch_slot;
  const std::uint64_t offset = pipeline->patch_offset;
  if (slot >= kPacketConstantSlots) return false;
  const NativeConstantBlock* now_block = bindings.constants[0][slot];
  const NativeConstantBlock* before_block = last.bindings.constants[0][slot];
  if (now_block == nullptr || before_block == nullptr || now_block->bytes.size() != before_block->bytes.size() ||
      now_block->bytes.size() < offset + kInstanceBlockBytes) {
    return false;
  }
  // Transient streams are not folded, and kInstanceStream has to have no buffer bound.
  if (std::any_of(bindings.streams.begin(), bindings.streams.end(),
                  [](const NativeDrawStream& stream) { return stream.transient != nullptr; }) ||
      bindings.streams[kInstanceStream].buffer != nullptr) {
    return false;
  }
  // With the patch still pending, both sides usually name the same block, so this is settled by
  // pointers; the window itself is left out because it is what may differ.
  if (!ConstantsEqual(bindings.constants, last.bindings.constants, static_cast<int>(slot), offset)) return false;

  // The first fold also has to save the previous draw's own window, taken from the block in its
  // packet. Space for a full group is reserved at once, so later folds do not reallocate.
  if (last.instance_data == nullptr) {
    std::vector<std::uint8_t>& data = byte_pool.Next();
    data.clear();
    data.reserve(std::size_t{kMaxFoldedInstances} * kInstanceBlockBytes);
    const auto first = before_block->bytes.begin() + static_cast<std::ptrdiff_t>(offset);
    data.insert(data.end(), first, first + kInstanceBlockBytes);
    last.instance_data = &data;
    ++counters.instancing_groups;
  }
  // A pending patch is newer than the bound block and so supplies the window. It stays pending
  // after the fold, because a following draw without new constants needs the same window. For
  // draws A, B and C, B's fold leaves A and B in 128 bytes with 2 instances, and C's makes it 192
  // bytes with 3.
  if (patch.pending && patch.slot == slot) {
    last.instance_data->insert(last.instance_data->end(), patch.bytes.begin(), patch.bytes.end());
  } else {
    const auto first = now_block->bytes.begin() + static_cast<std::ptrdiff_t>(offset);
    last.instance_data->insert(last.instance_data->end(), first, first + kInstanceBlockBytes);
  }
  ++last.instances;
  ++counters.folded_draws;
  return true;
}

// Takes one draw through checks, merging and queueing. A failure stored by an earlier replay
// surfaces first, before anything is captured. Merged draws count in counters.draws like the
// others, so that number can exceed the number of packets.
void NativeParallelRecorder::Impl::CaptureDraw(const NativeDrawCall& draw, bool try_append, bool try_fold) {
  RethrowStored();
  CheckDrawArguments();
  // Must precede both merge attempts, which compare the previous packet's state with snapshot.
  MakeSnapshot();
  if ((try_append && TryAppend(draw)) || (try_fold && TryFold(draw))) {
    ++counters.draws;
    return;
  }
  // Comes after the merge attempts, so a folded draw costs no new block, and before FillPacket,
  // which copies the block pointers and would otherwise record the old window.
  MaterializePatch();
  // Inside an open query the packet is local and replayed immediately; it never enters pending, so
  // later draws cannot be merged into it.
  if (!open_queries.empty()) {
    NativeDrawPacket packet;
    FillPacket(packet, draw);
    ReplayNow(packet);
  } else {
    // Worked out once per batch, when its first packet is about to be queued.
    if (pending.empty()) ComputeThreshold();
    // Written in place: a packet is large, and most of it is the bindings.
    FillPacket(pending.emplace_back(), draw);
    // Called only after the packet is filled, since from here on it may be handed to workers.
    MaybeDispatchEarly();
  }
  ++counters.draws;
}

// Copies pointers to blocks, vectors and the snapshot, not their bytes, so those must stay
// unchanged until the packet is replayed. The instance data is cleared explicitly; only TryFold
// sets it.
void NativeParallelRecorder::Impl::FillPacket(NativeDrawPacket& packet, const NativeDrawCall& draw) const {
  static_cast<NativeDrawCall&>(packet) = draw;
  packet.bindings = bindings;
  packet.state = snapshot;
  packet.scissor = scissor;
  packet.instance_data = nullptr;
}

// Saves the snapshot pointer and the pending patch too. After PopState a draw can therefore still
// match the packet captured before the push, and a window not yet written is not lost.
void NativeParallelRecorder::Impl::PushState() { state_stack.push_back({bindings, state, scissor, snapshot, patch}); }

void NativeParallelRecorder::Impl::PopState() {
  if (state_stack.empty()) throw std::runtime_error("parallel recorder state stack underflow");
  // A reference into the stack, so the entry is removed only after the last member has been copied
  // back.
  NativeSavedCaptureState& saved = state_stack.back();
  bindings = saved.bindings;
  state = saved.state;
  scissor = saved.scissor;
  snapshot = saved.snapshot;
  patch = saved.patch;
  state_stack.pop_back();
}

// Drops the current state and saved states before rewinding the pools, since they point into them.
// Packets in pending point there as well, so they must be finished before this call.
void NativeParallelRecorder::Impl::ClearCapture() {
  bindings = NativeDrawBindings{};
  state = NativeRecordedState{};
  scissor = NativeDrawScissor{};
  snapshot = nullptr;
  patch = NativePendingPatch{};
  state_stack.clear();
  block_pool.Rewind();
  byte_pool.Rewind();
  state_pool.Rewind();
  merge_vector = nullptr;
  // A new generation makes all table entries count as free without touching them, which is
  // necessary because their blocks were just handed back. When the counter wraps to 0, entries are
  // wiped and counting restarts at 1; otherwise an old entry could match a reused number and lead
  // to a recycled block.
  if (++intern_generation == 0) {
    std::fill(intern_entries.begin(), intern_entries.end(), NativeInternEntry{});
    intern_generation = 1;
  }
  intern_occupied = 0;
}

}  // namespace qel::native
