/*
 * Stores rebuilt native meshes in a table of published geometry and decides whether such a mesh
 * may still replace an entry's. Both store functions find the entry through StorableEntry; the
 * verified one then asks the revision store, which compares the held revision and owner and looks
 * for overlapping pending writes. Each store call raises one counter. A destroyed table gives its
 * meshes back to their owners.
 */
#include "native_graphics/resources/native_published_geometry.h"

#include <utility>

namespace qel::native {
namespace {

// The answer points into the table's map, so it is good only until that entry is erased. Owners
// are compared by address.
NativePublishedGeometryEntry* StorableEntry(NativePublishedGeometryTable& table, std::uint32_t key,
                                            const NativePublishedGeometryOwner* owner) {
  const auto found = table.entries.find(key);
  if (found == table.entries.end() || found->second.replaced || found->second.owner.get() != owner) return nullptr;
  return &found->second;
}

}  // namespace

NativeGeometryRevisionStore::NativeGeometryRevisionStore(const NativeGeometryRevisionStore& other) {
  // Only the source needs locking; no other thread can reach an object still being constructed.
  const std::lock_guard lock(other.mutex_);
  enabled_ = other.enabled_;
  held_ = other.held_;
  pending_ = other.pending_;
}

NativeGeometryRevisionStore& NativeGeometryRevisionStore::operator=(const NativeGeometryRevisionStore& other) {
  // Without this, self-assignment would give scoped_lock the same mutex twice.
  if (this == &other) return *this;
  // Takes both mutexes without deadlock, even if another thread assigns the two stores the other
  // way round.
  const std::scoped_lock lock(mutex_, other.mutex_);
  enabled_ = other.enabled_;
  held_ = other.held_;
  pending_ = other.pending_;
  return *this;
}

void NativeGeometryRevisionStore::SetEnabled(bool enabled) {
  const std::lock_guard lock(mutex_);
  // Held revisions and pending writes survive a switch to disabled; only acceptance stops.
  enabled_ = enabled;
}

void NativeGeometryRevisionStore::Hold(std::uint32_t key, const NativeGeometryRevision& revision,
                                       const NativePublishedGeometryOwner* owner) {
  const std::lock_guard lock(mutex_);
  held_[key] = Held{revision, owner};
}

void NativeGeometryRevisionStore::Forget(std::uint32_t key) {
  const std::lock_guard lock(mutex_);
  held_.erase(key);
}

void NativeGeometryRevisionStore::AddPendingWrite(std::uint32_t address, std::uint32_t length) {
  const std::lock_guard lock(mutex_);
  pending_.push_back({address, length});
}

void NativeGeometryRevisionStore::ClearPendingWrites() {
  const std::lock_guard lock(mutex_);
  pending_.clear();
}

// The caller must already hold mutex_, which is not recursive; AcceptIfCurrent does.
bool NativeGeometryRevisionStore::CurrentUnderLock(std::uint32_t key, const NativeGeometryRevision& revision,
                                                   const NativePublishedGeometryOwner* owner, std::uint32_t start,
                                                   std::uint32_t length) const {
  if (!enabled_) return false;
  const auto found = held_.find(key);
  if (found == held_.end() || found->second.revision != revision || found->second.owner != owner) return false;
  // 64-bit ends: a range may reach 2^32.
  const std::uint64_t end = std::uint64_t{start} + length;
  for (const PendingWrite& write : pending_) {
    const std::uint64_t write_end = std::uint64_t{write.address} + write.length;
    // Both ranges exclude their end. For start 0x1000 and length 0x100, a write of 8 bytes at
    // 0x10FC overlaps, while one at 0x1100 does not.
    if (write.address < end && start < write_end) return false;
  }
  return true;
}

NativePublishedGeometryTable::~NativePublishedGeometryTable() {
  for (auto& [key, entry] : entries) {
    // Entries marked replaced are handed back as well. An entry without an owner just drops its
    // mesh with the map.
    if (entry.owner) entry.owner->ReleasePublishedGeometry(key, std::move(entry.mesh));
  }
}

const NativePublishedGeometryTable& DefaultNativePublishedGeometryTable() {
  static const NativePublishedGeometryTable table;
  return table;
}

bool StorePublishedNativeMesh(NativePublishedGeometryTable& table, std::uint32_t key,
                              const NativePublishedGeometryOwner* owner, std::shared_ptr<const NativeRetainedDraw> mesh) {
  NativePublishedGeometryEntry* entry = StorableEntry(table, key, owner);
  if (entry == nullptr) {
    ++table.counters.refusals;
    return false;
  }
  entry->mesh = std::move(mesh);
  ++table.counters.stores;
  return true;
}

bool StorePublishedNativeMeshVerified(NativePublishedGeometryTable& table, std::uint32_t key,
                                      const NativePublishedGeometryOwner* owner,
                                      const NativeGeometryRevision& revision,
                                      std::shared_ptr<const NativeRetainedDraw> mesh) {
  NativePublishedGeometryEntry* entry = StorableEntry(table, key, owner);
  // The mesh is swapped in while the revision store's mutex is held, so a write added by another
  // thread lands either before the check, which then sees it, or after the swap. A missing entry
  // stops the expression before its range is read.
  const bool stored =
      entry != nullptr &&
      table.revisions.AcceptIfCurrent(key, revision, owner, entry->range_start, entry->range_length,
                                      [&] { entry->mesh = std::move(mesh); });
  ++(stored ? table.counters.verified_stores : table.counters.refusals);
  return stored;
}

}  // namespace qel::native
