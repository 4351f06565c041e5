#include "native_graphics/bridge/native_tracked_model_buffers.h"

namespace qel::native {

void NativeTrackedModelBuffers::Track(std::uint32_t key, std::uint32_t start, std::uint32_t length, bool active,
                                      bool index_buffer) {
  auto [at, added] = buffers_.try_emplace(key);
  if (!added && at->second.active) index.NoteRemoved();
  NativeTrackedModelBuffer& buffer = at->second;
  buffer.start = start;
  buffer.length = length;
  buffer.active = active;
  buffer.index = index_buffer;
  buffer.owner = next_owner_++;
  if (active) index.NoteAdded(key, start, length, buffer.owner);
}

bool NativeTrackedModelBuffers::Forget(std::uint32_t key) {
  const auto found = buffers_.find(key);
  if (found == buffers_.end()) return false;
  if (found->second.active) index.NoteRemoved();
  buffers_.erase(found);
  return true;
}

const NativeTrackedModelBuffer* NativeTrackedModelBuffers::Find(std::uint32_t key) const {
  const auto found = buffers_.find(key);
  return found == buffers_.end() ? nullptr : &found->second;
}

NativeTrackedModelBuffer* NativeTrackedModelBuffers::FindActive(std::uint32_t key, std::uint64_t owner) {
  const auto found = buffers_.find(key);
  if (found == buffers_.end() || !found->second.active || found->second.owner != owner) return nullptr;
  return &found->second;
}

bool NativeTrackedModelBuffers::Invalidate(std::uint32_t key) {
  const auto found = buffers_.find(key);
  if (found == buffers_.end()) return false;
  ++found->second.version;
  for (auto& object : found->second.native_objects) object.reset();
  return true;
}

NativeTrackedModelBuffers& TrackedModelBuffers() {
  static NativeTrackedModelBuffers buffers;
  return buffers;
}

bool RefreshTrackedBufferIndex(NativeTrackedModelBuffers& buffers) { return buffers.index.Refresh(buffers); }

}  // namespace qel::native
