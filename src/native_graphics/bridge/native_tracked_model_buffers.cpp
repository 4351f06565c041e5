/*
 * Tracks model buffers by key and decides whether decoded data reported for them may still be
 * attached. Registering gives a buffer a new generation, and reports carrying an older one are
 * refused with false. For buffers with a physical extent, the hub's Commit or a geometry stamp
 * checked under the hub mutex also has to agree that the data is current. Separate paths attach
 * data directly to buffers without such an extent. Invalidation drops the decoded data but keeps
 * the registration, while removal ends both.
 */
#include "native_graphics/bridge/native_tracked_model_buffers.h"

#include <mutex>
#include <stdexcept>

#include "kuv/byte_order.h"
#include "native_graphics/bridge/native_physical_writer_registry.h"
#include "native_graphics/resources/native_index_buffer.h"
#include "native_graphics/resources/native_vertex_buffer.h"

namespace qel::native {
namespace {

// Exclusive limit: 0x3FFFFFC bytes pass, 0x3FFFFFD do not.
constexpr std::uint64_t kMaxModelBufferBytes = 0x3FFFFFD;

bool MetadataValid(std::uint32_t key, NativeModelBufferKind kind, std::uint32_t data, std::uint32_t stride,
                   std::uint64_t bytes) {
  if (key == 0 || bytes >= kMaxModelBufferBytes) return false;
  if (kind == NativeModelBufferKind::kVertex) {
    // Vertex strides are whole 32-bit words up to 2048 bytes; index strides are 2 or 4, for 16-bit
    // or 32-bit indices.
    if (stride == 0 || stride > 2048 || stride % 4 != 0) return false;
  } else if (stride != 2 && stride != 4) {
    return false;
  }
  // An empty buffer may have any data address. Otherwise the end may touch the top of the 32-bit
  // space but not pass it: 0xFFFFFFF0 with 16 bytes ends exactly at 0x100000000 and passes, with
  // 20 bytes it fails.
  return bytes == 0 || (data != 0 && data % 4 == 0 && std::uint64_t{data} + bytes <= 0x100000000ull);
}

}  // namespace

void NativeWriteSubscriptions::Register(std::uint32_t key, NativeModelBufferKind kind, std::uint32_t data,
                                        std::uint32_t stride, std::uint32_t count,
                                        std::optional<std::uint32_t> physical,
                                        std::shared_ptr<const NativeIndexBuffer> index_storage) {
  // 64 bits: a stride and count of 32 bits each may not wrap into a small size.
  const std::uint64_t bytes = std::uint64_t{stride} * count;
  // All checks come before the first change, so a throw leaves an earlier registration of the key
  // as it was. As an example of the wide product, stride 2048 with count 0x200000 gives
  // 0x100000000, which is refused here; in 32 bits it would be 0 and pass as an empty buffer.
  if (!MetadataValid(key, kind, data, stride, bytes)) throw std::runtime_error("invalid native model buffer metadata");
  // The top three bits must be clear, so the address lies below 0x20000000; 0xA0001000 is refused.
  if (physical && ((*physical & 0xE0000000u) != 0 || !InsidePhysicalWindow(*physical, bytes))) {
    throw std::runtime_error("invalid native model physical extent");
  }
  if (index_storage && kind != NativeModelBufferKind::kIndex) throw std::runtime_error("index storage on vertex owner");
  const auto old = buffers_.find(key);
  // The old range is reported while its record still exists, since the assignment below overwrites
  // what ranged() looks at.
  if (old != buffers_.end() && old->second.ranged()) index.NoteRemoved();
  NativeTrackedModelBuffer record;
  record.kind = kind;
  record.data = data;
  record.size = static_cast<std::uint32_t>(bytes);
  record.stride = stride;
  // A registration gets a new number even when its values are unchanged, which makes reports
  // prepared for the previous one fail the generation check.
  record.generation = ++generations_;
  record.physical = physical;
  record.index_buffer = std::move(index_storage);
  NativeTrackedModelBuffer& stored = spare_nodes_.TryEmplace(buffers_, key).first->second;
  // Replaces the whole record, so snapshots and storage decoded for the previous registration go
  // with it.
  stored = std::move(record);
  if (stored.ranged()) index.NoteAdded(key, *stored.physical, stored.size, stored.generation);
  if (hub) {
    // Uses the parameter, since the record has been moved from. Without a physical address the hub
    // is given an empty range.
    hub->Subscribe(key, physical ? GuestPhysicalRange{*physical, stored.size, true} : GuestPhysicalRange{});
  }
}

void NativeWriteSubscriptions::Remove(std::uint32_t key) {
  const auto found = buffers_.find(key);
  if (found == buffers_.end()) return;
  // Must precede the erase, which ends the life of the record being asked.
  if (found->second.ranged()) index.NoteRemoved();
  spare_nodes_.Erase(buffers_, found);
  if (hub) hub->ReleasePages(key);
}

// Unlike Remove, this asks the hub to release the key's pages even when no record exists, and
// returns the hub's answer rather than whether a record was found.
bool NativeWriteSubscriptions::Release(std::uint32_t key) {
  const auto found = buffers_.find(key);
  if (found != buffers_.end()) {
    if (found->second.ranged()) index.NoteRemoved();
    spare_nodes_.Erase(buffers_, found);
  }
  return hub != nullptr && hub->ReleasePages(key);
}

const NativeTrackedModelBuffer* NativeWriteSubscriptions::Find(std::uint32_t key) const {
  const auto found = buffers_.find(key);
  return found == buffers_.end() ? nullptr : &found->second;
}

// Finds a buffer only if it is still the same registration and has a physical address; otherwise
// null.
NativeTrackedModelBuffer* NativeWriteSubscriptions::FindActive(std::uint32_t key, std::uint64_t generation) {
  const auto found = buffers_.find(key);
  if (found == buffers_.end() || found->second.generation != generation || !found->second.physical) return nullptr;
  return &found->second;
}

bool NativeWriteSubscriptions::Invalidate(std::uint32_t key) {
  const auto found = buffers_.find(key);
  if (found == buffers_.end()) return false;
  NativeTrackedModelBuffer& buffer = found->second;
  // The generation stays the same, because the buffer is still registered and only its contents
  // changed. Reports that carry a geometry stamp are told apart by the revision of the hub's
  // registration, handled below.
  ++buffer.revision;
  buffer.index_buffer.reset();
  buffer.vertex_storage.reset();
  buffer.payload.reset();
  buffer.vertex_snapshot.reset();
  buffer.index_snapshot.reset();
  // The same buffer's geometry registration was written too: the preload
  // verifies and publishes it again.
  if (hub != nullptr) {
    // This takes the hub mutex itself and guards the geometry registration; a key without one is
    // left alone.
    const std::lock_guard lock(hub->mutex);
    const auto registered = hub->geometry.buffers.find(key);
    if (registered != hub->geometry.buffers.end()) AdvanceNativeGeometryRevision(hub->geometry, registered->second);
  }
  return true;
}

// The common gate for reports: the key must exist, with the same generation and the expected kind.
// A vertex report therefore cannot land on a key that has since been registered as an index
// buffer.
NativeTrackedModelBuffer* NativeWriteSubscriptions::Published(std::uint32_t key, std::uint64_t generation,
                                                              NativeModelBufferKind kind) {
  const auto found = buffers_.find(key);
  if (found == buffers_.end() || found->second.generation != generation || found->second.kind != kind) return nullptr;
  return &found->second;
}

bool NativeWriteSubscriptions::NotifyRange(std::uint32_t key, std::uint64_t generation,
                                           const NativeCommitRequest& request,
                                           std::shared_ptr<const NativeIndexBuffer> index_buffer) {
  NativeTrackedModelBuffer* buffer = Published(key, generation, NativeModelBufferKind::kIndex);
  // The hub gets the destination field by reference along with the new value, and its result is
  // returned as it is.
  return buffer && hub && hub->Commit(request, buffer->index_buffer, index_buffer);
}

bool NativeWriteSubscriptions::NotifyIndexSnapshot(std::uint32_t key, std::uint64_t generation,
                                                   NativeSnapshotBytes bytes, const NativeCommitRequest& request) {
  NativeTrackedModelBuffer* buffer = Published(key, generation, NativeModelBufferKind::kIndex);
  // The snapshot has to cover the whole buffer: for 300 indices of 2 bytes it must hold exactly
  // 600 bytes.
  if (!buffer || !bytes || bytes->size() != buffer->size || !hub) return false;
  return hub->Commit(request, buffer->index_snapshot, bytes);
}

bool NativeWriteSubscriptions::NotifySnapshot(std::uint32_t key, std::uint64_t generation, NativeSnapshotBytes bytes,
                                              const NativeCommitRequest& request, bool subscribed) {
  NativeTrackedModelBuffer* buffer = Published(key, generation, NativeModelBufferKind::kVertex);
  if (!buffer || !bytes || bytes->size() != buffer->size) return false;
  if (subscribed) return hub && hub->Commit(request, buffer->vertex_snapshot, bytes);
  // Without a subscription no commit request vouches for the bytes, so only buffers without a
  // physical address take them directly.
  if (buffer->physical) return false;
  buffer->vertex_snapshot = std::move(bytes);
  return true;
}

bool NativeWriteSubscriptions::AssignIndexBuffer(std::uint32_t key, std::uint64_t generation,
                                                 std::shared_ptr<const NativeIndexBuffer> index_buffer) {
  // Checks only key, generation and kind, with no stamp or commit. A null pointer is accepted and
  // clears the field.
  NativeTrackedModelBuffer* buffer = Published(key, generation, NativeModelBufferKind::kIndex);
  if (!buffer) return false;
  buffer->index_buffer = std::move(index_buffer);
  return true;
}

// Decides whether data read under a stamp still matches the buffer. The callers hold the hub
// mutex, which must stay held until the data is attached; otherwise a write could come between
// check and store.
bool NativeWriteSubscriptions::StampCurrent(std::uint32_t key, const NativeTrackedModelBuffer& buffer,
                                            const NativeGeometryStamp& stamp) const {
  // ranged() is tested here because the physical address is dereferenced at the end of the next
  // condition.
  if (!stamp.present || hub == nullptr || !buffer.ranged()) return false;
  const auto registered = hub->geometry.buffers.find(key);
  // Identity rejects a stamp from an earlier registration under the same key, and revision rejects
  // one from before a later write: a stamp with revision 4 fails once the registration is at 5.
  // Exhausted revisions can no longer tell writes apart, so then no stamp counts as current.
  return registered != hub->geometry.buffers.end() && registered->second.identity == stamp.lifetime &&
         registered->second.revision == stamp.revision && !hub->geometry.revisions_exhausted &&
         hub->NoWriterInTheWayLocked(*buffer.physical, buffer.size);
}

// Attaches a vertex and an index snapshot together or not at all, so a draw does not combine
// halves from different moments.
bool NativeWriteSubscriptions::NotifyGeometryPair(const NativeGeometryPairReport& report) {
  NativeTrackedModelBuffer* vertex = Published(report.vertex.key, report.vertex.generation, NativeModelBufferKind::kVertex);
  NativeTrackedModelBuffer* index = Published(report.index.key, report.index.generation, NativeModelBufferKind::kIndex);
  if (!vertex || !index || !hub || !report.vertex.snapshot || !report.index.snapshot ||
      report.vertex.snapshot->size() != vertex->size || report.index.snapshot->size() != index->size) {
    return false;
  }
  // One lock spans both stamp checks and all four stores, so both halves are current at the same
  // moment.
  const std::lock_guard lock(hub->mutex);
  if (!StampCurrent(report.vertex.key, *vertex, report.vertex.stamp) ||
      !StampCurrent(report.index.key, *index, report.index.stamp)) {
    return false;
  }
  vertex->vertex_snapshot = report.vertex.snapshot;
  index->index_snapshot = report.index.snapshot;
  // Storage is optional in a report; a null pointer leaves the storage already attached in place.
  if (report.vertex_storage) vertex->vertex_storage = report.vertex_storage;
  if (report.index_storage) index->index_buffer = report.index_storage;
  return true;
}

bool NativeWriteSubscriptions::NotifyVertexRange(std::uint32_t key, std::uint64_t generation,
                                                 const NativeGeometryStamp& stamp,
                                                 std::shared_ptr<NativeVertexBuffer> storage) {
  NativeTrackedModelBuffer* buffer = Published(key, generation, NativeModelBufferKind::kVertex);
  if (!buffer || !storage || !hub) return false;
  const std::lock_guard lock(hub->mutex);
  // On a stale stamp the record stays untouched and the caller keeps nothing attached from this
  // report.
  if (!StampCurrent(key, *buffer, stamp)) return false;
  buffer->vertex_storage = std::move(storage);
  return true;
}

bool NativeWriteSubscriptions::NotifyVertexStorage(std::uint32_t key, std::uint64_t generation,
                                                   std::shared_ptr<NativeVertexBuffer> storage) {
  NativeTrackedModelBuffer* buffer = Published(key, generation, NativeModelBufferKind::kVertex);
  // Buffers with a physical address are refused here, because this path has no stamp to prove the
  // storage current; they go through NotifyVertexRange.
  if (!buffer || !storage || buffer->physical) return false;
  buffer->vertex_storage = std::move(storage);
  return true;
}

// The stamped form for index storage: it stores directly under the hub mutex instead of going
// through a commit request.
bool NativeWriteSubscriptions::NotifyRange(std::uint32_t key, std::uint64_t generation,
                                                const NativeGeometryStamp& stamp,
                                                std::shared_ptr<const NativeIndexBuffer> storage) {
  NativeTrackedModelBuffer* buffer = Published(key, generation, NativeModelBufferKind::kIndex);
  if (!buffer || !storage || !hub) return false;
  const std::lock_guard lock(hub->mutex);
  if (!StampCurrent(key, *buffer, stamp)) return false;
  buffer->index_buffer = std::move(storage);
  return true;
}

bool NativeWriteSubscriptions::NotifyIndexStorage(std::uint32_t key, std::uint64_t generation,
                                                  std::shared_ptr<const NativeIndexBuffer> storage) {
  NativeTrackedModelBuffer* buffer = Published(key, generation, NativeModelBufferKind::kIndex);
  // As for vertex storage without a stamp, a buffer with a physical address is refused.
  if (!buffer || !storage || buffer->physical) return false;
  buffer->index_buffer = std::move(storage);
  return true;
}

bool NativeWriteSubscriptions::NotifySnapshot(std::uint32_t key, std::uint64_t generation,
                                                const NativeGeometryStamp& stamp, NativeSnapshotBytes bytes) {
  NativeTrackedModelBuffer* buffer = Published(key, generation, NativeModelBufferKind::kVertex);
  // The size is compared before the lock, so a snapshot of the wrong length never reaches the
  // stamp check.
  if (!buffer || !bytes || bytes->size() != buffer->size || !hub) return false;
  const std::lock_guard lock(hub->mutex);
  if (!StampCurrent(key, *buffer, stamp)) return false;
  buffer->vertex_snapshot = std::move(bytes);
  return true;
}

NativeWriteSubscriptions& TrackedModelBuffers() {
  // Created on the first call and tied to the physical writer registry's hub, so Release and the
  // stamped reports have a hub to ask.
  static NativeWriteSubscriptions buffers{&NativePhysicalWriterRegistry().hub()};
  return buffers;
}

bool RefreshTrackedBufferIndex(NativeWriteSubscriptions& buffers) { return buffers.index.Refresh(buffers); }

void StoreGuestStateBlock(std::span<std::uint8_t> block, const std::array<std::uint32_t, 8>& words) {
  // Eight words of 4 bytes need exactly 32; a block of another size throws before a byte is
  // written.
  if (block.size() != 32) throw std::runtime_error("CPU guest state block size mismatch");
  // Guest words are big-endian: if words[1] is 0x12345678, bytes 4 to 7 become 12 34 56 78.
  for (std::size_t i = 0; i < words.size(); ++i) kuv::StoreBE32(block.data() + 4 * i, words[i]);
}

}  // namespace qel::native
